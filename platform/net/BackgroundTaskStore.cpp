/*
 * Keeps background transfers on disk as small groups of files and settles through file locks which
 * process owns each one. stage() claims a lock, then writes the body and last the record. load()
 * goes the other way, from a record's file name to its lock and then its contents, which decode()
 * turns back into a task. held_ maps a claimed identifier to the open descriptor that carries its
 * lock, and closing that descriptor gives up the claim. Failures after the claim go through
 * remove(), which deletes the lock file only while the identifier is in held_, so claiming has to
 * come first.
 */
#include "platform/net/BackgroundTaskStore.h"
#include "platform/foundation/Container.h"

#include "platform/core/Log.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kBackgroundTaskStoreLog = "BackgroundTaskStore";
// recordPath() appends this and identifierOfRecord() strips it, so with another suffix the records
// already on disk would no longer be found.
constexpr const char* kRecordSuffix = ".task";
// How far stage() looks for an identifier no other process has taken.
constexpr int kIdentifierAttempts = 1000;

// These words are stored in records and kindFromName() has to read the same ones back; a renamed
// word makes load() drop the tasks staged under the old one.
const char* kindName(URLSessionTaskKind kind)
{
    switch (kind) {
    case URLSessionTaskKind::Data: return "data";
    case URLSessionTaskKind::Upload: return "upload";
    case URLSessionTaskKind::Download: return "download";
    }
    return "data";
}

// An unknown word gives nothing instead of a default kind, and decode() then rejects the whole
// record.
std::optional<URLSessionTaskKind> kindFromName(const std::string& name)
{
    if (name == "data")
        return URLSessionTaskKind::Data;
    if (name == "upload")
        return URLSessionTaskKind::Upload;
    if (name == "download")
        return URLSessionTaskKind::Download;
    return std::nullopt;
}

// The identifier a record's file name "<identifier>.task" holds; nothing for another name.
std::optional<std::uint64_t> identifierOfRecord(const std::string& name)
{
    if (!name.ends_with(kRecordSuffix))
        return std::nullopt;
    std::string_view digits(name.data(), name.size() - std::string_view(kRecordSuffix).size());
    std::uint64_t identifier = 0;
    // from_chars takes no sign or leading space and reports overflow through ec. It also stops
    // quietly at the first non-digit, hence the check on end: "12.task" gives 12, while "12a.task"
    // stops at the "a" and is refused.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), identifier);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return identifier;
}

// A missing key, a value that is not a string and an empty string all come back as empty, so
// callers test only for emptiness.
std::string stringAt(const Dictionary& dictionary, std::string_view key)
{
    const Value* value = dictionary.find(key);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? *text : std::string();
}

// Rebuilds a task from the JSON that writeRecord() produced. Only a known kind and a non-empty url
// are required; other fields that are missing or of the wrong type are passed over. The identifier
// comes from the file name, as the record does not hold it.
std::optional<StagedTask> decode(const Value& record, std::uint64_t identifier)
{
    const Dictionary* dictionary = record.asDictionary();
    if (!dictionary)
        return std::nullopt;
    auto kind = kindFromName(stringAt(*dictionary, "kind"));
    std::string url = stringAt(*dictionary, "url");
    if (!kind || url.empty())
        return std::nullopt;
    StagedTask task;
    task.identifier = identifier;
    task.kind = *kind;
    task.request = URLRequest(url);
    if (std::string method = stringAt(*dictionary, "method"); !method.empty())
        task.request.setHTTPMethod(method);
    // Zero, a negative number or a value that is not a number leaves the request's own timeout in
    // place.
    if (const Value* timeout = dictionary->find("timeout"); timeout && timeout->asNumber() && *timeout->asNumber() > 0)
        task.request.setTimeoutInterval(*timeout->asNumber());
    if (const Value* headers = dictionary->find("headers"); headers && headers->asArray()) {
        for (const Value& pair : *headers->asArray()) {
            const Array* fields = pair.asArray();
            // Each header is a pair of strings, name first, as writeRecord() stores it; addValue()
            // takes the value first, so the indexes look swapped. A malformed pair is skipped
            // without losing the task.
            if (fields && fields->size() == 2 && (*fields)[0].asString() && (*fields)[1].asString())
                task.request.addValue(*(*fields)[1].asString(), *(*fields)[0].asString());
        }
    }
    task.taskDescription = stringAt(*dictionary, "description");
    task.bodyFile = stringAt(*dictionary, "bodyFile");
    return task;
}

} // namespace

std::string BackgroundTaskStore::recordPath(std::uint64_t identifier) const
{
    return directory_ + "/" + std::to_string(identifier) + kRecordSuffix;
}

std::string BackgroundTaskStore::bodyPath(std::uint64_t identifier) const
{
    return directory_ + "/" + std::to_string(identifier) + ".body";
}

