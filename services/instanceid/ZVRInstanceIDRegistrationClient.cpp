/*
 * Builds, sends and interprets the form POSTs that register or delete a token for one entity and
 * scope. A registration goes from fetchTokenWithHandler to sendRegistration, which gathers the
 * fields and the Authorization header, then through send to handleTokenReply, which delivers a
 * token, reports an error or calls sendRegistration again. Deletions share the field and header
 * helpers but end in deleteCompletion. Request numbers, the phone registration retry count and the
 * test block are shared by the clients of the process behind one mutex, while session, task and
 * options belong to a single client.
 */
#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"
#include "platform/foundation/StringUtils.h"

#include "services/instanceid/ZVRInstanceID.h"
#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDTokenStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionTask.h"

#include <mutex>

namespace {

// State shared by the clients of the process; the mutex must be held for each read or write of the
// other members.
struct ClientClassState {
    std::mutex mutex;
    // Incremented before use, so the first request of the process gets number 1.
    std::uint64_t lastRequestID = 0;
    // Counts retries across entities and scopes, not per client. It sets the next delay and goes
    // back to 0 once a client extracts a token.
    int phoneRegistrationRetryCount = 0;
    ZVRInstanceIDRegistrationClient::TestBlock testBlock;
};

// The function-local static is built on first use, and the language makes that initialization
// thread-safe, so no static initialization order has to be relied on.
ClientClassState& classState()
{
    static ClientClassState state;
    return state;
}

// Returns a copy so that send can run the block after the lock is released. A block that called
// setRegistrationTestBlock or nextRequestID while this non-recursive mutex was held would
// deadlock.
ZVRInstanceIDRegistrationClient::TestBlock currentTestBlock()
{
    std::lock_guard lock(classState().mutex);
    return classState().testBlock;
}

// With delays doubling from 1 second, the tenth retry waits 512 seconds, and ten in a row add up
// to 1023 seconds of waiting.
constexpr int kMaximumPhoneRegistrationRetries = 10;

// Compares whole colon-separated segments, so "X:PHONE_REGISTRATION_ERROR" matches while
// "PHONE_REGISTRATION_ERROR_2" does not.
bool errorNamesPhoneRegistration(const std::string& error)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = error.find(':', start);
        if (error.substr(start, colon == std::string::npos ? std::string::npos : colon - start) == "PHONE_REGISTRATION_ERROR")
            return true;
        if (colon == std::string::npos)
            return false;
        // After a trailing colon, start equals the length; substr still returns an empty string
        // there instead of throwing, and that pass ends the loop.
        start = colon + 1;
    }
}

} // namespace

ZVRInstanceIDRegistrationClient::ZVRInstanceIDRegistrationClient(std::shared_ptr<ZVRInstanceIDAuthService> authService,
    std::string authorizedEntity, std::string scope, std::shared_ptr<ZVRInstanceIDKeyPair> keyPair)
    : authorizedEntity_(std::move(authorizedEntity)), scope_(std::move(scope)), authService_(std::move(authService)), keyPair_(std::move(keyPair))
{
}

// Cancels what is still running. The completions hold only weak references to the client, so one
// that runs after this point still reaches the caller's handler: a fetch then reports the unknown
// error.
ZVRInstanceIDRegistrationClient::~ZVRInstanceIDRegistrationClient()
{
    if (session_)
        session_->invalidateAndCancel();
}

void ZVRInstanceIDRegistrationClient::setRegistrationTestBlock(TestBlock block)
{
    std::lock_guard lock(classState().mutex);
    classState().testBlock = std::move(block);
}

std::uint64_t ZVRInstanceIDRegistrationClient::nextRequestID()
{
    std::lock_guard lock(classState().mutex);
    return ++classState().lastRequestID;
}

// Takes the token store's own cache key, so clients and cached tokens agree on what counts as the
// same entity and scope.
std::string ZVRInstanceIDRegistrationClient::registrationClientKeyWithAuthorizedEntity(const std::string& entity, const std::string& scope)
{
    return ZVRInstanceIDTokenStore::cacheKeyForAuthorizedEntity(entity, scope);
}

