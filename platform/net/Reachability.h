#pragma once
// Reachability: whether a host name or an address can be reached from this machine, as flags in the
// platform's bit layout, and a callback on a run loop whenever those flags change.
//
// On Linux "reachable" means: the target resolves (host names), is not an address no packet can
// reach (the 0.0.0.0/8 block other than 0.0.0.0 itself, 240.0.0.0/4, multicast and broadcast, IPv6
// documentation and discard blocks), and the kernel has a route to it. The machine's own addresses
// and loopback are local and direct; a target on a directly attached network is direct. There is
// no cellular interface and no on-demand connection here, so those bits are never set. The target
// "0.0.0.0" stands for "the Internet": reachable when there is a default route.
//
// Making an object never blocks, whatever DNS does. flags() may block on name resolution: call it
// off the main thread for host names. A scheduled object evaluates on the source's watcher thread
// and calls back on its run loop.
//
// The facts come from a ReachabilitySource: the netlink-based one (ReachabilityLinux.cpp) unless a
// test installs its own with setSourceForTesting.
//
// Life cycle: 1. Made 2. Scheduled on a run loop (callbacks on changes) 3. Unscheduled or destroyed.
//
// Thread: any; the callback runs on the run loop it was scheduled on.

#include "platform/core/ThreadAnnotations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class RunLoop;

enum ReachabilityFlag : std::uint32_t {
    kReachabilityFlagTransientConnection = 1u << 0,
    kReachabilityFlagReachable = 1u << 1,
    kReachabilityFlagConnectionRequired = 1u << 2,
    kReachabilityFlagConnectionOnTraffic = 1u << 3,
    kReachabilityFlagInterventionRequired = 1u << 4,
    kReachabilityFlagConnectionOnDemand = 1u << 5,
    kReachabilityFlagIsLocalAddress = 1u << 16,
    kReachabilityFlagIsDirect = 1u << 17,
    kReachabilityFlagIsWWAN = 1u << 18,
};
using ReachabilityFlags = std::uint32_t;

// Whether `flags` let a request go out without the user's help: reachable, and either no
// connection needs making first or one is made by itself (on traffic or on demand) without
// intervention. Does not look at the kind of link (kReachabilityFlagIsWWAN).
constexpr bool isReachableWithoutIntervention(ReachabilityFlags flags)
{
    const bool automatic = flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand);
    return (flags & kReachabilityFlagReachable)
        && (!(flags & kReachabilityFlagConnectionRequired) || (automatic && !(flags & kReachabilityFlagInterventionRequired)));
}

// Where the facts come from. Implementations are safe to call from any thread.
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    // The flags for `target`, a host name or a numeric address. May block on name resolution.
    virtual ReachabilityFlags flagsForTarget(const std::string& target) = 0;
    // Calls `changed` (on a thread of the source's choosing) whenever interfaces, addresses or
    // routes may have changed. Returns a token for removeChangeObserver.
    virtual int addChangeObserver(std::function<void()> changed) = 0;
    // After this returns the observer is not called any more.
    virtual void removeChangeObserver(int token) = 0;
};

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    using Callback = std::function<void(ReachabilityFlags flags)>;

    static std::shared_ptr<Reachability> withHostName(std::string hostName);
    // A numeric IPv4 or IPv6 address; "0.0.0.0" for the Internet at large.
    static std::shared_ptr<Reachability> withAddress(std::string address);
    ~Reachability();

    const std::string& target() const { return target_; }
    // The current flags; may block on name resolution.
    ReachabilityFlags flags() const;

    void setCallback(Callback callback);
    // Starts watching: `callback` runs on `loop` each time the flags differ from the last seen.
    // The flags are first read right away (off the loop), so the callback also says where things stand.
    // Returns false when already scheduled.
    bool scheduleWithRunLoop(std::shared_ptr<RunLoop> loop);
    // Stops watching; after it returns no callback starts.
    void unscheduleFromRunLoop();

    // The process's source; the Linux one unless replaced.
    static std::shared_ptr<ReachabilitySource> source();
    // Installs `source` (nullptr: the Linux one) and returns the previous one.
    static std::shared_ptr<ReachabilitySource> setSourceForTesting(std::shared_ptr<ReachabilitySource> source);

private:
    explicit Reachability(std::string target) : target_(std::move(target)) {}
    // Reads the flags and posts the callback when they changed; runs on the source's thread.
    void evaluate();

    const std::string target_;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    Callback callback_ GUARDED_BY(mutex_);
    std::weak_ptr<RunLoop> loop_ GUARDED_BY(mutex_);
    std::shared_ptr<ReachabilitySource> scheduledSource_ GUARDED_BY(mutex_);
    std::optional<int> observerToken_ GUARDED_BY(mutex_);
    std::optional<ReachabilityFlags> lastFlags_ GUARDED_BY(mutex_);
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

// Flags of a numeric address as Linux can tell them; nullopt when `address` is not numeric.
std::optional<ReachabilityFlags> reachabilityFlagsForAddress(const std::string& address);
// Looks up the numeric addresses of a host name; none when it does not resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// The system's resolver (getaddrinfo), which may ask the network's DNS.
std::vector<std::string> resolveHostWithSystem(const std::string& host);
// The source on Linux's facts, watching netlink for changes (ReachabilityLinux.cpp). Host names are
// looked up through `resolver`; tests give one that answers without leaving the machine.
std::shared_ptr<ReachabilitySource> makeLinuxReachabilitySource(HostResolver resolver = resolveHostWithSystem);

} // namespace platform