// The lock has a file of its own, so rewriting the record through writeRecord() does not touch it.
std::string BackgroundTaskStore::lockPath(std::uint64_t identifier) const
{
    return directory_ + "/" + std::to_string(identifier) + ".lock";
}

BackgroundTaskStore::~BackgroundTaskStore()
{
    for (const auto& [identifier, fd] : held_)
        ::close(fd);
}

// Claims a task that is already on disk, for load(). False means the task is to be left alone for
// now: another process has it, it has just ended, or its lock could not be opened.
bool BackgroundTaskStore::hold(std::uint64_t identifier)
{
    if (held_.contains(identifier))
        return true;
    const std::string path = lockPath(identifier);
    // O_CREAT lets a record whose lock file is missing still be claimed.
    const int fd = ContainerFile::openDescriptorSettingAside(kBackgroundTaskStoreLog, path, O_RDWR | O_CREAT, 0600, FileManager::kDefaultReadLimit);
    if (fd < 0)
        return false;
    // Removed by the process that held it (its task ended) between the open and the lock: not held.
    if (!lockFile(fd, FileLockKind::Exclusive) || !namesOpenFile(path, fd)) {
        ::close(fd);
        return false;
    }
    held_.emplace(identifier, fd);
    return true;
}

// Closing the descriptor is what drops the lock. The files stay, and an identifier that is not
// held is ignored.
void BackgroundTaskStore::release(std::uint64_t identifier)
{
    if (auto it = held_.find(identifier); it != held_.end()) {
        ::close(it->second);
        held_.erase(it);
    }
}

Result<void> BackgroundTaskStore::writeRecord(const StagedTask& task)
{
    // Headers go into an array of pairs, not a dictionary, which keeps their order.
    Array headers;
    for (const auto& [name, value] : task.request.allHTTPHeaderFields().fields())
        headers.push_back(Array{name, value});
    Dictionary record{
        {"kind", kindName(task.kind)},
        {"url", task.request.url()},
        {"method", task.request.HTTPMethod()},
        {"timeout", task.request.timeoutInterval()},
        {"headers", std::move(headers)},
        {"description", task.taskDescription},
        {"bodyFile", task.bodyFile},
    };
    // A failure to encode returns here, before the record already on disk is touched.
    std::string json = ZE_TRY(JSONSerialization::dataWithJSONObject(Value(std::move(record))));
    return FileManager::defaultManager()->writeFileAtomically(recordPath(task.identifier), json, 0600);
}

// The order is lock, body, record. load() looks for records only, so a task becomes visible to it
// once everything the record refers to is in place.
Result<void> BackgroundTaskStore::stage(StagedTask& task, const std::string& bodySourceFile, const Data& body)
{
    auto files = FileManager::defaultManager();
    ZE_TRY(files->createDirectoryAtPath(directory_, IntermediateDirectories::Create));
    // The lock is made new and held before any file of the task exists, so no other process ever
    // finds the task unheld while this one runs it.
    int fd = -1;
    // O_EXCL makes creating the lock file the test for a free identifier: with 5.lock and 6.lock
    // present, a task that asks for 5 ends up as 7. Any error other than EEXIST ends the search at
    // once, since another number would not cure it.
    for (int attempt = 0; fd < 0 && attempt < kIdentifierAttempts; ++attempt) {
        fd = ContainerFile::openDescriptor(lockPath(task.identifier).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, FileManager::kDefaultReadLimit);
        if (fd < 0 && errno != EEXIST)
            return Error::fromErrno(errno, lockPath(task.identifier));
        if (fd < 0)
            ++task.identifier;
    }
    if (fd < 0)
        return Error::fromErrno(EEXIST, lockPath(task.identifier));
    if (!lockFile(fd, FileLockKind::Exclusive)) {
        // Saved first, because closing and removing the file may overwrite errno.
        const int error = errno;
        ::close(fd);
        (void)Container::removeItem(lockPath(task.identifier));
        return Error::fromErrno(error, lockPath(task.identifier));
    }
    // From here on remove() can undo everything, the lock file included.
    held_.emplace(task.identifier, fd);
    if (!bodySourceFile.empty() || !body.empty()) {
        // load() compares this whole path as text with the one it builds itself, so the directory
        // has to be spelled the same way in the session that loads the task.
        task.bodyFile = bodyPath(task.identifier);
        Data bytes = body;
        // A source file wins over `body` when both are given.
        if (!bodySourceFile.empty()) {
            Result<Data> read = files->contentsAtPath(bodySourceFile);
            if (!read.ok()) {
                remove(task.identifier);
                return read.error();
            }
            bytes = std::move(*read);
        }
        if (Result<void> written = files->writeFileAtomically(task.bodyFile, bytes, 0600); !written.ok()) {
            remove(task.identifier);
            return written.error();
        }
    }
    // Written last, so that no record names a body that is still unwritten.
    if (Result<void> written = writeRecord(task); !written.ok()) {
        remove(task.identifier);
        return written.error();
    }
    return {};
}

