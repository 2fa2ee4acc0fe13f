/*
 * Looks for a usable default route by scanning the text tables Linux publishes under /proc/net,
 * IPv4 first and IPv6 only if that finds none. A table that cannot be opened yields no lines and
 * so counts as having no route.
 */
#include "platform/net/DefaultRoute.h"

#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hex fields.
bool hasIPv4DefaultRoute()
{
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line); // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        const unsigned long routeUp = 0x1;
        if (iface != "lo" && destination == "00000000" && mask == "00000000" && (std::stoul(flags, nullptr, 16) & routeUp))
            return true;
    }
    return false;
}

// /proc/net/ipv6_route: "dest destPrefixLen src srcPrefixLen nextHop metric refCnt use flags iface".
bool hasIPv6DefaultRoute()
{
    std::ifstream table("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, prefixLength, source, sourcePrefix, nextHop, metric, refCount, use, flags, iface;
        if (!(fields >> destination >> prefixLength >> source >> sourcePrefix >> nextHop >> metric >> refCount >> use
                >> flags >> iface))
            continue;
        // An IPv6 default entry can be up and still refuse traffic, which the reject flag marks,
        // so both bits are tested.
        const unsigned long routeUp = 0x1, routeReject = 0x200;
        unsigned long bits = std::stoul(flags, nullptr, 16);
        if (iface != "lo" && prefixLength == "00" && destination == std::string(32, '0') && (bits & routeUp)
            && !(bits & routeReject))
            return true;
    }
    return false;
}

} // namespace

bool hasDefaultRoute()
{
    return hasIPv4DefaultRoute() || hasIPv6DefaultRoute();
}

} // namespace platform
