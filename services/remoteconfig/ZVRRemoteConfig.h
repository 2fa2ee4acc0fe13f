#pragma once
// ZVRRemoteConfig: the remote-configuration client the application reads its switches from. Values
// live in three layers per namespace — active (fetched and activated), default (set by the
// application) and fetched (waiting for activation) — stored across launches. A lookup takes the
// active value, then the default, then the empty static value.
//
//   auto config = ZVRRemoteConfig::remoteConfig();
//   config->setDefaults({{"restore_state", false}});
//   config->fetchWithExpirationDuration(14400, [config](int status, auto) {
//       if (status == RMCConfigFetchStatusSuccess || status == RMCConfigFetchStatusThrottled)
//           config->activateFetched();
//   });
//   bool restore = config->configValueForKey("restore_state").boolValue();
//
// Start-up: registerForAppReadyNotification() (once, before ZVRApp::configure) makes every announced
// app configure the client with its app id and sender id; an app without them raises
// ZVRRemoteConfigException after its usage record is sent.
//
// Thread: any. Reads hold the state lock shared; changes hold it exclusively, so a read never sees a
// half-made change and a read after a change sees it. Fetch steps run as barrier work on the
// client's concurrent queue. Fetch completions run on the main queue.

#include "platform/core/Date.h"
#include "platform/core/DispatchQueue.h"
#include "services/remoteconfig/RMCConfigContent.h"
#include "services/remoteconfig/RMCConfigFetch.h"
#include "services/remoteconfig/RMCConfigSettings.h"
#include "services/remoteconfig/ZVRRemoteConfigValue.h"

#include <memory>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvr {

class ZVRApp;

inline constexpr std::string_view kZVRNamespaceZevurivi = "configns:zevurivi";
inline constexpr std::string_view kZVRRemoteConfigErrorDomain = "no.ze.weather.RemoteConfig.configuration";
inline constexpr std::string_view kZVRRemoteConfigServiceName = "RemoteConfig";
inline constexpr std::string_view kZVRRemoteConfigVersion = "1.3.0";
inline constexpr std::int64_t kZVRRemoteConfigErrorCodeConfiguration = -114;

// Raised when an app without an app id or sender id configures the client (a programming error).
class ZVRRemoteConfigException : public std::runtime_error {
public:
    ZVRRemoteConfigException() : std::runtime_error("Configure Remote Config fails.") {}
    static constexpr std::string_view name() { return kZVRRemoteConfigErrorDomain; }
};

class ZVRRemoteConfig : public std::enable_shared_from_this<ZVRRemoteConfig> {
public:
    using FetchCompletion = RMCConfigFetch::Completion;

    // The process's client over the default database, posting over HTTPS.
    static std::shared_ptr<ZVRRemoteConfig> remoteConfig();
    // A client over `database` for `bundleIdentifier` (the main bundle's when empty).
    static std::shared_ptr<ZVRRemoteConfig> make(std::shared_ptr<RMCConfigDBManager> database,
        std::shared_ptr<RMCConfigTransport> transport, std::string bundleIdentifier = {});

    // Lookups.
    ZVRRemoteConfigValue configValueForKey(std::string_view key, std::string_view configNamespace = kZVRNamespaceZevurivi) const;
    ZVRRemoteConfigValue operator[](std::string_view key) const { return configValueForKey(key); }
    // Source 0: the active value or nothing; 1: the default or nothing; another: the empty static value.
    std::optional<ZVRRemoteConfigValue> configValueForKey(std::string_view key, std::string_view configNamespace, int source) const;
    std::optional<ZVRRemoteConfigValue> defaultValueForKey(std::string_view key, std::string_view configNamespace = kZVRNamespaceZevurivi) const;
    std::vector<std::string> allKeysFromSource(int source, std::string_view configNamespace = kZVRNamespaceZevurivi) const;
    std::set<std::string> keysWithPrefix(std::string_view prefix, std::string_view configNamespace = kZVRNamespaceZevurivi) const;
    // The active keys of the default namespace (what enumerating the client yields).
    std::vector<std::string> keys() const { return allKeysFromSource(ZVRRemoteConfigSourceRemote); }

    // Defaults: strings, numbers, booleans, dates and data; other values are skipped.
    void setDefaults(const platform::Dictionary& defaults, std::string_view configNamespace = kZVRNamespaceZevurivi);
    // Reads "<name>.plist" from the main bundle, else from `fallbackBundlePath`; stops at the first
    // bundle that has the file, even when it does not read as a dictionary.
    void setDefaultsFromPlistFileName(std::string_view name, std::string_view configNamespace = kZVRNamespaceZevurivi,
        const std::optional<std::string>& fallbackBundlePath = std::nullopt);

    ZVRRemoteConfigSettings configSettings() const;
    void setConfigSettings(const std::optional<ZVRRemoteConfigSettings>& settings);

    void fetchWithCompletionHandler(FetchCompletion completion) { fetchWithExpirationDuration(43200, std::move(completion)); }
    void fetchWithExpirationDuration(double seconds, FetchCompletion completion);
    // Makes the fetched values active when a fetch succeeded since the last activation.
    bool activateFetched();

    platform::Date lastFetchTime() const;
    int lastFetchStatus() const;
    int lastFetchError() const;

    void setVAVProjectID(std::string identifier);
    std::optional<std::string> VAVProjectID() const;
    void setSenderID(std::string identifier);
    std::optional<std::string> senderID() const;

    // Takes the app's app id and sender id, sends its usage record, and raises on a missing one.
    void configureConfig(const std::shared_ptr<ZVRApp>& app);
    // Observes the service core's ready announcement (once per process), until the application's
    // will-terminate notification, which ends the observation on the main queue.
    static void registerForAppReadyNotification();

    // Returns once the fetch steps queued so far, then the database statements issued so far, have run
    // (tests, orderly shut-down). Not from the client's own queue.
    void waitUntilIdle() const
    {
        queue_->syncBarrier([] {});
        database_->waitUntilIdle();
    }

private:
    ZVRRemoteConfig() = default;
    const ZVRRemoteConfigValue* find(const RMCNamespaceValues& layer, std::string_view configNamespace, std::string_view key) const;

    std::shared_ptr<RMCConfigDBManager> database_;
    std::shared_ptr<RMCConfigContent> content_;
    std::shared_ptr<RMCConfigSettings> settings_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<std::shared_mutex> stateLock_ = std::make_shared<std::shared_mutex>();
    std::shared_ptr<RMCConfigFetch> configFetch_;
};

} // namespace zvr