// A request answered by the test block has no task, so the flag stands in for it and both have to
// be looked at.
bool ZVRInstanceIDRegistrationClient::inProgress() const
{
    return testRequestRunning_ || (task_ && task_->state() == platform::URLSessionTaskState::Running);
}

void ZVRInstanceIDRegistrationClient::stopFetching()
{
    if (session_)
        session_->invalidateAndCancel();
    // An invalidated session takes no new tasks. Dropping it here makes the next send create a
    // fresh one, so the client stays usable after a stop.
    session_.reset();
    task_.reset();
}

std::shared_ptr<platform::URLSession> ZVRInstanceIDRegistrationClient::newSession()
{
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::defaultSessionConfiguration();
    // Caps the whole exchange at 60 seconds, in addition to the timeout given to each URLRequest.
    configuration.timeoutIntervalForResource = 60.0;
    // A token or an error: one line.
    configuration.maximumBodySize = platform::kAcknowledgementMaximumBodySize;
    // The registration carries the device's identifier, signature and key: to its server only.
    configuration.followsRedirectsToOtherHosts = false;
    // Completions arrive on the main queue, where task_ and the other members are used without a
    // lock.
    return platform::URLSession::make(configuration, nullptr, platform::DispatchQueue::main());
}

// Keeps the fields in the order given. For example {"a", "x&y"}, {"b", "1"} becomes "a=x%26y&b=1";
// an empty list gives an empty body.
std::string ZVRInstanceIDRegistrationClient::formBody(const std::vector<std::pair<std::string, std::string>>& fields)
{
    const platform::AllowedCharacters allowed = platform::AllowedCharacters::unreserved();
    std::string body;
    for (const auto& [key, value] : fields) {
        if (!body.empty())
            body += '&';
        body += platform::stringByAddingPercentEncoding(key, allowed) + "=" + platform::stringByAddingPercentEncoding(value, allowed);
    }
    return body;
}

// Works as an allow list: an option with another key is logged and left out, so a caller cannot
// override fields such as "sender" or "device" through the options.
std::vector<std::pair<std::string, std::string>> ZVRInstanceIDRegistrationClient::requestContentSuffixFromOptions(
    const platform::Dictionary& options)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [key, value] : options) {
        if (key != "apns_token" && key != "vav_app_id") {
            ZVRInstanceIDLogDebug("Dropping invalid option: " + key + " for registration request");
            continue;
        }
        // Values are tried as text, then as an integer, then as a flag: "abc" is passed on
        // unchanged, the integer 7 becomes "7". A value of another kind drops only its own option,
        // not the request.
        if (const std::string* text = value.asString())
            fields.emplace_back(key, *text);
        else if (std::optional<std::int64_t> number = value.asInteger())
            fields.emplace_back(key, std::to_string(*number));
        else if (std::optional<bool> flag = value.asBool())
            fields.emplace_back(key, *flag ? "1" : "0");
        else
            ZVRInstanceIDLogDebug("Dropping option " + key + " with invalid value for registration request");
    }
    return fields;
}

// The out parameter may be null, as when deleteTokenWithHandler calls this. sendRegistration
// passes one because only a request that used the cached token is worth repeating after a 401.
std::string ZVRInstanceIDRegistrationClient::HTTPAuthHeaderForAuthorizedEntity(bool* usesAuthToken) const
{
    std::optional<std::string> token = authService_->cachedIIDAuthTokenForAuthorizedEntity(authorizedEntity_);
    if (usesAuthToken)
        *usesAuthToken = token.has_value();
    if (token) {
        ZVRInstanceIDLogDebug("Found IID Auth token for authentication " + ZVRInstanceIDRedacted(*token));
        return "DevLogin " + *token;
    }
    ZVRInstanceIDLogDebug("No IID Auth token. Using Checkin auth token for authentication");
    return "DevLogin " + authService_->checkinAuthToken();
}

