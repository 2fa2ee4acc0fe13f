/*
 * Hands out registration tokens and the app's identity through one shared instance, which
 * configures itself when the app announces that it is ready. A token request passes through a
 * fixed chain: argument checks, the token cache, a valid check-in, the key pair, and then the
 * token manager's fetch. Key pairs are loaded on a global queue and results come back on the main
 * queue. On top of this sits the default token, kept up to date with retries, a changing APNS
 * token and reset commands. startWithConfig() must run before anything else, as it creates the
 * token manager and key pair store that the other methods use.
 */
#include "services/instanceid/ZVRInstanceID.h"

#include "services/instanceid/ZVRInstanceIDAppDelegateProxy.h"
#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"
#include "services/instanceid/ZVRInstanceIDKeyPairStore.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDTokenManager.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "platform/core/Log.h"

#include "services/core/ZVRApp.h"
#include "services/core/ZVROptions.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationQueue.h"
#include "platform/core/SharedState.h"

#include <algorithm>

namespace {

// The scope under which the default token is both looked up in token() and requested in
// defaultTokenWithHandler(); the two must agree for the cache to be hit.
constexpr const char* kDefaultScope = "*";
constexpr double kCheckinRefreshWaitSeconds = 2.0;

// Process-wide state behind the static methods. The observer token is kept here so that load() can
// see that the observation already exists.
struct FacadeState {
    std::shared_ptr<ZVRInstanceID> shared;
    std::shared_ptr<platform::NotificationCenter::Token> configureObserver;
};

platform::SharedState<FacadeState>& facadeState()
{
    // Put back without the shared instance or the observation, both dropped outside the lock.
    static platform::SharedState<FacadeState> state;
    return state;
}

// Queues the task even when the caller is already on the main queue, so a handler sent through
// here runs in a later turn and not inside the call that was given it.
void onMain(std::function<void()> task) { platform::DispatchQueue::main()->async(std::move(task)); }

const platform::Value* option(const platform::Dictionary& options, std::string_view key) { return options.find(key); }

} // namespace

// Set-up ----------------------------------------------------------------------------------------------

void ZVRInstanceID::load()
{
    // Checking and registering under one lock makes repeated or simultaneous calls leave a single
    // observer; a second one would configure the instance twice for one notification.
    facadeState().with([](FacadeState& state) {
        if (state.configureObserver)
            return;
        state.configureObserver = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(zvr::kZVRAppReadyToConfigureSDKNotification), zvr::ZVRApp::classObject().get(), nullptr,
            [](const platform::Notification& notification) { didReceiveConfigureSDKNotification(notification); });
    });
}

std::shared_ptr<ZVRInstanceID> ZVRInstanceID::instanceID()
{
    // Runs before the state is locked below, because load() takes the same lock itself.
    load();
    std::shared_ptr<ZVRInstanceID> created;
    std::shared_ptr<ZVRInstanceID> shared = facadeState().with([&](FacadeState& state) {
        // `created` is set only for the caller that makes the instance, which is how exactly that
        // caller knows it has to start it afterwards.
        if (!state.shared)
            state.shared = created = std::make_shared<ZVRInstanceID>(ZVRInstanceIDConfig::defaultConfig());
        return state.shared;
    });
    // Started outside the lock: starting takes the notification centre's and the logger's locks.
    if (created)
        created->startWithConfig(created->config());
    return shared;
}

ZVRInstanceID::ZVRInstanceID(ZVRInstanceIDConfig config) : config_(config) {}

ZVRInstanceID::~ZVRInstanceID() = default;

// Kept apart from the constructor because weak_from_this() yields an empty pointer until a
// shared_ptr owns the object. Instances must therefore be made with make_shared, as instanceID()
// does, and started afterwards.
void ZVRInstanceID::startWithConfig(const ZVRInstanceIDConfig& config)
{
    if (!ZVRInstanceIDStore::hasApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName))
        (void)ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName);
    ZVRInstanceIDSharedLogger()->setFilter(std::make_shared<ZVRInstanceIDLogLevelFilter>(config.logLevel()));
    tokenManager_ = std::make_shared<ZVRInstanceIDTokenManager>();
    tokenManager_->setAllowMissingAPNSToken(config.allowPSHRegistrationWithoutAPNSToken());
    // Set after tokenManager_, so once tokenArgumentError() has seen a key pair store, the token
    // manager exists as well.
    keyPairStore_ = std::make_shared<ZVRInstanceIDKeyPairStore>();
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    // The callback holds a weak pointer, so the observation does not keep the instance alive and a
    // command arriving after its end is ignored.
    commandObserver_ = platform::NotificationCenter::defaultCenter().addObserver(kZVRInstanceIDCommandNotification, nullptr, nullptr,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->didReceivePSHMessage(notification);
        });
}

