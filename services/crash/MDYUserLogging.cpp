/*
 * Stores key-value pairs and error records as sections in files of the report directory. A
 * key-value write appends one hex-encoded section to an incremental file; at the storage's limit,
 * the compacted and incremental entries are merged into a new compacted file. Error records are
 * written by a callback into the active file of an A/B pair, after which the record is counted and
 * the files swap if the limit is reached. Paths and limits sit in MDYContext, counters and active
 * paths in MDYContextWritable, so MDYUserLoggingInitialize must fill both before calls that look a
 * storage up by kind. One recursive mutex serialises the file work.
 */
#include "services/crash/MDYUserLogging.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include <algorithm>
#include <cstdio>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr uint32_t kMaxIncrementalCount = kMDYKVMaxIncrementalCount;
constexpr uint32_t kMaxInternalKeys = 32;
constexpr int kMaxErrorFrames = 128;

// Recursive because the calls nest on one thread: recording a pair holds the lock while it
// compacts, compaction takes it again, and reading the entries takes it a third time. A plain
// mutex would deadlock there.
std::recursive_mutex& loggingQueue()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// No separator is added, so the directory must already end in a slash. The path is built in a
// stack buffer, cut at 4095 characters, and then duplicated because the pointer kept in the
// context must outlive this call.
const char* join(const char* directory, const char* name)
{
    char path[4096];
    MDYStringCopy(path, sizeof path, directory);
    MDYStringAppend(path, sizeof path, name);
    return MDYDuplicateString(path);
}

const MDYKVStorage* kvStorage(MDYUserLoggingKVKind kind)
{
    MDYContext* context = MDYContextGet();
    if (!context)
        return nullptr;
    return kind == MDYUserLoggingKVKind::User ? &context->userKV : &context->internalKV;
}

// Must choose by kind exactly as kvStorage does, since the count belongs to the incremental file
// of that same storage.
uint32_t* kvCounter(MDYUserLoggingKVKind kind)
{
    MDYContextWritable* writable = MDYContextGetWritable();
    if (!writable)
        return nullptr;
    return kind == MDYUserLoggingKVKind::User ? &writable->userKVIncrementalCount : &writable->internalKVIncrementalCount;
}

const MDYABStorage* abStorage(MDYUserLoggingStorage storage)
{
    MDYContext* context = MDYContextGet();
    if (!context)
        return nullptr;
    switch (storage) {
    case MDYUserLoggingStorage::Log:
        return &context->logStorage;
    case MDYUserLoggingStorage::Error:
        return &context->errorStorage;
    case MDYUserLoggingStorage::CustomException:
        return &context->customExceptionStorage;
    }
    return nullptr;
}

// Sets `key` in `entries`, moving it to the end: the order is the order of last writes.
void assign(MDYKVEntries& entries, std::string key, std::optional<std::string> value)
{
    // The earlier entry is erased before the new one is appended, so a key occurs at most once.
    // From a, b, a write to a gives b, a; a removal of a then leaves b. Compaction relies on this
    // order when it drops entries from the front.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; }),
        entries.end());
    if (value)
        entries.emplace_back(std::move(key), std::move(*value));
}

// One pair becomes one "kv" section. Compaction passes texts that are still in hex from the file
// and sets alreadyHex; encoding them again would make them decode to hex digits instead of the
// recorded text.
void writeKV(MDYFile* file, const char* key, const char* value, bool alreadyHex)
{
    MDYFileWriteSectionStart(file, "kv");
    MDYFileWriteHashStart(file);
    if (alreadyHex) {
        MDYFileWriteHashEntryString(file, "key", key);
        MDYFileWriteHashEntryString(file, "value", value);
    } else {
        MDYFileWriteHashEntryHexEncodedString(file, "key", key);
        MDYFileWriteHashEntryHexEncodedString(file, "value", value);
    }
    MDYFileWriteHashEnd(file);
    MDYFileWriteSectionEnd(file);
}