// Shared by registration and deletion; only a registration carries the "info" header, which is
// empty when there are no check-in preferences.
platform::URLRequest ZVRInstanceIDRegistrationClient::requestWithAuthHeader(const std::string& authHeader, bool registration) const
{
    platform::URLRequest request(ZVRInstanceIDTokenServerURL(), 60.0);
    request.setHTTPMethod("POST");
    request.setValue(authHeader, "Authorization");
    request.setValue(ZVRInstanceIDBundleIdentifier(), "app");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    if (registration) {
        auto preferences = authService_->checkinPreferences();
        request.setValue(preferences ? preferences->versionInfo() : std::string(), "info");
    }
    return request;
}

// Needs a non-null key pair. When the identity or the signature cannot be produced, its field is
// still sent, with an empty value.
void ZVRInstanceIDRegistrationClient::addPublicKeyContent(std::vector<std::pair<std::string, std::string>>& fields) const
{
    // The same string goes into "pub2" and into the signed text. Encoding the key differently in
    // one of the two places would make the signature cover something other than what is sent.
    const std::string publicKey = ZVRInstanceIDBase64PublicKey(keyPair_->publicKeyData());
    fields.emplace_back("appid", ZVRInstanceIDKeyPair::appIdentityWithKeyPair(*keyPair_).value_or(""));
    fields.emplace_back("pub2", publicKey);
    fields.emplace_back("sig", ZVRInstanceIDSignParams(keyPair_->privateKey(), ZVRInstanceIDJoinLines({ZVRInstanceIDBundleIdentifier(), publicKey})).value_or(""));
}

// Static so that the app reset path can use it without a client. Each deletion takes a request
// number of its own, but deleteCompletion does not compare it with the reply.
std::vector<std::pair<std::string, std::string>> ZVRInstanceIDRegistrationClient::deleteRequestContent(const std::string& deviceID,
    const std::string& scope)
{
    return {{"device", deviceID}, {"app", ZVRInstanceIDBundleIdentifier()}, {"app_ver", ZVRInstanceIDShortVersionString()},
        {"X-scope", scope}, {"X-kid", std::to_string(nextRequestID())}, {"delete", "true"}};
}

// Hands the request to the test block when one is set, otherwise to this client's session, which
// is created on first use and kept for later requests.
void ZVRInstanceIDRegistrationClient::send(platform::URLRequest request, platform::URLSession::DataCompletion completion)
{
    if (TestBlock block = currentTestBlock()) {
        ZVRInstanceIDLogDebug("Test block set, will not hit the server");
        // Set before the block runs, because the block may call its completion at once; setting it
        // afterwards would leave the client busy for good.
        testRequestRunning_ = true;
        // A strong reference would let a block that stores its completion keep the client alive.
        std::weak_ptr<ZVRInstanceIDRegistrationClient> weak = weak_from_this();
        block(request, [weak, completion = std::move(completion)](const platform::Data& body,
                           const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error) {
            // Cleared before the completion runs, so a handler that starts another request from
            // there does not have its flag overwritten.
            if (auto self = weak.lock())
                self->testRequestRunning_ = false;
            completion(body, response, error);
        });
        return;
    }
    if (!session_)
        session_ = newSession();
    task_ = session_->dataTaskWithRequest(std::move(request), std::move(completion));
    if (task_)
        task_->resume();
}

void ZVRInstanceIDRegistrationClient::fetchTokenWithHandler(TokenHandler handler) { sendRegistration(std::move(handler), false); }