// Resolves the app from the name in the notification. A missing name, a name that is not a string
// and an unknown app are all treated alike. exitApp() throws, so past each check the app and its
// options can be used without another test.
void ZVRInstanceID::didReceiveConfigureSDKNotification(const platform::Notification& notification)
{
    const platform::Value* name = notification.userInfo().find(zvr::kZVRAppNameKey);
    std::shared_ptr<zvr::ZVRApp> app = name && name->asString() ? zvr::ZVRApp::appNamed(*name->asString()) : nullptr;
    if (!app)
        exitApp(nullptr, configureErrorWithReason("Could not configure InstanceID from Zevurivi app."));
    if (!app->options())
        exitApp(app, configureErrorWithReason("Cannot find ZVRApp options."));
    instanceID()->configureInstanceIDWithOptions(*app->options(), app);
}

void ZVRInstanceID::configureInstanceIDWithOptions(const zvr::ZVROptions& options, const std::shared_ptr<zvr::ZVRApp>& app)
{
    const std::string senderID = options.PSHSenderID().value_or("");
    if (senderID.empty())
        exitApp(app, configureErrorWithReason("Ravova Sender ID must not be nil or empty."));
    // The sender ID must be stored before setAutoFetchedAPNSToken() below: that call ends in
    // token(), which gives up without a fetch while the ID is empty.
    pnsSenderID_ = senderID;
    pnsAppID_ = options.ravovaAppID().value_or("");
    if (ZVRInstanceIDAppDelegateProxy::canSwizzleAppDelegate()) {
        ZVRInstanceIDLogError("ZVRInstanceID AppDelegate proxy enabled, will swizzle app delegate remote notification handlers. To "
                              "disable add \"ZevuriviAppDelegateProxyEnabled\" to your Info.plist and set it to NO");
        ZVRInstanceIDAppDelegateProxy::swizzleOriginalAppDelegate();
    }
    // Called with neither token nor error, this stores no APNS token but still runs the second
    // half of didAutoFetch(), which looks up the default token and starts fetching it when the
    // cache has none.
    setAutoFetchedAPNSToken(std::nullopt, std::nullopt);
    didCompleteConfigure();
}

// Builds the error sent with the logs; an empty reason is replaced so that the failure reason is
// never blank.
platform::Error ZVRInstanceID::configureErrorWithReason(const std::string& reason)
{
    return platform::Error(kZVRInstanceIDConfigurationErrorDomain, -121,
        {{platform::kLocalizedDescriptionKey, "Configuration failed for service InstanceID."},
            {platform::kLocalizedFailureReasonKey, reason.empty() ? std::string("Unknown reason") : reason}});
}

// Does not return normally: it ends in a throw, and its callers rely on that instead of returning
// themselves. Logs are sent only when there is an app to send them through, so a notification
// without a usable app name yields just the exception.
void ZVRInstanceID::exitApp(const std::shared_ptr<zvr::ZVRApp>& app, const platform::Error& error)
{
    if (app)
        app->sendLogsWithServiceName("InstanceID", ZVRInstanceIDVersionString(), error);
    throw ZVRInstanceIDConfigurationException("Could not configure Zevurivi InstanceID.");
}

void ZVRInstanceID::didCompleteConfigure()
{
    keyPairStore_->prepareWhenNoKeyPair();
    tokenManager_->authService()->scheduleCheckin(true);
}

// Stops requests at the registrar only; timers already queued here for check-in waits or default
// token retries are not cancelled.
void ZVRInstanceID::stopAllRequests() { tokenManager_->registrar()->stopAllRequests(); }

// Tokens ----------------------------------------------------------------------------------------------

platform::Dictionary ZVRInstanceID::addInternalOptions(const platform::Dictionary& options) const
{
    platform::Dictionary result = options;
    if (!pnsAppID_.empty())
        result.set("vav_app_id", platform::Value(pnsAppID_));
    return result;
}

