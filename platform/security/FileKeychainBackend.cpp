#include "platform/security/FileKeychainBackend.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/StoreFaults.h"

#include <openssl/evp.h>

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

FileKeychainBackend::~FileKeychainBackend()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string FileKeychainBackend::itemsPath() const { return directory_ + "/items.sealed"; }
std::string FileKeychainBackend::keyPath() const { return directory_ + "/sealing.key"; }
std::string FileKeychainBackend::lockPath() const { return directory_ + "/items.lock"; }

KeychainStatus FileKeychainBackend::lockExclusive()
{
    if (!FileManager::defaultManager()->createDirectoryAtPath(directory_, IntermediateDirectories::Create, 0700))
        return Keychain::kIO;
    const int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A full disk or a read-only container is said once a launch.
        const int err = errno;
        if (!StoreFaults::report(kFileKeychainBackendLog, lockPath(), err))
            Log::error(kFileKeychainBackendLog, "The keychain's lock file cannot be opened: " + Error::fromErrno(err).localizedDescription());
        return Keychain::kIO;
    }
    if (!lockFile(fd, FileLockKind::Exclusive, FileLockWait::Yes)) {
        Log::error(kFileKeychainBackendLog, "The keychain cannot be locked: " + Error::fromErrno(errno).localizedDescription());
        ::close(fd);
        return Keychain::kIO;
    }
    lockFd_ = fd;
    return Keychain::kSuccess;
}

void FileKeychainBackend::unlockExclusive()
{
    // Closing the only descriptor of the open file releases the lock.
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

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
    if (Result<Data> stored = FileManager::defaultManager()->contentsAtPath(keyPath())) {
        if (stored->size() == kKeyLength) {
            key = std::move(*stored);
            return Keychain::kSuccess;
        }
        setAsideStoreWithDamagedKey(stored->size());
    }
    if (!create)
        return Keychain::kItemNotFound;
    return createSealingKey(key);
}

KeychainStatus FileKeychainBackend::createSealingKey(Data& key)
{
    auto manager = FileManager::defaultManager();
    if (!manager->createDirectoryAtPath(directory_, IntermediateDirectories::Create, 0700))
        return Keychain::kIO;
    ::chmod(directory_.c_str(), 0700);
    // Written whole under a temporary name, then renamed: a kill leaves no key or a complete one.
    // The store's lock makes this process the only one making a key.
    (void)TemporaryFile::removeStaleFiles(directory_);
    const Data fresh = SecureRandom::bytes(kKeyLength);
    if (!manager->writeFileAtomically(keyPath(), fresh, 0600)) {
        Log::error(kFileKeychainBackendLog, "The keychain's sealing key could not be written.");
        return Keychain::kIO;
    }
    key = fresh;
    return Keychain::kSuccess;
}

void FileKeychainBackend::setAsideStoreWithDamagedKey(std::size_t keyLength)
{
    const std::string suffix = strCat(".damaged-", static_cast<std::int64_t>(Clock::current().now().timeIntervalSince1970()));
    for (const std::string& path : {itemsPath(), keyPath()}) {
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        std::string aside = path + suffix;
        for (int attempt = 1; ::access(aside.c_str(), F_OK) == 0; ++attempt)
            aside = strCat(path, suffix, "-", attempt);
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            Log::error(kFileKeychainBackendLog, "The keychain file " + path + " could not be set aside: " + Error::fromErrno(errno).localizedDescription());
            if (path == keyPath())
                (void)::unlink(path.c_str());
        }
    }
    cachedIdentity_.reset();
    Log::error(kFileKeychainBackendLog, strCat("The keychain's sealing key has ", keyLength, " bytes instead of ", kKeyLength,
                              ": nothing sealed with it can be read; the store is set aside and starts empty."));
}

std::optional<FileKeychainBackend::FileIdentity> FileKeychainBackend::identityOfItemsFile() const
{
    struct stat info {};
    if (::stat(itemsPath().c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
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
    Data key;
    if (KeychainStatus status = sealingKey(false, key); status != Keychain::kSuccess) {
        if (status == Keychain::kItemNotFound && !identityOfItemsFile()) {
            // The items went aside with a damaged key.
            items.clear();
            return Keychain::kSuccess;
        }
        return status == Keychain::kItemNotFound ? Keychain::kDecode : status;
    }
    Result<Data> sealed = manager->contentsAtPath(itemsPath());
    if (!sealed)
        return Keychain::kIO;
    std::optional<Data> plain = unseal(*sealed, key);
    if (!plain) {
        Log::error(kFileKeychainBackendLog, "The keychain does not unseal (wrong key or damaged file); it is left as it is.");
        return Keychain::kDecode;
    }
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
    if (!FileManager::defaultManager()->writeFileAtomically(itemsPath(), *sealed, 0600)) {
        Log::error(kFileKeychainBackendLog, "The keychain could not be written.");
        return Keychain::kIO;
    }
    cachedIdentity_ = identityOfItemsFile();
    cachedItems_ = items;
    return Keychain::kSuccess;
}

} // namespace platform
