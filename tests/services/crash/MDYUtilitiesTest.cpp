/*
 * Checks the low-level helpers of the crash capture code: byte cursors, hex, page size, reads of
 * memory that may be unreadable, removal of records, and whole reads and writes on descriptors.
 * The memory tests map pages and make the last one PROT_NONE, so a read can be placed exactly at
 * the edge of what is readable. The two descriptor tests run the helper on a second thread, wait
 * until that thread sleeps in the kernel, interrupt it with SIGUSR2, and then let it go on. The
 * signal handler and the waiting test thread share one atomic counter.
 */
#include "services/crash/MDYUtilities.h"

#include "services/crash/MDYFile.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each byte gives seven bits, lowest group first. For e5 8e 26 that is 101 + (14 << 7) + (38 <<
// 14) = 624485. The signed form also extends from bit 6 of the last byte: c0 bb 78 gives 1973696
// unsigned, and less 2^21 that is -123456.
TEST(MDYUtilitiesTest, ReadsLEB128)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t unsignedValue;
        int64_t signedValue;
        // Bytes the cursor must have moved by, which is less than the array size in the two cases
        // of nine bytes.
        size_t consumed;
    };
    const Case cases[] = {
        {{0x02}, 2, 2, 1},
        {{0x7f}, 127, -1, 1},
        {{0x80, 0x01}, 128, 128, 2},
        {{0xe5, 0x8e, 0x26}, 624485, 624485, 3},
        {{0xc0, 0xbb, 0x78}, 1973696, -123456, 3},
        // At most 8 bytes, even with the continuation bit still set.
        // (the signed form then sign-extends from bit 6 of the eighth byte).
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, (uint64_t{1} << 56) - 1, -1, 8},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f, 0x01}, (uint64_t{1} << 56) - 1 - (uint64_t{1} << 55), (int64_t{1} << 55) - 1, 8},
    };
    for (const Case& c : cases) {
        const uint8_t* cursor = c.bytes.data();
        EXPECT_EQ(MDYReadULEB128(&cursor), c.unsignedValue);
        EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.data()), c.consumed);
        cursor = c.bytes.data();
        EXPECT_EQ(MDYReadSLEB128(&cursor), c.signedValue) << c.unsignedValue;
        cursor = c.bytes.data();
        uint64_t bounded = 0;
        // The end is set one byte before the last one needed, so every case is cut short; for a
        // value of one byte the range is empty. A refused read must leave the cursor where it was.
        EXPECT_FALSE(MDYReadULEB128Bounded(&cursor, c.bytes.data() + c.consumed - 1, &bounded));
        EXPECT_EQ(cursor, c.bytes.data());
    }
}

TEST(MDYUtilitiesTest, ReadsLittleEndianValues)
{
    // Fifteen bytes are exactly 1 + 2 + 4 + 8, so each read must advance the cursor by its own
    // width for the next value to come out right. The wider reads start at offsets 1, 3 and 7.
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const uint8_t* cursor = bytes;
    EXPECT_EQ(MDYReadU8(&cursor), 0x01);
    EXPECT_EQ(MDYReadU16(&cursor), 0x0302);
    EXPECT_EQ(MDYReadU32(&cursor), 0x07060504u);
    EXPECT_EQ(MDYReadU64(&cursor), 0x0f0e0d0c0b0a0908u);
}

TEST(MDYUtilitiesTest, HexHelpers)
{
    // Two digits for each of the three bytes, plus the terminator that EXPECT_STREQ relies on.
    char out[7];
    MDYHexEncode("abc", 3, out);
    EXPECT_STREQ(out, "616263");
    EXPECT_EQ(MDYHexDigitValue('0'), 0);
    EXPECT_EQ(MDYHexDigitValue('F'), 15);
    EXPECT_EQ(MDYHexDigitValue('f'), 15);
    // 255 marks a character that is no hex digit; it cannot be confused with a digit's value, 0 to
    // 15.
    EXPECT_EQ(MDYHexDigitValue('g'), 255);
}