// Turns an APNS token given as raw data into the typed hex string that also carries the sandbox
// choice. Options with no token, or with one that is not data, come back unchanged.
platform::Dictionary ZVRInstanceID::replaceAPNSDataWithString(const platform::Dictionary& options)
{
    const platform::Value* token = option(options, "apns_token");
    if (!token || !token->asData())
        return options;
    bool sandbox = false;
    // The flag may be a bool or a number: a value that does not read as a bool counts as sandbox
    // when its integer is not 0. A missing or unreadable flag means production.
    if (const platform::Value* flag = option(options, "apns_sandbox"))
        sandbox = flag->asBool().value_or(flag->asInteger().value_or(0) != 0);
    platform::Dictionary result = options;
    result.set("apns_token", platform::Value(ZVRInstanceIDAPNSTokenTypedHex(*token->asData(), sandbox)));
    return result;
}

// Returns the first problem found, or nothing when the request may go on. The key pair store check
// also catches an instance that was not started yet, before its token manager is used.
std::optional<std::int64_t> ZVRInstanceID::tokenArgumentError(const std::string& entity, const std::string& scope) const
{
    if (entity.empty())
        return kZVRInstanceIDErrorCodeInvalidAuthorizedEntity;
    if (scope.empty())
        return kZVRInstanceIDErrorCodeInvalidScope;
    if (!keyPairStore_)
        return kZVRInstanceIDErrorCodeMissingKeyPairStore;
    return std::nullopt;
}

// Answers from the cache when it can; otherwise it gets a check-in, looks in the cache again,
// loads the key pair and requests a new token. Each asynchronous step holds the instance weakly,
// so if the instance goes away in between, the chain ends there and the handler is not called.
void ZVRInstanceID::tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, const platform::Dictionary& options,
    TokenHandler handler)
{
    if (!handler) {
        ZVRInstanceIDLogError("Invalid nil handler.");
        return;
    }
    auto fail = [handler](std::int64_t code) { onMain([handler, code] { handler(std::nullopt, ZVRInstanceIDError(code)); }); };
    // For this scope the caller must bring an APNS token, its server type and the token as raw
    // data, tested in that order with an error code for each. These tests precede the entity and
    // scope checks, so a request lacking both the APNS token and the entity reports the missing
    // APNS token.
    if (ZVRInstanceIDScopeIsPNS(scope) && !config_.allowPSHRegistrationWithoutAPNSToken()) {
        const platform::Value* token = option(options, "apns_token");
        if (!token)
            return fail(kZVRInstanceIDErrorCodeMissingAPNSToken);
        if (!option(options, "apns_sandbox"))
            return fail(kZVRInstanceIDErrorCodeMissingAPNSServerType);
        if (!token->asData())
            return fail(kZVRInstanceIDErrorCodeInvalidRequest);
    }
    if (std::optional<std::int64_t> code = tokenArgumentError(entity, scope))
        return fail(*code);

    // Made once and used for both cache lookups, the invalidation and the fetch, so that all of
    // them describe the same request.
    const platform::Dictionary requestOptions = replaceAPNSDataWithString(addInternalOptions(options));
    // The common case, a valid check-in and a usable cached token, is answered in one turn of the
    // main queue.
    if (hasValidCheckinInfo()) {
        ZVRInstanceIDCachedToken cached = tokenManager_->tokenWithAuthorizedEntity(entity, scope, requestOptions);
        if (cached.isValid())
            return onMain([handler, token = cached.token()] { handler(token, std::nullopt); });
    }
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    fetchCheckinInfoWithHandler([weak, entity, scope, requestOptions, handler](std::shared_ptr<ZVRInstanceIDCheckinPreferences>,
                                    std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error)
            return onMain([handler, error] { handler(std::nullopt, error); });
        // The cache is read again because the check-in took time, and another request may have
        // stored a usable token meanwhile. This entry, not the earlier one, decides about
        // invalidation below.
        ZVRInstanceIDCachedToken cached = self->tokenManager_->tokenWithAuthorizedEntity(entity, scope, requestOptions);
        if (cached.isValid())
            return onMain([handler, token = cached.token()] { handler(token, std::nullopt); });
        self->asyncLoadKeyPairWithHandler([weak, entity, scope, requestOptions, handler, cached](
                                              std::shared_ptr<ZVRInstanceIDKeyPair> keyPair, std::optional<platform::Error> error) {
            auto self = weak.lock();
            if (!self)
                return;
            // The handler is called directly here because asyncLoadKeyPairWithHandler() already
            // delivers on the main queue.
            if (!keyPair || error)
                return handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPair));
            // Done only now that a check-in and a key pair are at hand, so a failure in either
            // leaves the cached tokens as they were.
            if (cached.shouldInvalidateAllTokens())
                self->tokenManager_->invalidateCachedToken(cached, entity, scope, requestOptions);
            self->tokenManager_->fetchNewTokenWithAuthorizedEntity(entity, scope, keyPair, requestOptions,
                [handler](std::optional<std::string> token, std::optional<platform::Error> error) {
                    onMain([handler, token, error] { handler(token, error); });
                });
        });
    });
}

