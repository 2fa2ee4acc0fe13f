/*
 * Turns a class name into the name it is registered under, by giving SVCLookUpPreferringPrefix a
 * lookup in the registry; the C-string forms answer nothing for a null name.
 */
#include "services/toolbox/runtime/SVCClassLookup.h"

std::optional<std::string> SVCClassFromString(std::string_view name, const platform::ClassRegistry& registry)
{
    return SVCLookUpPreferringPrefix(name, [&](std::string_view candidate) {
        // Copied into a std::string because the prefixed candidate views a local of
        // SVCLookUpPreferringPrefix.
        return registry.isRegistered(candidate) ? std::optional<std::string>(candidate) : std::nullopt;
    });
}

std::optional<std::string> SVCLookUpClass(const char* name, const platform::ClassRegistry& registry)
{
    return name ? SVCClassFromString(name, registry) : std::nullopt;
}

std::optional<std::string> SVCGetClass(const char* name, const platform::ClassRegistry& registry)
{
    return name ? SVCClassFromString(name, registry) : std::nullopt;
}
