#pragma once
// ZVRInstanceIDTokenStore: registration tokens as keychain generic passwords, one per authorized
// entity (account) and scope (service), each holding "<seconds since 1970>|Token|<token>".
//
// Scopes are matched literally: the default token's scope "*" is an item of its own, never a
// wildcard over the entity's other tokens.
//
// Thread: any (the keychain serialises).

#include "services/instanceid/ZVRInstanceIDAuthKeychain.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kZVRInstanceIDTokenKeychainIdentifier = "ze.weather.instanceid-tokens";

class ZVRInstanceIDTokenStore {
public:
    static std::shared_ptr<ZVRInstanceIDTokenStore> defaultStore();
    explicit ZVRInstanceIDTokenStore(std::shared_ptr<ZVRInstanceIDAuthKeychain> keychain);

    std::optional<std::string> tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const;
    // Seconds since 1970 at which the token was cached; 0 when there is none or it cannot be read.
    std::int64_t cacheTimeForTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const;
    bool saveToken(const std::string& token, const std::string& entity, const std::string& scope);
    bool removeTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, std::optional<platform::Error>* error = nullptr);
    // Removes the tokens of the push scopes ("*", and "pns" in any letter case) of every entity.
    bool removePSHTokens(std::optional<platform::Error>* error = nullptr);
    bool removeAllTokens(std::optional<platform::Error>* error = nullptr);

    // "|T|<entity>|<scope>".
    static std::string cacheKeyForAuthorizedEntity(const std::string& entity, const std::string& scope);
    static std::string cacheValueForToken(const std::string& token);
    static std::optional<std::string> actualTokenFromCachedToken(std::string_view cachedToken);
    static std::int64_t cacheTimeForCachedToken(std::string_view cachedToken);

private:
    std::shared_ptr<ZVRInstanceIDAuthKeychain> keychain_;
};
