#include "services/measurement/config/ZVRARemoteConfigFetcher.h"

#include "platform/core/Clock.h"
#include "platform/net/UploadOutcome.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"

using platform::Value;

namespace {

// What a fetch's answer comes to.
enum class RemoteConfigReply {
    Fetched,     // a configuration to apply (or an empty body: the one in use stays)
    NotModified, // the configuration in use is still the service's
    NotFound,    // the service has none for this app: the one in use (or the defaults) stays
    Throttled,   // a failed fetch after which the upload schedule also backs off
    Failed,      // any other failed fetch, retried by the upload schedule
};

// The fetcher's statuses. The waits after a failure are the upload schedule's (its retry interval,
// and its back-off period after a Throttled reply); the fetcher itself counts no retries.
constexpr platform::StatusRule<RemoteConfigReply> kRemoteConfigFetchStatusRules[] = {
    {200, 200, RemoteConfigReply::Fetched},
    {204, 204, RemoteConfigReply::Fetched},
    {304, 304, RemoteConfigReply::NotModified},
    {404, 404, RemoteConfigReply::NotFound},
    {429, 429, RemoteConfigReply::Throttled},
    {503, 503, RemoteConfigReply::Throttled},
};

} // namespace

std::shared_ptr<ZVRARemoteConfigFetcher> ZVRARemoteConfigFetcher::make(std::shared_ptr<platform::DispatchQueue> workerQueue,
    std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig,
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig, std::shared_ptr<ZVRAIdentity> identity,
    std::shared_ptr<zvr::ZVRNetwork> network, Hooks hooks)
{
    if (!workerQueue || !database || !remoteConfig || !persistedConfig || !identity || !network)
        return nullptr;
    std::shared_ptr<ZVRARemoteConfigFetcher> fetcher(new ZVRARemoteConfigFetcher());
    fetcher->workerQueue_ = std::move(workerQueue);
    fetcher->database_ = std::move(database);
    fetcher->remoteConfig_ = std::move(remoteConfig);
    fetcher->persistedConfig_ = std::move(persistedConfig);
    fetcher->identity_ = std::move(identity);
    fetcher->network_ = std::move(network);
    fetcher->hooks_ = std::move(hooks);
    return fetcher;
}

void ZVRARemoteConfigFetcher::fetchRemoteConfig()
{
    std::optional<std::string> url =
        remoteConfig_->remoteConfigURLWithAppInstanceID(identity_->appInstanceID(), ZVRARemoteConfig::kPlatform, identity_->libraryVersionFromVAV());
    if (!url) {
        ZVRAReport(1, "Unable to get configuration. Invalid server URL.");
        return;
    }
    ZVRAReport(7, "Fetching configuration from the server");
    platform::Dictionary headers;
    // The condition stands for the configuration it came with: a store made anew (damaged, replaced
    // or set aside) has none, and a 304 would leave it without one until the cache time is over.
    if (std::optional<std::string> lastModified = persistedConfig_->lastModifiedSince();
        lastModified && !lastModified->empty() && remoteConfig_->hasConfiguration())
        headers.set("If-Modified-Since", *lastModified);
    isNetworkRequestPending_ = true;
    network_->setTimeoutInterval(remoteConfig_->networkTimeout());
    std::weak_ptr<ZVRARemoteConfigFetcher> weak = weak_from_this();
    network_->getURL(*url, headers, workerQueue_, remoteConfig_->isNetworkBackgroundSessionEnabled(),
        [weak](const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Data>& data,
            const std::optional<platform::Error>& error) {
            std::shared_ptr<ZVRARemoteConfigFetcher> fetcher = weak.lock();
            if (!fetcher)
                return;
            fetcher->isNetworkRequestPending_ = false;
            fetcher->networkRemoteConfigFetchCompletionHandler(response, data, error);
        });
}

