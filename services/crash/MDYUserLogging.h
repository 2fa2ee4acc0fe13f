#pragma once
// MDYUserLogging: custom key-value pairs, recorded non-fatal errors and custom exceptions, kept in
// the launch's report directory beside the crash files (formats in MDYFile.h).
//
// Key-value pairs (the application's own and the kit's internal ones) are appended to an
// incremental file; every 64 writes it is folded into the compacted file. Compaction writes a
// temporary file and renames it over the compacted one before removing the incremental file, so a
// crash at any point keeps every key (a key may then be in both files, which reads the same).
// Over the limit, the most recently written keys are kept.
//
// Errors and custom exceptions go to A/B file pairs: when the active file is full it becomes the
// previous one and the other file is emptied and written, so at most two files' worth is kept and
// the oldest records go one whole file at a time. A limit of 0 switches a storage off.
//
// Thread: any; every file operation is serialised (the "logging queue": callers wait for their
// write, compaction and swapping run behind the write that triggered them). Not crash-time code.

#include "services/crash/MDYFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MDYContext;
struct MDYContextInitData;
struct MDYContextWritable;
struct MDYKVStorage;

enum MDYUserLoggingCounter : int {
    MDYUserLoggingLogCounter = 0,
    MDYUserLoggingErrorCounter = 1,
    MDYUserLoggingCustomExceptionCounter = 2,
};

enum class MDYUserLoggingStorage { Log, Error, CustomException };
enum class MDYUserLoggingKVKind { User, Internal };

// Keys and values in the order they were last written.
using MDYKVEntries = std::vector<std::pair<std::string, std::string>>;

void MDYUserLoggingInitialize(MDYContext* context, MDYContextWritable* writable, const MDYContextInitData& data);

// Records `key` = `value`; no value removes the key. Nothing for a null key or before initialisation.
void MDYUserLoggingRecordUserKeyValue(const char* key, const std::optional<std::string>& value);
void MDYUserLoggingRecordInternalKeyValue(const char* key, const std::optional<std::string>& value);
void MDYUserLoggingRecordKeyValue(MDYUserLoggingKVKind kind, const char* key, const std::optional<std::string>& value);
// The current set: compacted entries, then the incremental ones applied in order. With `decode`
// keys and values are the recorded texts, otherwise their hex forms. Nothing before initialisation.
std::optional<MDYKVEntries> MDYUserLoggingGetCompactedKVEntries(MDYUserLoggingKVKind kind, bool decode);
void MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind kind);
// The same three over a storage of another report directory (the next launch adding keys to a report
// of an earlier run). `counter` counts this storage's incremental writes; they work without a context.
void MDYUserLoggingRecordKeyValueInStorage(const MDYKVStorage& storage, uint32_t* counter, const char* key,
    const std::optional<std::string>& value);
MDYKVEntries MDYUserLoggingGetCompactedKVEntriesInStorage(const MDYKVStorage& storage, bool decode);
void MDYUserLoggingCompactKVEntriesInStorage(const MDYKVStorage& storage);
// The temporary a compaction writes beside `compactedPath` before renaming it over it. Its name
// starts with "." because report packaging sends every file of the directory except hidden ones: a
// temporary left by a process killed mid-compaction must never go out as one more report part.
std::string MDYUserLoggingKVTemporaryPath(const std::string& compactedPath);
// The limits of the live key-value storages (the next launch applies the same to earlier reports).
inline constexpr uint32_t kMDYKVMaxIncrementalCount = 64;

// Records a non-fatal error with the caller's stack. `info` and `additionalInfo` are written as
// [key, value] text pairs, each member left out when empty.
void MDYUserLoggingRecordError(const char* domain, int64_t code, const MDYKVEntries& info, const MDYKVEntries& additionalInfo);

// Appends one record to an A/B storage through `write`, then swaps files when the active one is full.
void MDYUserLoggingWriteAndCheckABFiles(MDYUserLoggingStorage storage, const std::function<void(MDYFile*)>& write);
// The file of a storage currently written (A at every launch).
std::string MDYUserLoggingActivePath(MDYUserLoggingStorage storage);
