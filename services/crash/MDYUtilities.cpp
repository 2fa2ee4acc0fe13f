/*
 * Supplies the low-level helpers of the crash code: little-endian and LEB128 decoding, hex text,
 * guarded memory reads, descriptor input and output, clocks and bounded strings. The decoders
 * advance the caller's cursor, so consecutive calls consume consecutive fields. Memory reads go
 * through process_vm_readv on the process's own id, cached in an atomic that a fork handler
 * clears. MDYPrepareMemoryReads should run ahead of a crash to set that up, and a walk is
 * bracketed by MDYReadMemoryBeginWalk and MDYReadMemoryEndWalk, between which recently read pages
 * are copied from directly.
 */
#include "services/crash/MDYUtilities.h"

#include "services/crash/MDYFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <ctime>
#include <sys/uio.h>
#include <unistd.h>

// Like the other fixed-size readers, this has no end pointer: the caller must know that the bytes
// are there.
uint8_t MDYReadU8(const uint8_t** cursor)
{
    return *(*cursor)++;
}

// Assembled byte by byte, so the cursor need not be aligned. The bytes 34 12 give 0x1234.
uint16_t MDYReadU16(const uint8_t** cursor)
{
    const uint8_t* p = *cursor;
    *cursor += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t MDYReadU32(const uint8_t** cursor)
{
    const uint8_t* p = *cursor;
    *cursor += 4;
    // Each byte is widened before its shift; a top byte of 0x80 or more would otherwise be shifted
    // into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t MDYReadU64(const uint8_t** cursor)
{
    // Two statements fix the order of the reads. Within one expression the compiler could evaluate
    // the high half first and swap the words.
    const uint64_t low = MDYReadU32(cursor);
    const uint64_t high = MDYReadU32(cursor);
    return low | (high << 32);
}

namespace {

constexpr int kMaximumLEB128Bytes = 8;

// Decodes LEB128 from `cursor`, reading at most 8 bytes and never at or past `end` (null: unbounded).
bool decodeLEB128(const uint8_t** cursor, const uint8_t* end, bool isSigned, uint64_t* out)
{
    const uint8_t* p = *cursor;
    uint64_t result = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    for (int count = 0; count < kMaximumLEB128Bytes; ++count) {
        if (end && p >= end)
            return false;
        byte = *p++;
        // Each byte adds seven bits, lowest group first: 80 01 gives 0 + (1 << 7) = 128. Eight
        // bytes carry at most 56 bits, so the shift stays below 64.
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        shift += 7;
        if (!(byte & 0x80))
            break;
    }
    // Bit 0x40 of the last byte is the sign. The single byte 7f gives 0x7f with shift 7, and
    // filling the bits above makes it -1. The cursor and result are stored only after this, so a
    // read cut off by the end leaves both unchanged.
    if (isSigned && shift < 64 && (byte & 0x40))
        result |= ~uint64_t{0} << shift;
    *cursor = p;
    *out = result;
    return true;
}

} // namespace

uint64_t MDYReadULEB128(const uint8_t** cursor)
{
    uint64_t value = 0;
    // Without an end the decoder cannot fail, so its result is ignored.
    decodeLEB128(cursor, nullptr, false, &value);
    return value;
}

int64_t MDYReadSLEB128(const uint8_t** cursor)
{
    uint64_t value = 0;
    decodeLEB128(cursor, nullptr, true, &value);
    return static_cast<int64_t>(value);
}

bool MDYReadULEB128Bounded(const uint8_t** cursor, const uint8_t* end, uint64_t* out)
{
    return decodeLEB128(cursor, end, false, out);
}

bool MDYReadSLEB128Bounded(const uint8_t** cursor, const uint8_t* end, int64_t* out)
{
    uint64_t value = 0;
    if (!decodeLEB128(cursor, end, true, &value))
        return false;
    *out = static_cast<int64_t>(value);
    return true;
}

// Writes exactly two characters and no terminator: 0xa7 gives 'a' and '7'.
void MDYHexDigitPair(uint8_t byte, char out[2])
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out[0] = kDigits[byte >> 4];
    out[1] = kDigits[byte & 0xf];
}

// Returns 255 for a character that is no hex digit, which cannot be mistaken for a value of 0 to
// 15.
uint8_t MDYHexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return static_cast<uint8_t>(digit - '0');
    if (digit >= 'a' && digit <= 'f')
        return static_cast<uint8_t>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F')
        return static_cast<uint8_t>(digit - 'A' + 10);
    return 255;
}

// The output needs 2 * length + 1 bytes; a length of 0 writes just the terminator.
void MDYHexEncode(const void* bytes, size_t length, char* out)
{
    const auto* input = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i)
        MDYHexDigitPair(input[i], out + 2 * i);
    out[2 * length] = '\0';
}