// Follows the same check-in and key pair steps as a token request, but has no cache shortcut: the
// token manager is asked to delete even if nothing is cached.
void ZVRInstanceID::deleteTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, DeleteHandler handler)
{
    if (!handler) {
        ZVRInstanceIDLogError("Invalid nil handler.");
        return;
    }
    auto fail = [handler](std::int64_t code) { onMain([handler, code] { handler(ZVRInstanceIDError(code)); }); };
    if (std::optional<std::int64_t> code = tokenArgumentError(entity, scope))
        return fail(*code);
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    fetchCheckinInfoWithHandler([weak, entity, scope, handler](std::shared_ptr<ZVRInstanceIDCheckinPreferences>, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error)
            return onMain([handler, error] { handler(error); });
        self->asyncLoadKeyPairWithHandler([weak, entity, scope, handler](std::shared_ptr<ZVRInstanceIDKeyPair> keyPair, std::optional<platform::Error> error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!keyPair || error)
                return handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPair));
            self->tokenManager_->deleteTokenWithAuthorizedEntity(entity, scope, keyPair,
                [handler](std::optional<platform::Error> error) { onMain([handler, error] { handler(error); }); });
        });
    });
}

// Identity --------------------------------------------------------------------------------------------

std::optional<std::string> ZVRInstanceID::appInstanceID(std::optional<platform::Error>* error)
{
    // `error` may be null, so it is tested before it is written. The identity is read on the
    // calling thread; getIDWithHandler() is the variant that does this work on a global queue.
    if (!keyPairStore_) {
        if (error)
            *error = ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingKeyPairStore);
        return std::nullopt;
    }
    return keyPairStore_->appIdentity(error);
}

void ZVRInstanceID::getIDWithHandler(IDHandler handler)
{
    if (!handler) {
        ZVRInstanceIDLogError("Invalid nil handler.");
        return;
    }
    if (!keyPairStore_)
        return onMain([handler] { handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingKeyPairStore)); });
    // The store is captured by itself, so the lookup can finish and answer even if this instance
    // is gone by then.
    std::shared_ptr<ZVRInstanceIDKeyPairStore> store = keyPairStore_;
    platform::DispatchQueue::global()->async([store, handler] {
        std::optional<platform::Error> error;
        std::optional<std::string> identity = store->appIdentity(&error);
        // An error is passed on only when there is no identity, so the handler does not receive
        // both.
        onMain([handler, identity, error] { handler(identity, identity ? std::nullopt : error); });
    });
}

// Deletes in a fixed order: first all tokens, which needs the key pair, and then the key pair and
// its creation time record. If deleting the tokens fails, the key pair stays, so the call can be
// repeated with the same identity.
void ZVRInstanceID::deleteIDWithHandler(DeleteHandler handler)
{
    if (!handler) {
        ZVRInstanceIDLogError("Invalid nil handler.");
        return;
    }
    if (!keyPairStore_)
        return onMain([handler] { handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeMissingKeyPairStore)); });
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    asyncLoadKeyPairWithHandler([weak, handler](std::shared_ptr<ZVRInstanceIDKeyPair> keyPair, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!keyPair || error)
            return handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPair));
        self->tokenManager_->deleteAllTokensWithKeyPair(keyPair, [weak, handler](std::optional<platform::Error> error) {
            auto self = weak.lock();
            // Unlike the earlier steps, a vanished instance is reported here as an unknown error.
            // A real error takes precedence over it.
            if (error || !self)
                return onMain([handler, error] { handler(error ? error : ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown)); });
            // Both results are stored before they are tested, so the creation time record is
            // removed even when deleting the key pair failed.
            const bool keysDeleted = self->keyPairStore_->deleteSavedKeyPairWithSubtype("");
            const bool plistDeleted = self->keyPairStore_->removeKeyPairCreationTimePlist();
            std::optional<platform::Error> result;
            if (!keysDeleted || !plistDeleted)
                result = ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown);
            onMain([handler, result] { handler(result); });
        });
    });
}

