#pragma once
// SVCClassLookup: finding a class by name when it may be present under the services' "SVC_" prefix
// or under its plain name. The prefixed name is tried first and wins when both exist; a name that
// already carries the prefix is tried with the prefix doubled, then as given.
//
// Classes live in the platform's ClassRegistry. A lookup answers with the name the class is
// registered under, which callers then use with the registry (create<Base>(name), respondsTo):
//
//   if (std::optional<std::string> name = SVCClassFromString("RUZOzodidavo"))
//       auto engine = platform::ClassRegistry::shared().create<MeasurementEngine>(*name);
//
// SVCLookUpPreferringPrefix holds the rule for any exact-name lookup that answers "nothing" as a
// null pointer or an empty optional.
//
// Thread: any.

#include "platform/core/ClassRegistry.h"

#include <optional>
#include <string>
#include <string_view>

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

// The registered name of class `name` in `registry`: "SVC_" + name, else name; nothing when neither
// is registered. The three forms differ only in how the name is given, as callers know them.
std::optional<std::string> SVCClassFromString(std::string_view name,
    const platform::ClassRegistry& registry = platform::ClassRegistry::shared());
std::optional<std::string> SVCLookUpClass(const char* name,
    const platform::ClassRegistry& registry = platform::ClassRegistry::shared());
std::optional<std::string> SVCGetClass(const char* name,
    const platform::ClassRegistry& registry = platform::ClassRegistry::shared());
