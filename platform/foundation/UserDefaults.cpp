#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/StoreFaults.h"

#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TemporaryFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kUserDefaultsLog = "UserDefaults";
constexpr const char* kDefaultSuiteName = "no.ze.weather";
// The largest suite file read: far above what the settings and the archived places of a real suite
// take (tens of kilobytes); a file larger than this is no suite this system wrote.
constexpr std::uint64_t kLargestSuiteFile = 32ull << 20;

// What identifies one version of the file: a rename gives a new inode, an edit in place a new
// size or modification time.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const std::string& path)
{
    // The item itself: a link planted at the name is no version of the file (and is never read).
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return FileStamp{};
    return FileStamp{true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// The SHA-256 of the bytes a suite file was written with, kept beside them as an extended attribute
// of the file: the file stays the platform's property list, byte for byte, and a file written by
// anything else (an older version, another tool) is replaced whole, without it, and trusted as
// before.
constexpr const char* kDigestAttribute = "user.ze.sha256";

std::string digestOf(std::string_view bytes)
{
    return Digest::hexDigest(DigestAlgorithm::SHA256, bytes);
}

// The digest kept with the file at `path`; nothing when it has none (or the file system keeps none).
std::optional<std::string> keptDigestOf(const std::string& path)
{
    // Of the file reached as its bytes were, never of what a link on the way leads to.
    Result<ContainerFile> file = ContainerFile::openItem(path);
    if (!file)
        return std::nullopt;
    char digest[80];
    const ssize_t length = ::fgetxattr(file->descriptor(), kDigestAttribute, digest, sizeof digest);
    if (length <= 0)
        return std::nullopt;
    return std::string(digest, static_cast<std::size_t>(length));
}

// Keeps the digest of `pieces` with the file at `path`, once the file is found to hold exactly
// those bytes: a file another process put there meanwhile keeps its own (or none). Best effort: a
// file without a digest is only not checked.
void keepDigest(const std::string& path, std::span<const std::string_view> pieces)
{
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    Result<ContainerFile> file = ContainerFile::open(path, {.access = ContainerFile::Access::Read, .maximumSize = total});
    if (!file)
        return;
    Result<Data> bytes = file->readAll();
    if (!bytes || bytes->size() != total)
        return;
    std::string_view written(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    for (std::string_view piece : pieces) {
        if (!written.starts_with(piece))
            return;
        written.remove_prefix(piece.size());
    }
    const std::string digest = digestOf(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    (void)::fsetxattr(file->descriptor(), kDigestAttribute, digest.data(), digest.size(), 0);
}

std::string_view trimmedStart(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

std::int64_t truncatedToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string shortestText(double d)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace

// The values of one suite file, shared by every handle on it in this process.
class UserDefaultsStore {
public:
    explicit UserDefaultsStore(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    Value get(std::string_view key)
    {
        Notifications notifications;
        Value result;
        {
            std::lock_guard lock(mutex_);
            refreshLocked(notifications);
            if (const Value* value = values_.find(key))
                result = *value;
        }
        deliver(notifications);
        return result;
    }

    Dictionary snapshot()
    {
        Notifications notifications;
        Dictionary result;
        {
            std::lock_guard lock(mutex_);
            refreshLocked(notifications);
            result = values_;
        }
        deliver(notifications);
        return result;
    }

    // Stores each entry (a null value removes its key); the file is written once when any changed.
    // The values are moved in: a large one (an archived place) is not copied.
    void set(Dictionary changes)
    {
        Notifications notifications;
        {
            std::lock_guard lock(mutex_);
            refreshLocked(notifications);
            bool changed = false;
            for (Dictionary::Entry& change : changes.takeEntries()) {
                const Value* old = values_.find(change.key);
                if (change.value.isNull() ? old == nullptr : (old && *old == change.value))
                    continue;
                changed = true;
                collectLocked(change.key, change.value, notifications);
                if (change.value.isNull())
                    values_.erase(change.key);
                else
                    values_.set(std::move(change.key), std::move(change.value));
            }
            if (changed) {
                dirty_ = true;
                writeLocked();
            }
        }
        deliver(notifications);
    }

    bool synchronize()
    {
        Notifications notifications;
        bool written = false;
        {
            std::lock_guard lock(mutex_);
            refreshLocked(notifications);
            if (dirty_)
                writeLocked();
            written = !dirty_;
        }
        deliver(notifications);
        return written;
    }

    void clear()
    {
        Notifications notifications;
        {
            std::lock_guard lock(mutex_);
            refreshLocked(notifications);
            Dictionary old = std::exchange(values_, Dictionary());
            for (const Dictionary::Entry& entry : old)
                collectLocked(entry.key, Value(), notifications);
            dirty_ = false;
            if (const int err = Container::removeItem(path_); err != 0 && err != ENOENT)
                Log::error(kUserDefaultsLog, "Cannot remove " + path_ + ": " + Error::fromErrno(err).localizedDescription());
            stamp_ = stampOf(path_);
        }
        deliver(notifications);
    }

    std::optional<UserDefaults::DamagedFile> damagedFile() const
    {
        std::lock_guard lock(mutex_);
        return damaged_;
    }

    int addObserver(std::string key, UserDefaults::Observer observer)
    {
        std::lock_guard lock(mutex_);
        const int token = nextToken_++;
        observers_.emplace(token, std::make_pair(std::move(key), std::make_shared<UserDefaults::Observer>(std::move(observer))));
        return token;
    }

    void removeObserver(int token)
    {
        std::lock_guard lock(mutex_);
        observers_.erase(token);
    }

private:
    using Notifications = std::vector<std::pair<std::shared_ptr<UserDefaults::Observer>, Value>>;

    void collectLocked(std::string_view key, const Value& value, Notifications& out) REQUIRES(mutex_)
    {
        for (const auto& [token, entry] : observers_)
            if (entry.first == key)
                out.emplace_back(entry.second, value);
    }

    static void deliver(const Notifications& notifications)
    {
        for (const auto& [observer, value] : notifications)
            (*observer)(value);
    }

    // What a read of the file found.
    struct Read {
        Result<Value> parsed = Value();
        // The file does not hold the bytes it was written with (its digest differs).
        bool changedSinceWritten = false;
    };

    // Reads and parses the file that had `stamp`, checking it against the digest kept with it. A file
    // replaced while it was read (by another process) is read again.
    Read readFile(FileStamp& stamp) const
    {
        constexpr int kAttempts = 4;
        for (int attempt = 1;; ++attempt) {
            Result<Data> bytes = FileManager::defaultManager()->contentsAtPath(path_, kLargestSuiteFile);
            if (!bytes)
                return Read{bytes.error()};
            const std::optional<std::string> kept = keptDigestOf(path_);
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (!kept || *kept == digestOf(text))
                return Read{PropertyListSerialization::propertyListWithData(*bytes)};
            // The digest and the bytes must be of one file: the same one before and after.
            const FileStamp after = stampOf(path_);
            if (after == stamp || attempt == kAttempts)
                return Read{PropertyListSerialization::propertyListWithData(*bytes), true};
            stamp = after;
        }
    }

    // Reads the file again when it is not the one last read or written.
    void refreshLocked(Notifications& notifications) REQUIRES(mutex_)
    {
        FileStamp current = stampOf(path_);
        if (stamp_ && *stamp_ == current)
            return;
        Dictionary loaded;
        if (current.exists) {
            const Read read = readFile(current);
            const Result<Value>& parsed = read.parsed;
            const std::optional<std::string> damage = parsed ? std::nullopt : DamagedFiles::damageOf(parsed.error());
            if (!parsed && !damage && !parsed.error().is(kCocoaErrorDomain, kPropertyListReadCorruptError)) {
                // Unreadable, not damaged: keep what we have and write nothing over it.
                if (!unreadable_)
                    Log::error(kUserDefaultsLog, "Cannot read " + path_ + ": " + parsed.error().localizedDescription());
                unreadable_ = true;
                stamp_ = current;
                return;
            }
            if (read.changedSinceWritten) {
                // Bytes flipped or overwritten in place: a value may read as another one, or not
                // decode where it is used. Nothing of it can be trusted.
                const std::size_t values = parsed && parsed->isDictionary() ? parsed->asDictionary()->size() : 0;
                setAsideLocked(Error::make(kCocoaErrorDomain, kPropertyListReadCorruptError, "The file changed since it was written"),
                    "it does not read back as it was written",
                    values > 0 ? strCat("its ", values, values == 1 ? " value was" : " values were", " lost; the suite starts empty")
                               : std::string("the suite starts empty"));
            } else if (parsed && parsed->isDictionary()) {
                loaded = *parsed->asDictionary();
            } else if (parsed) {
                setAsideLocked(Error::make(kCocoaErrorDomain, kPropertyListReadCorruptError, "The top level is not a dictionary"),
                    "it holds no dictionary");
            } else {
                setAsideLocked(parsed.error(), damage.value_or("it does not read back as a property list"));
            }
        }
        unreadable_ = false;
        if (!observers_.empty()) {
            for (const auto& [token, entry] : observers_) {
                const Value* before = values_.find(entry.first);
                const Value* after = loaded.find(entry.first);
                if ((before == nullptr) != (after == nullptr) || (before && !(*before == *after)))
                    notifications.emplace_back(entry.second, after ? *after : Value());
            }
        }
        values_ = std::move(loaded);
        dirty_ = false;
        stamp_ = stampOf(path_);
    }

    // The file at path_ cannot be what this store wrote: it goes aside (one line) and the suite
    // starts empty, so neither this launch nor the next meets it again.
    void setAsideLocked(const Error& error, std::string_view why, std::string_view lost = "the suite starts empty") REQUIRES(mutex_)
    {
        Result<std::string> aside = DamagedFiles::setAside(kUserDefaultsLog, path_, why, lost);
        damaged_ = UserDefaults::DamagedFile{path_, aside ? *aside : std::string(), error};
    }

    void writeLocked() REQUIRES(mutex_)
    {
        if (unreadable_ || StoreFaults::hasFailed(kUserDefaultsLog))
            return;
        auto files = FileManager::defaultManager();
        const std::string folder = path_.substr(0, path_.rfind('/'));
        // The values are lent to the encoder as one Value rather than copied into one, which would
        // copy every stored value on every write; large data values (archived places) are not
        // copied into the encoding either, but written from where they are stored. The lock keeps
        // them unchanged until the file is written.
        constexpr std::size_t kLendFrom = 64 * 1024;
        Value all(std::move(values_));
        Result<binary_plist::Pieces> pieces = PropertyListSerialization::binaryPiecesWithPropertyList(all, kLendFrom);
        Result<void> written = pieces ? files->createDirectoryAtPath(folder, IntermediateDirectories::Create) : Result<void>(pieces.error());
        if (written)
            written = files->writeFileAtomically(path_, std::span<const std::string_view>(pieces->parts), 0600);
        // Before the values go back: the pieces lend their data.
        if (written)
            keepDigest(path_, pieces->parts);
        values_ = std::move(*all.asDictionary());
        if (!written) {
            // A full disk or a read-only container is said once a launch for all preferences files;
            // the values stay in memory for this launch.
            if (!StoreFaults::report(kUserDefaultsLog, path_, written.error()))
                Log::error(kUserDefaultsLog, "Cannot write " + path_ + ": " + written.error().localizedDescription());
            return;
        }
        dirty_ = false;
        stamp_ = stampOf(path_);
    }

    const std::string path_;
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    Dictionary values_ GUARDED_BY(mutex_);
    std::optional<FileStamp> stamp_ GUARDED_BY(mutex_); // nothing until the file was first looked at
    bool dirty_ GUARDED_BY(mutex_) = false;
    bool unreadable_ GUARDED_BY(mutex_) = false;
    std::optional<UserDefaults::DamagedFile> damaged_ GUARDED_BY(mutex_);
    std::map<int, std::pair<std::string, std::shared_ptr<UserDefaults::Observer>>> observers_ GUARDED_BY(mutex_);
    int nextToken_ GUARDED_BY(mutex_) = 1;
};

namespace {

struct Registry {
    std::map<std::string, std::weak_ptr<UserDefaultsStore>> stores;
    std::shared_ptr<UserDefaults> standard;
    // Preferences folders already cleared of temporary files that killed writers left.
    std::set<std::string> sweptFolders;
};

SharedState<Registry>& registry()
{
    // Dropping the standard suite and every cached store is what a restart of the process does.
    static SharedState<Registry> r;
    return r;
}

std::string standardSuiteName()
{
    return Bundle::mainBundle()->bundleIdentifier().value_or(kDefaultSuiteName);
}

std::optional<std::string> pathForSuite(std::string_view suiteName)
{
    if (!Container::isSafePathComponent(suiteName))
        return std::nullopt;
    std::string folder;
    if (suiteName.starts_with("group.")) {
        std::optional<std::string> group = Container::groupContainerPath(suiteName);
        if (!group)
            return std::nullopt;
        folder = *group + "/Library/Preferences";
    } else {
        folder = Container::preferencesPath();
    }
    return folder + "/" + std::string(suiteName) + ".plist";
}

// Called under the registry's lock.
std::shared_ptr<UserDefaultsStore> storeForPath(Registry& r, const std::string& path)
{
    if (auto existing = r.stores[path].lock())
        return existing;
    // A process killed in the middle of a save leaves its temporary file behind; the first use of
    // a Preferences folder in a process removes what such writers left there.
    if (const std::string folder = path.substr(0, path.rfind('/')); r.sweptFolders.insert(folder).second)
        TemporaryFile::removeStaleFiles(folder);
    auto store = std::make_shared<UserDefaultsStore>(path);
    r.stores[path] = store;
    return store;
}

} // namespace

UserDefaults::UserDefaults(std::string suiteName, std::shared_ptr<UserDefaultsStore> store)
    : suiteName_(std::move(suiteName)), store_(std::move(store))
{
}

UserDefaults::~UserDefaults() = default;

std::shared_ptr<UserDefaults> UserDefaults::makeForSuite(std::string suiteName, std::string path)
{
    return registry().with([&](Registry& r) {
        return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(suiteName), storeForPath(r, path)));
    });
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults()
{
    const std::string name = standardSuiteName();
    const std::optional<std::string> path = pathForSuite(name);
    std::shared_ptr<UserDefaults> current = registry().with([&](Registry& r) {
        return r.standard && path && r.standard->filePath() == *path ? r.standard : nullptr;
    });
    if (current)
        return current;
    auto made = makeForSuite(name, path.value_or(Container::preferencesPath() + "/" + kDefaultSuiteName + ".plist"));
    return registry().with([&](Registry& r) {
        if (!r.standard || r.standard->filePath() != made->filePath())
            r.standard = made;
        return r.standard;
    });
}

std::shared_ptr<UserDefaults> UserDefaults::initWithSuiteName(std::string_view suiteName)
{
    std::optional<std::string> path = pathForSuite(suiteName);
    if (!path)
        return nullptr;
    return makeForSuite(std::string(suiteName), *path);
}

Value UserDefaults::objectForKey(std::string_view key) const
{
    Value value = store_->get(key);
    if (!value.isNull())
        return value;
    if (key == "AppleLanguages") {
        Array languages;
        for (const std::string& language : DeviceProfile::current().preferredLanguages)
            languages.emplace_back(language);
        return languages;
    }
    if (key == "AppleLocale")
        return DeviceProfile::current().localeIdentifier;
    std::lock_guard lock(mutex_);
    const Value* registered = registration_.find(key);
    return registered ? *registered : Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (const std::string* s = value.asString())
        return *s;
    if (auto i = value.asInteger())
        return std::to_string(*i);
    if (auto d = value.asDouble())
        return shortestText(*d);
    if (auto b = value.asBool())
        return std::string(*b ? "1" : "0");
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (const Array* array = value.asArray())
        return *array;
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const
{
    std::optional<Array> array = arrayForKey(key);
    if (!array)
        return std::nullopt;
    std::vector<std::string> strings;
    for (const Value& item : *array) {
        if (!item.isString())
            return std::nullopt;
        strings.push_back(*item.asString());
    }
    return strings;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (const Dictionary* dict = value.asDictionary())
        return *dict;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (const Data* data = value.asData())
        return *data;
    return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const
{
    return objectForKey(key).asDate();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (auto i = value.asInteger())
        return *i;
    if (auto d = value.asDouble())
        return truncatedToInteger(*d);
    if (auto b = value.asBool())
        return *b ? 1 : 0;
    if (const std::string* s = value.asString())
        return integerValue(*s);
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (auto n = value.asNumber())
        return *n;
    if (auto b = value.asBool())
        return *b ? 1 : 0;
    if (const std::string* s = value.asString())
        return doubleValue(*s);
    return 0;
}

float UserDefaults::floatForKey(std::string_view key) const
{
    return static_cast<float>(doubleForKey(key));
}

bool UserDefaults::boolForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (auto b = value.asBool())
        return *b;
    if (auto n = value.asNumber())
        return *n != 0;
    if (const std::string* s = value.asString()) {
        std::string lower(trimmedStart(*s));
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower == "yes" || lower == "true" || integerValue(lower) != 0;
    }
    return false;
}

void UserDefaults::setObject(Value value, std::string_view key)
{
    Dictionary change;
    change.set(std::string(key), std::move(value));
    store_->set(std::move(change));
}

void UserDefaults::setObjectsForKeys(const Dictionary& values)
{
    store_->set(values);
}

void UserDefaults::registerDefaults(const Dictionary& defaults)
{
    std::lock_guard lock(mutex_);
    for (const Dictionary::Entry& entry : defaults)
        registration_.set(entry.key, entry.value);
}

Dictionary UserDefaults::dictionaryRepresentation() const
{
    Dictionary merged;
    {
        std::lock_guard lock(mutex_);
        merged = registration_;
    }
    merged.set("AppleLanguages", objectForKey("AppleLanguages"));
    merged.set("AppleLocale", objectForKey("AppleLocale"));
    for (const Dictionary::Entry& entry : store_->snapshot())
        merged.set(entry.key, entry.value);
    return merged;
}

bool UserDefaults::synchronize()
{
    return store_->synchronize();
}

void UserDefaults::removePersistentDomainForName(std::string_view suiteName)
{
    if (suiteName == suiteName_) {
        store_->clear();
        return;
    }
    if (std::shared_ptr<UserDefaults> other = initWithSuiteName(suiteName))
        other->store_->clear();
}

int UserDefaults::addObserver(std::string key, Observer observer)
{
    return store_->addObserver(std::move(key), std::move(observer));
}

void UserDefaults::removeObserver(int token)
{
    store_->removeObserver(token);
}

std::string UserDefaults::filePath() const
{
    return store_->path();
}

std::optional<UserDefaults::DamagedFile> UserDefaults::damagedFile() const
{
    return store_->damagedFile();
}


} // namespace platform
