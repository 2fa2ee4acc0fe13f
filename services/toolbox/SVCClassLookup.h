#pragma once
// SVCClassLookup: finding a class or protocol by name when it may be present under the services'
// "SVC_" prefix or under its plain name. The prefixed name is tried first and wins when both exist;
// a name that already carries the prefix is tried with the prefix doubled, then as given.
//
// SVCLookUpPreferringPrefix holds that rule for any exact-name lookup that answers "nothing" as a
// null pointer or an empty optional, so the same rule serves classes and protocols alike.
//
// Thread: any; no state.

#include <string>
#include <string_view>
#include <utility>

inline constexpr std::string_view kSVCClassPrefix = "SVC_";

template <typename Lookup>
auto SVCLookUpPreferringPrefix(std::string_view name, Lookup&& lookup)
{
    std::string prefixed;
    prefixed.reserve(kSVCClassPrefix.size() + name.size());
    prefixed.append(kSVCClassPrefix).append(name);
    if (auto found = lookup(std::string_view(prefixed)))
        return found;
    return lookup(name);
}