void ZVRARemoteConfigFetcher::networkRemoteConfigFetchCompletionHandler(const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Data>& data, const std::optional<platform::Error>& error)
{
    // A reply that failed after its head (cut off, or over its size cap) is a failed fetch.
    int status = response && !error ? response->statusCode() : 0;
    ZVRAReport(7, "Fetched configuration. Status code", {Value(std::int64_t(status))});
    std::optional<std::string> lastModified = response ? response->valueForHTTPHeaderField("Last-Modified") : std::nullopt;
    double fetchTime = platform::Clock::secondsSince1970();

    const RemoteConfigReply reply = platform::valueForStatus<RemoteConfigReply>(kRemoteConfigFetchStatusRules, status, RemoteConfigReply::Failed);
    switch (reply) {
    case RemoteConfigReply::NotModified:
    case RemoteConfigReply::NotFound:
        if (reply == RemoteConfigReply::NotModified)
            ZVRAReport(7, "Configuration has not been modified. Using the same configuration. Code", {Value(std::int64_t(status))});
        else
            ZVRAReport(3, "Configuration not found. Using default configuration");
        persistedConfig_->setLastModifiedSince(lastModified);
        storeFetchTime(fetchTime);
        break;
    case RemoteConfigReply::Fetched: {
        std::int64_t length = response->expectedContentLength();
        ZVRAReport(7, "Successful fetched configuration from the server. Got network response. Code, size",
            {Value(std::int64_t(status)), Value(length)});
        // With a configuration in use, the time goes first and on its own: a body that cannot be
        // applied still answers this fetch, so the engine carries on with the configuration it has
        // until the cache time is over, instead of fetching again at once, for ever.
        const bool hadConfiguration = remoteConfig_->hasConfiguration();
        if (hadConfiguration)
            storeFetchTime(fetchTime);
        const Application applied = !data || data->empty() ? Application::Applied : applyConfigurationData(*data);
        // Conditional state only for a body in use: otherwise the next fetch asks afresh.
        persistedConfig_->setLastModifiedSince(applied == Application::Applied ? lastModified : std::nullopt);
        if (hadConfiguration)
            break;
        if (applied == Application::Applied) {
            storeFetchTime(fetchTime);
            break;
        }
        // Without a configuration, one that is none or could not be kept answers this launch only:
        // it is not asked for again before the cache time is over (a loop otherwise), but no time
        // is stored that would keep the next launches on no configuration too.
        remoteConfig_->rememberFetchTimeNotStored(fetchTime);
        break;
    }
    case RemoteConfigReply::Throttled:
    case RemoteConfigReply::Failed: {
        std::vector<ZVRAMonitorContextValue> contexts{Value(std::int64_t(status))};
        if (error)
            contexts.emplace_back(*error);
        ZVRAReport(7, "Unable to get the configuration from server. Network request failed. Code, Error", contexts);
        persistedConfig_->setLastFailedUploadTimestamp(fetchTime);
        if (reply == RemoteConfigReply::Throttled)
            persistedConfig_->setLastBackoffTimestamp(fetchTime);
        ZVRAReport(7, "Network fetch failed. Will retry later. Code, error", contexts);
        if (hooks_.updateSchedule)
            hooks_.updateSchedule();
        return;
    }
    }
    if (hooks_.uploadDataOrRegisterAlarm)
        hooks_.uploadDataOrRegisterAlarm();
}

void ZVRARemoteConfigFetcher::storeFetchTime(double fetchTime)
{
    const bool stored = database_->performTransaction([&] {
        if (platform::Result<void> written = database_->updateRemoteConfigSuccessfulTimestamp(fetchTime); !written.ok()) {
            ZVRAReport(1, "Unable to update the configuration last set timestamp in database. Error", {written.error()});
            return false;
        }
        return true;
    });
    // A store that cannot write (a full disk) still had its answer: unremembered, the configuration
    // would look expired at once and every upload attempt would fetch it again, in a loop.
    if (!stored)
        remoteConfig_->rememberFetchTimeNotStored(fetchTime);
}

ZVRARemoteConfigFetcher::Application ZVRARemoteConfigFetcher::applyConfigurationData(const platform::Data& data)
{
    measurement::ACPMeasurementConfig config;
    if (!config.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
        ZVRAReport(1, "Configuration data is invalid.");
        return Application::Unusable;
    }
    if (config.vav_app_id() != identity_->appIDFromVAV().value_or("")) {
        ZVRAReport(1, "Configuration does not have valid VAV App ID.");
        return Application::Unusable;
    }
    const bool stored = database_->performTransaction([&] {
        if (hooks_.updateACPAudiences) {
            if (platform::Result<void> saved = hooks_.updateACPAudiences(config); !saved.ok()) {
                ZVRAReport(1, "Failed to update audiences with new server configuration", {saved.error()});
                return false;
            }
        }
        // Last: it also makes the configuration current in memory, which no rollback undoes.
        config.clear_audiences();
        if (!remoteConfig_->updateACPMeasurementConfig(config)) {
            ZVRAReport(1, "Failed to update configuration with new server configuration");
            return false;
        }
        return true;
    });
    return stored ? Application::Applied : Application::NotStored;
}
