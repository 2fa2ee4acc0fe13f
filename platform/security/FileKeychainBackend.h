#pragma once
// FileKeychainBackend: the keychain's items in one sealed file, "items.sealed", in a directory of its
// own (mode 0700) outside the application's container.
//
// The file is a binary property list of the items, sealed with AES-256-GCM under a per-installation
// key: 32 random bytes in "sealing.key" (0600, created once with O_EXCL) beside it. Each save writes
// a new random nonce and replaces the file atomically (0600).
//
// What this protects: copies of the item file alone (a backup, a copied data folder) tell nothing and
// cannot be altered unnoticed. What it does not: anyone who can read this user's files can read the
// key as well; the real boundary is the directory's permissions, as for ~/.ssh. A file that does not
// unseal (wrong key, truncated, altered) is reported as -26275 and left as it is.
//
// Thread: called under the Keychain's lock.

#include "platform/security/Keychain.h"

#include <string>

namespace platform {

class FileKeychainBackend final : public KeychainBackend {
public:
    explicit FileKeychainBackend(std::string directory);

    KeychainStatus load(std::vector<KeychainItem>& items) override;
    KeychainStatus save(const std::vector<KeychainItem>& items) override;

    const std::string& directory() const { return directory_; }
    std::string itemsPath() const;
    std::string keyPath() const;

    // The sealed form of `plain` under `key` (32 bytes), and back; nothing when it does not unseal.
    static std::optional<Data> seal(const Data& plain, const Data& key);
    static std::optional<Data> unseal(const Data& sealed, const Data& key);

private:
    // The sealing key, made when `create` and none exists yet.
    KeychainStatus sealingKey(bool create, Data& key);
    std::string directory_;
};

} // namespace platform
