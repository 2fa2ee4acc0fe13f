#pragma once
// ZVRAKeychainWrapper: small values the engine keeps in the keychain, so that they survive a
// reinstall (the count of earlier first opens, "_pfo"). Each is a generic-password item whose
// service is the application id and whose account and generic attribute are the value's identifier.
//
// Thread: any (the keychain locks).

#include <optional>
#include <string>
#include <string_view>

class ZVRAKeychainWrapper {
public:
    ZVRAKeychainWrapper() = delete;

    // Adds or replaces the item; false for an empty value, identifier or application id, or when the
    // keychain refuses.
    static bool upsertKeychainValue(std::string_view value, std::string_view identifier, std::string_view appID);
    // The item's text; nothing when absent, empty or unreadable.
    static std::optional<std::string> keychainValueWithIdentifier(std::string_view identifier, std::string_view appID);
    static void deleteKeychainValueWithIdentifier(std::string_view identifier, std::string_view appID);
};