// Loads on a global queue and answers on the main queue with either a key pair or an error, never
// both. The store is used without a null test, so callers must have checked keyPairStore_ first.
void ZVRInstanceID::asyncLoadKeyPairWithHandler(KeyPairHandler handler)
{
    std::shared_ptr<ZVRInstanceIDKeyPairStore> store = keyPairStore_;
    platform::DispatchQueue::global()->async([store, handler] {
        std::optional<platform::Error> error;
        std::shared_ptr<ZVRInstanceIDKeyPair> keyPair = store->loadKeyPair(error);
        onMain([keyPair, error, handler] {
            if (!keyPair && error) {
                ZVRInstanceIDLogDebug("Failed to retreieve keyPair " + error->description());
                return handler(nullptr, error);
            }
            // A load that yields neither a key pair nor an error is still a failure, so an error
            // is supplied for it.
            if (!keyPair)
                return handler(nullptr, ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPair));
            handler(keyPair, std::nullopt);
        });
    });
}

// Check-in --------------------------------------------------------------------------------------------

std::shared_ptr<ZVRInstanceIDCheckinPreferences> ZVRInstanceID::cachedCheckinPreferences() const
{
    return tokenManager_->authService()->checkinPreferences();
}

bool ZVRInstanceID::hasValidCheckinInfo() const { return tokenManager_->authService()->hasValidCheckinInfo(); }

// Gives the handler a valid check-in or an error on the main queue, whichever queue the call came
// from. If a check-in is already running, the request waits for that one instead of failing.
void ZVRInstanceID::fetchCheckinInfoWithHandler(CheckinHandler handler)
{
    // Other services ask from their own queues (the remote configuration, for its fetch); the
    // check-in and everything after it belong to the main queue.
    if (!platform::DispatchQueue::main()->isCurrent())
        return onMain([self = shared_from_this(), handler] { self->fetchCheckinInfoWithHandler(handler); });
    auto authService = tokenManager_->authService();
    if (authService->hasValidCheckinInfo())
        return onMain([handler, preferences = authService->checkinPreferences()] { handler(preferences, std::nullopt); });
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    authService->fetchCheckinInfoWithHandler(
        [weak, handler](std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences, std::optional<platform::Error> error) {
            // The one error that is not passed on: it means another request's check-in is under
            // way, so its outcome is polled for instead.
            if (error && error->domain() == kZVRInstanceIDErrorDomain && error->code() == kZVRInstanceIDErrorCodeAlreadyInProgress) {
                if (auto self = weak.lock())
                    self->scheduleCheckinRefreshWaitWithHandler(handler);
                return;
            }
            onMain([handler, preferences, error] { handler(preferences, error); });
        });
}

// Looks for a valid check-in, and if there is none, sleeps two seconds and calls itself again. The
// counter goes up when a wait ends, not when it begins.
void ZVRInstanceID::scheduleCheckinRefreshWaitWithHandler(CheckinHandler handler)
{
    auto authService = tokenManager_->authService();
    // Tested before the limit, so a check-in that completed during the last permitted wait is
    // still delivered as a success.
    if (authService->hasValidCheckinInfo()) {
        // The wait ended well: later requests meeting a running check-in may wait again.
        retryCountForCheckinRefresh_ = 0;
        return onMain([handler, preferences = authService->checkinPreferences()] { handler(preferences, std::nullopt); });
    }
    if (retryCountForCheckinRefresh_ >= kMaxCheckinRefreshWaits)
        return onMain([handler] { handler(nullptr, ZVRInstanceIDErrorMissingCheckin()); });
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    platform::DispatchQueue::main()->after(kCheckinRefreshWaitSeconds, [weak, handler] {
        if (auto self = weak.lock()) {
            ++self->retryCountForCheckinRefresh_;
            self->scheduleCheckinRefreshWaitWithHandler(handler);
        }
    });
}

// Default token and push token ------------------------------------------------------------------------

bool ZVRInstanceID::isSandboxApp()
{
    // No provisioning profile exists here to name a push environment: on a simulator (an x86 machine)
    // and without an "aps-environment" entitlement the production environment is used.
    static const bool sandbox = [] {
        // Runs once per process, so the message is logged a single time. Both outcomes give false;
        // the machine name only selects the text, and the presence of the messaging class selects
        // the log level.
        const std::string machine = ZVRInstanceIDDeviceModelVersion().value_or("");
        const bool simulator = machine == "x86_64" || machine == "i386";
        const char* message = simulator ? "Running InstanceID on a simulator doesn't have APNS. Use prod profile by default."
                                        : "No aps-environment set. If testing on a device APNS is not correctly configured.";
        if (ZVRInstanceIDMessagingClassExists())
            ZVRInstanceIDLogError(message);
        else
            ZVRInstanceIDLogDebug(message);
        return false;
    }();
    return sandbox;
}