namespace {

// This process's id, kept so that a crash-time walk does not make a getpid call per word read. A
// forked child forgets it (the fork handler below), so it never reads its parent's memory.
std::atomic<pid_t> gProcessId{0};

pid_t processId()
{
    // The first call registers the fork handler under the guard of a local static. If registration
    // fails, the id is never cached and each call asks the kernel, since a child could not be told
    // to forget it.
    static const bool forkHandlerInstalled = [] {
        return pthread_atfork(nullptr, nullptr, [] { gProcessId.store(0, std::memory_order_relaxed); }) == 0;
    }();
    pid_t pid = gProcessId.load(std::memory_order_relaxed);
    if (pid == 0 || !forkHandlerInstalled) {
        pid = getpid();
        gProcessId.store(forkHandlerInstalled ? pid : 0, std::memory_order_relaxed);
    }
    return pid;
}

// Pages read successfully during a walk: a stack walk reads many words from a few pages, and a
// page that was readable stays so while every other thread is stopped. Only used between
// MDYReadMemoryBeginWalk and MDYReadMemoryEndWalk.
constexpr uintptr_t kPageSize = 4096; // the smallest page: protection never changes inside one
constexpr int kRememberedPages = 4;
std::atomic<bool> gWalking{false};
// A slot of 0 is empty. It cannot match a real lookup, because MDYReadMemory refuses addresses in
// page 0.
std::atomic<uintptr_t> gReadablePages[kRememberedPages];
std::atomic<unsigned> gNextPage{0};

bool isRememberedPage(uintptr_t page)
{
    for (const std::atomic<uintptr_t>& remembered : gReadablePages) {
        if (remembered.load(std::memory_order_relaxed) == page)
            return true;
    }
    return false;
}

void forgetPages()
{
    for (std::atomic<uintptr_t>& remembered : gReadablePages)
        remembered.store(0, std::memory_order_relaxed);
}

} // namespace

void MDYReadMemoryBeginWalk()
{
    // Emptied before the flag is set: a page remembered earlier may have been unmapped since, and
    // a direct copy from it would fault.
    forgetPages();
    gWalking.store(true);
}

void MDYReadMemoryEndWalk()
{
    // The reverse order: direct copies are switched off before the pages are forgotten.
    gWalking.store(false);
    forgetPages();
}

// Called for its side effect, so that the handler registration and the first getpid do not happen
// during a crash.
void MDYPrepareMemoryReads()
{
    processId();
}