// Runs after a record was written, with the lock held and the writable context already checked by
// the caller. A size limit swaps only above maxSize, while an entry limit swaps on reaching it:
// with maxEntries 8, the eighth record triggers the swap and sets the count back to 0 for the new
// file.
void swapIfFull(const MDYABStorage& storage, uint64_t fileSize)
{
    MDYContextWritable* writable = MDYContextGetWritable();
    if (storage.restrictBySize) {
        if (fileSize <= storage.maxSize)
            return;
    } else {
        if (storage.counterIndex < 0) {
            MDYLog(MDYLogLevelError, "Error: storage has invalid pointer, but is restricted by entry count\n");
            return;
        }
        uint32_t& counter = writable->abEntryCounts[storage.counterIndex];
        if (counter < storage.maxEntries)
            return;
        counter = 0;
    }
    // The comparison is by pointer, not by text. It works because the active path is set only from
    // the storage's own aPath and bPath, here and in MDYUserLoggingInitialize; a copied string
    // would always select A.
    const char*& active = writable->activeABPaths[storage.activeIndex];
    const char* other = active == storage.aPath ? storage.bPath : storage.aPath;
    // The other file holds the oldest records. It is removed before it becomes active, so that new
    // records do not land behind old ones.
    MDYUnlink(other);
    active = other;
}

// Writes an array of two-element arrays rather than a hash, which keeps the order of the pairs and
// allows repeated names.
void writeTextPairs(MDYFile* file, const char* key, const MDYKVEntries& pairs)
{
    if (pairs.empty())
        return;
    MDYFileWriteHashKey(file, key);
    MDYFileWriteArrayStart(file);
    for (const auto& [name, value] : pairs) {
        MDYFileWriteArrayStart(file);
        MDYFileWriteArrayEntryHexEncodedString(file, name.c_str());
        MDYFileWriteArrayEntryHexEncodedString(file, value.c_str());
        MDYFileWriteArrayEnd(file);
    }
    MDYFileWriteArrayEnd(file);
    // Marks that a member has been written, so that whatever follows in the enclosing hash is
    // separated from it.
    file->needsComma = true;
}

} // namespace

void MDYUserLoggingInitialize(MDYContext* context, MDYContextWritable* writable, const MDYContextInitData& data)
{
    const char* directory = data.reportPath;
    context->userKV = {join(directory, "user_incremental_kv.mdyrecord"), join(directory, "user_compacted_kv.mdyrecord"),
        kMaxIncrementalCount, data.maxCustomKeys};
    context->internalKV = {join(directory, "internal_incremental_kv.mdyrecord"),
        join(directory, "internal_compacted_kv.mdyrecord"), kMaxIncrementalCount, kMaxInternalKeys};
    // The log is limited by bytes and has no entry counter, hence the index -1. The two storages
    // below are limited by entries instead, and a disabled one gets the limit 0, which makes
    // MDYUserLoggingWriteAndCheckABFiles return before touching a file.
    context->logStorage = {join(directory, "log_a.mdyrecord"), join(directory, "log_b.mdyrecord"), data.logBufferSize, 0,
        true, -1, MDYUserLoggingLogCounter};
    context->errorStorage = {join(directory, "errors_a.mdyrecord"), join(directory, "errors_b.mdyrecord"), 0,
        data.errorReportingEnabled ? data.maxCustomExceptions : 0, false, MDYUserLoggingErrorCounter,
        MDYUserLoggingErrorCounter};
    context->customExceptionStorage = {join(directory, "custom_exception_a.mdyrecord"),
        join(directory, "custom_exception_b.mdyrecord"), 0, data.customExceptionsEnabled ? data.maxCustomExceptions : 0,
        false, MDYUserLoggingCustomExceptionCounter, MDYUserLoggingCustomExceptionCounter};
    // These must be the storages' own pointers, set after the storages are filled, because
    // swapIfFull recognises the A file by its address.
    writable->activeABPaths[MDYUserLoggingLogCounter] = context->logStorage.aPath;
    writable->activeABPaths[MDYUserLoggingErrorCounter] = context->errorStorage.aPath;
    writable->activeABPaths[MDYUserLoggingCustomExceptionCounter] = context->customExceptionStorage.aPath;
    for (uint32_t& count : writable->abEntryCounts)
        count = 0;
    writable->userKVIncrementalCount = 0;
    writable->internalKVIncrementalCount = 0;
}

