#pragma once
// APReachability: whether one target (a host name, an IPv4 address, the default route or the local
// link) can be reached now, as a two-valued status, and a notification when that may have changed.
//
// The facts come from the platform's reachability (platform/net/Reachability.h); this class adds the
// status rules the application reads them with. On Linux the connection-on-demand, on-traffic,
// intervention and mobile-data flags are never set, so the network rule reduces to "reachable and
// no connection required"; the rules are still applied to the full flag word.
//
// Life cycle: 1. Made with a target (usable for currentReachabilityStatus at once)  2. Watching,
// from startNotifier to stopNotifier (or the object's end), on the run loop of the thread that
// started it: each change posts kNetworkReachabilityChangedNotification on the default centre with
// this object as the notification's object.
//
//   auto reachability = APReachability::reachabilityWithHostName("forecast.example");
//   bool online = reachability->currentReachabilityStatus() != APNetworkStatus::APNotReachable;
//
// Thread: status queries from any thread (they may block on name resolution: not on the main
// thread for host names); startNotifier and stopNotifier on one thread, which receives the
// notifications.

#include "platform/net/Reachability.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum class APNetworkStatus : std::int32_t {
    APNotReachable = 0,
    APReachable = 1,
};

class APReachability : public std::enable_shared_from_this<APReachability> {
    struct PassKey {};

public:
    // A target named by host name.
    static std::shared_ptr<APReachability> reachabilityWithHostName(std::string hostName);
    // A numeric IPv4 address ("192.0.2.1"); nullptr when `address` is not one.
    static std::shared_ptr<APReachability> reachabilityWithAddress(std::string address);
    // The default route (0.0.0.0): whether the Internet can be reached at all.
    static std::shared_ptr<APReachability> reachabilityForInternetConnection();
    // The IPv4 link-local network 169.254.0.0, read with the local-link rule.
    static std::shared_ptr<APReachability> reachabilityForLocalWiFi();
    // One process-wide object without a target until startNotifierWithHostName gives it one.
    static std::shared_ptr<APReachability> sharedInstance();

    APReachability(PassKey, std::shared_ptr<platform::Reachability> target, bool localWiFi);
    ~APReachability();
    APReachability(const APReachability&) = delete;
    APReachability& operator=(const APReachability&) = delete;

    // Watches `hostName` from now on (the local-link rule no longer applies), then startNotifier.
    bool startNotifierWithHostName(std::string hostName);
    // Starts watching on the calling thread's run loop. False without a target or when already watching.
    bool startNotifier();
    // Stops watching; no notification starts after it returns.
    void stopNotifier();

    // The target's status now. Requires: a target (the shared instance has none before
    // startNotifierWithHostName); without one, APNotReachable.
    APNetworkStatus currentReachabilityStatus() const;
    // Whether the target needs a connection to be set up first (false without a target).
    bool connectionRequired() const;

    // Network rule: reachable, unless a connection is required that cannot be made without the user.
    static APNetworkStatus networkStatusForFlags(platform::ReachabilityFlags flags);
    // Local-link rule: reachable only when both reachable and direct.
    static APNetworkStatus localWiFiStatusForFlags(platform::ReachabilityFlags flags);

private:
    std::shared_ptr<platform::Reachability> target_;
    bool localWiFiRef_ = false;
};
