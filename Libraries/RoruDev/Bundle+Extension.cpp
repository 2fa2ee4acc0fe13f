/*
 * Looks up bundle resources and texts, treating a lookup that returns the key itself as a miss,
 * which sends it on to the library's bundle.
 */
#include "Libraries/RoruDev/Bundle+Extension.h"

std::string infoDictionaryString(const platform::Bundle& bundle, std::string_view key)
{
    const platform::Value value = bundle.objectForInfoDictionaryKey(key);
    const std::string* text = value.asString();
    return text ? *text : std::string();
}

std::shared_ptr<platform::Bundle> roruDevBundle()
{
    return platform::Bundle::bundleWithPath(platform::Bundle::mainBundle()->resourcePath() + "/RoruDev.bundle");
}

std::string roruDevBundleLocalizedStringFromKey(std::string_view key)
{
    std::string text = platform::Bundle::mainBundle()->localizedStringForKey(key, key);
    // An application entry whose text equals its key also counts as missing here, so the library's
    // text wins.
    if (text != key)
        return text;
    if (const auto bundle = roruDevBundle())
        return bundle->localizedStringForKey(key, key);
    return std::string(key);
}
