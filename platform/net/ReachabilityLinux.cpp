// The Linux facts behind Reachability: address classes, the machine's own interfaces
// (getifaddrs), a route lookup per address (connect() on a UDP socket sends nothing but asks the
// kernel for a route), getaddrinfo for host names, and a netlink socket that hears link, address and
// route changes.

#include "platform/net/Reachability.h"

#include "platform/core/Log.h"
#include "platform/core/Thread.h"
#include "platform/net/DefaultRoute.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

namespace platform {

namespace {

// Each non-zero flag set built here includes the reachable bit, so callers can read 0 as "no way
// there" and test that one bit for success.
constexpr ReachabilityFlags kLocal = kReachabilityFlagReachable | kReachabilityFlagIsLocalAddress | kReachabilityFlagIsDirect;

bool sameSubnet(const sockaddr* a, const sockaddr* b, const sockaddr* mask)
{
    // getifaddrs may list an interface without an address or netmask, and also lists link-layer
    // entries. Null and family checks drop those before the casts below, which leaves just IPv4
    // and IPv6, as the callers build no other family.
    if (!a || !b || !mask || a->sa_family != b->sa_family || a->sa_family != mask->sa_family)
        return false;
    const unsigned char *x, *y, *m;
    std::size_t length;
    if (a->sa_family == AF_INET) {
        x = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr);
        y = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(b)->sin_addr);
        m = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        length = 4;
    } else {
        x = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
        y = reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr.s6_addr;
        m = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        length = 16;
    }
    for (std::size_t i = 0; i < length; ++i)
        if ((x[i] & m[i]) != (y[i] & m[i]))
            return false;
    return true;
}

bool sameAddress(const sockaddr* a, const sockaddr* b)
{
    if (!a || !b || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr,
               sizeof(in6_addr)) == 0;
}

// Flags for an address the class rules did not settle: own address, attached network, or routed.
ReachabilityFlags flagsFromInterfacesAndRoutes(const sockaddr* address, socklen_t length)
{
    // Stays 0 until an interface matches, and 0 is what sends the lookup on to the routing table.
    // A failed getifaddrs therefore ends in the route probe too.
    ReachabilityFlags flags = 0;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
            if (!(i->ifa_flags & IFF_UP))
                continue;
            if (sameAddress(address, i->ifa_addr)) {
                flags = kLocal;
                break;
            }
            if (sameSubnet(address, i->ifa_addr, i->ifa_netmask))
                flags = kReachabilityFlagReachable | kReachabilityFlagIsDirect;
        }
        freeifaddrs(interfaces);
    }
    if (flags)
        return flags;
    int probe = socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return 0;
    // Success means the kernel found a route, not that the host answers. Such an address gets the
    // reachable flag without the direct one, since no attached network holds it.
    bool routed = connect(probe, address, length) == 0;
    close(probe);
    return routed ? ReachabilityFlags{kReachabilityFlagReachable} : ReachabilityFlags{0};
}

ReachabilityFlags flagsForIPv4(in_addr address)
{
    std::uint32_t a = ntohl(address.s_addr);
    // The all-zero address asks about the network in general, so the default route decides. This
    // has to precede the 0/8 test, which would otherwise answer 0 for it.
    if (a == 0)
        return hasDefaultRoute() ? ReachabilityFlags{kReachabilityFlagReachable} : ReachabilityFlags{0};
    std::uint32_t top = a >> 24;
    // "This network" (0/8), multicast (224/4) and reserved with broadcast (240/4) reach no host.
    if (top == 0 || (a >> 28) == 0xE || (a >> 28) == 0xF)
        return 0;
    if (top == 127)
        return kLocal;
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(9);
    socketAddress.sin_addr = address;
    return flagsFromInterfacesAndRoutes(reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
}

ReachabilityFlags flagsForIPv6(const in6_addr& address)
{
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4;
        std::memcpy(&v4, address.s6_addr + 12, 4);
        return flagsForIPv4(v4);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&address))
        return hasDefaultRoute() ? ReachabilityFlags{kReachabilityFlagReachable} : ReachabilityFlags{0};
    if (IN6_IS_ADDR_LOOPBACK(&address))
        return kLocal;
    const std::uint8_t* b = address.s6_addr;
    bool documentation = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8; // 2001:db8::/32
    // A /64 prefix covers eight bytes, so bytes 2 to 7 must be zero: 100::5 is discarded, while
    // 100:0:0:1::5 has byte 7 set to 1 and goes on to the interface and route checks.
    bool discard = b[0] == 0x01 && b[1] == 0x00 && std::all_of(b + 2, b + 8, [](std::uint8_t x) { return x == 0; }); // 100::/64
    if (documentation || discard || IN6_IS_ADDR_MULTICAST(&address))
        return 0;
    sockaddr_in6 socketAddress{};
    socketAddress.sin6_family = AF_INET6;
    socketAddress.sin6_port = htons(9);
    socketAddress.sin6_addr = address;
    return flagsFromInterfacesAndRoutes(reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
}

