#pragma once
// ZVRInstanceIDRegistrationClient: one authorized entity and scope's token requests to the token
// service: a signed form POST to "/psh/register4" that registers (or, with "delete=true", deletes)
// a registration token.
//
// The body is application/x-www-form-urlencoded with every key and value percent-encoded (a value
// holding "&" or "=" stays one value, and the standard base64 of the public key survives form
// decoding). "sig" signs "<bundle id>\n<pub2>" with the installation's key (RSASSA-PKCS1-v1_5,
// SHA-256). The reply is plain text "key=value" lines; only HTTP 200 counts.
//
// Requests authenticate with the entity's instance auth token when one is cached, else with the
// check-in credentials. A registration the server refuses with 401 while using the cached token
// drops that token and is sent once more with the check-in credentials.
//
// Life cycle: idle -> busy while a task runs -> idle. A client lives in the registrar's map for the
// process.
//
// Thread: main queue; replies are delivered there (the session's delegate queue is the main queue).

#include "services/instanceid/ZVRInstanceIDKeyPair.h"

#include "platform/core/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZVRInstanceIDAuthService;

class ZVRInstanceIDRegistrationClient : public std::enable_shared_from_this<ZVRInstanceIDRegistrationClient> {
public:
    using TokenHandler = std::function<void(std::optional<std::string> token, std::optional<platform::Error> error)>;
    using DeleteHandler = std::function<void(std::optional<platform::Error> error)>;
    using TestBlock = std::function<void(const platform::URLRequest&, platform::URLSession::DataCompletion)>;

    ZVRInstanceIDRegistrationClient(std::shared_ptr<ZVRInstanceIDAuthService> authService, std::string authorizedEntity,
        std::string scope, std::shared_ptr<ZVRInstanceIDKeyPair> keyPair);
    ~ZVRInstanceIDRegistrationClient();

    const std::string& authorizedEntity() const { return authorizedEntity_; }
    const std::string& scope() const { return scope_; }
    void setOptionsForFetchingNewToken(platform::Dictionary options) { options_ = std::move(options); }
    bool inProgress() const;
    void stopFetching();

    void fetchTokenWithHandler(TokenHandler handler);
    // The key pair the requests carry and are signed with (the registrar hands the current one).
    void setKeyPair(std::shared_ptr<ZVRInstanceIDKeyPair> keyPair) { keyPair_ = std::move(keyPair); }
    const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair() const { return keyPair_; }
    void deleteTokenWithHandler(DeleteHandler handler);
    static void deletePSHTokenOnAppReset(const std::string& deviceID, const std::string& secretToken, DeleteHandler handler);

    static void setRegistrationTestBlock(TestBlock block);
    static std::uint64_t nextRequestID();
    static std::string registrationClientKeyWithAuthorizedEntity(const std::string& entity, const std::string& scope);

    // "key=value" lines: a later key wins; a line without "=" is skipped.
    static std::map<std::string, std::string> parseFetchTokenResponse(std::string_view response);
    // The token from a reply's "token" value for request `requestID`: the new format
    // "|ID|…|<command>|:<token>" (command "SYNC" or "RST" is reported through `command`), or the old
    // "<requestID>:<token>". Nothing when it cannot be extracted.
    static std::optional<std::string> extractToken(const std::string& value, std::uint64_t requestID, std::string* command = nullptr);
    // The form fields of the allowed options ("apns_token", "vav_app_id"), as strings.
    static std::vector<std::pair<std::string, std::string>> requestContentSuffixFromOptions(const platform::Dictionary& options);
    static std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);

private:
    platform::URLRequest requestWithAuthHeader(const std::string& authHeader, bool registration) const;
    // The Authorization header; `usesAuthToken` tells whether it carries the instance auth token.
    std::string HTTPAuthHeaderForAuthorizedEntity(bool* usesAuthToken = nullptr) const;
    void sendRegistration(TokenHandler handler, bool afterRejectedAuthToken);
    void addPublicKeyContent(std::vector<std::pair<std::string, std::string>>& fields) const;
    static std::vector<std::pair<std::string, std::string>> deleteRequestContent(const std::string& deviceID, const std::string& scope);
    void send(platform::URLRequest request, platform::URLSession::DataCompletion completion);
    void handleTokenReply(const platform::Data& body, const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error, std::uint64_t requestID, bool retryWithoutAuthToken, const TokenHandler& handler);
    static platform::URLSession::DataCompletion deleteCompletion(DeleteHandler handler);
    static std::shared_ptr<platform::URLSession> newSession();

    std::string authorizedEntity_;
    std::string scope_;
    std::shared_ptr<ZVRInstanceIDAuthService> authService_;
    std::shared_ptr<ZVRInstanceIDKeyPair> keyPair_;
    platform::Dictionary options_;
    std::shared_ptr<platform::URLSession> session_;
    std::shared_ptr<platform::URLSessionDataTask> task_;
    bool testRequestRunning_ = false;
};
