#pragma once
// WATReachabilityChecker: watches whether the collection host can be reached and tells its delegate
// when the status changes. The facts come from the platform's reachability source (tests install
// their own), and callbacks arrive on the main run loop.
//
// Statuses: 0 unknown (initial, and after stop), 1 not reachable, 2 reachable, 3 reachable over a
// cellular network.
//
// Thread: start, stop and the delegate calls on the main thread.

#include "platform/net/Reachability.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class WATReachabilityChecker;

class WATReachabilityDelegate {
public:
    virtual ~WATReachabilityDelegate() = default;
    virtual void reachabilityStatusChanged(WATReachabilityChecker& checker, std::uint32_t status) = 0;
};

class WATReachabilityChecker : public std::enable_shared_from_this<WATReachabilityChecker> {
public:
    enum Status : std::uint32_t { Unknown = 0, NotReachable = 1, Reachable = 2, ReachableViaWWAN = 3 };

    // Nothing (with an error log) for an empty host.
    static std::shared_ptr<WATReachabilityChecker> checkerWithDelegate(std::weak_ptr<WATReachabilityDelegate> delegate, std::string host);
    ~WATReachabilityChecker();

    static std::uint32_t statusForFlags(platform::ReachabilityFlags flags);

    // Makes the platform reachability object for a host; tests give their own.
    using ReachabilityApi = std::function<std::shared_ptr<platform::Reachability>(const std::string& host)>;
    static ReachabilityApi defaultReachabilityApi();
    // Refused (with an error log) while running.
    void setReachabilityApi(ReachabilityApi api);

    // Already running answers true.
    bool start();
    void stop();
    bool isActive() const { return reachability_ != nullptr; }
    void reachabilityFlagsChanged(platform::ReachabilityFlags flags);

    const std::string& host() const { return host_; }
    std::uint32_t reachabilityStatus() const { return reachabilityStatus_; }
    void setDelegate(std::weak_ptr<WATReachabilityDelegate> delegate) { delegate_ = std::move(delegate); }

    WATReachabilityChecker(std::weak_ptr<WATReachabilityDelegate> delegate, std::string host);

private:
    const std::string host_;
    std::weak_ptr<WATReachabilityDelegate> delegate_;
    ReachabilityApi reachabilityApi_ = defaultReachabilityApi();
    std::shared_ptr<platform::Reachability> reachability_;
    std::uint32_t reachabilityStatus_ = Unknown;
};
