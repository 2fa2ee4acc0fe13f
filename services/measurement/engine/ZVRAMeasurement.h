#pragma once
// ZVRAMeasurement: the engine. One shared instance per process owns the database, the persisted
// state, the identity, the measurement configuration and the session reporter, and does all their
// work on its serial worker queue (ZVRAScheduler). It is made by RUZOzodidavo's start and reached
// only through it; what it asks of RUZOzodidavo in turn (its own events go through the same door)
// RUZOzodidavo hands in as the PublicInterface, so the engine does not depend on the layer above.
//
// The engine starts its components and stores events and user properties; the later stages are
// classes of their own: ZVRABundler makes queued bundles of the stored events, and ZVRAUploader
// schedules and sends them (with the network, the alarm and the retry state).
//
// Life: not created (no service app id) → created, disabled → created, enabled and started.
// Starting happens on the first enable and is tried again on a later enable when it failed.
// shutdownSharedInstance() ends it in order: the session timers stop, the persisted state is
// written, and the worker queue runs what it holds and refuses anything later.
//
// Thread: any for the public operations, which queue their work; "...OnWorkerQueue" operations on
// the worker queue only.

#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "services/core/ZVRNetwork.h"
#include "services/core/ZVROptions.h"
#include "services/measurement/audience/ZVRAAudience.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/engine/ZVRAScheduler.h"
#include "services/measurement/engine/ZVRASessionReporter.h"
#include "services/measurement/model/ZVRAUserAttribute.h"
#include "services/measurement/upload/ZVRABundler.h"
#include "services/measurement/upload/ZVRAUploader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kZVRAMeasurementDatabaseName = "ravova-app-measurement.sql";
inline constexpr const char* kZVRAMeasurementWorkerQueueLabel = "org.zeweather.measurement.state.worker";
inline constexpr const char* kZVRAStoredDeepLinkKey = "/ravova/measurement/deep_link";

class ZVRAMeasurement : public std::enable_shared_from_this<ZVRAMeasurement>, public zvr::ZVRNetworkLoggerDelegate {
public:
    // What the engine reads of its surroundings; each null member takes the real one.
    struct Environment {
        // Seconds since boot for the session reporter.
        std::function<double()> sessionClock;
        ZVRAIdentity::Environment identity;
        // Whether this install is a fresh one (container and library folders made together, recently).
        std::function<bool()> isFreshInstall;
        // The device's OS version.
        std::function<std::string()> osVersion;
        // The monitor every part reports to; null: one made with the library version.
        std::shared_ptr<class ZVRAMonitor> monitor;
        // The network client; null: one watching the measurement service's host.
        std::shared_ptr<zvr::ZVRNetwork> network;
        // Whether purchases on the default payment queue are reported ("_iap").
        bool reportPurchases = true;
    };

    // What the engine asks of the public interface. A member left empty does nothing.
    struct PublicInterface {
        // Logs an automatic internal event (origin "auto"): name, parameters.
        std::function<void(const std::string&, const platform::Dictionary&)> logInternalEvent;
        // Tells the interface's listeners of an event the engine logged on the worker queue itself.
        std::function<void(const std::optional<ZVRAEvent>&)> notifyEventListeners;
        // Runs a block on the interface's serial queue, after the events queued there before it.
        ZVRAUploader::SerialQueueDispatcher dispatchAsyncOnSerialQueue;
    };

    // Once per process (until shutdownSharedInstance): nothing without a service app id.
    static void initializeSharedInstanceWithOptions(std::shared_ptr<zvr::ZVROptions> options, Environment environment,
        PublicInterface publicInterface);
    // The engine, or nothing (with a console line) before it was made.
    static std::shared_ptr<ZVRAMeasurement> sharedInstance();
    // The engine's configuration, or the default settings without an engine.
    static std::shared_ptr<ZVRARemoteConfig> currentRemoteConfig();
    // Ends the shared engine in order (see the class comment) and forgets it, so a later
    // initializeSharedInstanceWithOptions makes a new one. No engine work runs after it returns.
    static void shutdownSharedInstance();

    // The first step of an orderly end (any thread): no upload or configuration fetch starts any
    // more, and it waits up to `seconds` for the upload in flight to be answered, so that a batch
    // the service took leaves the store before the process ends (sent again at the next launch, it
    // would reach the service twice). Replies arrive through the main run loop, which it runs while
    // it waits when called on the main thread. Whether no upload was left unanswered.
    bool stopUploadsAndSettle(double seconds) { return uploader_->stopUploadsAndSettle(seconds); }

    ~ZVRAMeasurement();

    bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
    static bool shouldEnableMeasurement(const zvr::ZVROptions& options);
    void setIsEnabled(bool enabled);
    void setMinimumSessionInterval(double seconds);
    void setSessionTimeoutInterval(double seconds);

