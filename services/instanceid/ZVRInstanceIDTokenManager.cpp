/*
 * Decides from the store whether a cached token may be reused, and drives fetching, invalidating
 * and deleting tokens. A lookup only reports that a reset is due; invalidateCachedToken repeats
 * the same tests and does the clearing. A successful fetch then records the token, the
 * push-service token of a push scope and the application version, which are the values the next
 * lookup compares against. Until a fetch succeeds, a changed version therefore keeps asking for a
 * reset.
 */
#include "services/instanceid/ZVRInstanceIDTokenManager.h"

#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "platform/core/Log.h"

namespace {

// An absent entry, one that is not a string and an empty string all give nothing, so the
// comparisons below have just one form of "no token" to handle.
std::optional<std::string> apnsTokenOption(const platform::Dictionary& options)
{
    const platform::Value* token = options.find("apns_token");
    return token && token->asString() && !token->asString()->empty() ? std::optional<std::string>(*token->asString()) : std::nullopt;
}

bool sandboxOption(const platform::Dictionary& options)
{
    const platform::Value* sandbox = options.find("apns_sandbox");
    if (!sandbox)
        return false;
    // A value that does not read as a boolean is tried as an integer: 1 means sandbox, 0 does not,
    // and a value that is neither counts as false.
    if (std::optional<bool> flag = sandbox->asBool())
        return *flag;
    return sandbox->asInteger().value_or(0) != 0;
}

} // namespace

ZVRInstanceIDTokenManager::ZVRInstanceIDTokenManager() : ZVRInstanceIDTokenManager(ZVRInstanceIDStore::defaultStore()) {}

// The registrar is built from the member, not from the parameter, which has been moved from by
// then. This relies on instanceIDStore_ being declared before registrar_ in the class.
ZVRInstanceIDTokenManager::ZVRInstanceIDTokenManager(std::shared_ptr<ZVRInstanceIDStore> store)
    : instanceIDStore_(std::move(store))
    , registrar_(std::make_shared<ZVRInstanceIDRegistrar>(ZVRInstanceIDAuthService::withStore(instanceIDStore_)))
{
}

void ZVRInstanceIDTokenManager::setAllowMissingAPNSToken(bool allow)
{
    // The flag is held here for the cache tests and in the check-in service as well; set it
    // through this method so that the two stay equal.
    allowMissingAPNSToken_ = allow;
    authService()->setAllowMissingAPNSToken(allow);
}

bool ZVRInstanceIDTokenManager::isPushScope(const std::string& scope)
{
    return ZVRInstanceIDScopeIsPNS(scope) || ZVRInstanceIDScopeIsWildcard(scope);
}

ZVRInstanceIDCachedToken ZVRInstanceIDTokenManager::tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
    const platform::Dictionary& options)
{
    std::optional<std::string> cached = instanceIDStore_->tokenWithAuthorizedEntity(entity, scope);
    // This test comes before any look at the scope or the cached value, so a first run with no
    // saved version answers kReset even though nothing is cached.
    if (shouldResetTokenOnAppVersion()) {
        ZVRInstanceIDCachedToken answer(std::nullopt, ZVRInstanceIDCachedToken::kReset);
        answer.setShouldInvalidateAllTokens(true);
        return answer;
    }
    // Without a cached token there is nothing to invalidate, and the lookup falls through to
    // kNone. When missing push-service tokens are allowed the comparison is skipped entirely, even
    // if the options carry a token that differs from the saved one.
    if (isPushScope(scope) && cached) {
        std::optional<std::string> apnsToken = apnsTokenOption(options);
        if (!apnsToken)
            ZVRInstanceIDLogDebug(platform::strCat("Missing APNS token. Allows missing APNS token ", allowMissingAPNSToken_));
        if (!allowMissingAPNSToken_ && shouldResetTokenOnAPNSToken(apnsToken, sandboxOption(options))) {
            ZVRInstanceIDCachedToken answer(std::nullopt, ZVRInstanceIDCachedToken::kReset);
            answer.setShouldInvalidateAllTokens(true);
            return answer;
        }
    }
    if (cached && !cached->empty())
        return ZVRInstanceIDCachedToken(cached, ZVRInstanceIDCachedToken::kValid);
    return ZVRInstanceIDCachedToken();
}

// Saved "1.2" against current "1.3" gives true, equal strings give false. With nothing saved the
// answer is true unless the current version is empty too, since an empty version gives nothing to
// compare.
bool ZVRInstanceIDTokenManager::shouldResetTokenOnAppVersion() const
{
    const std::string current = instanceIDStore_->currentAppVersion();
    if (std::optional<std::string> saved = instanceIDStore_->currentSavedAppVersion())
        return *saved != current;
    return !current.empty();
}

// Both tokens absent means no change; one absent, or two different ones, means a reset. The saved
// token is looked up for the given server type, so a sandbox token is compared with the sandbox
// entry.
bool ZVRInstanceIDTokenManager::shouldResetTokenOnAPNSToken(const std::optional<std::string>& apnsToken, bool isSandbox)
{
    std::optional<std::string> cached = instanceIDStore_->cachedAPNSTokenForServerType(isSandbox);
    if (!cached && !apnsToken)
        return false;
    return !(cached && apnsToken && *cached == *apnsToken);
}

