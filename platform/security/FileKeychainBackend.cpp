#include "platform/security/FileKeychainBackend.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/StoreFaults.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kMagic = "ZEKC1";
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;
constexpr const char* kFileKeychainBackendLog = "Keychain";
// The key file holds 32 bytes; the sealed items a few keys and tokens (kilobytes). Anything far
// larger is no file of the keychain's.
constexpr std::uint64_t kLargestKeyFile = 4096;
constexpr std::uint64_t kLargestItemsFile = 16ull << 20;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Value itemValue(const KeychainItem& item)
{
    Dictionary d;
    d.set("class", Value(static_cast<std::int64_t>(item.itemClass == KeychainItemClass::Key ? 1 : 0)));
    d.set("svce", Value(item.service));
    d.set("acct", Value(item.account));
    d.set("gena", Value(item.generic));
    d.set("atag", Value(item.applicationTag));
    d.set("pdmn", Value(item.accessibility));
    d.set("v_Data", Value(item.value));
    return Value(std::move(d));
}

std::optional<KeychainItem> itemFromValue(const Value& value)
{
    const Dictionary* d = value.asDictionary();
    if (!d)
        return std::nullopt;
    auto text = [&](std::string_view key) -> const std::string* {
        const Value* v = d->find(key);
        return v ? v->asString() : nullptr;
    };
    auto bytes = [&](std::string_view key) -> const Data* {
        const Value* v = d->find(key);
        return v ? v->asData() : nullptr;
    };
    const Value* itemClass = d->find("class");
    if (!itemClass || !itemClass->asInteger() || !text("svce") || !text("acct") || !text("gena") || !bytes("atag")
        || !text("pdmn") || !bytes("v_Data"))
        return std::nullopt;
    KeychainItem item;
    item.itemClass = *itemClass->asInteger() == 1 ? KeychainItemClass::Key : KeychainItemClass::GenericPassword;
    item.service = *text("svce");
    item.account = *text("acct");
    item.generic = *text("gena");
    item.applicationTag = *bytes("atag");
    item.accessibility = *text("pdmn");
    item.value = *bytes("v_Data");
    return item;
}

} // namespace

FileKeychainBackend::FileKeychainBackend(std::string directory) : directory_(std::move(directory)) {}

FileKeychainBackend::~FileKeychainBackend() = default;

std::string FileKeychainBackend::itemsPath() const { return directory_ + "/items.sealed"; }
std::string FileKeychainBackend::keyPath() const { return directory_ + "/sealing.key"; }
std::string FileKeychainBackend::lockPath() const { return directory_ + "/items.lock"; }

namespace {
// A lock file holds nothing; one far larger than that is no lock file of the keychain's.
constexpr std::uint64_t kLargestLockFile = 4096;

// What is wrong with the item described by `item` at the lock file's name, in words for the line
// that sets it aside (as the container's gate words it); nothing for the keychain's own lock file:
// a regular file of one name that holds next to nothing.
std::optional<std::string> lockItemDamage(const std::string& path, const struct stat& item)
{
    if (!S_ISREG(item.st_mode))
        return DamagedFiles::damageOf(containerfile::notARegularFile(path, item.st_mode));
    if (item.st_nlink != 1)
        return DamagedFiles::damageOf(containerfile::notTheOnlyName(path, item.st_nlink));
    if (static_cast<std::uint64_t>(item.st_size) > kLargestLockFile)
        return DamagedFiles::damageOf(containerfile::tooLarge(path, static_cast<std::uint64_t>(item.st_size), kLargestLockFile));
    return std::nullopt;
}
} // namespace