// Sends one registration attempt. The flag is true only for the attempt that follows a 401, and it
// keeps a second 401 from starting yet another attempt.
void ZVRInstanceIDRegistrationClient::sendRegistration(TokenHandler handler, bool afterRejectedAuthToken)
{
    auto preferences = authService_->checkinPreferences();
    if (!preferences || preferences->deviceID().empty() || preferences->secretToken().empty()) {
        // Queued instead of called directly, so the handler does not run before
        // fetchTokenWithHandler has returned.
        platform::DispatchQueue::main()->async([handler] { handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingCheckinCredentials)); });
        return;
    }
    // Kept in a local because it is needed twice: as "X-kid" in the body, and later in
    // extractToken, where an old-format reply has to begin with this number.
    const std::uint64_t requestID = nextRequestID();
    std::vector<std::pair<std::string, std::string>> fields{{"sender", authorizedEntity_}, {"app", ZVRInstanceIDBundleIdentifier()},
        {"device", preferences->deviceID()}, {"app_ver", ZVRInstanceIDShortVersionString()}, {"X-subtype", authorizedEntity_},
        {"X-scope", scope_}, {"plat", "2"}, {"X-kid", std::to_string(requestID)}};
    if (std::optional<std::string> version = ZVRInstanceIDLookupMessagingVersion(); version && !version->empty())
        fields.emplace_back("X-psh_ver", *version);
    addPublicKeyContent(fields);
    for (auto& option : requestContentSuffixFromOptions(options_))
        fields.push_back(std::move(option));
    bool usesAuthToken = false;
    platform::URLRequest request = requestWithAuthHeader(HTTPAuthHeaderForAuthorizedEntity(&usesAuthToken), true);
    const std::string body = formBody(fields);
    request.setHTTPBody(platform::Data(body.begin(), body.end()));
    ZVRInstanceIDLogDebug(platform::strCat("Register request for entity ", authorizedEntity_, " scope ", scope_, " (", body.size(), " bytes)"));
    // True only when the cached token was used on a first attempt. With check-in credentials a 401
    // ends as an ordinary failure, since there is nothing else to fall back on.
    const bool retryWithoutAuthToken = usesAuthToken && !afterRejectedAuthToken;
    std::weak_ptr<ZVRInstanceIDRegistrationClient> weak = weak_from_this();
    send(std::move(request), [weak, requestID, retryWithoutAuthToken, handler](const platform::Data& data,
                                 const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error) {
        // If the client is gone when the reply arrives, the handler is still told, with the
        // unknown error, so no caller is left waiting.
        if (auto self = weak.lock())
            self->handleTokenReply(data, response, error, requestID, retryWithoutAuthToken, handler);
        else
            handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
    });
}

// For request 7, "|ID|1|SYNC|:abc" gives the token "abc" and the command "SYNC", and "7:abc" gives
// "abc" with the command untouched. In the old format "8:abc" or a bare "7:" gives nothing.
std::optional<std::string> ZVRInstanceIDRegistrationClient::extractToken(const std::string& value, std::uint64_t requestID, std::string* command)
{
    if (!value.empty() && value.front() == '|') {
        const std::vector<std::string> parts = platform::split(value, '|');
        // Only logged: a second part other than "ID" does not stop the extraction, while fewer
        // than five parts does.
        if (parts.size() < 2 || parts[1] != "ID")
            ZVRInstanceIDLogError("Unexpected token structure in response");
        if (parts.size() < 5)
            return std::nullopt;
        // Stored before the token is checked, so a command is reported even when the token part
        // turns out to be empty.
        if (command)
            *command = parts[3];
        std::string token = parts.back();
        if (!token.empty() && token.front() == ':')
            token.erase(0, 1);
        return token.empty() ? std::nullopt : std::optional<std::string>(token);
    }
    ZVRInstanceIDLogDebug("InstanceID response token in old format");
    const std::string prefix = std::to_string(requestID) + ":";
    if (value.compare(0, prefix.size(), prefix) != 0 || value.size() == prefix.size()) {
        ZVRInstanceIDLogDebug("Registration Token seems to lack requestID prefix");
        return std::nullopt;
    }
    return value.substr(prefix.size());
}