// Works out both conditions afresh instead of trusting the cached token passed in, which is
// ignored. They are evaluated before anything is removed, because clearing the saved push-service
// token would change the second answer. The result is true only if a reset was needed and the
// removal succeeded, so false can also mean that nothing had changed.
bool ZVRInstanceIDTokenManager::invalidateCachedToken(const ZVRInstanceIDCachedToken&, const std::string&, const std::string& scope,
    const platform::Dictionary& options)
{
    const bool appVersionChanged = shouldResetTokenOnAppVersion();
    const bool apnsChanged = isPushScope(scope) && !allowMissingAPNSToken_
        && shouldResetTokenOnAPNSToken(apnsTokenOption(options), sandboxOption(options));
    bool removed = false;
    if (appVersionChanged || apnsChanged)
        removed = instanceIDStore_->removeAllPSHTokens();
    std::string reasons;
    if (apnsChanged) {
        instanceIDStore_->removeCachedAPNSTokenForServerType(sandboxOption(options));
        reasons += "APNS token changed, ";
    }
    if (appVersionChanged)
        reasons += "App Version updated, ";
    if (!reasons.empty())
        ZVRInstanceIDLogInfo(reasons + (removed ? " Did reset cached tokens" : " Failed to reset cached tokens"));
    return removed;
}

void ZVRInstanceIDTokenManager::fetchNewTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
    const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, const platform::Dictionary& options,
    ZVRInstanceIDRegistrationClient::TokenHandler handler)
{
    ZVRInstanceIDLogDebug("Fetch new token for authorizedEntity: " + entity + ", scope: " + scope);
    // Held weakly so that a pending request does not keep the store alive; if the store is gone
    // when the reply arrives, the handler gets an error instead of a token.
    std::weak_ptr<ZVRInstanceIDStore> weakStore = instanceIDStore_;
    registrar_->fetchTokenWithAuthorizedEntity(entity, scope, keyPair, options,
        [weakStore, entity, scope, options, handler = std::move(handler)](std::optional<std::string> token, std::optional<platform::Error> error) {
            auto store = weakStore.lock();
            // A registrar error is passed on unchanged; a missing token or a vanished store
            // without one becomes the unknown error.
            if (error || !token || !store) {
                handler(std::nullopt, error ? error : ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
                return;
            }
            // A token that cannot be cached is withheld from the caller. Returning here also
            // leaves the saved push-service token and version untouched, so the next lookup still
            // sees the change that led to this fetch.
            if (!store->saveToken(*token, entity, scope)) {
                handler(std::nullopt, ZVRInstanceIDError(kZVRInstanceIDErrorCodeTokenNotCached));
                return;
            }
            if (isPushScope(scope)) {
                if (std::optional<std::string> apnsToken = apnsTokenOption(options))
                    store->saveAPNSToken(*apnsToken, sandboxOption(options));
            }
            // Saved only once the token is stored: from here on shouldResetTokenOnAppVersion
            // answers false, which would be wrong if no token of this version had been cached.
            store->saveAppVersion();
            ZVRInstanceIDLogDebug("Token fetch successful, token: " + ZVRInstanceIDRedacted(*token) + ", authorizedEntity: " + entity
                + ", scope:" + scope);
            handler(token, std::nullopt);
        });
}

void ZVRInstanceIDTokenManager::deleteTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope,
    const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, ZVRInstanceIDRegistrationClient::DeleteHandler handler)
{
    // The local copy goes first, so a failed server request still leaves nothing to hand out. A
    // zero cache time is only logged, and the server request is sent even when nothing was cached.
    if (instanceIDStore_->tokenWithAuthorizedEntity(entity, scope)) {
        if (instanceIDStore_->cacheTimeForTokenWithAuthorizedEntity(entity, scope) == 0)
            ZVRInstanceIDLogError("Invalid 0 cache time for entity: " + entity + ", scope: " + scope);
        instanceIDStore_->removeCachedTokenWithAuthorizedEntity(entity, scope);
    }
    registrar_->deleteTokenWithAuthorizedEntity(entity, scope, keyPair, std::move(handler));
}

// Clears the cache before contacting the server. If that fails, the handler gets the "not removed"
// error and no request is sent, so the local tokens are not left behind with their registrations
// deleted.
void ZVRInstanceIDTokenManager::deleteAllTokensWithKeyPair(const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair,
    ZVRInstanceIDRegistrationClient::DeleteHandler handler)
{
    std::optional<platform::Error> error;
    if (!instanceIDStore_->removeAllCachedTokens(&error)) {
        ZVRInstanceIDLogDebug("Failed to delete cached tokens " + (error ? error->description() : std::string()));
        handler(ZVRInstanceIDError(kZVRInstanceIDErrorCodeCachedTokensNotRemoved));
        return;
    }
    registrar_->deleteTokenWithAuthorizedEntity("*", "*", keyPair, std::move(handler));
}

// Makes no server request, so the registrations there are left as they are.
bool ZVRInstanceIDTokenManager::deleteAllTokensLocally(std::optional<platform::Error>* error)
{
    return instanceIDStore_->removeAllCachedTokens(error);
}