void MDYUserLoggingRecordUserKeyValue(const char* key, const std::optional<std::string>& value)
{
    MDYUserLoggingRecordKeyValue(MDYUserLoggingKVKind::User, key, value);
}

void MDYUserLoggingRecordInternalKeyValue(const char* key, const std::optional<std::string>& value)
{
    MDYUserLoggingRecordKeyValue(MDYUserLoggingKVKind::Internal, key, value);
}

void MDYUserLoggingRecordKeyValue(MDYUserLoggingKVKind kind, const char* key, const std::optional<std::string>& value)
{
    if (!key) {
        MDYLog(MDYLogLevelWarn, "User provided bad key\n");
        return;
    }
    if (!MDYContextIsInitialized())
        return;
    const MDYKVStorage* storage = kvStorage(kind);
    uint32_t* counter = kvCounter(kind);
    if (!storage || !counter) {
        MDYLog(MDYLogLevelError, "Bad parameters\n");
        return;
    }
    MDYUserLoggingRecordKeyValueInStorage(*storage, counter, key, value);
}

// Appends the pair, closes the file and only then counts it, so a compaction started here already
// reads the new pair. The lock spans all of this, which keeps another thread from appending
// between the read and the removal of the incremental file.
void MDYUserLoggingRecordKeyValueInStorage(const MDYKVStorage& storage, uint32_t* counter, const char* key,
    const std::optional<std::string>& value)
{
    if (!key || !counter)
        return;
    std::lock_guard lock(loggingQueue());
    MDYFile file;
    if (!MDYFileInit(&file, storage.incrementalPath, true)) {
        MDYLog(MDYLogLevelError, "Unable to open k-v file\n");
        return;
    }
    // A removal is recorded as a section with a null value, because the key may still be in the
    // compacted file. The reader erases the key when it meets that null.
    writeKV(&file, key, value ? value->c_str() : nullptr, false);
    MDYFileClose(&file);
    *counter += 1;
    // With a limit of 64, the write that brings the count from 63 to 64 compacts. The count
    // restarts even if compaction failed; the incremental file is then still there, and the next
    // attempt comes 64 writes later.
    if (*counter >= storage.maxIncrementalCount) {
        MDYUserLoggingCompactKVEntriesInStorage(storage);
        *counter = 0;
    }
}

std::optional<MDYKVEntries> MDYUserLoggingGetCompactedKVEntries(MDYUserLoggingKVKind kind, bool decode)
{
    const MDYKVStorage* storage = kvStorage(kind);
    if (!storage) {
        MDYLog(MDYLogLevelError, "storage invalid\n");
        return std::nullopt;
    }
    if (!MDYContextIsInitialized())
        return std::nullopt;
    return MDYUserLoggingGetCompactedKVEntriesInStorage(*storage, decode);
}

