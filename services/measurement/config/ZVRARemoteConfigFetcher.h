#pragma once
// ZVRARemoteConfigFetcher: fetches the measurement configuration from the measurement service and
// handles the reply. The GET is conditional on the last applied reply's "Last-Modified". How each
// status is handled is the status table beside the fetcher: 304 and 404 keep the configuration in
// use and refresh its time; 200 and 204 apply the new one in one transaction (audiences first); other
// statuses count as a failed upload, 503 and 429 also as a back-off.
//
// Every answered fetch stores its time before anything else, so a body that cannot be applied
// (garbage, a web page, another app's configuration) leaves the engine on the configuration it has
// until the cache time is over rather than fetching again at once. The "Last-Modified" text, though,
// is kept only when the body was applied: were it kept for a body that failed to apply, the next
// fetch would be answered 304 and the good configuration would never arrive until the service
// changed it again.
//
// The engine owns one and fetches through it; `hooks` connect it to the engine's audience store and
// upload schedule.
//
// Thread: the engine's worker queue (given at creation); network callbacks arrive there.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "services/core/ZVRNetwork.h"
#include "services/measurement/proto/config.pb.h"

#include <functional>
#include <memory>
#include <optional>

class ZVRADatabase;
class ZVRAIdentity;
class ZVRAPersistedConfig;
class ZVRARemoteConfig;

class ZVRARemoteConfigFetcher : public std::enable_shared_from_this<ZVRARemoteConfigFetcher> {
public:
    struct Hooks {
        // Saves the configuration's audience definitions inside the apply transaction; null: the
        // configuration carries no audiences this engine keeps.
        std::function<platform::Result<void>(const measurement::ACPMeasurementConfig&)> updateACPAudiences;
        // After a reply that keeps or replaces the configuration (200, 204, 304, 404).
        std::function<void()> uploadDataOrRegisterAlarm;
        // After a failed fetch.
        std::function<void()> updateSchedule;
    };

    static std::shared_ptr<ZVRARemoteConfigFetcher> make(std::shared_ptr<platform::DispatchQueue> workerQueue,
        std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig,
        std::shared_ptr<ZVRAPersistedConfig> persistedConfig, std::shared_ptr<ZVRAIdentity> identity,
        std::shared_ptr<zvr::ZVRNetwork> network, Hooks hooks = {});

    // One fetch (worker queue).
    void fetchRemoteConfig();
    // The reply of a fetch (worker queue). A missing response counts as status 0.
    void networkRemoteConfigFetchCompletionHandler(const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Data>& data, const std::optional<platform::Error>& error);
    bool isNetworkRequestPending() const { return isNetworkRequestPending_; }

private:
    ZVRARemoteConfigFetcher() = default;
    // Stores the time of a fetch the service answered (in a transaction of its own).
    void storeFetchTime(double fetchTime);
    // Applies a fetched body in one transaction. What became of it: in use, no configuration of
    // this app (unusable), or one that the store could not keep (a full disk).
    enum class Application { Applied, Unusable, NotStored };
    Application applyConfigurationData(const platform::Data& data);

    std::shared_ptr<platform::DispatchQueue> workerQueue_;
    std::shared_ptr<ZVRADatabase> database_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    std::shared_ptr<ZVRAIdentity> identity_;
    std::shared_ptr<zvr::ZVRNetwork> network_;
    Hooks hooks_;
    bool isNetworkRequestPending_ = false;
};
