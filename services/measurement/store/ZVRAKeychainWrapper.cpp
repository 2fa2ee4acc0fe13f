/*
 * Stores, reads and deletes short strings as generic-password items in the default keychain. The
 * operations keep no state between calls, and each goes through itemQuery, which refuses an empty
 * identifier or application id before the keychain is touched.
 */
#include "services/measurement/store/ZVRAKeychainWrapper.h"

#include "platform/security/Keychain.h"

namespace {

std::optional<platform::KeychainQuery> itemQuery(std::string_view identifier, std::string_view appID)
{
    if (identifier.empty() || appID.empty())
        return std::nullopt;
    // The write in upsertKeychainValue must pass these same three strings in this order, or reads
    // and deletes would not match its items.
    return platform::KeychainQuery::genericPassword(std::string(appID), std::string(identifier), std::string(identifier));
}

} // namespace

bool ZVRAKeychainWrapper::upsertKeychainValue(std::string_view value, std::string_view identifier, std::string_view appID)
{
    // The query is built only for its check of the two names. An empty value is refused because
    // keychainValueWithIdentifier reports an empty item as absent.
    if (value.empty() || !itemQuery(identifier, appID))
        return false;
    platform::KeychainItem item = platform::KeychainItem::genericPassword(
        std::string(appID), std::string(identifier), std::string(identifier), platform::Data(value.begin(), value.end()));
    // Readable even while the device is locked, and not carried over to another device.
    item.accessibility = platform::kKeychainAccessibleAlwaysThisDeviceOnly;
    return platform::Keychain::defaultKeychain()->upsert(item) == platform::Keychain::kSuccess;
}

std::optional<std::string> ZVRAKeychainWrapper::keychainValueWithIdentifier(std::string_view identifier, std::string_view appID)
{
    std::optional<platform::KeychainQuery> query = itemQuery(identifier, appID);
    if (!query)
        return std::nullopt;
    std::vector<platform::KeychainItem> found;
    // A keychain error, no match and an empty value all read as nothing, so callers cannot tell
    // them apart.
    if (platform::Keychain::defaultKeychain()->copyMatching(*query, found) != platform::Keychain::kSuccess || found.empty()
        || found.front().value.empty())
        return std::nullopt;
    return std::string(found.front().value.begin(), found.front().value.end());
}

void ZVRAKeychainWrapper::deleteKeychainValueWithIdentifier(std::string_view identifier, std::string_view appID)
{
    if (std::optional<platform::KeychainQuery> query = itemQuery(identifier, appID))
        platform::Keychain::defaultKeychain()->deleteMatching(*query);
}