std::int64_t ZVRInstanceID::retryIntervalToFetchDefaultToken() const
{
    const std::int64_t n = retryCountForDefaultToken_;
    if (n >= kMaxRetryCountForDefaultToken)
        return static_cast<std::int64_t>(kDefaultTokenBackoff.maximumDelay);
    return static_cast<std::int64_t>(platform::Backoff(kDefaultTokenBackoff).delayForExponent(static_cast<double>(n)));
}

// Answers at once from the cache. When there is no valid entry it returns nothing and starts a
// fetch, whose result arrives by notification. With no sender ID it returns nothing and starts no
// fetch.
std::optional<std::string> ZVRInstanceID::token()
{
    if (pnsSenderID_.empty()) {
        ZVRInstanceIDLogError("Zevurivi messaging not setup correctly, nil senderID.");
        return std::nullopt;
    }
    if (apnsToken_.empty())
        ZVRInstanceIDLogDebug("APNS not setup correctly. Zevurivi messaging requires it.");
    platform::Dictionary options;
    // The token is already in its hex form here, while defaultTokenWithHandler() passes raw data
    // that replaceAPNSDataWithString() converts. Both use isSandboxApp(), so the two paths
    // describe the APNS token alike.
    if (ZVRInstanceIDMessagingClassExists() && !apnsToken_.empty()) {
        options.set("apns_token", platform::Value(apnsToken_));
        options.set("apns_sandbox", platform::Value(isSandboxApp()));
    }
    ZVRInstanceIDCachedToken cached = tokenManager_->tokenWithAuthorizedEntity(pnsSenderID_, kDefaultScope, options);
    if (cached.isValid())
        return cached.token();
    fetchDefaultToken();
    return std::nullopt;
}

void ZVRInstanceID::fetchDefaultToken()
{
    // token() may be called many times while a fetch is running; the later calls end here.
    if (isFetchingDefaultToken_)
        return;
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    defaultTokenWithHandler([weak](std::optional<std::string> token, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error || !token) {
            ZVRInstanceIDLogError(platform::strCat("Failed to retrieve the default PSH token after ", self->retryCountForDefaultToken_, " retries"));
            return;
        }
        ZVRInstanceIDLogDebug("Got default token " + ZVRInstanceIDRedacted(*token));
        // Stored before the notifications go out, so didAutoFetch() can recognise this token later
        // and not announce it again.
        self->defaultPNSToken_ = *token;
        enqueue(kZVRInstanceIDDefaultTokenNotification, {{kZVRInstanceIDTokenKey, *token}});
        enqueue(kZVRInstanceIDTokenRefreshNotification, {{kZVRInstanceIDTokenKey, *token}});
    });
}

