#pragma once
// ZVRInstanceIDAuthKeychain: string secrets as generic-password items of the platform keychain,
// every item carrying this wrapper's identifier as its generic attribute so that one store's items
// can be found and removed together. Nothing is cached: every read goes to the keychain.
//
// Service and account are always matched literally ("*" is a scope like any other: the default
// token's). Matching any value is asked for explicitly with std::nullopt in the *Matching calls.
// Errors carry the keychain status as their code (kZVRInstanceIDKeychainErrorDomain); -1301 stands
// for a missing service or account.
//
// Thread: any (the keychain serialises); replacing an item is one atomic keychain write.

#include "platform/core/Error.h"
#include "platform/security/Keychain.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr std::int32_t kZVRInstanceIDKeychainInvalidArguments = -1301;

class ZVRInstanceIDAuthKeychain {
public:
    // Requires: a non-empty identifier (an empty one would address every item of the application).
    explicit ZVRInstanceIDAuthKeychain(std::string identifier, std::shared_ptr<platform::Keychain> keychain = nullptr);

    const std::string& generic() const { return generic_; }

    // The secret, or nothing with the status in `error` (-25300 when there is no item). An item with
    // an empty value gives nothing and no error.
    std::optional<std::string> passwordForService(const std::string& service, const std::string& account,
        std::optional<platform::Error>* error = nullptr) const;
    // Stores `password` in place of any earlier value, in one write. An empty password is refused
    // (-1301) and leaves the stored value as it was.
    bool setPassword(const std::string& password, const std::string& service, const std::string& account,
        std::optional<platform::Error>* error = nullptr,
        const char* accessibility = platform::kKeychainAccessibleAfterFirstUnlockThisDeviceOnly);
    // Removes the item; a missing item counts as success, with -25300 in `error`.
    bool removePasswordForService(const std::string& service, const std::string& account,
        std::optional<platform::Error>* error = nullptr);
    // Removes every item of this identifier whose service and account match (nothing: any).
    bool removePasswordsMatching(const std::optional<std::string>& service, const std::optional<std::string>& account,
        std::optional<platform::Error>* error = nullptr);
    // Removes every item of this identifier whose service satisfies `serviceMatches`.
    bool removePasswordsWhereService(const std::function<bool(const std::string&)>& serviceMatches,
        std::optional<platform::Error>* error = nullptr);
    bool removeAllItems(std::optional<platform::Error>* error = nullptr) { return removePasswordsMatching(std::nullopt, std::nullopt, error); }

private:
    std::shared_ptr<platform::Keychain> keychain() const;
    static bool finishRemoval(platform::KeychainStatus status, const std::string& account, std::optional<platform::Error>* error);
    std::string generic_;
    std::shared_ptr<platform::Keychain> keychain_;
};
