/*
 * Keeps each registration token in the keychain as one string that joins the caching time and the
 * token, with the scope as service and the entity as account. Reads fetch that string and the
 * static helpers cut out the half that is wanted; a save builds it anew with the current time.
 * Removal works on one exact pair, on the push scopes, or on everything. Keychain failures are
 * logged here and reach the caller as nothing, 0 or false, and the removal methods can also pass
 * on the error.
 */
#include "services/instanceid/ZVRInstanceIDTokenStore.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/Log.h"
#include "platform/security/Keychain.h"

#include <charconv>

namespace {
constexpr std::string_view kTokenSeparator = "|Token|";
} // namespace

// Each call makes a new object; what the instances have in common is the keychain identifier, not
// memory.
std::shared_ptr<ZVRInstanceIDTokenStore> ZVRInstanceIDTokenStore::defaultStore()
{
    return std::make_shared<ZVRInstanceIDTokenStore>(std::make_shared<ZVRInstanceIDAuthKeychain>(kZVRInstanceIDTokenKeychainIdentifier));
}

ZVRInstanceIDTokenStore::ZVRInstanceIDTokenStore(std::shared_ptr<ZVRInstanceIDAuthKeychain> keychain) : keychain_(std::move(keychain)) {}

// Entity "e1" with scope "*" gives "|T|e1|*". The keychain calls below do not use this key; they
// pass scope and entity separately.
std::string ZVRInstanceIDTokenStore::cacheKeyForAuthorizedEntity(const std::string& entity, const std::string& scope)
{
    return "|T|" + entity + "|" + scope;
}

// Token "abc" cached at second 1700000000 becomes "1700000000|Token|abc".
std::string ZVRInstanceIDTokenStore::cacheValueForToken(const std::string& token)
{
    return platform::strCat(ZVRInstanceIDNowSeconds(), kTokenSeparator, token);
}

// Cuts at the first separator. The time before it is plain digits, so a token that itself contains
// the separator still comes back whole.
std::optional<std::string> ZVRInstanceIDTokenStore::actualTokenFromCachedToken(std::string_view cachedToken)
{
    const std::size_t at = cachedToken.find(kTokenSeparator);
    // The ">=" also rejects an empty token: in "17|Token|" the separator starts at 2 and is 7
    // long, and 2 + 7 equals the size 9.
    if (at == std::string_view::npos || at + kTokenSeparator.size() >= cachedToken.size())
        return std::nullopt;
    return std::string(cachedToken.substr(at + kTokenSeparator.size()));
}

std::int64_t ZVRInstanceIDTokenStore::cacheTimeForCachedToken(std::string_view cachedToken)
{
    const std::size_t at = cachedToken.find(kTokenSeparator);
    if (at == std::string_view::npos || at == 0)
        return 0;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(cachedToken.data(), cachedToken.data() + at, seconds);
    // The number must fill everything before the separator. "17x|Token|abc" stops at the "x" and
    // gives 0, as does a value too large for 64 bits.
    return ec == std::errc() && end == cachedToken.data() + at ? seconds : 0;
}

std::optional<std::string> ZVRInstanceIDTokenStore::tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const
{
    std::optional<platform::Error> error;
    // The keychain takes the service first, so scope and entity appear in the reverse of this
    // class's own order. Swapping them would compile, both being strings, but address a different
    // item.
    std::optional<std::string> cached = keychain_->passwordForService(scope, entity, &error);
    if (!cached) {
        ZVRInstanceIDLogDebug("Unable to find token in cache " + (error ? error->description() : std::string()));
        return std::nullopt;
    }
    std::optional<std::string> token = actualTokenFromCachedToken(*cached);
    if (!token)
        ZVRInstanceIDLogDebug("Cannot decode cached IID token to get actual token");
    return token;
}

// Since 0 stands for both a missing and an unreadable entry, only the log tells them apart: a
// debug line for the first, an error for the second.
std::int64_t ZVRInstanceIDTokenStore::cacheTimeForTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const
{
    std::optional<platform::Error> error;
    std::optional<std::string> cached = keychain_->passwordForService(scope, entity, &error);
    if (!cached) {
        ZVRInstanceIDLogDebug("Unable to find token in cache " + (error ? error->description() : std::string()));
        return 0;
    }
    const std::int64_t time = cacheTimeForCachedToken(*cached);
    if (time == 0)
        ZVRInstanceIDLogError("Cannot decode cached IID token to get cache time");
    return time;
}

bool ZVRInstanceIDTokenStore::saveToken(const std::string& token, const std::string& entity, const std::string& scope)
{
    const std::string value = cacheValueForToken(token);
    std::optional<platform::Error> readError;
    std::optional<std::string> existing = keychain_->passwordForService(scope, entity, &readError);
    if (existing && *existing == token) {
        ZVRInstanceIDLogDebug("Existing IID token same as new one. Not going to update.");
        return true;
    }
    // A failed read does not stop the save. Item-not-found is the normal case for a first token,
    // and after other errors the write is still attempted; its outcome alone decides the result.
    if (readError) {
        if (readError->code() == platform::Keychain::kItemNotFound)
            ZVRInstanceIDLogDebug("Did not find token in Keychain for entity: " + entity + " scope: " + scope + " Trying to add new token");
        else
            ZVRInstanceIDLogDebug("Error while trying to read existing token for entity: " + entity + " scope: " + scope
                + ". Trying to add new token");
    }
    std::optional<platform::Error> writeError;
    if (!keychain_->setPassword(value, scope, entity, &writeError)) {
        ZVRInstanceIDLogError("Error unable to save iid-token to keychain " + writeError->description());
        return false;
    }
    ZVRInstanceIDLogInfo("Cached new token for authorizedEntity: " + entity + ", scope: " + scope);
    return true;
}

bool ZVRInstanceIDTokenStore::removeTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
    std::optional<platform::Error>* error)
{
    // A local error lets the failure be logged even when the caller passes no pointer. The
    // caller's error is assigned on success too, so it does not keep an older value.
    std::optional<platform::Error> removeError;
    const bool removed = keychain_->removePasswordForService(scope, entity, &removeError);
    if (removed)
        ZVRInstanceIDLogInfo("Successfully removed token from keychain for auth entity: " + entity + " scope: " + scope);
    else
        ZVRInstanceIDLogError("Error failed to delete token from Keychain " + removeError->description());
    if (error)
        *error = removeError;
    return removed;
}

bool ZVRInstanceIDTokenStore::removePSHTokens(std::optional<platform::Error>* error)
{
    // Push tokens are those of the scopes "*" (the default token) and "pns"; every letter case of
    // "pns" is the same scope to the server, so each is removed.
    const bool removed = keychain_->removePasswordsWhereService(
        [](const std::string& scope) { return ZVRInstanceIDScopeIsWildcard(scope) || ZVRInstanceIDScopeIsPNS(scope); }, error);
    if (removed)
        ZVRInstanceIDLogInfo("Successfully removed all PSH tokens");
    else
        ZVRInstanceIDLogError("Error failed to delete all PSH tokens from keychain");
    return removed;
}

// Unlike removePSHTokens this applies no scope filter, so tokens of other scopes go as well.
bool ZVRInstanceIDTokenStore::removeAllTokens(std::optional<platform::Error>* error)
{
    const bool removed = keychain_->removeAllItems(error);
    if (removed)
        ZVRInstanceIDLogInfo("Successfully removed all IID tokens");
    else
        ZVRInstanceIDLogError("Error failed to remove all tokens from keychain");
    return removed;
}