int FileKeychainBackend::openLockFile()
{
    // O_NONBLOCK: a pipe or a device at the name must not hold the open.
    // From the folder the container's resolver reached: never through a link on the way.
    const auto openAtName = [this] {
        return ContainerFile::openDescriptor(lockPath().c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0600, kLargestLockFile);
    };
    int fd = openAtName();
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && !lockItemDamage(lockPath(), info))
        return fd;
    const int err = fd < 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
    // Whatever else stands at the name (a link, a pipe, a folder, a second name of a file elsewhere,
    // a file holding data) is set aside once and a lock file made in its place; otherwise every
    // operation would fail on it, or lock a file that is not the keychain's, launch after launch.
    if (!setAsideLockItem())
        return -1;
    // A link fails the open (ELOOP), a socket (ENXIO) and a folder (EISDIR) too, and the gate
    // refuses a pipe or a device (EINVAL), a second name (EMLINK) and a file too large (EFBIG); any
    // other failure is the file system's answer.
    if (fd < 0 && err != ELOOP && err != ENXIO && err != EISDIR && err != EINVAL && err != EMLINK && err != EFBIG) {
        errno = err;
        return -1;
    }
    fd = openAtName();
    if (fd >= 0 && (::fstat(fd, &info) != 0 || lockItemDamage(lockPath(), info))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool FileKeychainBackend::setAsideLockItem()
{
    // Processes meeting the same item at once set it aside one at a time, each looking again under
    // the folder's lock: the first sets it aside, the others find the lock file it made (and must
    // never move that one, which the first is about to lock).
    Result<FileDescriptor> reached = Container::openFolder(directory_, O_RDONLY);
    if (!reached)
        return false;
    const int folder = reached->release();
    // One kept past the bounded wait is no launch of this system's setting the item aside: this one
    // goes on without it, as does every later one of the launch.
    const FileLock folderLock = FileLock::take(folder, FileLockKind::Exclusive);
    if (folderLock.saysHeldElsewhere())
        Log::error(kFileKeychainBackendLog, heldElsewhere(directory_) + "; what stands at its lock file's name is set aside without waiting for it");
    struct stat item {};
    bool ready = true;
    std::optional<std::string> damage;
    if (::fstatat(folder, "items.lock", &item, AT_SYMLINK_NOFOLLOW) == 0)
        damage = lockItemDamage(lockPath(), item);
    if (damage) {
        if (lockUnmovable_) {
            ready = false;
        } else if (Result<std::string> aside = DamagedFiles::setAside(kFileKeychainBackendLog, lockPath(), *damage, "a new lock file is made");
                   !aside && !aside.error().is(kCocoaErrorDomain, kFileNoSuchFileError)) {
            // Said once (a read-only container); the keychain cannot be used until it can be moved.
            lockUnmovable_ = true;
            ready = false;
        }
    }
    ::close(folder);
    return ready;
}

KeychainStatus FileKeychainBackend::lockExclusive()
{
    if (!FileManager::defaultManager()->createDirectoryAtPath(directory_, IntermediateDirectories::Create, 0700))
        return Keychain::kIO;
    const int fd = openLockFile();
    if (fd < 0) {
        // A full disk or a read-only container is said once a launch.
        const int err = errno;
        if (!lockUnmovable_ && !StoreFaults::report(kFileKeychainBackendLog, lockPath(), err))
            Log::error(kFileKeychainBackendLog, "The keychain's lock file cannot be opened: " + Error::fromErrno(err).localizedDescription());
        return Keychain::kIO;
    }
    FileLock lock = FileLock::take(fd, FileLockKind::Exclusive);
    ::close(fd);
    if (!lock.held()) {
        // Another process's: waited for and said once a launch, given up at once after.
        if (lock.saysHeldElsewhere())
            Log::error(kFileKeychainBackendLog, heldElsewhere(lockPath()) + "; the keychain is not used until the next launch");
        else if (!lock.heldElsewhere())
            Log::error(kFileKeychainBackendLog, "The keychain cannot be locked: " + Error::fromErrno(lock.error()).localizedDescription());
        return Keychain::kIO;
    }
    lock_ = std::move(lock);
    if (!staleFilesRemoved_) {
        // A process killed while it wrote the key or the items left its temporary file here; under
        // the lock no writer of the store is at work, and nothing else would ever remove them.
        staleFilesRemoved_ = true;
        (void)TemporaryFile::removeStaleFiles(directory_);
    }
    return Keychain::kSuccess;
}

void FileKeychainBackend::unlockExclusive() { lock_ = FileLock(); }

std::optional<Data> FileKeychainBackend::seal(const Data& plain, const Data& key)
{
    if (key.size() != kKeyLength)
        return std::nullopt;
    const Data nonce = SecureRandom::bytes(kNonceLength);
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Data out(kMagic.begin(), kMagic.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    const std::size_t header = out.size();
    out.resize(header + plain.size() + kTagLength);
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic.data()),
               static_cast<int>(kMagic.size())) != 1
        || EVP_EncryptUpdate(context.get(), out.data() + header, &length, plain.data(), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), out.data() + header + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, out.data() + header + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<Data> FileKeychainBackend::unseal(const Data& sealed, const Data& key)
{
    const std::size_t header = kMagic.size() + kNonceLength;
    if (key.size() != kKeyLength || sealed.size() < header + kTagLength
        || !std::equal(kMagic.begin(), kMagic.end(), sealed.begin()))
        return std::nullopt;
    const std::size_t cipherLength = sealed.size() - header - kTagLength;
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Data plain(cipherLength);
    Data tag(sealed.end() - kTagLength, sealed.end());
    int length = 0;
    int finalLength = 0;
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data() + kMagic.size()) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic.data()),
               static_cast<int>(kMagic.size())) != 1
        || EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed.data() + header, static_cast<int>(cipherLength)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), plain.data() + length, &finalLength) != 1)
        return std::nullopt;
    return plain;
}