// Replays the compacted entries and then the incremental ones through assign, so later writes win.
// Reversing the two reads would let old values replace new ones. A file that yields no sections
// counts as empty, and a malformed entry is logged and skipped without ending the replay.
MDYKVEntries MDYUserLoggingGetCompactedKVEntriesInStorage(const MDYKVStorage& storage, bool decode)
{
    std::lock_guard lock(loggingQueue());
    // Only objects pass, because the member lookups by name below would throw on another JSON
    // type.
    const auto kvMember = [](const nlohmann::json& section) -> std::optional<nlohmann::json> {
        const auto member = section.find("kv");
        if (member == section.end() || !member->is_object())
            return std::nullopt;
        return *member;
    };
    const auto text = [decode](const nlohmann::json& value) -> std::optional<std::string> {
        if (!value.is_string())
            return std::nullopt;
        return decode ? MDYFileHexDecodeString(value.get<std::string>()) : value.get<std::string>();
    };
    MDYKVEntries entries;
    const auto compacted = MDYFileReadSections(storage.compactedPath, false, kvMember);
    for (const nlohmann::json& entry : compacted.value_or(std::vector<nlohmann::json>{})) {
        // An absent member becomes a JSON null, which text rejects, so missing and non-string
        // members take the same path.
        const auto key = text(entry.value("key", nlohmann::json()));
        const auto value = text(entry.value("value", nlohmann::json()));
        if (!key || !value) {
            MDYLog(MDYLogLevelError, "compacted key/value contains a nil and must be dropped\n");
            continue;
        }
        assign(entries, *key, *value);
    }
    const auto incremental = MDYFileReadSections(storage.incrementalPath, false, kvMember);
    for (const nlohmann::json& entry : incremental.value_or(std::vector<nlohmann::json>{})) {
        const auto key = text(entry.value("key", nlohmann::json()));
        // The presence of "value" is checked separately from its content: an explicit null means
        // removal, an absent member means a damaged entry. The check also has to precede the
        // indexing below, which on a const object requires the key to exist.
        if (!key || !entry.contains("value")) {
            MDYLog(MDYLogLevelError, "incremental key/value contains a nil and must be dropped\n");
            continue;
        }
        const nlohmann::json& rawValue = entry["value"];
        if (rawValue.is_null()) {
            assign(entries, *key, std::nullopt);
            continue;
        }
        const auto value = text(rawValue);
        if (!value) {
            MDYLog(MDYLogLevelError, "incremental key/value contains a nil and must be dropped\n");
            continue;
        }
        assign(entries, *key, *value);
    }
    return entries;
}

// Leaves the incremental counter as it is, so the next automatic compaction may come after fewer
// writes than a full batch.
void MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind kind)
{
    const MDYKVStorage* storage = kvStorage(kind);
    if (!storage) {
        MDYLog(MDYLogLevelError, "Error: storage invalid\n");
        return;
    }
    MDYUserLoggingCompactKVEntriesInStorage(*storage);
}

void MDYUserLoggingCompactKVEntriesInStorage(const MDYKVStorage& stored)
{
    const MDYKVStorage* storage = &stored;
    std::lock_guard lock(loggingQueue());
    // Read without decoding, so the hex texts go back to the file unchanged. The optional always
    // holds a value here, as the call returns a plain vector.
    std::optional<MDYKVEntries> entries = MDYUserLoggingGetCompactedKVEntriesInStorage(stored, false);
    if (entries->size() > storage->maxCount) {
        MDYLog(MDYLogLevelInfo, "Truncating KV set, which is above max %d\n", static_cast<int>(storage->maxCount));
        // The front holds the keys written longest ago. With 70 entries and a limit of 64, the
        // first 6 go.
        entries->erase(entries->begin(), entries->end() - storage->maxCount);
    }
    const std::string temporary = MDYUserLoggingKVTemporaryPath(storage->compactedPath);
    MDYFile file;
    if (!MDYFileInitWithPathMode(&file, temporary.c_str(), false, true)) {
        MDYLog(MDYLogLevelWarn, "Error: Unable to open compacted k-v file\n");
        return;
    }
    for (const auto& [key, value] : *entries)
        writeKV(&file, key.c_str(), value.c_str(), true);
    // The descriptor is taken before the close because fsync needs it. The flush comes first,
    // since fsync covers only data already handed to the kernel; both precede the rename so that
    // the compacted name does not come to refer to unfinished content.
    const int fd = file.fd;
    bool written = MDYFileFlush(&file) && fsync(fd) == 0;
    // The close stands first in the expression so that it also runs when the flush or fsync
    // failed.
    written = MDYFileClose(&file) && written;
    // On failure the old compacted file and the incremental file both stay, so only the temporary
    // is removed.
    if (!written || !MDYFileRename(temporary.c_str(), storage->compactedPath)) {
        MDYLog(MDYLogLevelWarn, "Error: Unable to replace the compacted KV store %s\n", storage->compactedPath);
        MDYUnlink(temporary.c_str());
        return;
    }
    // Removed last. If this fails or the process dies before it, the next read applies the same
    // writes again over entries that already contain them.
    if (!MDYUnlink(storage->incrementalPath))
        MDYLog(MDYLogLevelWarn, "Error: Unable to remove incremental KV store after compaction %s\n", storage->incrementalPath);
}

