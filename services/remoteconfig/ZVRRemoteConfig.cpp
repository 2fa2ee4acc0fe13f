/*
 * Answers configuration lookups from an active layer and a defaults layer, and starts the fetches
 * that supply new values. Readers never look at fetched values directly; those wait until
 * activateFetched() is called. Content and settings are guarded by stateLock_, which the fetcher
 * shares: lookups take it shared, changes take it exclusively. The process-wide client is made on
 * first use under a separate mutex, and the app-ready notification gives it its project and sender
 * identifiers.
 */
#include "services/remoteconfig/ZVRRemoteConfig.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRApp.h"
#include "services/core/ZVRCoreErrors.h"

#include <mutex>

namespace zvr {

namespace {

// All three pointers are read and replaced under the mutex. It is not recursive, so code that
// holds it must not call remoteConfig().
struct SharedState {
    std::mutex mutex;
    std::shared_ptr<ZVRRemoteConfig> client;
    std::shared_ptr<platform::NotificationCenter::Token> readyObservation;
    std::shared_ptr<platform::NotificationCenter::Token> terminationObservation;
};

// Ends both observations; the tokens are dropped outside the lock.
void stopObserving(SharedState& state)
{
    // Declared outside the inner block so that they are destroyed after the lock is released.
    // Should dropping a token wait for a running handler, that handler can still get the mutex in
    // remoteConfig().
    std::shared_ptr<platform::NotificationCenter::Token> ready, termination;
    {
        std::lock_guard lock(state.mutex);
        ready = std::move(state.readyObservation);
        termination = std::move(state.terminationObservation);
    }
}

SharedState& sharedState()
{
    static platform::SharedInstance<SharedState> state([](SharedState& state) {
        // The observations end first, so that no new notification reaches the client while it is
        // being wound up. The client is then moved out under the lock but waited for outside it,
        // because work that needs the mutex could otherwise never finish.
        stopObserving(state);
        std::shared_ptr<ZVRRemoteConfig> client;
        {
            std::lock_guard lock(state.mutex);
            client = std::move(state.client);
        }
        if (client)
            client->waitUntilIdle();
    });
    return *state;
}

std::map<std::string, std::string> digestsFrom(const platform::Value& value)
{
    std::map<std::string, std::string> digests;
    // A value that is not a dictionary gives an empty map, and an entry that is not text is
    // skipped without losing the others.
    if (const platform::Dictionary* dictionary = value.asDictionary())
        for (const auto& entry : *dictionary)
            if (const std::string* text = entry.value.asString())
                digests[entry.key] = *text;
    return digests;
}

} // namespace

std::shared_ptr<ZVRRemoteConfig> ZVRRemoteConfig::remoteConfig()
{
    SharedState& state = sharedState();
    // Held while the client is made, so that two first callers at once get the same one. Nothing
    // that make() runs on this thread may call remoteConfig().
    std::lock_guard lock(state.mutex);
    if (!state.client)
        state.client = make(RMCConfigDBManager::make(), std::make_shared<RMCURLSessionTransport>());
    return state.client;
}

std::shared_ptr<ZVRRemoteConfig> ZVRRemoteConfig::make(
    std::shared_ptr<RMCConfigDBManager> database, std::shared_ptr<RMCConfigTransport> transport, std::string bundleIdentifier)
{
    // An empty argument stands for the main bundle's identifier, and the identifier stays empty if
    // the bundle has none.
    if (bundleIdentifier.empty())
        bundleIdentifier = platform::Bundle::mainBundle()->bundleIdentifier().value_or("");
    std::shared_ptr<ZVRRemoteConfig> config(new ZVRRemoteConfig());
    config->database_ = std::move(database);
    config->content_ = std::make_shared<RMCConfigContent>(config->database_, bundleIdentifier);
    config->settings_ = std::make_shared<RMCConfigSettings>(config->database_, bundleIdentifier);
    config->queue_ = platform::DispatchQueue::create("no.ze.weather.services.remoteconfig", platform::DispatchQueue::Attributes::Concurrent);
    // The fetcher gets the client's own queue and lock, not new ones. The barrier in
    // activateFetched() can wait for fetch steps only because both use the same queue.
    config->configFetch_ = std::make_shared<RMCConfigFetch>(
        config->content_, config->settings_, config->queue_, config->stateLock_, std::move(transport));
    platform::Dictionary row = config->settings_->loadConfigFromMetadataTable();
    // The saved digests go to the content and to the settings, which are told separately. A row
    // without the key leaves both as they were constructed.
    if (const platform::Value* digests = row.find("digest_per_ns")) {
        config->content_->setNamespaceToDigest(digestsFrom(*digests));
        config->settings_->setNamespaceToDigest(digestsFrom(*digests));
    }
    return config;
}

// The pointer leads into the layer itself, so it is good only while the caller holds stateLock_.
// Callers copy the value before they let the lock go.
const ZVRRemoteConfigValue* ZVRRemoteConfig::find(
    const RMCNamespaceValues& layer, std::string_view configNamespace, std::string_view key) const
{
    auto values = layer.find(configNamespace);
    if (values == layer.end())
        return nullptr;
    auto value = values->second.find(key);
    return value == values->second.end() ? nullptr : &value->second;
}

ZVRRemoteConfigValue ZVRRemoteConfig::configValueForKey(std::string_view key, std::string_view configNamespace) const
{
    // One lock covers both lookups, so an activation cannot fall between them. An active value
    // hides a default for the same key, whatever it contains, and a key in neither layer gives a
    // default-constructed value.
    std::shared_lock lock(*stateLock_);
    if (const ZVRRemoteConfigValue* active = find(content_->activeConfig(), configNamespace, key))
        return *active;
    if (const ZVRRemoteConfigValue* fallback = find(content_->defaultConfig(), configNamespace, key))
        return *fallback;
    return ZVRRemoteConfigValue();
}

std::optional<ZVRRemoteConfigValue> ZVRRemoteConfig::configValueForKey(
    std::string_view key, std::string_view configNamespace, int source) const
{
    // No layer stands in for another here: a key that has only a default gives no value for the
    // remote source. The lock is confined to this block because defaultValueForKey() takes it
    // again, and one thread must not lock it twice.
    if (source == ZVRRemoteConfigSourceRemote) {
        std::shared_lock lock(*stateLock_);
        if (const ZVRRemoteConfigValue* active = find(content_->activeConfig(), configNamespace, key))
            return *active;
        return std::nullopt;
    }
    if (source == ZVRRemoteConfigSourceDefault)
        return defaultValueForKey(key, configNamespace);
    // Any other source gives a default-constructed value, so an empty optional means that a real
    // layer was searched without a match.
    return ZVRRemoteConfigValue();
}

std::optional<ZVRRemoteConfigValue> ZVRRemoteConfig::defaultValueForKey(std::string_view key, std::string_view configNamespace) const
{
    std::shared_lock lock(*stateLock_);
    if (const ZVRRemoteConfigValue* fallback = find(content_->defaultConfig(), configNamespace, key))
        return *fallback;
    return std::nullopt;
}

std::vector<std::string> ZVRRemoteConfig::allKeysFromSource(int source, std::string_view configNamespace) const
{
    std::shared_lock lock(*stateLock_);
    // A source that is neither remote nor default selects no layer, and the list comes back empty,
    // just as for an unknown namespace.
    const RMCNamespaceValues* layer = source == ZVRRemoteConfigSourceRemote ? &content_->activeConfig()
        : source == ZVRRemoteConfigSourceDefault                           ? &content_->defaultConfig()
                                                                           : nullptr;
    std::vector<std::string> keys;
    if (!layer)
        return keys;
    if (auto values = layer->find(configNamespace); values != layer->end())
        for (const auto& entry : values->second)
            keys.push_back(entry.first);
    return keys;
}

std::set<std::string> ZVRRemoteConfig::keysWithPrefix(std::string_view prefix, std::string_view configNamespace) const
{
    std::shared_lock lock(*stateLock_);
    std::set<std::string> keys;
    // Keys that exist only as defaults are not found here. An empty prefix matches every active
    // key of the namespace.
    const RMCNamespaceValues& layer = content_->activeConfig();
    if (auto values = layer.find(configNamespace); values != layer.end())
        for (const auto& entry : values->second)
            if (entry.first.starts_with(prefix))
                keys.insert(entry.first);
    return keys;
}

void ZVRRemoteConfig::setDefaults(const platform::Dictionary& defaults, std::string_view configNamespace)
{
    // The defaults and the time they were set change under one exclusive lock, so a reader cannot
    // see one without the other.
    std::unique_lock lock(*stateLock_);
    content_->setDefaults(std::string(configNamespace), defaults);
    settings_->setLastSetDefaultsTimeInterval(RMCConfigSettings::now());
}

void ZVRRemoteConfig::setDefaultsFromPlistFileName(
    std::string_view name, std::string_view configNamespace, const std::optional<std::string>& fallbackBundlePath)
{
    // The main bundle wins; the fallback bundle is searched only if the main one lacks the file. A
    // file that is missing, unreadable or not a dictionary leaves the present defaults alone. No
    // lock is taken here, since setDefaults() takes it exclusively.
    std::optional<std::string> path = platform::Bundle::mainBundle()->pathForResource(name, "plist");
    if (!path && fallbackBundlePath)
        path = platform::Bundle::bundleWithPath(*fallbackBundlePath)->pathForResource(name, "plist");
    if (!path)
        return;
    platform::Result<platform::Value> plist = platform::PropertyListSerialization::propertyListWithContentsOfFile(*path);
    if (plist.ok() && plist->isDictionary())
        setDefaults(*plist->asDictionary(), configNamespace);
}

ZVRRemoteConfigSettings ZVRRemoteConfig::configSettings() const
{
    std::shared_lock lock(*stateLock_);
    // Developer mode is kept as a custom variable, and only the exact text "true" turns it on.
    auto developer = settings_->customVariables().find(std::string(kRMCDeveloperModeKey));
    return ZVRRemoteConfigSettings(developer != settings_->customVariables().end() && developer->second == "true");
}

void ZVRRemoteConfig::setConfigSettings(const std::optional<ZVRRemoteConfigSettings>& configSettings)
{
    std::unique_lock lock(*stateLock_);
    // An empty optional counts as developer mode off. Off is recorded by passing an empty set of
    // variables, not the text "false", and a call that would not change whether the key is present
    // writes nothing.
    bool present = settings_->customVariables().contains(std::string(kRMCDeveloperModeKey));
    if (configSettings && configSettings->isDeveloperModeEnabled()) {
        if (!present)
            settings_->setCustomVariables({{std::string(kRMCDeveloperModeKey), "true"}});
    } else if (present) {
        settings_->setCustomVariables({});
    }
}

void ZVRRemoteConfig::fetchWithExpirationDuration(double seconds, FetchCompletion completion)
{
    // The fetcher holds the same stateLock_, so keeping it locked across this call could deadlock.
    configFetch_->fetchAllConfigsWithExpirationDuration(seconds, std::move(completion));
}

bool ZVRRemoteConfig::activateFetched()
{
    // Waits for fetch steps already queued, so an activation right after a completion sees its result.
    bool activated = false;
    // Must not be called from work running on queue_, as the barrier would wait for its own
    // caller. The exclusive lock is still needed inside, because lookups run on their callers'
    // threads and not on the queue.
    queue_->syncBarrier([&] {
        std::unique_lock lock(*stateLock_);
        if (content_->fetchedConfig().empty())
            return;
        const std::vector<double>& successes = settings_->successFetchTimes();
        // Only a success later than the last activation counts, with the newest success at the end
        // of the list. After a success at 100 and an activation at 105, another call finds 100 <=
        // 105 and returns false; a success at 200 allows the next one.
        if (successes.empty() || successes.back() <= settings_->lastApplyTimeInterval())
            return;
        content_->activateFetched();
        // Recorded under the same lock as the activation; without it, the next call would activate
        // the same fetch again and return true.
        settings_->setLastApplyTimeInterval(RMCConfigSettings::now());
        activated = true;
    });
    return activated;
}

platform::Date ZVRRemoteConfig::lastFetchTime() const
{
    std::shared_lock lock(*stateLock_);
    // The stored interval is in seconds since 1970, so an interval of 0 comes out as the epoch
    // itself.
    return platform::Date::fromTimeIntervalSince1970(settings_->lastFetchTimeInterval());
}

int ZVRRemoteConfig::lastFetchStatus() const
{
    std::shared_lock lock(*stateLock_);
    return settings_->lastFetchStatus();
}

int ZVRRemoteConfig::lastFetchError() const
{
    std::shared_lock lock(*stateLock_);
    return settings_->lastFetchError();
}

void ZVRRemoteConfig::setVAVProjectID(std::string identifier)
{
    // The identifier is stored as given, even when empty; the checks are in configureConfig().
    std::unique_lock lock(*stateLock_);
    settings_->VAVProjectIdentifier = std::move(identifier);
}

std::optional<std::string> ZVRRemoteConfig::VAVProjectID() const
{
    std::shared_lock lock(*stateLock_);
    return settings_->VAVProjectIdentifier;
}

void ZVRRemoteConfig::setSenderID(std::string identifier)
{
    std::unique_lock lock(*stateLock_);
    settings_->senderID = std::move(identifier);
}

std::optional<std::string> ZVRRemoteConfig::senderID() const
{
    std::shared_lock lock(*stateLock_);
    return settings_->senderID;
}

void ZVRRemoteConfig::configureConfig(const std::shared_ptr<ZVRApp>& app)
{
    // A null app and an app without options both end up as a missing app ID, so they share its
    // error path.
    std::shared_ptr<ZVROptions> options = app ? app->options() : nullptr;
    std::optional<std::string> appID = options ? options->ravovaAppID() : std::nullopt;
    std::optional<platform::Error> error;
    auto configurationError = [](std::string_view reason) {
        return errorForSubspecConfigurationFailure(std::string(kZVRRemoteConfigErrorDomain),
            kZVRRemoteConfigErrorCodeConfiguration, kZVRRemoteConfigServiceName, reason);
    };
    if (!appID || appID->empty()) {
        error = configurationError("Ravova APP ID must not be nil or empty.");
    } else {
        // Stored before the sender is checked, so the project identifier stays set even if a
        // missing sender makes this method throw. A non-empty appID can only have come from
        // options, which is therefore not null here.
        setVAVProjectID(*appID);
        std::optional<std::string> sender = options->PSHSenderID();
        if (sender && !sender->empty())
            setSenderID(*sender);
        else
            error = configurationError("Ravova Developer project number must not be nil or empty.");
    }
    // Comes before the throw so that the app is told the outcome, success included. The exception
    // is not given the reason, and with no app the reason goes nowhere.
    if (app)
        app->sendLogsWithServiceName(kZVRRemoteConfigServiceName, kZVRRemoteConfigVersion, error);
    if (error)
        throw ZVRRemoteConfigException();
}

void ZVRRemoteConfig::registerForAppReadyNotification()
{
    SharedState& state = sharedState();
    std::lock_guard lock(state.mutex);
    // The token doubles as the mark of being registered, so a repeated call does not configure the
    // client twice for one notification. Once stopObserving() has moved it out, registering is
    // possible again.
    if (state.readyObservation)
        return;
    state.readyObservation = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kZVRAppReadyToConfigureSDKNotification), ZVRApp::classObject().get(), nullptr,
        [](const platform::Notification& notification) {
            // The notification carries the app's name and not the app. A name that is missing or
            // not text gives a null app, which configureConfig() answers by throwing. The handler
            // locks state.mutex through remoteConfig(), so it must not run on this thread before
            // registration has returned.
            platform::Value userInfo(notification.userInfo());
            const std::string* name = userInfo[kZVRAppNameKey].asString();
            std::shared_ptr<ZVRApp> app = name ? ZVRApp::appNamed(*name) : nullptr;
            remoteConfig()->configureConfig(app);
        });
    // A process that is ending configures nothing more.
    state.terminationObservation = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationWillTerminateNotification, nullptr, platform::DispatchQueue::main(),
        [](const platform::Notification&) { stopObserving(sharedState()); });
}

} // namespace zvr