TEST(MDYUtilitiesTest, ClampsThePageSize)
{
    EXPECT_EQ(MDYHostClampPageSize(65536), 16384u);
    EXPECT_EQ(MDYHostClampPageSize(1024), 4096u);
    // sysconf returns -1 when it fails; that becomes the upper bound, 16384, and not the lower one
    // as other small values do.
    EXPECT_EQ(MDYHostClampPageSize(-1), 16384u);
    EXPECT_EQ(MDYHostClampPageSize(4096), 4096u);
    EXPECT_EQ(MDYHostGetPageSize(), MDYHostClampPageSize(sysconf(_SC_PAGESIZE)));
}

TEST(MDYUtilitiesTest, ReadMemoryNeverFaults)
{
    const long page = sysconf(_SC_PAGESIZE);
    auto* mapping = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    // Anonymous memory starts as zeros and so does the target byte, so a value other than zero
    // shows that the byte was really copied.
    mapping[page - 1] = 0x5a;
    ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
    uint8_t byte = 0;
    EXPECT_TRUE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping + page - 1), &byte, 1));
    EXPECT_EQ(byte, 0x5a);
    // The first of the two bytes is readable and the second is not: a range that is only partly
    // readable counts as a failure.
    uint16_t across = 0;
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping + page - 1), &across, 2)); // into PROT_NONE
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping + page), &byte, 1));
    munmap(mapping, 2 * page);
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping), &byte, 1)); // unmapped
    // 4095 is the last address below a first page of 4096 bytes. The next line has a readable
    // source but no destination, which is refused as well.
    EXPECT_FALSE(MDYReadMemory(4095, &byte, 1));
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(&byte), nullptr, 1));

    const char text[] = "selector";
    const char* out = nullptr;
    EXPECT_TRUE(MDYReadString(reinterpret_cast<uintptr_t>(text), &out, 128));
    // Compares pointers, not text: this helper hands back the address it was given, whereas
    // MDYReadStringCopy fills a buffer of the caller.
    EXPECT_EQ(out, text);
    EXPECT_FALSE(MDYReadString(100, &out, 128));
}

// A name is copied in one bounded read: one that spans pages, or ends just before an unreadable
// page, is read whole; one that runs into an unreadable page, or past what the buffer holds, is not.
TEST(MDYUtilitiesTest, AStringIsCopiedWholeOrNotAtAll)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* mapping = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    std::memset(mapping, 'a', 3 * page);
    ASSERT_EQ(mprotect(mapping + 2 * page, page, PROT_NONE), 0);
    // The strings end with the last readable byte, right before the unreadable page.
    mapping[2 * page - 1] = '\0';
    const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(mapping + offset); };
    // The length leaves out the terminator, and -1 means failure. From 2 * page - 11 there are ten
    // characters and then the terminator at 2 * page - 1, so a capacity of 10 is one byte short.
    // From page - 5 the length is (2 * page - 1) - (page - 5) = page + 4.
    const struct {
        const char* what;
        uintptr_t address;
        size_t capacity;
        long length;
    } cases[] = {
        {"within a page", at(2 * page - 11), 64, 10},
        {"across a page boundary, ending before an unreadable page", at(page - 5), 2 * page, static_cast<long>(page + 4)},
        {"an empty string", at(2 * page - 1), 8, 0},
        {"longer than the buffer", at(2 * page - 11), 10, -1},
        {"an address below the first page", 100, 64, -1},
    };
    for (const auto& c : cases) {
        char out[3 * 4096 + 16];
        // Filled with a character that is no terminator, so the empty string expected after a
        // failure must have been written by the call itself.
        std::memset(out, 'x', sizeof out);
        ASSERT_LE(c.capacity, sizeof out);
        EXPECT_EQ(MDYReadStringCopy(c.address, out, c.capacity), c.length) << c.what;
        if (c.length >= 0) {
            EXPECT_EQ(std::strlen(out), static_cast<size_t>(c.length)) << c.what;
            // One byte more than the length, to compare the terminator too.
            EXPECT_EQ(std::memcmp(out, reinterpret_cast<const char*>(c.address), static_cast<size_t>(c.length) + 1), 0) << c.what;
        } else {
            EXPECT_EQ(out[0], '\0') << c.what;
        }
    }
    // Running into the unreadable page: no terminator before it.
    mapping[2 * page - 1] = 'a';
    char out[64];
    // Eleven readable bytes would fit in 64, so it is the unreadable page that makes this fail and
    // not the capacity.
    EXPECT_EQ(MDYReadStringCopy(at(2 * page - 11), out, sizeof out), -1);
    EXPECT_EQ(out[0], '\0');
    munmap(mapping, 3 * page);
}

