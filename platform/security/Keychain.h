#pragma once
// Keychain: the store for secrets and keys that must outlive the application's own data (an
// uninstall, a restore from a backup), in place of the phone platform's keychain.
//
// Items are generic passwords (service, account, generic attribute) or keys (application tag), each
// with an accessibility class and a value. Queries name what must match; an attribute left out of a
// query (nullopt) matches any value. A wildcard is therefore always the caller's explicit choice:
// "*" or "" in an attribute is matched literally like any other text.
//
// Statuses are the platform's numbers, so callers can report them as error codes:
//   0 success, -25300 item not found, -25299 duplicate item, -50 bad parameter, -26275 the store
//   cannot be read (wrong sealing key, truncated or damaged file), -36 input/output failure,
//   -34018 refused (the platform's "missing entitlement"; only a test backend answers it).
//
// Storage goes through a KeychainBackend that loads and saves the whole item list. Every change is
// one save, so "replace" is atomic: the old value stays until the new one is stored. A store that
// cannot be read is never overwritten: a damaged one is set aside by its backend, which then answers
// an empty store (FileKeychainBackend); one it cannot set aside answers -26275 to every operation.
//
// Thread: any; operations are serialised by the keychain's lock, and each one (load, change, save)
// holds the backend's lock across processes, so two processes changing the store lose nothing.
//
//   auto keychain = Keychain::defaultKeychain();
//   keychain->upsert(KeychainItem::genericPassword("svc", "acct", "generic", secret));
//   std::vector<KeychainItem> found;
//   if (keychain->copyMatching(KeychainQuery::genericPassword("svc", "acct"), found) == Keychain::kSuccess) ...

#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using KeychainStatus = std::int32_t;

enum class KeychainItemClass { GenericPassword, Key };

// The accessibility classes the system uses. Linux has no lock state to tie them to: the class is
// recorded with the item and otherwise advisory.
inline constexpr const char* kKeychainAccessibleAfterFirstUnlockThisDeviceOnly = "ck";
inline constexpr const char* kKeychainAccessibleAlwaysThisDeviceOnly = "dku";

struct KeychainItem {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::string service;
    std::string account;
    std::string generic;
    Data applicationTag;
    std::string accessibility = kKeychainAccessibleAfterFirstUnlockThisDeviceOnly;
    Data value;

    static KeychainItem genericPassword(std::string service, std::string account, std::string generic, Data value);
    static KeychainItem key(Data applicationTag, Data value);
    friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> generic;
    std::optional<Data> applicationTag;

    static KeychainQuery genericPassword(std::optional<std::string> service, std::optional<std::string> account,
        std::optional<std::string> generic = std::nullopt);
    static KeychainQuery key(Data applicationTag);
    bool matches(const KeychainItem& item) const;
};

// Where the items live. load() answers the whole list (empty for a store not yet written); save()
// replaces it as a whole. A store other processes share holds them off between lockExclusive() and
// unlockExclusive(); the keychain calls load and save only between the two.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual KeychainStatus load(std::vector<KeychainItem>& items) = 0;
    virtual KeychainStatus save(const std::vector<KeychainItem>& items) = 0;
    // Blocks until no other process works on the store; unlockExclusive() follows only a success.
    virtual KeychainStatus lockExclusive() { return 0; }
    virtual void unlockExclusive() {}
};

class Keychain {
public:
    static constexpr KeychainStatus kSuccess = 0;
    static constexpr KeychainStatus kItemNotFound = -25300;
    static constexpr KeychainStatus kDuplicateItem = -25299;
    static constexpr KeychainStatus kParam = -50;
    static constexpr KeychainStatus kDecode = -26275;
    static constexpr KeychainStatus kIO = -36;
    static constexpr KeychainStatus kMissingEntitlement = -34018;

    explicit Keychain(std::unique_ptr<KeychainBackend> backend);

    // The process's keychain: a FileKeychainBackend in keychainDirectory(). Tests install their own.
    static std::shared_ptr<Keychain> defaultKeychain();
    // Installs `keychain` (nullptr: the file keychain again, made on next use); returns the previous.
    static std::shared_ptr<Keychain> setDefaultForTesting(std::shared_ptr<Keychain> keychain);
    // "<container root>/Keychain": beside the application's container, never inside it.
    static std::string keychainDirectory();

    // Adds `item`; -25299 when an item with the same identity (class and service/account/generic, or
    // tag) exists.
    KeychainStatus add(const KeychainItem& item);
    // Adds `item` or replaces the value and accessibility of the item with its identity, in one save.
    KeychainStatus upsert(const KeychainItem& item);
    // The items matching `query` in storage order, at most `limit` (0: all). -25300 when none match;
    // `found` is left unchanged on any failure.
    KeychainStatus copyMatching(const KeychainQuery& query, std::vector<KeychainItem>& found, std::size_t limit = 1);
    // Deletes every item matching `query` (and `also`, when given); -25300 when none did.
    KeychainStatus deleteMatching(const KeychainQuery& query, const std::function<bool(const KeychainItem&)>& also = nullptr);

    // Whether two items name the same keychain entry.
    static bool sameIdentity(const KeychainItem& a, const KeychainItem& b);

private:
    // Runs `operation` with the items loaded, under both locks; a failed load or lock is its answer.
    KeychainStatus withItems(const std::function<KeychainStatus(std::vector<KeychainItem>&)>& operation);

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::unique_ptr<KeychainBackend> backend_ GUARDED_BY(mutex_);
};

} // namespace platform
