#pragma once
// SVCReachability: watches whether a host, or the network as a whole, can be reached, and posts
// kSVCReachabilityChangedNotification (object: the monitor; user info: the flags before the change
// under kSVCReachabilityPreviousValueKey) when the reachability flags change. The first callback
// after each start posts even when the flags did not change.
//
// Life cycle: 1. Made (idle) 2. Monitoring after start 3. Idle again after stop; it may start again.
//
// Thread: the main thread only: callbacks arrive on the main run loop and the queries, start and
// stop throw std::logic_error elsewhere. Only the initial flag read runs on a global queue.
//
//   auto monitor = SVCReachability::reachabilityWithHostName("api.example.test");
//   monitor->start();
//   ... observe kSVCReachabilityChangedNotification; monitor->isReachable() ...

#include "platform/core/NotificationCenter.h"
#include "platform/net/Reachability.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kSVCReachabilityChangedNotification = "kSVCReachabilityChangedNotification";
inline constexpr const char* kSVCReachabilityPreviousValueKey = "kSVCReachabilityPreviousValueKey";

class SVCReachability : public std::enable_shared_from_this<SVCReachability> {
    struct PassKey {};

public:
    // Watches the default route (the address 0.0.0.0).
    static std::shared_ptr<SVCReachability> reachability();
    // Watches `hostName`; without one, the default route.
    static std::shared_ptr<SVCReachability> reachabilityWithHostName(const std::optional<std::string>& hostName);
    // Requires: a reachability object (throws std::logic_error "Nil reachability ref." otherwise).
    static std::shared_ptr<SVCReachability> reachabilityWithReachability(
        std::shared_ptr<platform::Reachability> reachability, std::optional<std::string> hostName = std::nullopt);

    SVCReachability(PassKey, std::shared_ptr<platform::Reachability> reachability, std::optional<std::string> hostName);
    ~SVCReachability();
    SVCReachability(const SVCReachability&) = delete;
    SVCReachability& operator=(const SVCReachability&) = delete;

    const std::optional<std::string>& hostName() const { return hostName_; }
    bool isMonitoring() const { return monitoring_; }

    // Starts monitoring; nothing when already monitoring. The flags are not read on the calling
    // thread (a host name may take long to resolve): until the first reading arrives on the main
    // queue, the flag queries answer as for no flags.
    void start();
    // Starts monitoring when not yet doing so; in every case reads the flags again on a global queue
    // and then, on the main queue, keeps them (unless a change arrived first) and calls `handler`.
    void startWithCompletionHandler(std::function<void()> handler);
    void stop();
    // The change handler: stores `flags` and posts the notification, unless they equal the stored
    // flags and a notification was already posted since monitoring began.
    void callbackWithFlags(platform::ReachabilityFlags flags);

    // Whether any bit of `mask` is set in the last known flags.
    bool isFlagEnabled(platform::ReachabilityFlags mask) const;
    bool isReachable() const { return isFlagEnabled(platform::kReachabilityFlagReachable); }
    bool isConnectionRequired() const { return isFlagEnabled(platform::kReachabilityFlagConnectionRequired); }
    bool isConnectionOnTraffic() const { return isFlagEnabled(platform::kReachabilityFlagConnectionOnTraffic); }
    bool isInterventionRequired() const { return isFlagEnabled(platform::kReachabilityFlagInterventionRequired); }
    bool isConnectionOnDemand() const { return isFlagEnabled(platform::kReachabilityFlagConnectionOnDemand); }
    bool isDirect() const { return isFlagEnabled(platform::kReachabilityFlagIsDirect); }
    bool isCellularNetwork() const { return isFlagEnabled(platform::kReachabilityFlagIsWWAN); }

    // Whether the flags before the change that `notification` reports had the reachable bit.
    static bool wasPreviouslyReachable(const platform::Notification& notification);

private:
    static void assertMainThread();

    const std::shared_ptr<platform::Reachability> reachability_;
    const std::optional<std::string> hostName_;
    platform::ReachabilityFlags flags_ = 0;
    bool monitoring_ = false;
    bool hasPostedNotification_ = false;
};
