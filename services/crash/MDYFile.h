#pragma once
// MDYFile: the writer and reader of crash record files (".mdyrecord").
//
// RECORD FILE FORMAT (read back at the next launch by report processing and upload)
//
//   A record file is a sequence of lines, each one JSON object with exactly one member, the section
//   name, whose value is an object or an array, followed by "\n":
//
//     {"signal":{"number":11,"code":1,"address":0,"name":"SIGSEGV","code_name":null,"errno":0,"time":1765600000}}
//
//   - No spaces anywhere. Numbers are decimal; unsigned unless written with a leading "-".
//     Addresses and registers are unsigned decimals. Booleans are true and false.
//   - Text that comes from users or other code (exception names and reasons, key-value keys and
//     values, error domains and user-info texts, crash-info messages) is hex-encoded: each byte as
//     two lower-case hexadecimal digits, in quotes ("616263" is "abc"). Read it back with
//     MDYFileHexDecodeString.
//   - Every other string (paths, identifiers, names from fixed tables, thread names) is a JSON
//     string, escaped so that any bytes keep the line parseable: '"' and '\' are escaped, control
//     bytes become \u00XX and bytes that are not valid UTF-8 become U+FFFD.
//   - An absent string is null. A line cut short (the process died while writing it) does not
//     parse and is skipped by the reader; every complete line stands on its own.
//
//   Files of a report directory and their sections (members in writing order):
//     metadata.mdyrecord        identity {generator, build_version, display_version, api_key,
//                               started_at, session_id, install_id, beta_token, absolute_log_timestamps}
//                               host {model, machine, os_build_version, os_display_version, platform,
//                               locale}; application {bundle_id, custom_bundle_id, build_version,
//                               display_version, extension_id}; executable {architecture, uuid, base,
//                               size, minimum_sdk_version, built_sdk_version}
//     binary_images.mdyrecord   load / unload {path, uuid, base, size}: one line per image event
//                               (the vDSO: path "" and "vdso": true between path and uuid).
//                               uuid is the first 16 bytes of the ELF GNU build id as 32 hex digits.
//     signal.mdyrecord          signal {number, code, address, name, code_name, errno, time}, then
//                               the crash sections
//     exception.mdyrecord       exception {type, name(hex), reason(hex), time, frames?}, then the
//                               crash sections
//     custom_exception_{a,b}.mdyrecord  exception (no crash sections)
//     errors_{a,b}.mdyrecord    error {domain(hex), code(signed), time, stacktrace[], info?, extra_info?}
//     {user,internal}_{incremental,compacted}_kv.mdyrecord   kv {key(hex), value(hex or null)}
//     sdk.log                   plain text lines of the capture layer's own log
//
//   Crash sections, in this order:
//     threads               [ {registers{rax,rbx,rcx,rdx,rdi,rsi,rbp,rsp,r8…r15,rip,rflags,cs,fs,gs},
//                              stacktrace[pc…], crashed?:true, repeated_pc?, repeat_count?,
//                              omitted_frames?} … ]
//                           The first stacktrace entry is the thread's own pc (rip). A stack
//                           deeper than the unwinder's frame limit holds its innermost frames,
//                           then its 128 outermost ones; omitted_frames counts those between
//                           (repeats of repeated_pc not counted).
//     runtime               {objc_selector:"", crash_info_entries:[hex…]}
//     dispatch_queue_names  [string per thread, same order as threads]
//     thread_names          [string per thread, same order as threads]
//     process_stats         {active, inactive, wired, freeMem, free_mem, virtual, resident,
//                            user_time, sys_time}   (bytes; times in microseconds)
//     storage               {free, total}           (bytes; absent when unknown)
//
// Writer: works inside a signal handler. It never allocates (the 1,000-byte buffer of buffered
// mode lives in the record), takes no lock and writes only with write(2). Buffered mode writes
// whenever the buffer fills and at the end of every section line, so every finished line is on
// disk before the next one starts; crash records use it (one write per token would make a record
// of every thread cost thousands of system calls). Unbuffered mode writes each token at once.
//
// Thread: an MDYFile belongs to one thread at a time. The reader may run on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

constexpr size_t kMDYFileBufferSize = 1000;

struct MDYFile {
    int fd = -1;
    int depth = 0;
    bool needsComma = false;
    bool buffered = false;
    size_t pending = 0;
    // The file size at opening in append mode plus everything flushed since.
    uint64_t bytesWritten = 0;
    char buffer[kMDYFileBufferSize];
};

// The records of a run live in its report folder: the folder is held open from the start
// (MDYFileSetRecordFolder, given by the kit as the container's gate reached it), and every record of
// it is opened, renamed and removed from that descriptor by its name in it, so a folder on the way
// swapped for a link later leads nowhere; all of that is async-signal-safe. The records of earlier
// runs, which the kit reads and adds to at the next launch, are reached through the resolver the kit
// sets (MDYFileSetResolver: the container's gate); without one, a path that does not lie directly in
// the report folder is refused (errno EXDEV). This layer never opens a file by its whole path.
//
// The folder holding the record at `path`, open (the caller closes it), with the record's name in it
// in *name; -1 with errno set when it cannot be reached. Not async-signal-safe: only records of
// earlier runs come to it, never one a crash handler writes.
using MDYFileResolver = int (*)(const char* path, std::string* name);
// Sets the resolver (nullptr: none). Set once by the kit, before it reads any report.
void MDYFileSetResolver(MDYFileResolver resolver);

