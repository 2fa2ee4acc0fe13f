#pragma once
// ZVRInstanceIDTokenManager: decides whether a cached registration token can be handed out, fetches
// new ones through the registrar and caches them, deletes tokens locally and on the server, and
// invalidates the push tokens when the application's version or the push-service token changed.
//
// Thread: main queue.

#include "services/instanceid/ZVRInstanceIDRegistrar.h"
#include "services/instanceid/ZVRInstanceIDStore.h"

#include <memory>

// The answer of a cache lookup: 0 no usable token, 1 the token may be used, 2 the cache must be reset
// and a new token fetched.
class ZVRInstanceIDCachedToken {
public:
    enum Status { kNone = 0, kValid = 1, kReset = 2 };
    ZVRInstanceIDCachedToken() = default;
    ZVRInstanceIDCachedToken(std::optional<std::string> token, Status status) : token_(std::move(token)), status_(status) {}

    const std::optional<std::string>& token() const { return token_; }
    Status status() const { return status_; }
    bool shouldInvalidateAllTokens() const { return shouldInvalidateAllTokens_; }
    void setShouldInvalidateAllTokens(bool value) { shouldInvalidateAllTokens_ = value; }
    bool isValid() const { return token_ && !token_->empty() && status_ == kValid; }

private:
    std::optional<std::string> token_;
    Status status_ = kNone;
    bool shouldInvalidateAllTokens_ = false;
};

class ZVRInstanceIDTokenManager {
public:
    // A new store (with its restore detection), check-in service and registrar.
    ZVRInstanceIDTokenManager();
    explicit ZVRInstanceIDTokenManager(std::shared_ptr<ZVRInstanceIDStore> store);

    const std::shared_ptr<ZVRInstanceIDStore>& instanceIDStore() const { return instanceIDStore_; }
    const std::shared_ptr<ZVRInstanceIDRegistrar>& registrar() const { return registrar_; }
    std::shared_ptr<ZVRInstanceIDAuthService> authService() const { return registrar_->authService(); }
    bool allowMissingAPNSToken() const { return allowMissingAPNSToken_; }
    void setAllowMissingAPNSToken(bool allow);

    ZVRInstanceIDCachedToken tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, const platform::Dictionary& options);
    void fetchNewTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair,
        const platform::Dictionary& options, ZVRInstanceIDRegistrationClient::TokenHandler handler);
    void deleteTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair,
        ZVRInstanceIDRegistrationClient::DeleteHandler handler);
    void deleteAllTokensWithKeyPair(const std::shared_ptr<ZVRInstanceIDKeyPair>& keyPair, ZVRInstanceIDRegistrationClient::DeleteHandler handler);
    bool deleteAllTokensLocally(std::optional<platform::Error>* error = nullptr);
    bool invalidateCachedToken(const ZVRInstanceIDCachedToken& cachedToken, const std::string& entity, const std::string& scope,
        const platform::Dictionary& options);
    bool shouldResetTokenOnAppVersion() const;
    bool shouldResetTokenOnAPNSToken(const std::optional<std::string>& apnsToken, bool isSandbox);

    static bool isPushScope(const std::string& scope);

private:
    std::shared_ptr<ZVRInstanceIDStore> instanceIDStore_;
    std::shared_ptr<ZVRInstanceIDRegistrar> registrar_;
    bool allowMissingAPNSToken_ = false;
};
