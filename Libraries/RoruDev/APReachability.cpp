/*
 * Maps a platform target's flag word to a two-valued status through one of two rules, chosen by a
 * flag stored beside the target. The factories differ only in the target and rule they pass to the
 * constructor. While watching, the target's callback posts a notification that carries no status,
 * so observers query this object for it.
 */
#include "Libraries/RoruDev/APReachability.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"

#include <arpa/inet.h>

#include <cassert>

std::shared_ptr<APReachability> APReachability::reachabilityWithHostName(std::string hostName)
{
    return std::make_shared<APReachability>(PassKey{}, platform::Reachability::withHostName(std::move(hostName)), false);
}

std::shared_ptr<APReachability> APReachability::reachabilityWithAddress(std::string address)
{
    // Serves only to validate: inet_pton wants all four decimal parts, so "192.0.2" or a host name
    // yields nullptr, and the original text is what goes on to the target.
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return nullptr;
    return std::make_shared<APReachability>(PassKey{}, platform::Reachability::withAddress(std::move(address)), false);
}

std::shared_ptr<APReachability> APReachability::reachabilityForInternetConnection()
{
    return reachabilityWithAddress("0.0.0.0");
}

std::shared_ptr<APReachability> APReachability::reachabilityForLocalWiFi()
{
    return std::make_shared<APReachability>(PassKey{}, platform::Reachability::withAddress("169.254.0.0"), true);
}

std::shared_ptr<APReachability> APReachability::sharedInstance()
{
    static platform::SharedDefault<APReachability> shared(
        [] { return std::make_shared<APReachability>(PassKey{}, nullptr, false); });
    return shared.get();
}

APReachability::APReachability(PassKey, std::shared_ptr<platform::Reachability> target, bool localWiFi)
    : target_(std::move(target)), localWiFiRef_(localWiFi)
{
}

APReachability::~APReachability()
{
    // The callback's weak pointer can no longer lock here, so a change arriving during destruction
    // posts nothing.
    stopNotifier();
}

bool APReachability::startNotifierWithHostName(std::string hostName)
{
    // Must come before the assignment: stopNotifier acts on whatever target_ holds, so the old
    // target would otherwise stay scheduled.
    stopNotifier();
    target_ = platform::Reachability::withHostName(std::move(hostName));
    localWiFiRef_ = false;
    return startNotifier();
}

bool APReachability::startNotifier()
{
    if (!target_)
        return false;
    // The target, held by this object, keeps the callback; a strong capture would form a cycle and
    // neither would be freed. The locked pointer keeps this object alive during the post.
    target_->setCallback([weakSelf = weak_from_this()](platform::ReachabilityFlags) {
        if (std::shared_ptr<APReachability> self = weakSelf.lock())
            platform::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification, self);
    });
    return target_->scheduleWithRunLoop(platform::RunLoop::currentShared());
}

void APReachability::stopNotifier()
{
    if (target_)
        target_->unscheduleFromRunLoop();
}

APNetworkStatus APReachability::currentReachabilityStatus() const
{
    // A missing target aborts where asserts are compiled in; with NDEBUG the check below answers
    // instead.
    assert(target_ && "currentNetworkStatus called with NULL reachabilityRef");
    if (!target_)
        return APNetworkStatus::APNotReachable;
    const platform::ReachabilityFlags flags = target_->flags();
    return localWiFiRef_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

bool APReachability::connectionRequired() const
{
    assert(target_ && "connectionRequired called with NULL reachabilityRef");
    return target_ && (target_->flags() & platform::kReachabilityFlagConnectionRequired) != 0;
}

APNetworkStatus APReachability::networkStatusForFlags(platform::ReachabilityFlags flags)
{
    using namespace platform;
    // A cellular link counts even while it waits to be brought up.
    const bool reachable = isReachableWithoutIntervention(flags)
        || ((flags & kReachabilityFlagReachable) && (flags & kReachabilityFlagIsWWAN));
    return reachable ? APNetworkStatus::APReachable : APNetworkStatus::APNotReachable;
}

APNetworkStatus APReachability::localWiFiStatusForFlags(platform::ReachabilityFlags flags)
{
    using namespace platform;
    // Comparing with the whole mask demands both bits: reachable alone, as through a gateway,
    // gives APNotReachable.
    const ReachabilityFlags needed = kReachabilityFlagReachable | kReachabilityFlagIsDirect;
    return (flags & needed) == needed ? APNetworkStatus::APReachable : APNetworkStatus::APNotReachable;
}