    // Queue the work on the worker queue (see RUZOzodidavo for the validation before).
    void logEvent(const std::optional<ZVRAEvent>& event);
    void setUserAttribute(const std::optional<ZVRAUserAttribute>& attribute);
    void removeUserAttribute(const std::optional<ZVRAUserAttribute>& attribute);
    // The callback runs on a background global queue, never on the worker queue.
    void userAttributeWithName(const std::string& name, std::function<void(std::optional<ZVRAUserAttribute>)> callback);
    void userPropertiesIncludingInternal(bool includingInternal, std::function<void(platform::Dictionary)> callback);

    // Waits until the worker queue ran everything queued so far (tests, orderly ends).
    bool drainWorkerQueue() { return scheduler_->drain(); }
    // The same within `seconds`: what is still queued then is given up (ZVRAScheduler::drainWithin).
    bool drainWorkerQueueWithin(double seconds) { return scheduler_->drainWithin(seconds); }
    const std::shared_ptr<ZVRAScheduler>& scheduler() const { return scheduler_; }

    static std::int64_t timestampMillisRoundedUpToNextHour(std::int64_t millis);

    // Worker queue.
    bool isEnabledOnWorkerQueue() const { return isEnabled_; }
    void logEventOnWorkerQueue(ZVRAEvent event);
    void setUserAttributeOnWorkerQueue(const ZVRAUserAttribute& attribute);
    void removeUserAttributeOnWorkerQueue(const ZVRAUserAttribute& attribute);
    std::shared_ptr<ZVRADatabase> database() const { return database_; }
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig() const { return persistedConfig_; }
    std::shared_ptr<ZVRASessionReporter> sessionReporter() const { return sessionReporter_; }
    std::shared_ptr<ZVRAAudience> audience() const { return audience_; }
    std::optional<std::string> previousVAVAppID() const { return previousVAVAppID_; }
    // Made at start, dropped at the end: nothing before or after.
    std::shared_ptr<ZVRABundler> bundler() const { return bundler_; }

    // Any thread: the upload stage, for the engine's whole life.
    const std::shared_ptr<ZVRAUploader>& uploader() const { return uploader_; }
    // Whether an upload of the engine waits for its reply. Any thread.
    bool isNetworkRequestPending() const { return uploader_->isNetworkRequestPending(); }

    // An opened link: a campaign link becomes "_cmp" (with "click_timestamp" when given). Any thread.
    void handleOpenURL(const std::string& url, std::optional<double> clickTimestamp = std::nullopt);

    // Network logger delegate.
    void zvrNetwork_logWithLevel(zvr::ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts) override;

private:
    ZVRAMeasurement(std::shared_ptr<zvr::ZVROptions> options, Environment environment, PublicInterface publicInterface);
    void logInternalEvent(const std::string& name, const platform::Dictionary& parameters) const;
    void notifyEventListeners(const std::optional<ZVRAEvent>& event) const;
    void setIsEnabledOnWorkerQueue(bool enabled);
    bool startMeasurementOnWorkerQueue();
    bool startComponentsOnWorkerQueue();
    void reportFirstOpenOnWorkerQueue();
    void reportAppUpdateOnWorkerQueue();
    void reportOSUpdateOnWorkerQueue();
    void maybeReportStoredCampaignEvent();
    bool isAppUpdateWithAnalytics();
    // Whether the configuration lets `event` be logged (a refusal is logged, and reported as an
    // error event when only this name is refused).
    bool acceptsEvent(const ZVRAEvent& event);
    // In the caller's transaction: the day's counts and the raw row. False: the caller must roll
    // back; `stored` tells whether the row was written (an event over a daily limit only counts).
    bool storeEventInTransaction(ZVRAEvent& event, bool& stored);
    // After the commit that stored `event`: its lifetime value and the upload schedule.
    void didStoreEvent(const ZVRAEvent& event);
    // In the caller's transaction: the property and its audience results. False: roll back.
    bool storeUserAttributeInTransaction(const ZVRAUserAttribute& attribute);
    bool passesDailyLimits(ZVRAEvent& event, bool isPublic, bool& dropped, bool& realtime);
    bool storeRawEvent(const ZVRAEvent& event, bool isPublic, bool realtime);
    void stopOnWorkerQueue();
    std::string keychainAppID() const;

    const std::shared_ptr<zvr::ZVROptions> options_;
    Environment environment_;
    const PublicInterface publicInterface_;
    const double initTimestamp_;
    std::shared_ptr<ZVRAScheduler> scheduler_;
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    bool wasEnabledDuringInitialization_ = false;

    // Worker queue.
    bool isEnabled_ = false;
    bool started_ = false;
    std::optional<std::string> previousVAVAppID_;
    std::shared_ptr<ZVRADatabase> database_;
    std::shared_ptr<ZVRAIdentity> identity_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    std::shared_ptr<ZVRAAudience> audience_;
    std::shared_ptr<ZVRASessionReporter> sessionReporter_;
    std::shared_ptr<ZVRABundler> bundler_;
    std::shared_ptr<zvr::ZVRNetwork> network_;
    // Made with the engine and never replaced, so any thread may read the pointer.
    std::shared_ptr<ZVRAUploader> uploader_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> lifeCycleObservers_;
};