// A record of the report folder that is missing is as good as removed; anything outside the report
// folder is never removed by the capture layer, whatever its path (it is the kit's, through the gate).
TEST(MDYUtilitiesTest, UnlinkRemovesOnlyRecordsOfTheReportFolder)
{
    platform::testing::TemporaryContainer container;
    const std::string report = container.path() + "/report";
    const std::string outside = container.outsidePath() + "/kept.mdyrecord";
    std::filesystem::create_directories(report + "/nested");
    std::ofstream(report + "/signal.mdyrecord") << "x";
    std::ofstream(report + "/nested/signal.mdyrecord") << "x";
    std::ofstream(outside) << "x";
    // The folder is given both as a path with a trailing slash and as an open directory
    // descriptor, and it has to be set before the first MDYUnlink below.
    MDYFileSetRecordFolder((report + "/").c_str(), ::open(report.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The answer is what MDYUnlink returns, and stays tells whether the file exists afterwards.
    // The missing record needs both: the call succeeds although there was nothing to remove.
    struct Case {
        std::string path;
        bool answer;
        bool stays;
    };
    const std::vector<Case> cases = {
        {report + "/signal.mdyrecord", true, false},
        {report + "/missing.mdyrecord", true, false},
        {report + "/nested/signal.mdyrecord", false, true}, // not directly in the report folder
        {outside, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MDYUnlink(c.path.c_str()), c.answer) << c.path;
        EXPECT_EQ(std::filesystem::exists(c.path), c.stays) << c.path;
    }
    EXPECT_FALSE(MDYUnlink(nullptr));
    // Takes the folder back to none, so that tests running later in this process do not see this
    // one's directory.
    MDYFileSetRecordFolder(nullptr, -1);
}

// Global because the handler is a lambda without captures, and atomic because it runs on the
// interrupted thread while the test thread polls the count.
std::atomic<int> gInterruptions{0};

// Signals that interrupt a blocked read or write (no SA_RESTART), installed for one test.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        struct sigaction action {};
        action.sa_handler = [](int) { gInterruptions.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR2, &action, &previous_);
    }
    // Puts the earlier action back. The object must outlive the use of the signal, since the
    // default action of SIGUSR2 ends the process.
    ~InterruptingSignal() { sigaction(SIGUSR2, &previous_, nullptr); }

    // Waits until the thread sleeps in a system call, then interrupts it once.
    static void interrupt(pid_t tid, pthread_t thread)
    {
        // A signal sent while the thread is still running would be handled before the blocking
        // call and interrupt nothing. The thread must therefore be one that does go to sleep, or
        // this loop does not end.
        while (threadState(tid) != 'S')
            sched_yield();
        // Read before the signal is sent: the handler could otherwise run first, and the loop
        // below would wait for a second signal that never comes.
        const int before = gInterruptions.load();
        pthread_kill(thread, SIGUSR2);
        while (gInterruptions.load() == before)
            sched_yield();
    }

private:
    static char threadState(pid_t tid)
    {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The line reads like "71 (name) S 1". The name may itself hold spaces and parentheses, so
        // the search is for the last one; the state letter stands two characters after it. A line
        // that cannot be read gives '?', which keeps the caller waiting.
        const size_t end = line.rfind(')');
        return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
    }

    struct sigaction previous_ {};
};