KeychainStatus FileKeychainBackend::sealingKey(bool create, Data& key)
{
    Result<Data> stored = FileManager::defaultManager()->contentsAtPath(keyPath(), kLargestKeyFile);
    if (stored && stored->size() == kKeyLength && std::any_of(stored->begin(), stored->end(), [](std::uint8_t b) { return b != 0; })) {
        key = std::move(*stored);
        return Keychain::kSuccess;
    }
    // What a writer killed between creating the key file and writing it left (before keys were
    // written whole), a key emptied or zeroed, or no file of the keychain's at all: nothing sealed with
    // it can be read, and nothing new may be sealed with it.
    std::optional<std::string> damage;
    if (stored)
        damage = stored->size() == kKeyLength ? std::string("it holds only zero bytes")
                                              : strCat("it holds ", stored->size(), " bytes instead of ", kKeyLength);
    else if (!stored.error().is(kCocoaErrorDomain, kFileReadNoSuchFileError))
        damage = DamagedFiles::damageOf(stored.error());
    if (!stored && !damage) {
        if (!stored.error().is(kCocoaErrorDomain, kFileReadNoSuchFileError)) {
            // It cannot be read now (no permission, an I/O error): left alone, not taken for damage.
            Log::error(kFileKeychainBackendLog, "The keychain's sealing key cannot be read: " + stored.error().localizedDescription());
            return Keychain::kIO;
        }
    } else if (!setAsideDamagedStore(keyPath(), *damage)) {
        return Keychain::kDecode;
    }
    if (!create)
        return Keychain::kItemNotFound;
    return createSealingKey(key);
}

KeychainStatus FileKeychainBackend::createSealingKey(Data& key)
{
    auto manager = FileManager::defaultManager();
    // A full disk or a read-only container was said once this launch: no more tries until the next.
    if (StoreFaults::hasFailed(kFileKeychainBackendLog))
        return Keychain::kIO;
    if (!manager->createDirectoryAtPath(directory_, IntermediateDirectories::Create, 0700))
        return Keychain::kIO;
    keepDirectoryPrivate();
    // Written whole under a temporary name, then renamed: a kill leaves no key or a complete one
    // (and its temporary file, removed at the next lock). The store's lock makes this process the
    // only one making a key.
    const Data fresh = SecureRandom::bytes(kKeyLength);
    if (Result<void> written = manager->writeFileAtomically(keyPath(), fresh, 0600); !written) {
        if (!StoreFaults::report(kFileKeychainBackendLog, keyPath(), written.error()))
            Log::error(kFileKeychainBackendLog, "The keychain's sealing key could not be written.");
        return Keychain::kIO;
    }
    key = fresh;
    return Keychain::kSuccess;
}

void FileKeychainBackend::keepDirectoryPrivate() const
{
    // Opened without following a link, so the mode set is the keychain's own folder's.
    Result<FileDescriptor> reached = Container::openFolder(directory_, O_RDONLY);
    const int fd = reached ? reached->release() : -1;
    if (fd < 0)
        return;
    (void)::fchmod(fd, 0700);
    ::close(fd);
}

bool FileKeychainBackend::setAsideDamagedStore(const std::string& damaged, std::string_view why)
{
    // The key and what it sealed go together: items without their key can never be read, and a key
    // whose items did not unseal with it may be the damaged one.
    const std::string other = damaged == keyPath() ? itemsPath() : keyPath();
    const std::string_view fresh = "the keychain starts empty with a new sealing key";
    const std::string lost = damaged == itemsPath() ? strCat("its items were lost; ", fresh)
        : identityOfItemsFile()                     ? strCat("the items sealed with it were lost; ", fresh)
                                                    : std::string("a new sealing key is made");
    cachedIdentity_.reset();
    if (!DamagedFiles::setAside(kFileKeychainBackendLog, damaged, why, lost)) {
        // Left where it is (a read-only container): said once, and answered as unreadable
        // until it can be moved.
        unmovable_ = identityOf(damaged);
        return false;
    }
    // The other goes with it, with a line of its own when it is no file of the keychain's either.
    const Result<Data> partner = FileManager::defaultManager()->contentsAtPath(other, other == keyPath() ? kLargestKeyFile : kLargestItemsFile);
    if (const std::optional<std::string> partnerDamage = partner ? std::nullopt : DamagedFiles::damageOf(partner.error())) {
        if (!DamagedFiles::setAside(kFileKeychainBackendLog, other, *partnerDamage, "it goes aside with " + lastPathComponent(damaged))) {
            unmovable_ = identityOf(other);
            return false;
        }
    } else if (Result<std::string> aside = DamagedFiles::setAsideQuietly(other);
               !aside && !aside.error().is(kCocoaErrorDomain, kFileNoSuchFileError)) {
        Log::error(kFileKeychainBackendLog, other + " could not be set aside with " + damaged + ": " + aside.error().localizedDescription());
        unmovable_ = identityOf(other);
        return false;
    }
    return true;
}