// Lines without a value are skipped, not treated as a failure of the whole reply; the caller looks
// for "token" first and then for "Error".
std::map<std::string, std::string> ZVRInstanceIDRegistrationClient::parseFetchTokenResponse(std::string_view response)
{
    std::map<std::string, std::string> values;
    for (const std::string& line : platform::split(std::string(response), '\n')) {
        const std::vector<std::string> parts = platform::split(line, '=');
        if (parts.size() < 2) {
            ZVRInstanceIDLogDebug("Unexpected result line");
            continue;
        }
        values[parts[0]] = parts[1];
    }
    return values;
}

void ZVRInstanceIDRegistrationClient::handleTokenReply(const platform::Data& body, const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Error>& error, std::uint64_t requestID, bool retryWithoutAuthToken, const TokenHandler& handler)
{
    // Released before a handler runs or a retry is sent, so the client is no longer busy when the
    // handler asks for another token, and the retry's new task is not cleared.
    task_.reset();
    if (error) {
        ZVRInstanceIDLogDebug(platform::strCat("Device registration HTTP fetch error. Error Code: ", error->code()));
        handler(std::nullopt, error);
        return;
    }
    if (response && response->statusCode() == 401 && retryWithoutAuthToken) {
        // A kept token the server no longer takes would fail every registration from now on.
        ZVRInstanceIDLogDebug("The server refused the IID Auth token; it is dropped and the check-in credentials used instead");
        // The token has to be removed before the resend, because HTTPAuthHeaderForAuthorizedEntity
        // picks the cached token whenever there is one.
        authService_->removeIIDAuthToken(authorizedEntity_);
        sendRegistration(handler, true);
        return;
    }
    const std::string text(body.begin(), body.end());
    // A missing response object is tolerated and judged by its body alone; when there is one, its
    // status must be 200.
    if (text.empty() || (response && response->statusCode() != 200)) {
        handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
        return;
    }
    const std::map<std::string, std::string> reply = parseFetchTokenResponse(text);
    auto token = reply.find("token");
    if (token != reply.end() && !token->second.empty()) {
        std::optional<std::string> authToken = response ? response->valueForHTTPHeaderField("X-iid-auth") : std::nullopt;
        std::string command;
        std::optional<std::string> extracted = extractToken(token->second, requestID, &command);
        // Both notifications and the saving of the auth token happen before the handler is queued,
        // so the handler runs after them.
        if (command == "SYNC")
            ZVRInstanceID::notifyTokenRefresh();
        else if (command == "RST")
            ZVRInstanceID::notifyIdentityLost();
        // The auth token is kept only along with a usable registration token; one that comes with
        // an unreadable token is ignored.
        if (extracted && authToken && !authToken->empty())
            authService_->saveIIDAuthToken(*authToken, authorizedEntity_);
        if (extracted) {
            std::lock_guard lock(classState().mutex);
            classState().phoneRegistrationRetryCount = 0;
        }
        platform::DispatchQueue::main()->async([handler, extracted] {
            if (extracted)
                handler(extracted, std::nullopt);
            else
                handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
        });
        return;
    }
    auto serverError = reply.find("Error");
    int retryCount = 0;
    {
        std::lock_guard lock(classState().mutex);
        retryCount = classState().phoneRegistrationRetryCount;
    }
    // At a count of 10 the same error is reported as a failure, and it stays so for the other
    // clients too until a registration succeeds and resets the count.
    if (serverError != reply.end() && errorNamesPhoneRegistration(serverError->second) && retryCount < kMaximumPhoneRegistrationRetries) {
        std::weak_ptr<ZVRInstanceIDRegistrationClient> weak = weak_from_this();
        // The delay is 2 to the power of the count: 1 second at 0, 8 seconds at 3, 512 seconds at
        // 9. The limit above keeps the shift small.
        platform::DispatchQueue::main()->after(static_cast<double>(std::int64_t{1} << retryCount), [weak, handler] {
            {
                // The count rises when the delay has passed, not when it is set, and the inner
                // block releases the mutex before sendRegistration, which locks it again through
                // nextRequestID.
                std::lock_guard lock(classState().mutex);
                ++classState().phoneRegistrationRetryCount;
            }
            if (auto self = weak.lock())
                self->sendRegistration(handler, false);
            else
                handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
        });
        return;
    }
    ZVRInstanceIDLogDebug("Invalid registration request, response");
    handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
}