// Answers queries on the calling thread and keeps one background thread for change notices. That
// thread starts with the first observer, so a source used just for queries never creates it.
class LinuxReachabilitySource final : public ReachabilitySource {
public:
    explicit LinuxReachabilitySource(HostResolver resolver) : resolver_(std::move(resolver)) {}
    // The order matters: the write makes stopFd_ readable and wakes poll(), the join waits out any
    // observer call in progress, and the descriptor is closed only once the thread can no longer
    // poll it. The members the thread uses are destroyed after that. Without a running watcher
    // there is nothing to stop.
    ~LinuxReachabilitySource() override
    {
        if (!watcher_.joinable())
            return;
        std::uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        watcher_.join();
        close(stopFd_);
    }

    // Numeric targets are settled without the resolver. For a name, the first reachable address
    // decides; if none is reachable, or the resolver returns an empty list, the result is 0.
    ReachabilityFlags flagsForTarget(const std::string& target) override
    {
        if (auto flags = reachabilityFlagsForAddress(target))
            return *flags;
        ReachabilityFlags flags = 0;
        for (const std::string& address : resolver_(target)) {
            // A resolver that answers with something other than a numeric address answers nothing.
            flags = reachabilityFlagsForAddress(address).value_or(0);
            if (flags & kReachabilityFlagReachable)
                break;
        }
        return flags;
    }

    // The watcher is started before the observer is stored, but the lock is held throughout, so a
    // change arriving in between waits and then reaches the new observer. If watching failed, a
    // token is still returned and the observer is simply not called.
    int addChangeObserver(std::function<void()> changed) override
    {
        std::lock_guard calls(callMutex_);
        startWatcherOnce();
        int token = nextToken_++;
        observers_[token] = std::move(changed);
        return token;
    }

    void removeChangeObserver(int token) override
    {
        std::lock_guard calls(callMutex_);
        observers_.erase(token);
    }

private:
    void startWatcherOnce()
    {
        // A failure is remembered, so later observers neither retry nor repeat the warning.
        if (watcher_.joinable() || watchFailed_)
            return;
        int netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (netlink < 0 || bind(netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (netlink >= 0)
                close(netlink);
            watchFailed_ = true;
            Log::warning("Reachability", strCat("Cannot watch network changes: ", std::strerror(errno)));
            return;
        }
        // Must exist before the thread starts, because watch() copies the descriptor into its poll
        // set once at the beginning.
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        watcher_ = std::thread([this, netlink] {
            const AlternateSignalStack signalStack;
            watch(netlink);
        });
    }

    void watch(int netlink)
    {
        pthread_setname_np(pthread_self(), "ze-netlink");
        pollfd descriptors[2] = {{netlink, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        char buffer[8192];
        while (true) {
            // Waits without a timeout. A signal merely restarts the wait; other errors end the
            // watching.
            if (poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Checked before the netlink socket, so when a stop and a change arrive together the
            // observers are not called again.
            if (descriptors[1].revents)
                break;
            // Drain what is queued; any message means "look again".
            while (recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            // Taken after the queue is drained, so a burst of messages leads to one round of
            // calls. The lock is not held during poll(), which lets observers be added and removed
            // while the network is quiet.
            std::lock_guard calls(callMutex_);
            for (auto& [token, observer] : observers_)
                observer();
        }
        // The thread owns the netlink socket and closes it on every way out of the loop; the
        // destructor handles stopFd_ alone.
        close(netlink);
    }

    // Held while observers run, so removal waits for a running call and no call follows it.
    std::recursive_mutex callMutex_;
    std::map<int, std::function<void()>> observers_;
    int nextToken_ = 1;
    const HostResolver resolver_;
    bool watchFailed_ = false;
    int stopFd_ = -1;
    std::thread watcher_;
};

} // namespace

// An empty result means "not a numeric address" and differs from 0, which means a numeric address
// that cannot be reached. flagsForTarget needs the difference: only the former goes to the
// resolver. inet_pton wants all four IPv4 parts, so "10.1" counts as a name.
std::optional<ReachabilityFlags> reachabilityFlagsForAddress(const std::string& address)
{
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return flagsForIPv4(v4);
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return flagsForIPv6(v6);
    return std::nullopt;
}

std::vector<std::string> resolveHostWithSystem(const std::string& host)
{
    addrinfo hints{};
    // Without a socket type, getaddrinfo would return the same address once per type. The family
    // stays unspecified, so IPv4 and IPv6 results both come back, in the order the system prefers.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return {};
    std::vector<std::string> addresses;
    for (addrinfo* r = results; r; r = r->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = r->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr)
                            : r->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr)
                                                       : nullptr;
        if (address && inet_ntop(r->ai_family, address, text, sizeof text))
            addresses.emplace_back(text);
    }
    freeaddrinfo(results);
    return addresses;
}

std::shared_ptr<ReachabilitySource> makeLinuxReachabilitySource(HostResolver resolver)
{
    return std::make_shared<LinuxReachabilitySource>(std::move(resolver));
}

} // namespace platform
