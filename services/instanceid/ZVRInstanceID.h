#pragma once
// ZVRInstanceID: the instance-identity service's front door: the installation's identifier,
// registration tokens for an authorized entity and scope, their deletion, and the device's
// check-in credentials.
//
// The data path of a token request:
//   1. tokenWithAuthorizedEntity checks its arguments (errors 1001-1005, 7),
//   2. waits for a valid check-in (ZVRInstanceIDAuthService; a check-in already running is waited for
//      2 s at a time on the main queue, at most 21 times, then 501),
//   3. asks the token manager's cache (keychain), valid unless the app version or push token changed,
//   4. else loads the key pair (on a global queue) and has the registrar post a signed form to the
//      token service; the token is cached and the app version saved,
//   5. the handler gets the token or the error, always on the main queue.
//
// Set-up: load() observes the service core's "ZVRAppReadyToConfigureSDKNotification"; on it the
// shared instance takes the sender identifier ("PSH_SENDER_ID", required) and app identifier from
// the app's options, installs the application interceptor for push tokens, and schedules the first
// check-in. A missing sender identifier is reported through the app's usage log, then raised as
// ZVRInstanceIDConfigurationException.
//
// Other services call (all from the main thread):
//   ZVRInstanceID::instanceID()->appInstanceID(&error)                       identifier, synchronously
//   ZVRInstanceID::instanceID()->tokenWithAuthorizedEntity(sender, "*", {}, handler)
//   ZVRInstanceID::instanceID()->fetchCheckinInfoWithHandler(handler)        deviceID, secretToken, ...
//
// Thread: main; handlers and timers run on the main queue. Key-pair loading runs on a global queue.
// Token requests and check-in requests may come from any thread: they move to the main queue.

#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"
#include "services/instanceid/ZVRInstanceIDConfig.h"

#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "platform/net/Backoff.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zvr {
class ZVRApp;
class ZVROptions;
} // namespace zvr

class ZVRInstanceIDKeyPair;
class ZVRInstanceIDKeyPairStore;
class ZVRInstanceIDTokenManager;

inline constexpr const char* kZVRInstanceIDTokenRefreshNotification = "ze.weather.instanceid.token-refresh";
inline constexpr const char* kZVRInstanceIDDefaultTokenNotification = "ze.weather.instanceid.default-token";
inline constexpr const char* kZVRInstanceIDDefaultTokenFailureNotification = "ze.weather.instanceid.default-token-failure";
inline constexpr const char* kZVRInstanceIDAPNSTokenNotification = "ze.weather.instanceid.apns-token";
// Observed: user info {"CMD": command, "subtype": subtype}.
inline constexpr const char* kZVRInstanceIDCommandNotification = "ze.weather.instanceid.command";
// The user-info key under which the token notifications carry the token, and the failure its error.
inline constexpr const char* kZVRInstanceIDTokenKey = "token";
inline constexpr const char* kZVRInstanceIDConfigurationErrorDomain = "ze.weather.instanceid.configuration";

class ZVRInstanceIDConfigurationException : public std::runtime_error {
public:
    explicit ZVRInstanceIDConfigurationException(const std::string& reason) : std::runtime_error(reason) {}
    static constexpr std::string_view name() { return kZVRInstanceIDConfigurationErrorDomain; }
};

class ZVRInstanceID : public std::enable_shared_from_this<ZVRInstanceID> {
public:
    using TokenHandler = std::function<void(std::optional<std::string> token, std::optional<platform::Error> error)>;
    using DeleteHandler = std::function<void(std::optional<platform::Error> error)>;
    using IDHandler = std::function<void(std::optional<std::string> identity, std::optional<platform::Error> error)>;
    using CheckinHandler = std::function<void(std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences, std::optional<platform::Error> error)>;
    using KeyPairHandler = std::function<void(std::shared_ptr<ZVRInstanceIDKeyPair> keyPair, std::optional<platform::Error> error)>;

    // The default token's rule: every failed fetch is tried again, the n-th failure after 2^n + 10 n
    // seconds (12, 24, 38, 56), twenty minutes at most; the fifth failure goes to the handler.
    static constexpr platform::BackoffPolicy kDefaultTokenBackoff{
        .initialDelay = 1.0, .factor = 2.0, .maximumDelay = 1200.0, .step = 10.0};
    static constexpr std::int64_t kMaxRetryCountForDefaultToken = 5;
    static constexpr std::int64_t kMaxCheckinRefreshWaits = 21;

    // Observes the service core's announcement (once per process; instanceID() calls it too).
    static void load();
    // The shared instance, made and started on first use.
    static std::shared_ptr<ZVRInstanceID> instanceID();

    explicit ZVRInstanceID(ZVRInstanceIDConfig config);
    ~ZVRInstanceID();
    void startWithConfig(const ZVRInstanceIDConfig& config);