// Captures the handler but no client, so both the client's deletion and the static app reset path
// can use it.
platform::URLSession::DataCompletion ZVRInstanceIDRegistrationClient::deleteCompletion(DeleteHandler handler)
{
    return [handler = std::move(handler)](const platform::Data& body, const std::optional<platform::HTTPURLResponse>& response,
               const std::optional<platform::Error>& error) {
        if (error) {
            ZVRInstanceIDLogDebug(platform::strCat("Device unregister HTTP fetch error. Error code: ", error->code()));
            handler(error);
            return;
        }
        const std::string text(body.begin(), body.end());
        // The body must begin with "deleted="; finding it further on does not count. As with
        // registrations, a missing response is accepted and a status other than 200 is not.
        if ((!response || response->statusCode() == 200) && text.rfind("deleted=", 0) == 0) {
            handler(std::nullopt);
            return;
        }
        if (!text.empty())
            ZVRInstanceIDLogDebug("Invalid unregister response");
        handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
    };
}

void ZVRInstanceIDRegistrationClient::deleteTokenWithHandler(DeleteHandler handler)
{
    auto preferences = authService_->checkinPreferences();
    if (!preferences || preferences->deviceID().empty() || preferences->secretToken().empty()) {
        platform::DispatchQueue::main()->async([handler] { handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingCheckinCredentials)); });
        return;
    }
    platform::URLRequest request = requestWithAuthHeader(HTTPAuthHeaderForAuthorizedEntity(), false);
    std::vector<std::pair<std::string, std::string>> fields = deleteRequestContent(preferences->deviceID(), scope_);
    addPublicKeyContent(fields);
    const std::string body = formBody(fields);
    request.setHTTPBody(platform::Data(body.begin(), body.end()));
    ZVRInstanceIDLogDebug(platform::strCat("Unregister request for scope ", scope_, " (", body.size(), " bytes)"));
    std::weak_ptr<ZVRInstanceIDRegistrationClient> weak = weak_from_this();
    // The wrapper only releases the task if the client still exists; the completion runs either
    // way, so the handler hears the result even after the client is destroyed.
    send(std::move(request), [weak, completion = deleteCompletion(std::move(handler))](const platform::Data& data,
                                 const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error) {
        if (auto self = weak.lock())
            self->task_.reset();
        completion(data, response, error);
    });
}

// Works from the credentials passed in, not from the auth service, since the caller may already
// have removed the stored ones. It sends no key or signature, uses the fixed scope "pns" and does
// not consult the test block.
void ZVRInstanceIDRegistrationClient::deletePSHTokenOnAppReset(const std::string& deviceID, const std::string& secretToken, DeleteHandler handler)
{
    if (deviceID.empty() || secretToken.empty()) {
        platform::DispatchQueue::main()->async([handler] { handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingCheckinCredentials)); });
        return;
    }
    platform::URLRequest request(ZVRInstanceIDTokenServerURL(), 60.0);
    request.setHTTPMethod("POST");
    request.setValue("DevLogin " + deviceID + ":" + secretToken, "Authorization");
    request.setValue(ZVRInstanceIDBundleIdentifier(), "app");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    const std::string body = formBody(deleteRequestContent(deviceID, "pns"));
    request.setHTTPBody(platform::Data(body.begin(), body.end()));
    // A session of its own, kept alive by its task until the reply arrives.
    std::shared_ptr<platform::URLSession> session = newSession();
    if (auto task = session->dataTaskWithRequest(std::move(request), deleteCompletion(std::move(handler))))
        task->resume();
    // Lets the started task finish and then releases the session; invalidateAndCancel here would
    // stop the deletion before its reply.
    session->finishTasksAndInvalidate();
}