void ZVRInstanceID::defaultTokenWithHandler(TokenHandler handler)
{
    // One attempt at a time, whether it is running or waiting on a timer. A call that meets one
    // returns without its handler being called.
    if (isFetchingDefaultToken_ || isDefaultTokenFetchScheduled_)
        return;
    platform::Dictionary options;
    const bool messagingExists = ZVRInstanceIDMessagingClassExists();
    // The APNS token is read anew for every attempt, so one that arrived during a retry wait goes
    // into the next request.
    if (messagingExists && apnsTokenData_) {
        options.set("apns_token", platform::Value(*apnsTokenData_));
        options.set("apns_sandbox", platform::Value(isSandboxApp()));
    }
    isFetchingDefaultToken_ = true;
    std::weak_ptr<ZVRInstanceID> weak = weak_from_this();
    // The two APNS options are set together or not at all, so this records whether the request
    // carried an APNS token.
    const bool hadOptions = !options.empty();
    tokenWithAuthorizedEntity(pnsSenderID_, kDefaultScope, options,
        [weak, handler, messagingExists, hadOptions](std::optional<std::string> token, std::optional<platform::Error> error) {
            auto self = weak.lock();
            if (!self)
                return;
            // Cleared first on both outcomes, as the flag would otherwise turn away the retry and
            // every later fetch.
            self->isFetchingDefaultToken_ = false;
            if (error || !token) {
                const platform::Error failure = error ? *error : ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown);
                ZVRInstanceIDLogError("Failed to fetch default token " + failure.description());
                enqueue(kZVRInstanceIDDefaultTokenFailureNotification, {{"error", failure.description()}});
                // The counter stops at the maximum and stays there until a success. With a maximum
                // of 5, failures 1 to 4 each schedule a retry and the fifth goes to the handler; a
                // later call that fails again is reported straight away, without retries.
                self->retryCountForDefaultToken_ = std::min(self->retryCountForDefaultToken_ + 1, kMaxRetryCountForDefaultToken);
                if (self->retryCountForDefaultToken_ < kMaxRetryCountForDefaultToken) {
                    self->isDefaultTokenFetchScheduled_ = true;
                    platform::DispatchQueue::main()->after(static_cast<double>(self->retryIntervalToFetchDefaultToken()), [weak, handler] {
                        if (auto strong = weak.lock()) {
                            // Must be cleared before the call below, which would otherwise return
                            // at its first test and end the retries.
                            strong->isDefaultTokenFetchScheduled_ = false;
                            strong->defaultTokenWithHandler(handler);
                        }
                    });
                } else if (handler) {
                    handler(std::nullopt, failure);
                }
                return;
            }
            // A success ends the run of failures: a later failure gets its retries again.
            self->retryCountForDefaultToken_ = 0;
            ZVRInstanceIDLogInfo("Successfully fetched default token.");
            // The request left without an APNS token, but one has arrived since. The token just
            // fetched does not reflect it, so another fetch is made five seconds later; the
            // handler is called now and again with that later result.
            if (messagingExists && !hadOptions && self->apnsTokenData_) {
                self->isDefaultTokenFetchScheduled_ = true;
                platform::DispatchQueue::main()->after(5.0, [weak, handler] {
                    if (auto strong = weak.lock()) {
                        strong->isDefaultTokenFetchScheduled_ = false;
                        strong->defaultTokenWithHandler(handler);
                    }
                });
            }
            if (handler)
                handler(token, std::nullopt);
        });
}

// A token the application sets itself replaces an earlier different one, whereas an automatically
// fetched token is stored only when there is none yet.
void ZVRInstanceID::setAPNSToken(const platform::Data& token, int type) { didAutoFetch(false, token, type); }

// An error is only logged. The call goes on without a token, which still makes didAutoFetch() look
// for a default token.
void ZVRInstanceID::setAutoFetchedAPNSToken(const std::optional<platform::Data>& token, const std::optional<platform::Error>& error)
{
    if (error && ZVRInstanceIDMessagingClassExists())
        ZVRInstanceIDLogError("Failed to fetch APNS token " + error->description());
    didAutoFetch(true, token, 0);
}

// First stores a new APNS token, if one is given, then checks whether the default token has
// changed. Without a token only the second half runs.
void ZVRInstanceID::didAutoFetch(bool autoFetched, const std::optional<platform::Data>& token, int type)
{
    if (token) {
        ZVRInstanceIDLogDebug("Will try to set new APNS token.");
        if (apnsTokenData_) {
            ZVRInstanceIDLogDebug("APNS token already set.");
            // The same token again changes nothing, so the default token lookup below is skipped
            // too.
            if (*apnsTokenData_ == *token) {
                ZVRInstanceIDLogDebug("Trying to reset APNS token to the same value. Will return");
                return;
            }
        }
        if (!apnsTokenData_ || !autoFetched) {
            // Type 0 leaves the choice to isSandboxApp(), 1 means sandbox, and any other value
            // means production.
            const bool sandbox = type == 0 ? isSandboxApp() : type == 1;
            apnsTokenData_ = *token;
            apnsToken_ = ZVRInstanceIDAPNSTokenTypedHex(*token, sandbox);
            enqueue(kZVRInstanceIDAPNSTokenNotification, {{kZVRInstanceIDTokenKey, platform::Value(*token)}});
        }
    }
    // Uses the APNS token stored just above. If the cache has no match, this call has already
    // started a fetch, which posts its own notifications when it succeeds.
    std::optional<std::string> fresh = this->token();
    // The cached token is the one already known, so there is nothing to announce.
    if (!defaultPNSToken_.empty() && fresh && *fresh == defaultPNSToken_)
        return;
    if (defaultPNSToken_.empty() || fresh) {
        if (fresh) {
            defaultPNSToken_ = *fresh;
            enqueue(kZVRInstanceIDDefaultTokenNotification, {{kZVRInstanceIDTokenKey, *fresh}});
        }
    }
}

