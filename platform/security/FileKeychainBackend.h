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
// The items last read or written are kept with the file's identity (inode, size, change time); a
// load whose file still has that identity answers them without unsealing again, and any change to
// the file, by this process or another, makes the next load read it.
//
// Thread: called under the Keychain's lock.

#include "platform/security/Keychain.h"

#include <cstdint>
#include <optional>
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
    struct FileIdentity {
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t changeSeconds = 0;
        std::int64_t changeNanoseconds = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };
    // The sealing key, made when `create` and none exists yet.
    KeychainStatus sealingKey(bool create, Data& key);
    std::optional<FileIdentity> identityOfItemsFile() const;
    std::string directory_;
    std::optional<FileIdentity> cachedIdentity_;
    std::vector<KeychainItem> cachedItems_;
};

} // namespace platform