// The file is chosen by task.identifier alone, and the whole record is replaced, so `task` must
// carry every field and not just the changed one.
Result<void> BackgroundTaskStore::update(const StagedTask& task)
{
    return writeRecord(task);
}

// Results are ignored because this also cleans up half-staged tasks, where the record or the body
// may not exist yet.
void BackgroundTaskStore::remove(std::uint64_t identifier)
{
    auto files = FileManager::defaultManager();
    (void)files->removeItemAtPath(recordPath(identifier));
    (void)files->removeItemAtPath(bodyPath(identifier));
    // The lock goes last, still held: a process that finds it afterwards finds no record either.
    if (held_.contains(identifier))
        (void)Container::removeItem(lockPath(identifier));
    // The descriptor closes only after the lock file is gone. A process that opened the file
    // earlier and now gets the lock finds in hold() that the path no longer names its file, and
    // backs off.
    release(identifier);
}

// Goes by file names alone, taking no lock and reading no record, so damaged records count too. A
// directory that cannot be listed gives an empty result, and the order is that of the listing.
std::vector<std::uint64_t> BackgroundTaskStore::stagedIdentifiers() const
{
    std::vector<std::uint64_t> identifiers;
    auto names = FileManager::defaultManager()->contentsOfDirectoryAtPath(directory_);
    if (!names.ok())
        return identifiers;
    for (const std::string& name : *names)
        if (const std::optional<std::uint64_t> identifier = identifierOfRecord(name))
            identifiers.push_back(*identifier);
    return identifiers;
}

// Each record is claimed before it is read, so its owner cannot be changing it meanwhile. Tasks
// that are returned stay in held_; those that are dropped are released through remove().
std::vector<StagedTask> BackgroundTaskStore::load()
{
    std::vector<StagedTask> tasks;
    auto files = FileManager::defaultManager();
    auto names = files->contentsOfDirectoryAtPath(directory_);
    if (!names.ok())
        return tasks;
    for (const std::string& name : *names) {
        const std::optional<std::uint64_t> recorded = identifierOfRecord(name);
        if (!recorded)
            continue;
        const std::uint64_t identifier = *recorded;
        // A task a live process runs is that process's (this one's included: it is running already);
        // one whose process has gone is taken over.
        if (held_.contains(identifier) || !hold(identifier))
            continue;
        // What stands at a task's record or body and is no file of the store's (a link, a pipe, a
        // folder) is set aside with one line, and the task goes: removed with the task, it would
        // go unsaid.
        const auto setAsideIfNoFile = [](const std::string& path) {
            const Result<void> checked = ContainerFile::check(path, FileManager::kDefaultReadLimit);
            const std::optional<std::string> why = checked ? std::nullopt : DamagedFiles::damageOf(checked.error());
            if (why)
                (void)DamagedFiles::setAside(kBackgroundTaskStoreLog, path, *why, "the transfer staged there is dropped");
            return why.has_value();
        };
        if (setAsideIfNoFile(directory_ + "/" + name) || setAsideIfNoFile(bodyPath(identifier))) {
            remove(identifier);
            continue;
        }
        auto contents = files->contentsAtPath(directory_ + "/" + name);
        // hold() may have just created a new lock file for this vanished task, and remove() takes
        // that away again.
        if (!contents.ok() && !files->fileExistsAtPath(directory_ + "/" + name)) {
            // Ended and removed by its process between the listing and the lock.
            remove(identifier);
            continue;
        }
        // A read error is carried on as a failed parse, so unreadable, malformed and incomplete
        // records all reach the same warning and removal below.
        auto record = contents.ok() ? JSONSerialization::JSONObjectWithData(*contents) : Result<Value>(contents.error());
        std::optional<StagedTask> task = record.ok() ? decode(*record, identifier) : std::nullopt;
        // Only a body this store wrote is read back: a record must not point the task at any file.
        if (task && !task->bodyFile.empty() && task->bodyFile != bodyPath(identifier))
            task.reset();
        if (!task) {
            Log::warning(kBackgroundTaskStoreLog, strCat("Dropping unreadable staged task ", name));
            remove(identifier);
            continue;
        }
        tasks.push_back(std::move(*task));
    }
    // Sorted as numbers: by name, "10.task" would come before "9.task".
    std::sort(tasks.begin(), tasks.end(), [](const StagedTask& a, const StagedTask& b) { return a.identifier < b.identifier; });
    return tasks;
}

} // namespace platform