    // Configuration.
    static void didReceiveConfigureSDKNotification(const platform::Notification& notification);
    // Throws ZVRInstanceIDConfigurationException when the sender identifier is missing or empty.
    void configureInstanceIDWithOptions(const zvr::ZVROptions& options, const std::shared_ptr<zvr::ZVRApp>& app);
    static platform::Error configureErrorWithReason(const std::string& reason);
    [[noreturn]] static void exitApp(const std::shared_ptr<zvr::ZVRApp>& app, const platform::Error& error);

    // Public operations.
    std::optional<std::string> token();
    void tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, const platform::Dictionary& options, TokenHandler handler);
    void deleteTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, DeleteHandler handler);
    void getIDWithHandler(IDHandler handler);
    void deleteIDWithHandler(DeleteHandler handler);
    // `type`: 0 unknown (the environment decides), 1 sandbox, other production.
    void setAPNSToken(const platform::Data& token, int type);
    platform::Dictionary addInternalOptions(const platform::Dictionary& options) const;
    static platform::Dictionary replaceAPNSDataWithString(const platform::Dictionary& options);

    // For other service libraries.
    std::optional<std::string> appInstanceID(std::optional<platform::Error>* error = nullptr);
    void fetchCheckinInfoWithHandler(CheckinHandler handler);
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> cachedCheckinPreferences() const;
    bool hasValidCheckinInfo() const;

    // Commands and refresh.
    static void notifyTokenRefresh();
    static void notifyIdentityLost();
    void handleRefreshMessage(const std::string& command, const std::string& subtype);
    void setAutoFetchedAPNSToken(const std::optional<platform::Data>& token, const std::optional<platform::Error>& error);
    void stopAllRequests();

    // State.
    const std::string& pnsSenderID() const { return pnsSenderID_; }
    const std::string& pnsAppID() const { return pnsAppID_; }
    const std::optional<platform::Data>& apnsTokenData() const { return apnsTokenData_; }
    const std::string& apnsToken() const { return apnsToken_; }
    const std::string& defaultPNSToken() const { return defaultPNSToken_; }
    const ZVRInstanceIDConfig& config() const { return config_; }
    const std::shared_ptr<ZVRInstanceIDTokenManager>& tokenManager() const { return tokenManager_; }
    const std::shared_ptr<ZVRInstanceIDKeyPairStore>& keyPairStore() const { return keyPairStore_; }
    bool isFetchingDefaultToken() const { return isFetchingDefaultToken_; }
    bool isDefaultTokenFetchScheduled() const { return isDefaultTokenFetchScheduled_; }
    std::int64_t retryCountForDefaultToken() const { return retryCountForDefaultToken_; }
    std::int64_t retryCountForCheckinRefresh() const { return retryCountForCheckinRefresh_; }
    std::int64_t retryIntervalToFetchDefaultToken() const;
    static bool isSandboxApp();

    // Test seams.
    void setKeyPairStoreForTesting(std::shared_ptr<ZVRInstanceIDKeyPairStore> store) { keyPairStore_ = std::move(store); }
    void setDefaultTokenWithHandler(TokenHandler handler) { defaultTokenWithHandler(std::move(handler)); }

private:
    // The error code for an empty entity or scope or a missing key-pair store; nothing when the
    // arguments of a token request or deletion are usable.
    std::optional<std::int64_t> tokenArgumentError(const std::string& entity, const std::string& scope) const;
    void didCompleteConfigure();
    void didReceivePSHMessage(const platform::Notification& notification);
    void didAutoFetch(bool autoFetched, const std::optional<platform::Data>& token, int type);
    void fetchDefaultToken();
    void defaultTokenWithHandler(TokenHandler handler);
    void scheduleCheckinRefreshWaitWithHandler(CheckinHandler handler);
    void asyncLoadKeyPairWithHandler(KeyPairHandler handler);
    void handleTokenRefreshWithDelayInSeconds(int seconds);
    void handleCommandResetWithDelayInSeconds(int seconds);
    void handleCommandResetFullWithDelayInSeconds(int seconds);
    static void invokeTokenRefreshCallbackWithDelayInSeconds(int seconds);
    static void enqueue(const char* name, platform::Dictionary userInfo);

    ZVRInstanceIDConfig config_;
    std::string pnsSenderID_;
    std::string pnsAppID_;
    std::optional<platform::Data> apnsTokenData_;
    std::string apnsToken_;
    std::string defaultPNSToken_;
    std::shared_ptr<ZVRInstanceIDTokenManager> tokenManager_;
    std::shared_ptr<ZVRInstanceIDKeyPairStore> keyPairStore_;
    std::shared_ptr<platform::NotificationCenter::Token> commandObserver_;
    std::atomic<bool> isFetchingDefaultToken_ = false;
    std::atomic<bool> isDefaultTokenFetchScheduled_ = false;
    std::int64_t retryCountForDefaultToken_ = 0;
    std::int64_t retryCountForCheckinRefresh_ = 0;
};
