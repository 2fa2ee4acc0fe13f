#pragma once
// Low-level routines shared by the crash-capture layer: little-endian and LEB128 readers, hex
// conversion, memory reads that cannot fault, host facts, and a few file and time helpers.
//
// Everything marked "crash-safe" allocates nothing, takes no lock and calls only async-signal-safe
// system calls, so it may run inside a signal handler while other threads are stopped.
//
// Thread: any thread.

#include <cstddef>
#include <cstdint>

// Reads a little-endian value at *cursor and advances the cursor. Crash-safe. Requires: the bytes
// are readable (callers bound their cursors; memory that may be unmapped goes through MDYReadMemory).
uint8_t MDYReadU8(const uint8_t** cursor);
uint16_t MDYReadU16(const uint8_t** cursor);
uint32_t MDYReadU32(const uint8_t** cursor);
uint64_t MDYReadU64(const uint8_t** cursor);
// LEB128 at *cursor, advancing it; at most 8 bytes are consumed even when the continuation bit is
// still set. The signed form sign-extends from bit 6 of the last byte read. Crash-safe.
uint64_t MDYReadULEB128(const uint8_t** cursor);
int64_t MDYReadSLEB128(const uint8_t** cursor);
// The same readers, refusing to read at or past `end`: false (cursor unchanged) when the value does
// not fit. Used on bytes from outside (fuzzed readers, unwind tables of foreign images).
bool MDYReadULEB128Bounded(const uint8_t** cursor, const uint8_t* end, uint64_t* out);
bool MDYReadSLEB128Bounded(const uint8_t** cursor, const uint8_t* end, int64_t* out);

// One byte as two lower-case hexadecimal characters, no terminator. Crash-safe.
void MDYHexDigitPair(uint8_t byte, char out[2]);
// '0'-'9' → 0-9, 'a'-'f' and 'A'-'F' → 10-15, anything else 255. Crash-safe.
uint8_t MDYHexDigitValue(char digit);
// `length` bytes into `out`, which holds 2 × length + 1 characters; always terminated. Crash-safe.
void MDYHexEncode(const void* bytes, size_t length, char* out);

// Copies `length` bytes at `address` of this process into `destination` through the kernel, so an
// unmapped or protected address fails instead of faulting. False for addresses below 4096, for
// unreadable memory, and when `destination` is null. Crash-safe.
bool MDYReadMemory(uintptr_t address, void* destination, size_t length);
// Between these calls MDYReadMemory remembers a few pages it read successfully and copies from
// them directly. Only for a crash-time walk while every other thread is stopped (nothing can unmap
// a page then); MDYHandler brackets its walk with them. Crash-safe.
void MDYReadMemoryBeginWalk();
void MDYReadMemoryEndWalk();
// Prepares MDYReadMemory (registers the fork handler that keeps its process id right); call it
// before a crash can happen. MDYContextInitialize does.
void MDYPrepareMemoryReads();
// True when the NUL-terminated string at `address` is readable up to its terminator or `limit`
// bytes (0: no check); `*out` is then `address`. Crash-safe.
bool MDYReadString(uintptr_t address, const char** out, size_t limit);

// Copies the NUL-terminated string at `address` into `out` (`capacity` bytes, always terminated) with
// one system call, however many pages it spans (up to a bound of a few pages); a string that ends
// before an unreadable page is read. Its length, or -1 (and `out` empty) when it is unreadable or
// longer than `out` holds. Crash-safe.
long MDYReadStringCopy(uintptr_t address, char* out, size_t capacity);

// A raw page size bounded to 4096…16384; 16384 when `raw` is not positive (the query failed).
uint32_t MDYHostClampPageSize(long raw);
// This host's page size, bounded as above.
uint32_t MDYHostGetPageSize();

// Writes all `length` bytes with write(2), calling again after a partial write or an interrupting
// signal (EINTR), at most `maximumCalls` times. False when a call fails (errno tells why), writes
// nothing, or the calls run out (errno is then 0). Crash-safe.
bool MDYWriteFully(int fd, const void* bytes, size_t length, unsigned maximumCalls = ~0u);
// Reads with read(2) until `length` bytes are in `buffer` or the end of the file, calling again after
// a partial read or an interrupting signal. The bytes read (fewer than `length` only at the end of
// the file), or -1 when a call fails. Crash-safe.
long MDYReadFully(int fd, void* buffer, size_t length);

// Removes a record of this run's report folder (MDYFileUnlink); true also when it did not exist,
// false for a path outside that folder. Crash-safe.
bool MDYUnlink(const char* path);
// A monotonic time mark, and the milliseconds since one.
uint64_t MDYMonotonicTimeMark();
double MDYElapsedMilliseconds(uint64_t mark);
// Seconds since 1970 from the real-time clock. Crash-safe.
uint64_t MDYSecondsSince1970();

// Crash-safe string helpers (no locale, no allocation).
size_t MDYStringLength(const char* text);
// Copies `text` into `out` (capacity bytes, always terminated); returns the length copied.
size_t MDYStringCopy(char* out, size_t capacity, const char* text);
// Appends `text` to the terminated string in `out`; returns the new length.
size_t MDYStringAppend(char* out, size_t capacity, const char* text);
// Decimal text of `value` into `out` (at least 21 bytes); returns its length.
size_t MDYFormatUnsigned(uint64_t value, char* out, unsigned base = 10);