std::optional<FileKeychainBackend::FileIdentity> FileKeychainBackend::identityOf(const std::string& path)
{
    // The item itself: a link at the name is not followed.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

std::optional<FileKeychainBackend::FileIdentity> FileKeychainBackend::identityOfItemsFile() const
{
    return identityOf(itemsPath());
}

KeychainStatus FileKeychainBackend::load(std::vector<KeychainItem>& items)
{
    auto manager = FileManager::defaultManager();
    const std::optional<FileIdentity> identity = identityOfItemsFile();
    if (!identity) {
        items.clear();
        return Keychain::kSuccess;
    }
    if (cachedIdentity_ && *cachedIdentity_ == *identity) {
        items = cachedItems_;
        return Keychain::kSuccess;
    }
    // A damaged file that could not be set aside was said once; it is not read again.
    if (unmovable_ && (unmovable_ == identity || unmovable_ == identityOf(keyPath())))
        return Keychain::kDecode;
    // Everything below runs under the store's lock, and every writer of the store holds it while it
    // writes its files whole and renames them into place: a file read here that does not unseal is
    // no file in the middle of being written by another process. It is damaged.
    Data key;
    if (KeychainStatus status = sealingKey(false, key); status != Keychain::kSuccess) {
        if (status != Keychain::kItemNotFound)
            return status;
        if (identityOfItemsFile() && !setAsideDamagedStore(itemsPath(), "there is no sealing key to unseal it"))
            return Keychain::kDecode;
        // The items went aside with their key: the store starts empty.
        items.clear();
        return Keychain::kSuccess;
    }
    Result<Data> sealed = manager->contentsAtPath(itemsPath(), kLargestItemsFile);
    std::optional<std::string> damage;
    std::optional<Data> plain;
    if (sealed) {
        plain = unseal(*sealed, key);
        if (!plain)
            damage = "it does not unseal with the sealing key beside it";
    } else {
        damage = DamagedFiles::damageOf(sealed.error());
        if (!damage && !sealed.error().is(kCocoaErrorDomain, kFileReadNoSuchFileError))
            return Keychain::kIO;
    }
    if (!plain) {
        // Gone since it was looked at (nothing to set aside), or damaged.
        if (damage && !setAsideDamagedStore(itemsPath(), *damage))
            return Keychain::kDecode;
        items.clear();
        return Keychain::kSuccess;
    }
    // Sealed by this keychain (the seal proves it) yet not its list: a format this version does not
    // know. Left alone.
    Result<Value> list = PropertyListSerialization::propertyListWithData(*plain);
    if (!list || !list->asArray())
        return Keychain::kDecode;
    std::vector<KeychainItem> loaded;
    for (const Value& entry : *list->asArray()) {
        std::optional<KeychainItem> item = itemFromValue(entry);
        if (!item)
            return Keychain::kDecode;
        loaded.push_back(std::move(*item));
    }
    cachedIdentity_ = identity;
    cachedItems_ = loaded;
    items = std::move(loaded);
    return Keychain::kSuccess;
}

KeychainStatus FileKeychainBackend::save(const std::vector<KeychainItem>& items)
{
    Data key;
    if (KeychainStatus status = sealingKey(true, key); status != Keychain::kSuccess)
        return status;
    Array list;
    for (const KeychainItem& item : items)
        list.push_back(itemValue(item));
    Result<Data> plain = PropertyListSerialization::dataWithPropertyList(Value(std::move(list)), PropertyListFormat::Binary);
    if (!plain)
        return Keychain::kIO;
    std::optional<Data> sealed = seal(*plain, key);
    if (!sealed)
        return Keychain::kIO;
    cachedIdentity_.reset();
    if (Result<void> written = FileManager::defaultManager()->writeFileAtomically(itemsPath(), *sealed, 0600); !written) {
        // A full disk or a read-only container is said once a launch.
        if (!StoreFaults::report(kFileKeychainBackendLog, itemsPath(), written.error()))
            Log::error(kFileKeychainBackendLog, "The keychain could not be written.");
        return Keychain::kIO;
    }
    cachedIdentity_ = identityOfItemsFile();
    cachedItems_ = items;
    return Keychain::kSuccess;
}

} // namespace platform