// Owns both ends. A closed end becomes -1, so a test can close the write end early and the
// destructor will not close that number again, which might by then belong to another file.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end)
    {
        if (fds[end] >= 0)
            close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST(MDYUtilitiesTest, ReadFullyGathersPartialAndInterruptedReadsUpToTheEnd)
{
    InterruptingSignal signal;
    Pipe channel;
    // Already in the pipe when the reader starts, so its first read comes back with three of the
    // sixteen bytes asked for.
    ASSERT_EQ(write(channel.fds[1], "abc", 3), 3);
    std::atomic<pid_t> readerTid{0};
    char buffer[16] = {};
    long count = 0;
    std::thread reader([&] {
        // The kernel's thread id names the entry under /proc, while pthread_kill needs the pthread
        // handle; both go to interrupt(). Zero means the thread has not started.
        readerTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        count = MDYReadFully(channel.fds[0], buffer, sizeof buffer);
    });
    while (readerTid.load() == 0)
        sched_yield();
    // The reader has taken "abc" and waits for more; a signal interrupts that wait.
    InterruptingSignal::interrupt(readerTid.load(), reader.native_handle());
    ASSERT_EQ(write(channel.fds[1], "defgh", 5), 5);
    // Eight bytes do not fill the buffer of sixteen, so only the end of the stream, which comes
    // when the write end closes, lets the reader return.
    channel.closeEnd(1);
    // count is a plain variable written by the reader, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(count, 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");

    EXPECT_EQ(MDYReadFully(-1, buffer, sizeof buffer), -1);
}

TEST(MDYUtilitiesTest, WriteFullyFinishesAfterAnInterruptedWriteUnlessItsCallsRunOut)
{
    // The limit counts write calls. With ~0u the interrupted write is followed by further ones;
    // with 1 the first short write is also the last.
    struct Case {
        unsigned maximumCalls;
        bool written;
    };
    for (const Case& c : {Case{~0u, true}, Case{1, false}}) {
        SCOPED_TRACE(c.maximumCalls);
        InterruptingSignal signal;
        Pipe channel;
        // A small pipe cannot take the 64 KiB at once, so the writer must block. The signal then
        // makes write return the bytes moved so far, a short count and not an error.
        ASSERT_GT(fcntl(channel.fds[1], F_SETPIPE_SZ, 4096), 0);
        std::vector<char> bytes(64 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        std::atomic<pid_t> writerTid{0};
        bool written = true;
        int error = -1;
        std::thread writer([&] {
            writerTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            written = MDYWriteFully(channel.fds[1], bytes.data(), bytes.size(), c.maximumCalls);
            // errno belongs to the thread, so it is saved here on the writer, before closing the
            // descriptor can change it.
            error = errno;
            channel.closeEnd(1);
        });
        while (writerTid.load() == 0)
            sched_yield();
        // The pipe is full: the writer waits, and the signal cuts its write short.
        InterruptingSignal::interrupt(writerTid.load(), writer.native_handle());
        // One byte larger than the data: MDYReadFully then runs until the writer closes its end,
        // and a surplus byte would show in the count.
        std::vector<char> received(bytes.size() + 1);
        const long count = MDYReadFully(channel.fds[0], received.data(), received.size());
        writer.join();
        EXPECT_EQ(written, c.written);
        if (c.written) {
            ASSERT_EQ(count, static_cast<long>(bytes.size()));
            EXPECT_EQ(std::memcmp(received.data(), bytes.data(), bytes.size()), 0);
        } else {
            // Zero tells running out of calls apart from a write that failed. The initial -1 is no
            // errno value, so the zero must come from the thread.
            EXPECT_EQ(error, 0);
            EXPECT_LT(count, static_cast<long>(bytes.size()));
        }
    }
    EXPECT_FALSE(MDYWriteFully(-1, "x", 1));
}

} // namespace
