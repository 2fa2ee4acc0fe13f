#pragma once
// ZVRReachabilityChecker: watches whether a named host can be reached, on the main run loop, turns
// the platform's reachability flags into one of four statuses and tells its delegate when the status
// changes. The platform handle is used through a table of five operations, so tests can put in their
// own (set only while stopped).
//
// Thread: main thread; callbacks arrive on the main run loop.

#include "platform/net/Reachability.h"
#include "services/core/ZVRNetworkTypes.h"

#include <functional>
#include <memory>
#include <string>

namespace zvr {

enum ZVRReachabilityStatus : std::uint32_t {
    kZVRReachabilityUnknown = 0,
    kZVRReachabilityNotReachable = 1,
    kZVRReachabilityViaWifi = 2,
    kZVRReachabilityViaCellular = 3,
};

class ZVRReachabilityChecker;

class ZVRReachabilityDelegate {
public:
    virtual ~ZVRReachabilityDelegate() = default;
    virtual void reachabilityStatusChanged(ZVRReachabilityChecker& checker, ZVRReachabilityStatus status) = 0;
};

// The platform operations the checker uses, in the order the platform offers them.
struct ZVRReachabilityApi {
    using Handle = std::shared_ptr<platform::Reachability>;
    std::function<Handle(const std::string& host)> createWithName;
    std::function<bool(const Handle&, platform::Reachability::Callback)> setCallback;
    std::function<bool(const Handle&, std::shared_ptr<platform::RunLoop>)> scheduleWithRunLoop;
    std::function<void(const Handle&)> unscheduleFromRunLoop;
    std::function<void(Handle&)> release;

    // The platform's own functions.
    static ZVRReachabilityApi platformApi();
    // Operations that never touch the system: scheduling reports `flags` once. For tools and
    // benchmarks whose result must not depend on the machine's network.
    static ZVRReachabilityApi fixed(platform::ReachabilityFlags flags);
};

class ZVRReachabilityChecker : public std::enable_shared_from_this<ZVRReachabilityChecker> {
public:
    // Nothing (and an error through the logger) for an empty host. Does not start.
    static std::shared_ptr<ZVRReachabilityChecker> make(std::weak_ptr<ZVRReachabilityDelegate> reachabilityDelegate,
        std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate, const std::string& host);
    ~ZVRReachabilityChecker();

    // Returns true when running (also when already running).
    bool start();
    void stop();
    bool isActive() const { return handle_ != nullptr; }

    const std::string& host() const { return host_; }
    ZVRReachabilityStatus reachabilityStatus() const { return status_; }
    static ZVRReachabilityStatus statusForFlags(platform::ReachabilityFlags flags);
    static std::string_view statusName(ZVRReachabilityStatus status);

    // From the platform callback.
    void reachabilityFlagsChanged(platform::ReachabilityFlags flags);

    void setReachabilityDelegate(std::weak_ptr<ZVRReachabilityDelegate> delegate) { reachabilityDelegate_ = std::move(delegate); }
    void setLoggerDelegate(std::weak_ptr<ZVRNetworkLoggerDelegate> delegate) { loggerDelegate_ = std::move(delegate); }
    // Refused with an error line while running.
    void setReachabilityApi(ZVRReachabilityApi api);

private:
    ZVRReachabilityChecker(std::string host) : host_(std::move(host)) {}
    void log(ZVRNetworkLogLevel level, std::string_view message, std::vector<std::string> contexts = {}) const;

    std::string host_;
    ZVRReachabilityStatus status_ = kZVRReachabilityUnknown;
    ZVRReachabilityApi api_ = ZVRReachabilityApi::platformApi();
    ZVRReachabilityApi::Handle handle_;
    std::weak_ptr<ZVRReachabilityDelegate> reachabilityDelegate_;
    std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate_;
};

} // namespace zvr
