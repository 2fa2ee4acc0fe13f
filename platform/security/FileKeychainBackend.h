#pragma once
// FileKeychainBackend: the keychain's items in one sealed file, "items.sealed", in a directory of its
// own (mode 0700) outside the application's container.
//
// The file is a binary property list of the items, sealed with AES-256-GCM under a per-installation
// key: 32 random bytes in "sealing.key" (0600) beside it, written once through a temporary file and
// a rename, so no kill leaves a partial key. Each save writes a new random nonce and replaces the
// file atomically (0600).
//
// Processes share the store through "items.lock": each operation of the keychain holds an exclusive
// flock(2) on it from its load to its save, so no process writes over items another one added
// meanwhile, and only one process ever makes the sealing key. Whatever stands at that name and is no
// file (a link, a pipe, a folder) is set aside once with one line and a lock file made in its place.
// The first lock of a process removes the temporary files writers killed mid-write left (TemporaryFile).
//
// What this protects: copies of the item file alone (a backup, a copied data folder) tell nothing and
// cannot be altered unnoticed. What it does not: anyone who can read this user's files can read the
// key as well; the real boundary is the directory's permissions, as for ~/.ssh.
//
// A damaged store: every writer holds the lock while it writes its file whole and renames it into
// place, so a file read under the lock is never one half written by another process. An item file
// that does not unseal with the key beside it (cut short, zeroed, flipped, or the key is), a key of
// the wrong length or of zero bytes only, items without a key, or anything at either name that is no
// file of the keychain's (a link, a pipe, a device, a file far too large) is damaged: the file is set
// aside as "<name>.damaged" with one line (DamagedFiles) and its partner with it, and the store
// starts empty under a new key, so the next launch has nothing to complain about. A file that cannot
// be read for another reason (no permission, an I/O error) is left alone (-36), and one that cannot
// be moved (a read-only container) is answered as unreadable (-26275), said once. A full disk or a
// read-only container met while writing is said once a launch (StoreFaults), after which nothing more
// is tried until the next launch. A lock another process keeps past the bounded wait (FileLock.h)
// is said once a launch, and the keychain answers as unreadable for the rest of the launch, its
// files left as they are for the next one.

// The items last read or written are kept with the file's identity (inode, size, change time); a
// load whose file still has that identity answers them without unsealing again, and any change to
// the file, by this process or another, makes the next load read it.
//
// Thread: called under the Keychain's lock; load and save between lockExclusive and unlockExclusive.

#include "platform/foundation/FileLock.h"
#include "platform/security/Keychain.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class FileKeychainBackend final : public KeychainBackend {
public:
    explicit FileKeychainBackend(std::string directory);
    ~FileKeychainBackend() override;
    FileKeychainBackend(const FileKeychainBackend&) = delete;
    FileKeychainBackend& operator=(const FileKeychainBackend&) = delete;

    KeychainStatus load(std::vector<KeychainItem>& items) override;
    KeychainStatus save(const std::vector<KeychainItem>& items) override;
    KeychainStatus lockExclusive() override;
    void unlockExclusive() override;

    const std::string& directory() const { return directory_; }
    std::string itemsPath() const;
    std::string keyPath() const;
    std::string lockPath() const;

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
    // The sealing key, made when `create` and none exists yet; a damaged one is set aside with the
    // items (then: none, or a new one when `create`).
    KeychainStatus sealingKey(bool create, Data& key);
    KeychainStatus createSealingKey(Data& key);
    void keepDirectoryPrivate() const;
    // The lock file opened for locking; whatever else stands at its name is set aside first (one
    // line). -1 with errno when it cannot be opened.
    int openLockFile();
    // Sets aside what stands at the lock file's name when it is no file; false when it could not be.
    bool setAsideLockItem();
    // Sets aside `damaged` (the key or the items file) with one line saying `why`, and the other file
    // with it; false when either could not be moved (then remembered in unmovable_).
    bool setAsideDamagedStore(const std::string& damaged, std::string_view why);
    static std::optional<FileIdentity> identityOf(const std::string& path);
    std::optional<FileIdentity> identityOfItemsFile() const;
    std::string directory_;
    // Held from lockExclusive to unlockExclusive.
    FileLock lock_;
    std::optional<FileIdentity> cachedIdentity_;
    std::vector<KeychainItem> cachedItems_;
    // A damaged file that could not be set aside: not read again while it stays as it is.
    std::optional<FileIdentity> unmovable_;
    // What stands at the lock file's name could not be set aside (said once).
    bool lockUnmovable_ = false;
    // Temporary files killed writers left are removed at the first lock.
    bool staleFilesRemoved_ = false;
};

} // namespace platform
