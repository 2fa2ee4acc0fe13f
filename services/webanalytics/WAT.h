#pragma once
// WAT: the single entry object of the web-analytics tracker. It owns the tracker registry (trackers
// by name, one default tracker), the process's dispatcher, the logger and the process-wide switches,
// and it starts "WATThread", the long-lived thread whose run loop serves the hit store, the
// dispatcher's timers and the network connections.
//
// The dispatcher is found by the class name "WATBatchingDispatcher" in the platform class registry;
// until one is registered there is none, and trackers cannot be created (an error is logged).
//
// Thread: any. The registry and switches are guarded by the instance's recursive lock; calls into the
// dispatcher that may wait for WATThread are made after the lock is released, so WATThread taking the
// lock can never deadlock with a caller waiting for it.
//
// Usage:
//   std::shared_ptr<WAT> wat = WAT::sharedInstance();
//   wat->setDispatchInterval(20.0);
//   wat->trackerWithTrackingId(trackingIdFromSettings);
//   wat->defaultTracker()->send(WATDictionaryBuilder::createScreenView()->build());

#include "services/webanalytics/WATTracker.h"

#include "platform/core/ThreadAnnotations.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class RunLoop;
class Thread;
} // namespace platform

class WATDispatchSender;
class WATLogger;

class WAT {
public:
    // The user-defaults key of the time the tracker first started in this installation.
    static constexpr std::string_view kFirstInitTimeStampKey = "WATFirstInitTimeStamp";

    static std::shared_ptr<WAT> sharedInstance();
    static std::shared_ptr<WATLogger> sharedLogger();

    // WATThread, started on first use; it lives as long as the process.
    static std::shared_ptr<platform::Thread> thread();
    static platform::RunLoop& threadRunLoop();
    // At exit: ends the shared instance's sending in order (WATBatchingDispatcher::stop), so nothing
    // runs on WATThread while the process takes down its statics. Hits tracked afterwards are
    // stored for the next launch. Does nothing when the shared instance was never made.
    static void shutdown();
    // Runs `work` on WATThread; inline when already there. With `waitUntilDone` the caller blocks until
    // it ran, so never call it holding a lock WATThread may take.
    static void performOnThread(std::function<void()> work, bool waitUntilDone);

    // A separate instance (tests); the application uses sharedInstance().
    WAT();
    WAT(const WAT&) = delete;
    WAT& operator=(const WAT&) = delete;

    std::shared_ptr<WATTracker> trackerWithTrackingId(const std::string& trackingId);
    // The tracker registered under the trimmed name, made on first use with "&tid" = `trackingId`.
    // Nothing for an empty name or without a dispatcher.
    std::shared_ptr<WATTracker> trackerWithName(const std::string& name, const std::string& trackingId);
    std::shared_ptr<WATTracker> defaultTracker();
    void setDefaultTracker(std::shared_ptr<WATTracker> tracker);
    void removeTrackerByName(const std::string& name);
    std::map<std::string, std::shared_ptr<WATTracker>> trackers() const;

    double dispatchInterval();
    void setDispatchInterval(double seconds);
    void dispatch();
    void dispatchWithCompletionHandler(std::function<void(int result)> handler);
    std::optional<std::string> clientId();

    bool trackUncaughtExceptions();
    void setTrackUncaughtExceptions(bool track);
    bool optOut();
    void setOptOut(bool optOut);
    bool dryRun();
    void setDryRun(bool dryRun);
    std::shared_ptr<WATLogger> logger();
    void setLogger(std::shared_ptr<WATLogger> logger);

    // The dispatcher, created on first use; nothing while no implementation is registered.
    std::shared_ptr<WATDispatchSender> dispatcher();

private:
    // Held while the dispatcher is made, which waits for WATThread; taken before mutex_, never
    // while holding it.
    std::mutex creationMutex_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<WATTracker> defaultTracker_ GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<WATTracker>> trackers_ GUARDED_BY(mutex_);
    std::shared_ptr<WATDispatchSender> dispatcher_ GUARDED_BY(mutex_);
    std::shared_ptr<WATLogger> logger_ GUARDED_BY(mutex_);
    bool trackUncaughtExceptions_ GUARDED_BY(mutex_) = false;
    bool optOut_ GUARDED_BY(mutex_) = false;
    bool dryRun_ GUARDED_BY(mutex_) = false;
};