// Sets the report folder of this run, held open (`folder`, taken over; -1 for none): `path` ends with
// '/'. Set once at start, before any handler can run; what it keeps is read without a lock from a
// signal handler.
void MDYFileSetRecordFolder(const char* path, int folder);
// The report folder's descriptor (owned by this layer), or -1.
int MDYFileRecordFolder();
// open(2) of the record at `path` from its folder, with `flags` and O_NOFOLLOW (mode 0600 when made):
// the descriptor, or -1 with errno set. Async-signal-safe for a record of the report folder.
int MDYFileOpenRecord(const char* path, int flags);
// Removes the record at `path`: whether nothing is there now (false when its folder cannot be
// reached). Async-signal-safe for a record of the report folder.
bool MDYFileUnlink(const char* path);
// Renames the record `from` to `to`: whether it was renamed. Async-signal-safe for records of the
// report folder.
bool MDYFileRename(const char* from, const char* to);

// Opens the record at `path` for writing (mode 0600), appending or truncating, buffered or not. False
// (and a log line) when it cannot be opened.
bool MDYFileInitWithPathMode(MDYFile* file, const char* path, bool append, bool buffered);
bool MDYFileInit(MDYFile* file, const char* path, bool buffered);
// The same for a file the caller opened (taken over, closed on failure): for the kit, which opens
// what it writes through the container's gate. Only a regular file of one name is written.
bool MDYFileInitWithDescriptor(MDYFile* file, int fd, bool append, bool buffered);
// Flushes, reports the bytes written (file size in append mode) in *outSize, closes.
bool MDYFileCloseWithOffset(MDYFile* file, uint64_t* outSize);
bool MDYFileClose(MDYFile* file);
bool MDYFileIsOpen(const MDYFile* file);
bool MDYFileFlush(MDYFile* file);

bool MDYFileWriteSectionStart(MDYFile* file, const char* name);
bool MDYFileWriteSectionEnd(MDYFile* file);
bool MDYFileWriteHashStart(MDYFile* file);
bool MDYFileWriteHashEnd(MDYFile* file);
bool MDYFileWriteArrayStart(MDYFile* file);
bool MDYFileWriteArrayEnd(MDYFile* file);
bool MDYFileWriteHashKey(MDYFile* file, const char* key);
bool MDYFileWriteHashEntryUint64(MDYFile* file, const char* key, uint64_t value);
bool MDYFileWriteHashEntryInt64(MDYFile* file, const char* key, int64_t value);
// A plain (escaped) string, or null for a null pointer.
bool MDYFileWriteHashEntryString(MDYFile* file, const char* key, const char* value);
// Nothing at all (no key) for a null or empty string; otherwise as above.
bool MDYFileWriteHashEntryNSString(MDYFile* file, const char* key, const char* value);
// Hex of `value` (NUL-terminated), or null.
bool MDYFileWriteHashEntryHexEncodedString(MDYFile* file, const char* key, const char* value);
// Hex of `length` bytes.
bool MDYFileWriteHashEntryHexEncodedBytes(MDYFile* file, const char* key, const void* bytes, size_t length);
bool MDYFileWriteHashEntryBoolean(MDYFile* file, const char* key, bool value);
bool MDYFileWriteArrayEntryUint64(MDYFile* file, uint64_t value);
bool MDYFileWriteArrayEntryString(MDYFile* file, const char* value);
bool MDYFileWriteArrayEntryHexEncodedString(MDYFile* file, const char* value);
bool MDYFileWriteUInt64(MDYFile* file, uint64_t value, bool hex);
bool MDYFileWriteInt64(MDYFile* file, int64_t value);
// Raw bytes through the buffer or straight to the file.
bool MDYFileWriteBytes(MDYFile* file, const void* bytes, size_t length);

// True when `length` bytes at `text` are well-formed UTF-8. Crash-safe.
bool MDYIsValidUTF8(const char* text, size_t length);

// The largest record file MDYFileReadSections reads: far above any the capture layer writes.
constexpr uint64_t kMDYFileMaximumReadSize = 64ull << 20;

// Reads a record file as a list of section objects: one per line that parses as a JSON object.
// With `transform`, the list holds transform(object) for each object, without the nullopts.
// Only a regular file with one name is read, reached as MDYFileOpenRecord reaches it, never through a
// link, never waiting on a pipe, and none larger than kMDYFileMaximumReadSize. Nothing when the
// file cannot be read (it is deleted first when `deleteOnFailure`).
std::optional<std::vector<nlohmann::json>> MDYFileReadSections(const std::string& path, bool deleteOnFailure,
    const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& transform = {});
// The same over text already in memory (no log lines).
std::vector<nlohmann::json> MDYFileParseSections(std::string_view text,
    const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& transform = {});
// Decodes pairs of hex digits from the start up to the first invalid pair (an odd last digit is
// ignored). Nothing when the bytes are not valid UTF-8.
std::optional<std::string> MDYFileHexDecodeString(std::string_view hex);