// Keeps the directory, since a rename is atomic only within one file system. For example
// "/r/kv.rec" becomes "/r/.kv.rec.tmp", and "kv.rec" without a slash becomes ".kv.rec.tmp".
std::string MDYUserLoggingKVTemporaryPath(const std::string& compactedPath)
{
    const size_t slash = compactedPath.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return compactedPath.substr(0, name) + "." + compactedPath.substr(name) + ".tmp";
}

void MDYUserLoggingRecordError(const char* domain, int64_t code, const MDYKVEntries& info, const MDYKVEntries& additionalInfo)
{
    if (!MDYContextIsInitialized())
        return;
    void* frames[kMaxErrorFrames];
    // Takes at most 128 addresses from the innermost outwards, so a deeper stack loses its
    // outermost callers. This function's own frame is among them.
    const int count = backtrace(frames, kMaxErrorFrames);
    // The stack's addresses are symbolicated at the next launch against the images recorded: those
    // loaded or unloaded since the last look are recorded first.
    MDYBinaryImageRefresh();
    // Taken before waiting for the lock, so it is the time of the error rather than of the write.
    // The callback may capture by reference because it runs before the call below returns.
    const uint64_t time = MDYSecondsSince1970();
    MDYUserLoggingWriteAndCheckABFiles(MDYUserLoggingStorage::Error, [&](MDYFile* file) {
        MDYFileWriteSectionStart(file, "error");
        MDYFileWriteHashStart(file);
        MDYFileWriteHashEntryHexEncodedString(file, "domain", domain);
        MDYFileWriteHashEntryInt64(file, "code", code);
        MDYFileWriteHashEntryUint64(file, "time", time);
        MDYFileWriteHashKey(file, "stacktrace");
        MDYFileWriteArrayStart(file);
        for (int i = 0; i < count; ++i)
            MDYFileWriteArrayEntryUint64(file, reinterpret_cast<uintptr_t>(frames[i]));
        MDYFileWriteArrayEnd(file);
        file->needsComma = true;
        writeTextPairs(file, "info", info);
        writeTextPairs(file, "extra_info", additionalInfo);
        MDYFileWriteHashEnd(file);
        MDYFileWriteSectionEnd(file);
    });
}

void MDYUserLoggingWriteAndCheckABFiles(MDYUserLoggingStorage which, const std::function<void(MDYFile*)>& write)
{
    const MDYABStorage* storage = abStorage(which);
    MDYContextWritable* writable = MDYContextGetWritable();
    if (!storage || !writable || !write || !MDYContextIsInitialized())
        return;
    // A limit of 0 switches the storage off, whichever kind of limit applies.
    if ((storage->restrictBySize ? storage->maxSize : storage->maxEntries) == 0)
        return;
    std::lock_guard lock(loggingQueue());
    // Read under the lock, because a write on another thread may have just swapped the files.
    const char* active = writable->activeABPaths[storage->activeIndex];
    MDYFile file;
    if (!active || !MDYFileInit(&file, active, true)) {
        MDYLog(MDYLogLevelWarn, "Unable to open log file\n");
        return;
    }
    write(&file);
    uint64_t size = 0;
    MDYFileCloseWithOffset(&file, &size);
    if (!storage->restrictBySize && storage->counterIndex >= 0)
        writable->abEntryCounts[storage->counterIndex] += 1;
    // Checked after the write, so a record is not split between files and the last one may
    // overshoot. With maxSize 100, a file at 90 that takes 30 more ends at 120, and the next
    // record goes to the other file.
    swapIfFull(*storage, size);
}

std::string MDYUserLoggingActivePath(MDYUserLoggingStorage storage)
{
    const MDYABStorage* ab = abStorage(storage);
    MDYContextWritable* writable = MDYContextGetWritable();
    if (!ab || !writable)
        return {};
    // The lock keeps a swap from changing the pointer during the read, and the caller gets its own
    // copy of the path, which may be out of date after the next write.
    std::lock_guard lock(loggingQueue());
    const char* active = writable->activeABPaths[ab->activeIndex];
    return active ? active : "";
}