bool MDYReadMemory(uintptr_t address, void* destination, size_t length)
{
    if (address < 4096 || !destination)
        return false;
    if (length == 0)
        return true;
    // process_vm_readv on our own pid checks the source range in the kernel: an unmapped or
    // PROT_NONE page gives EFAULT instead of a signal, which is what a crash-time reader needs.
    const uintptr_t page = address & ~(kPageSize - 1);
    // For address 0x1ff8 the page is 0x1000 and the offset 4088: 8 bytes end exactly at 4096 and
    // fit, 16 bytes do not. Only a read within one page may use or fill the remembered pages, as
    // the table says nothing about the neighbouring page.
    const bool onePage = address - page + length <= kPageSize;
    const bool walking = gWalking.load(std::memory_order_relaxed);
    if (walking && onePage && isRememberedPage(page)) {
        std::memcpy(destination, reinterpret_cast<const void*>(address), length);
        return true;
    }
    iovec local{destination, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    // Kept and restored so that a read made inside a signal handler does not change the errno seen
    // by the interrupted code.
    const int savedErrno = errno;
    const ssize_t copied = process_vm_readv(processId(), &local, 1, &remote, 1, 0);
    errno = savedErrno;
    // A short count is a failure too, and the destination must not be used then.
    if (copied != static_cast<ssize_t>(length))
        return false;
    // The slots are filled in rotation, so a fifth page replaces the first.
    if (walking && onePage)
        gReadablePages[gNextPage.fetch_add(1, std::memory_order_relaxed) % kRememberedPages].store(page, std::memory_order_relaxed);
    return true;
}

// Returns a pointer into the original memory, not a copy, after reading up to the terminator to
// prove it readable. Reaching the limit without a terminator also succeeds, so the caller must
// stop at the limit as well.
bool MDYReadString(uintptr_t address, const char** out, size_t limit)
{
    if (address < 4096 || !out)
        return false;
    for (size_t i = 0; limit != 0 && i < limit; ++i) {
        char c = 0;
        if (!MDYReadMemory(address + i, &c, 1))
            return false;
        if (c == '\0')
            break;
    }
    *out = reinterpret_cast<const char*>(address);
    return true;
}

// Returns the length without the terminator, or -1. A string whose terminator does not fall within
// the bytes read is a failure, not a truncated result.
long MDYReadStringCopy(uintptr_t address, char* out, size_t capacity)
{
    if (!out || capacity == 0)
        return -1;
    out[0] = '\0';
    if (address < 4096)
        return -1;
    // One remote piece per page: the kernel copies whole pieces up to the first unreadable one, so
    // a name that ends just before an unmapped page is still read, in one call.
    constexpr size_t kMaximumPieces = 8;
    // Subtracting the offset in the first page keeps the split within eight pieces. At offset 4000
    // the bound is 28768: one piece of 96 bytes and seven full pages.
    const size_t bound = kMaximumPieces * kPageSize - (address & (kPageSize - 1));
    const size_t wanted = capacity < bound ? capacity : bound;
    iovec remote[kMaximumPieces];
    size_t pieces = 0;
    for (size_t covered = 0; covered < wanted; ++pieces) {
        const uintptr_t start = address + covered;
        const size_t toPageEnd = kPageSize - (start & (kPageSize - 1));
        const size_t length = toPageEnd < wanted - covered ? toPageEnd : wanted - covered;
        remote[pieces] = {reinterpret_cast<void*>(start), length};
        covered += length;
    }
    iovec local{out, wanted};
    const int savedErrno = errno;
    const ssize_t copied = process_vm_readv(processId(), &local, 1, remote, pieces, 0);
    errno = savedErrno;
    const size_t read = copied > 0 ? static_cast<size_t>(copied) : 0;
    for (size_t i = 0; i < read; ++i) {
        if (out[i] == '\0')
            return static_cast<long>(i);
    }
    // Clears the partial text, so a failed call leaves an empty string.
    out[0] = '\0';
    return -1;
}

// Maps an error or unknown size to 16384 and keeps the rest within 4096 to 16384, so 65536 also
// gives 16384.
uint32_t MDYHostClampPageSize(long raw)
{
    if (raw <= 0)
        return 16384;
    if (raw < 4096)
        return 4096;
    if (raw > 16384)
        return 16384;
    return static_cast<uint32_t>(raw);
}

uint32_t MDYHostGetPageSize()
{
    return MDYHostClampPageSize(sysconf(_SC_PAGESIZE));
}

bool MDYWriteFully(int fd, const void* bytes, size_t length, unsigned maximumCalls)
{
    const auto* cursor = static_cast<const char*>(bytes);
    for (unsigned calls = 0; length > 0; ++calls) {
        // Interrupted calls count as well, so constant signals cannot keep the loop running.
        // Zeroing errno lets the caller tell this limit from a failed write.
        if (calls >= maximumCalls) {
            errno = 0;
            return false;
        }
        errno = 0;
        const ssize_t written = write(fd, cursor, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0 || static_cast<size_t>(written) > length)
            return false;
        cursor += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Returns fewer bytes than asked at the end of the file, and -1 on an error even if some bytes had
// already arrived.
long MDYReadFully(int fd, void* buffer, size_t length)
{
    auto* cursor = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < length) {
        const ssize_t count = read(fd, cursor + total, length - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        total += static_cast<size_t>(count);
    }
    return static_cast<long>(total);
}

bool MDYUnlink(const char* path)
{
    return MDYFileUnlink(path);
}

uint64_t MDYMonotonicTimeMark()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

double MDYElapsedMilliseconds(uint64_t mark)
{
    const uint64_t now = MDYMonotonicTimeMark();
    // A mark of 0 stands for a failed clock read, so no duration is made up from it. The second
    // test keeps the unsigned subtraction from wrapping.
    if (mark == 0 || now < mark)
        return 0;
    return static_cast<double>(now - mark) / 1e6;
}

uint64_t MDYSecondsSince1970()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec > 0 ? static_cast<uint64_t>(now.tv_sec) : 0;
}

size_t MDYStringLength(const char* text)
{
    size_t length = 0;
    while (text && text[length])
        ++length;
    return length;
}

size_t MDYStringCopy(char* out, size_t capacity, const char* text)
{
    if (capacity == 0)
        return 0;
    // Terminated first, because MDYStringAppend starts at the end of the existing text. A null
    // text therefore gives an empty string.
    out[0] = '\0';
    return MDYStringAppend(out, capacity, text);
}

// Requires an already terminated buffer and returns the length after any cut. With capacity 8,
// "abcde" plus "fghij" gives "abcdefg" and 7, the last byte being kept for the terminator.
size_t MDYStringAppend(char* out, size_t capacity, const char* text)
{
    size_t length = MDYStringLength(out);
    for (size_t i = 0; text && text[i] && length + 1 < capacity; ++i)
        out[length++] = text[i];
    if (capacity > 0)
        out[length] = '\0';
    return length;
}

size_t MDYFormatUnsigned(uint64_t value, char* out, unsigned base)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // Enough for the 20 decimal digits of the largest value. Base 8 would need 22, so the base
    // must be 10 or 16, and the output must hold the digits plus a terminator.
    char reversed[21];
    size_t count = 0;
    // Runs at least once, so 0 gives "0". Digits come out lowest first: 130 is collected as 0, 3,
    // 1 and turned round below.
    do {
        reversed[count++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    out[count] = '\0';
    return count;
}
