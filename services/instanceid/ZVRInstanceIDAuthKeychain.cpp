/*
 * Stores, reads and deletes string secrets in the platform keychain, with generic_ part of every
 * query and item so that calls stay within one identifier. Calls that name a single item refuse
 * empty names before the keychain is touched. Deletions that reach the keychain end in
 * finishRemoval, which turns the status into the result. Failures travel as a status code, which
 * fail() makes into an error for callers that passed a place for it.
 */
#include "services/instanceid/ZVRInstanceIDAuthKeychain.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include <cassert>

namespace {

// Always gives false, so a caller can report and return in one statement. Nothing in these methods
// clears `error`: after a success it still holds whatever the caller had in it.
bool fail(std::int32_t status, std::optional<platform::Error>* error)
{
    if (error)
        *error = ZVRInstanceIDKeychainError(status);
    return false;
}

} // namespace

ZVRInstanceIDAuthKeychain::ZVRInstanceIDAuthKeychain(std::string identifier, std::shared_ptr<platform::Keychain> keychain)
    : generic_(std::move(identifier)), keychain_(std::move(keychain))
{
    assert(!generic_.empty());
}

std::shared_ptr<platform::Keychain> ZVRInstanceIDAuthKeychain::keychain() const
{
    // The default keychain is asked for on each call, not kept from construction.
    return keychain_ ? keychain_ : platform::Keychain::defaultKeychain();
}

std::optional<std::string> ZVRInstanceIDAuthKeychain::passwordForService(const std::string& service,
    const std::string& account, std::optional<platform::Error>* error) const
{
    if (service.empty() || account.empty()) {
        fail(kZVRInstanceIDKeychainInvalidArguments, error);
        return std::nullopt;
    }
    std::vector<platform::KeychainItem> found;
    const platform::KeychainStatus status
        = keychain()->copyMatching(platform::KeychainQuery::genericPassword(service, account, generic_), found);
    if (status != platform::Keychain::kSuccess) {
        fail(status, error);
        return std::nullopt;
    }
    // An item without bytes leaves `error` untouched, which tells it apart from a missing item,
    // whose status was reported above.
    if (found.front().value.empty())
        return std::nullopt;
    return std::string(found.front().value.begin(), found.front().value.end());
}

bool ZVRInstanceIDAuthKeychain::setPassword(const std::string& password, const std::string& service,
    const std::string& account, std::optional<platform::Error>* error, const char* accessibility)
{
    if (service.empty() || account.empty() || password.empty())
        return fail(kZVRInstanceIDKeychainInvalidArguments, error);
    platform::KeychainItem item
        = platform::KeychainItem::genericPassword(service, account, generic_, platform::Data(password.begin(), password.end()));
    item.accessibility = accessibility;
    const platform::KeychainStatus status = keychain()->upsert(item);
    if (status != platform::Keychain::kSuccess)
        return fail(status, error);
    return true;
}

bool ZVRInstanceIDAuthKeychain::removePasswordForService(const std::string& service, const std::string& account,
    std::optional<platform::Error>* error)
{
    if (service.empty() || account.empty())
        return fail(kZVRInstanceIDKeychainInvalidArguments, error);
    return removePasswordsMatching(service, account, error);
}

bool ZVRInstanceIDAuthKeychain::removePasswordsMatching(const std::optional<std::string>& service,
    const std::optional<std::string>& account, std::optional<platform::Error>* error)
{
    // The query gets the optionals as they are; "*" stands in for an absent account only in the
    // log line.
    return finishRemoval(keychain()->deleteMatching(platform::KeychainQuery::genericPassword(service, account, generic_)),
        account.value_or("*"), error);
}

bool ZVRInstanceIDAuthKeychain::removePasswordsWhereService(const std::function<bool(const std::string&)>& serviceMatches,
    std::optional<platform::Error>* error)
{
    // The query fixes only the identifier; the choice among its items is left to the predicate,
    // which is given the service name alone.
    return finishRemoval(keychain()->deleteMatching(platform::KeychainQuery::genericPassword(std::nullopt, std::nullopt, generic_),
                             [&](const platform::KeychainItem& item) { return serviceMatches(item.service); }),
        "*", error);
}

bool ZVRInstanceIDAuthKeychain::finishRemoval(platform::KeychainStatus status, const std::string& account,
    std::optional<platform::Error>* error)
{
    if (status == platform::Keychain::kItemNotFound) {
        ZVRInstanceIDLogDebug("Could not find keychain item for account " + account);
        // Having nothing to delete is the state the caller wanted, so the false from fail() is
        // dropped. Callers must judge by the return value, since `error` is filled here too.
        fail(status, error);
        return true;
    }
    if (status != platform::Keychain::kSuccess)
        return fail(status, error);
    return true;
}
