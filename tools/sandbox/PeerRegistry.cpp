/*
 * Keeps the routes in a vector in the order added and answers each lookup by a scan from the
 * front. Patterns are compiled once in add(), so serving only runs them. match() hands out a
 * pointer into that vector, which a later add() may leave dangling, so adding must be over before
 * serving starts.
 */
#include "tools/sandbox/PeerRegistry.h"

#include <algorithm>
#include <stdexcept>

namespace sandbox {

// Without '/' and '.' in the set, a name cannot lead out of the record folder.
bool PeerRegistry::isServiceName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

void PeerRegistry::add(std::string service, std::string method, std::string pattern, PeerHandler handler)
{
    if (!isServiceName(service))
        throw std::invalid_argument("a peer's service name must be a word usable as a file name: \"" + service + "\"");
    // Compiled before anything is stored, so a bad pattern throws and leaves the routes as they
    // were.
    std::regex expression(pattern, std::regex::ECMAScript);
    routes_.push_back({std::move(service), std::move(method), std::move(pattern), std::move(expression), std::move(handler)});
}

const PeerRegistry::Route* PeerRegistry::match(std::string_view method, const std::string& path, std::vector<std::string>* groups) const
{
    for (const Route& route : routes_) {
        std::smatch found;
        if (route.method != method || !std::regex_match(path, found, route.expression))
            continue;
        if (groups) {
            // Group 0 is the whole match and is skipped. A group that took no part yields an empty
            // string, so later groups keep their index. Without a match the caller's groups stay
            // untouched.
            groups->clear();
            for (std::size_t i = 1; i < found.size(); ++i)
                groups->push_back(found[i].str());
        }
        return &route;
    }
    return nullptr;
}

bool PeerRegistry::matchesPath(const std::string& path) const
{
    return std::any_of(routes_.begin(), routes_.end(), [&](const Route& route) { return std::regex_match(path, route.expression); });
}

bool PeerRegistry::servesService(std::string_view service) const
{
    return std::any_of(routes_.begin(), routes_.end(), [&](const Route& route) { return route.service == service; });
}

} // namespace sandbox