// Posts through the notification queue rather than directly, so observers do not run inside the
// method that changed the state.
void ZVRInstanceID::enqueue(const char* name, platform::Dictionary userInfo)
{
    platform::NotificationQueue::defaultQueue().enqueue(platform::Notification(name, std::move(userInfo)),
        platform::NotificationQueue::PostingStyle::ASAP);
}

// Commands --------------------------------------------------------------------------------------------

void ZVRInstanceID::notifyTokenRefresh() { instanceID()->handleTokenRefreshWithDelayInSeconds(2); }
// Calls from other services wait two seconds before the refresh notification, while commands
// received as messages use no delay. The deletion itself happens at once in both cases.
void ZVRInstanceID::notifyIdentityLost() { instanceID()->handleCommandResetWithDelayInSeconds(2); }

void ZVRInstanceID::didReceivePSHMessage(const platform::Notification& notification)
{
    const platform::Value* command = notification.userInfo().find("CMD");
    // A command that is missing, not a string or empty is logged and dropped. A missing subtype is
    // acceptable and becomes an empty string.
    if (!command || !command->asString() || command->asString()->empty()) {
        ZVRInstanceIDLogError("Invalid nil command to InstanceID");
        return;
    }
    const platform::Value* subtype = notification.userInfo().find("subtype");
    handleRefreshMessage(*command->asString(), subtype && subtype->asString() ? *subtype->asString() : std::string());
}

// RST drops the key pair and the tokens, RST_FULL does the same but notifies only if something was
// really deleted, and SYNC drops the tokens and keeps the identity. Any other command is ignored,
// and the subtype has no influence.
void ZVRInstanceID::handleRefreshMessage(const std::string& command, const std::string&)
{
    if (command == "RST")
        handleCommandResetWithDelayInSeconds(0);
    else if (command == "RST_FULL")
        handleCommandResetFullWithDelayInSeconds(0);
    else if (command == "SYNC")
        handleTokenRefreshWithDelayInSeconds(0);
}

void ZVRInstanceID::handleTokenRefreshWithDelayInSeconds(int seconds)
{
    std::optional<platform::Error> error;
    // A failed deletion is only logged; the refresh notification goes out regardless, so observers
    // ask for their token again.
    if (!tokenManager_->deleteAllTokensLocally(&error))
        ZVRInstanceIDLogDebug("Failed to delete tokens from the cache " + (error ? error->description() : std::string()));
    invokeTokenRefreshCallbackWithDelayInSeconds(seconds);
}

void ZVRInstanceID::handleCommandResetWithDelayInSeconds(int seconds)
{
    (void)keyPairStore_->deleteSavedKeyPairWithSubtype("");
    (void)tokenManager_->deleteAllTokensLocally();
    invokeTokenRefreshCallbackWithDelayInSeconds(seconds);
}

void ZVRInstanceID::handleCommandResetFullWithDelayInSeconds(int seconds)
{
    bool deletedKeyPair = false;
    // With no cached key pair the deletion is skipped and counts as nothing deleted, so it cannot
    // trigger the notification by itself.
    if (keyPairStore_->hasCachedKeyPairs())
        deletedKeyPair = keyPairStore_->deleteSavedKeyPairWithSubtype("");
    std::optional<platform::Error> error;
    const bool tokensDeleted = tokenManager_->deleteAllTokensLocally(&error);
    if (!tokensDeleted)
        ZVRInstanceIDLogDebug("Failed to delete all tokens " + (error ? error->description() : std::string()));
    // A successful call that still reports code -25300 does not count as a deletion. Without a
    // deleted key pair, such a result therefore sends no notification.
    const bool tokenDeletionClean = tokensDeleted && (!error || error->code() != -25300);
    if (deletedKeyPair || tokenDeletionClean)
        invokeTokenRefreshCallbackWithDelayInSeconds(seconds);
}

// Posts the refresh notification without a token in it, unlike fetchDefaultToken(), so observers
// must ask for the new one. Zero seconds still means a later turn of the main queue, after the
// calling command has finished.
void ZVRInstanceID::invokeTokenRefreshCallbackWithDelayInSeconds(int seconds)
{
    auto post = [] { platform::NotificationCenter::defaultCenter().post(kZVRInstanceIDTokenRefreshNotification); };
    if (seconds == 0)
        platform::DispatchQueue::main()->async(post);
    else
        platform::DispatchQueue::main()->after(seconds, post);
}
