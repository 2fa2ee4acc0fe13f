// The exception server's tables, mask rule, message codec and record section, and one real hand-off
// through the server thread inside this process.

#include "services/crash/MDYMachException.h"
#include "services/crash/MDYFile.h"
#include "tests/services/crash/CrashTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(MDYMachExceptionTest, SignalToMaskTable)
{
    const struct {
        int signal;
        uint32_t mask;
    } cases[] = {
        {SIGILL, 0x4}, {SIGTRAP, 0x40}, {SIGABRT, 0x400}, {SIGFPE, 0x8}, {SIGBUS, 0x2}, {SIGSEGV, 0x2},
        {SIGSYS, 0x400}, {SIGKILL, 0}, {SIGUSR1, 0}, {SIGUSR2, 0}, {0, 0}, {-1, 0},
    };
    // Signals may share a bit: SIGBUS and SIGSEGV both give 0x2, SIGABRT and SIGSYS both give
    // 0x400. Zero means that no exception stands for the signal, which also covers 0 and -1.
    for (const auto& c : cases)
        EXPECT_EQ(MDYMachExceptionMaskForSignal(c.signal), c.mask) << c.signal;
}

TEST(MDYMachExceptionTest, MaskRule)
{
    // This is 0x2. The base set 0x4E is 0x2, 0x4, 0x8 and 0x40 together, and the rows for versions
    // 6 to 9 add 0x1000. With version 8 and 0x402 left to signals, 0x104E loses only 0x2 and
    // becomes 0x104C, as 0x400 was not in it.
    const uint32_t badAccess = MDYMachExceptionMaskForSignal(SIGSEGV);
    const struct {
        uint32_t osMajor;
        uint32_t leave;
        uint32_t registered;
    } cases[] = {
        {5, 0, 0x4E},
        {6, 0, 0x104E},
        {9, 0, 0x104E},
        {10, 0, 0x4E},
        {12, 0, 0x4E},
        // Bits left to signals are taken out; bits that were not registered change nothing.
        {12, badAccess, 0x4C},
        {8, badAccess | 0x400, 0x104C},
        {7, 0x4E, 0x1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDYMachExceptionMaskToRegister(c.osMajor, c.leave), c.registered) << c.osMajor << " " << c.leave;

    EXPECT_EQ(MDYMachExceptionMaskToLeaveToSignals([](int) { return false; }), 0u);
    EXPECT_EQ(MDYMachExceptionMaskToLeaveToSignals([](int signal) { return signal == SIGSEGV || signal == SIGBUS; }), 0x2u);
    // Leaving every signal gives 0x44E, which is the base set plus the 0x400 of SIGABRT and
    // SIGSYS. That extra bit is harmless to the registration, as the rows above show.
    EXPECT_EQ(MDYMachExceptionMaskToLeaveToSignals([](int) { return true; }), 0x44Eu);
}

TEST(MDYMachExceptionTest, ExceptionAndCodeNames)
{
    const struct {
        int32_t exception;
        const char* name;
    } names[] = {
        {1, "EXC_BAD_ACCESS"}, {2, "EXC_BAD_INSTRUCTION"}, {3, "EXC_ARITHMETIC"}, {6, "EXC_BREAKPOINT"},
        {12, "EXC_GUARD"}, {0, nullptr}, {4, nullptr}, {5, nullptr}, {10, nullptr}, {-1, nullptr},
    };
    for (const auto& c : names) {
        const char* name = MDYMachExceptionName(c.exception);
        // EXPECT_STREQ accepts null on either side and treats two nulls as equal, so the rows
        // without a name need no branch of their own.
        EXPECT_STREQ(name, c.name) << c.exception;
    }

    // Only the first code chooses the name, and only for exception 1: the same code 1 under
    // exception 2 gives null. The rows also cover a count of zero with a valid pointer and a null
    // pointer with a count of two, so both must be checked before the first code is read.
    const int64_t invalid[] = {1, 0};
    const int64_t protection[] = {2, 0x1000};
    const int64_t other[] = {3, 0};
    const struct {
        int32_t exception;
        const int64_t* codes;
        uint32_t count;
        const char* name;
    } codes[] = {
        {1, invalid, 2, "KERN_INVALID_ADDRESS"},
        {1, invalid, 1, "KERN_INVALID_ADDRESS"},
        {1, protection, 2, "KERN_PROTECTION_FAILURE"},
        {1, other, 2, nullptr},
        {1, invalid, 0, nullptr},
        {1, nullptr, 2, nullptr},
        {2, invalid, 2, nullptr},
        {3, protection, 2, nullptr},
    };
    for (const auto& c : codes)
        EXPECT_STREQ(MDYMachExceptionCodeName(c.exception, c.codes, c.count), c.name) << c.exception << " " << c.count;
}

TEST(MDYMachExceptionTest, RequestsMadeFromSignals)
{
    const struct {
        int signal;
        int code;
        uintptr_t address;
        int32_t exception;
        int64_t firstCode;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0, 1, 1},
        {SIGSEGV, SEGV_ACCERR, 0x7000, 1, 2},
        {SIGBUS, BUS_ADRERR, 0x9000, 1, 2},
        {SIGILL, ILL_ILLOPN, 0x401000, 2, ILL_ILLOPN},
        {SIGFPE, FPE_INTDIV, 0x401004, 3, FPE_INTDIV},
        {SIGTRAP, TRAP_BRKPT, 0x401008, 6, TRAP_BRKPT},
    };
    // The fault address travels as the second code, and the first code tells the kind of fault. A
    // SIGSEGV with SEGV_ACCERR at 0x7000, for example, becomes exception 1 with codes 2 and
    // 0x7000. For SIGILL, SIGFPE and SIGTRAP the first code is si_code itself.
    for (const auto& c : cases) {
        siginfo_t info{};
        info.si_signo = c.signal;
        info.si_code = c.code;
        info.si_addr = reinterpret_cast<void*>(c.address);
        MDYMachExceptionRequest request{};
        ASSERT_TRUE(MDYMachExceptionRequestForSignal(c.signal, &info, 100, 101, 7, &request)) << c.signal;
        EXPECT_EQ(request.exception, c.exception) << c.signal;
        EXPECT_EQ(request.codeCount, 2u);
        EXPECT_EQ(request.codes[0], c.firstCode) << c.signal;
        EXPECT_EQ(request.codes[1], static_cast<int64_t>(c.address)) << c.signal;
        EXPECT_EQ(request.task, 100u);
        EXPECT_EQ(request.thread, 101u);
        EXPECT_EQ(request.remotePort, 7u);
        EXPECT_EQ(request.id, 2405);
    }
    siginfo_t abortInfo{};
    MDYMachExceptionRequest request{};
    // SIGABRT and SIGSYS have a bit in the mask table and are still refused here, so a nonzero
    // mask does not imply that a request can be made from the signal.
    for (int signal : {SIGABRT, SIGSYS, SIGUSR1})
        EXPECT_FALSE(MDYMachExceptionRequestForSignal(signal, &abortInfo, 1, 1, 1, &request)) << signal;
    EXPECT_FALSE(MDYMachExceptionRequestForSignal(SIGSEGV, nullptr, 1, 1, 1, &request));
}

// Spaces may stand between byte pairs but not inside one, since two characters are taken at a time
// once a digit is found. A single digit left at the end is ignored by the loop condition, and
// std::stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The shared sample request. The zeroed siginfo leaves the address at 0, so the codes are 1 and 0,
// with task 0x1234, thread 0x1235 and reply port 7. The expected bytes and record lines below
// depend on these values, so a change here must be carried into them.
MDYMachExceptionRequest nullDereference()
{
    siginfo_t info{};
    info.si_code = SEGV_MAPERR;
    MDYMachExceptionRequest request{};
    MDYMachExceptionRequestForSignal(SIGSEGV, &info, 0x1234, 0x1235, 7, &request);
    return request;
}

TEST(MDYMachExceptionTest, RequestCodecIsByteExact)
{
    // header: bits, size 84, reply port 7, local port (the task), voucher 0, id 2405; two
    // descriptors: thread 0x1235 and task 0x1234, each a moved send right; NDR record; exception 1;
    // two codes 1 and 0; the empty trailer.
    const std::vector<uint8_t> expected = fromHex(
        "12110080 54000000 07000000 34120000 00000000 65090000"
        "02000000"
        "35120000 00000000 0000 11 00"
        "34120000 00000000 0000 11 00"
        "00000000 01000000"
        "01000000 02000000 0100000000000000 0000000000000000"
        "00000000 08000000");
    // The parts add up to 92 bytes: 24 of header, 4 for the descriptor count, two descriptors of
    // 12, 8 for the NDR record, 8 for the exception and code count, 16 of codes and 8 of trailer.
    // The size field says 84 because it leaves out the trailer.
    ASSERT_EQ(expected.size(), kMDYMachExceptionRequestSize);
    uint8_t bytes[kMDYMachExceptionRequestSize];
    MDYMachExceptionEncodeRequest(nullDereference(), bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), expected);

    MDYMachExceptionRequest decoded{};
    ASSERT_TRUE(MDYMachExceptionDecodeRequest(bytes, sizeof bytes, &decoded));
    EXPECT_EQ(decoded.exception, 1);
    EXPECT_EQ(decoded.codeCount, 2u);
    EXPECT_EQ(decoded.codes[0], 1);
    EXPECT_EQ(decoded.codes[1], 0);
    EXPECT_EQ(decoded.task, 0x1234u);
    EXPECT_EQ(decoded.thread, 0x1235u);
    EXPECT_EQ(decoded.remotePort, 7u);
    EXPECT_EQ(decoded.id, 2405);
    // Numbers are little-endian in the message, so the first four bytes, 12 11 00 80, read back as
    // this value.
    EXPECT_EQ(decoded.bits, 0x80001112u);
}

TEST(MDYMachExceptionTest, DecoderRefusesMalformedRequests)
{
    uint8_t good[kMDYMachExceptionRequestSize];
    MDYMachExceptionEncodeRequest(nullDereference(), good);
    // Returns a copy of the good message with one 32-bit field overwritten. The offsets used below
    // are 4 for the message size, 24 for the descriptor count and 64 for the code count.
    auto with = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes(good, good + sizeof good);
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    // One code: a message eight bytes shorter.
    std::vector<uint8_t> oneCode = with(64, 1);
    // The size field must agree with the code count, so it drops from 84 to 76, which is 0x4c. The
    // buffer itself keeps its 92 bytes, and the decoder accepts a message that is shorter than the
    // buffer holding it.
    std::memcpy(oneCode.data() + 4, "\x4c\x00\x00\x00", 4);
    // The length is kept apart from the bytes so that a row can announce less than it holds. 84
    // bytes are enough because the trailer is optional, while 83 cut into the last code. The size
    // of 92 is refused although the buffer is that long, since two codes call for exactly 84.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t length;
        bool accepted;
    } cases[] = {
        {"whole", {good, good + sizeof good}, sizeof good, true},
        {"without trailer", {good, good + sizeof good}, 84, true},
        {"one code", oneCode, sizeof good, true},
        {"cut short", {good, good + sizeof good}, 83, false},
        {"empty", {}, 0, false},
        {"three codes", with(64, 3), sizeof good, false},
        {"huge code count", with(64, 0xffffffff), sizeof good, false},
        {"one descriptor", with(24, 1), sizeof good, false},
        {"size not matching the codes", with(4, 92), sizeof good, false},
        {"size zero", with(4, 0), sizeof good, false},
    };
    for (const auto& c : cases) {
        MDYMachExceptionRequest request{};
        EXPECT_EQ(MDYMachExceptionDecodeRequest(c.bytes.data(), c.length, &request), c.accepted) << c.name;
    }
    MDYMachExceptionRequest request{};
    ASSERT_TRUE(MDYMachExceptionDecodeRequest(oneCode.data(), oneCode.size(), &request));
    EXPECT_EQ(request.codeCount, 1u);
    EXPECT_EQ(request.codes[1], 0); // the second slot is not read from the shorter message
    EXPECT_FALSE(MDYMachExceptionDecodeRequest(nullptr, 92, &request));
}

TEST(MDYMachExceptionTest, ReplyCodecIsByteExact)
{
    // The two replies differ only in their last four bytes, the return code: 0 for success and 5
    // for failure. The size field 0x24 is the full 36 bytes, and the id is the request's id plus
    // 100, so 2405 is answered with 2505, or c9 09 in little-endian order.
    const struct {
        int32_t code;
        std::string hex;
    } cases[] = {
        {MDYKernSuccess, "12000000 24000000 07000000 00000000 00000000 c9090000 00000000 01000000 00000000"},
        {MDYKernFailure, "12000000 24000000 07000000 00000000 00000000 c9090000 00000000 01000000 05000000"},
    };
    for (const auto& c : cases) {
        const MDYMachExceptionReply reply = MDYMachExceptionReplyFor(nullDereference(), c.code);
        EXPECT_EQ(reply.id, 2505);
        uint8_t bytes[kMDYMachExceptionReplySize];
        MDYMachExceptionEncodeReply(reply, bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), fromHex(c.hex)) << c.code;
        MDYMachExceptionReply decoded{};
        ASSERT_TRUE(MDYMachExceptionDecodeReply(bytes, sizeof bytes, &decoded));
        EXPECT_EQ(decoded.returnCode, c.code);
        EXPECT_EQ(decoded.id, 2505);
        EXPECT_EQ(decoded.remotePort, 7u);
        EXPECT_EQ(decoded.bits, 0x12u);
        // One byte less than the 36 of a full reply is refused, even though the size field inside
        // still says 36.
        EXPECT_FALSE(MDYMachExceptionDecodeReply(bytes, 35, &decoded));
    }
    uint8_t wrongSize[kMDYMachExceptionReplySize];
    MDYMachExceptionEncodeReply(MDYMachExceptionReplyFor(nullDereference(), 0), wrongSize);
    // Byte 4 is the low byte of the size field, so the reply now claims 40 bytes instead of 36.
    // The length passed in stays right, which leaves the field as the only reason to refuse it.
    wrongSize[4] = 40;
    MDYMachExceptionReply decoded{};
    EXPECT_FALSE(MDYMachExceptionDecodeReply(wrongSize, sizeof wrongSize, &decoded));
}

// GoogleTest wants every test of a suite to use the same fixture class, so the tests that need a
// folder and an initialized context go under a name other than the plain TEST suite above.
class MDYMachExceptionRecordTest : public mdytest::CrashContextTest {};

TEST_F(MDYMachExceptionRecordTest, SectionLine)
{
    ASSERT_TRUE(initialize());
    const std::string path = this->path("mach_exception.mdyrecord");
    MDYFile file;
    ASSERT_TRUE(MDYFileInitWithPathMode(&file, path.c_str(), true, false));
    ASSERT_TRUE(MDYMachExceptionWriteSection(&file, nullDereference(), 1, 1765600000));
    // The second request checks three things at once. Only the first codeCount codes are written,
    // so the 0 in the second slot does not appear. The code -1 is printed as an unsigned 64-bit
    // number, 18446744073709551615. Exception 6 has no code name, which gives null rather than a
    // missing key.
    MDYMachExceptionRequest breakpoint = nullDereference();
    breakpoint.exception = 6;
    breakpoint.codeCount = 1;
    breakpoint.codes[0] = -1;
    ASSERT_TRUE(MDYMachExceptionWriteSection(&file, breakpoint, 0, 5));
    ASSERT_TRUE(MDYFileClose(&file));
    EXPECT_EQ(mdytest::readFile(path),
        "{\"mach_exception\":{\"exception\":1,\"codes\":[1,0],\"name\":\"EXC_BAD_ACCESS\","
        "\"code_name\":\"KERN_INVALID_ADDRESS\",\"original_ports\":1,\"time\":1765600000}}\n"
        "{\"mach_exception\":{\"exception\":6,\"codes\":[18446744073709551615],\"name\":\"EXC_BREAKPOINT\","
        "\"code_name\":null,\"original_ports\":0,\"time\":5}}\n");
}

// A started server stays blocked on its pipe for the rest of the program, so each one gets a stack
// of its own that is never reused or freed.
void* newServerStack()
{
    // The vector may move its pointers when it grows, but the arrays they own stay where they are,
    // so a stack already handed to a running thread keeps its address.
    static std::vector<std::unique_ptr<uint8_t[]>> stacks;
    stacks.push_back(std::make_unique<uint8_t[]>(kMDYSignalStackSize));
    return stacks.back().get();
}

TEST_F(MDYMachExceptionRecordTest, HandOffThroughTheServerThread)
{
    ASSERT_TRUE(initialize());
    // Version 12 with nothing left to signals registers the plain base set, 0x4E, as in the mask
    // rule test. The checks below follow how this value survives refused messages and drops to 0
    // after the accepted one.
    MDYMachExceptionInit(MDYContextGet(), newServerStack(), kMDYSignalStackSize, 12, 0);
    ASSERT_EQ(MDYMachExceptionRegisteredMask(), 0x4Eu);

    // A message naming another task is refused and leaves the registration as it was.
    MDYMachExceptionRequest foreign = nullDereference();
    // The server's own task is named by the process id, so one more than that is certain to be a
    // different task.
    foreign.task = static_cast<uint32_t>(getpid()) + 1;
    EXPECT_EQ(MDYMachExceptionDispatch(foreign, nullptr), MDYKernFailure);
    EXPECT_EQ(MDYMachExceptionRegisteredMask(), 0x4Eu);
    EXPECT_FALSE(std::filesystem::exists(path("mach_exception.mdyrecord")));

    // A forked child has no server: its faults are left to its signal handler, and the parent's
    // server hears nothing of them.
    const size_t logBefore = mdytest::readFile(path("sdk.log")).size();
    // The child exits with 0 when the hand-off is refused and with 1 when it is taken, so the
    // status check below passes only for a refusal.
    platform::testing::ChildProcess child([] {
        siginfo_t fault{};
        fault.si_code = SEGV_MAPERR;
        return MDYMachExceptionHandOff(SIGSEGV, &fault, nullptr) ? 1 : 0;
    });
    const std::optional<int> childStatus = child.waitForExit(30);
    ASSERT_TRUE(childStatus);
    EXPECT_TRUE(WIFEXITED(*childStatus) && WEXITSTATUS(*childStatus) == 0);
    // The search starts at the log's length from before the fork, so that only lines added since
    // then count.
    EXPECT_EQ(mdytest::readFile(path("sdk.log")).find("Accepted mach exception message", logBefore), std::string::npos);

    // Signals sent by a process are not exceptions.
    siginfo_t sent{};
    sent.si_code = SI_USER;
    EXPECT_FALSE(MDYMachExceptionHandOff(SIGSEGV, &sent, nullptr));

    siginfo_t fault{};
    fault.si_code = SEGV_MAPERR;
    ucontext_t context;
    // This fills the context with the registers of the current point. The same object is handed to
    // the server, and its instruction pointer is compared with the recorded one further down.
    getcontext(&context);
    // When this returns true the server has already cleared the registration and written the
    // record, so both can be checked at once without waiting.
    ASSERT_TRUE(MDYMachExceptionHandOff(SIGSEGV, &fault, &context));
    EXPECT_EQ(MDYMachExceptionRegisteredMask(), 0u);

    const auto record = mdytest::strictSections(path("mach_exception.mdyrecord"));
    const auto mach = mdytest::section(record, "mach_exception");
    ASSERT_TRUE(mach);
    EXPECT_EQ((*mach)["codes"], nlohmann::json::array({1, 0}));
    EXPECT_EQ((*mach)["code_name"], "KERN_INVALID_ADDRESS");
    const auto threads = mdytest::section(record, "threads");
    const auto names = mdytest::section(record, "thread_names");
    ASSERT_TRUE(threads && names);
    // Thread names are matched to threads by index, so the two arrays must have the same length.
    ASSERT_EQ(threads->size(), names->size());
    // The faulting thread (this one) is the crashed one, with the registers it handed over; the
    // server thread is recorded beside it.
    size_t crashed = 0;
    for (size_t i = 0; i < threads->size(); ++i) {
        // The default of false lets a thread entry without a "crashed" key count as not crashed.
        if ((*threads)[i].value("crashed", false)) {
            ++crashed;
            EXPECT_EQ((*threads)[i]["registers"]["rip"], static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]));
        }
    }
    EXPECT_EQ(crashed, 1u);
    EXPECT_NE(std::find(names->begin(), names->end(), "mdy.ExcServer"), names->end());

    // One exception per process: a second fault is left to the signal handler.
    EXPECT_FALSE(MDYMachExceptionHandOff(SIGSEGV, &fault, &context));
}

TEST_F(MDYMachExceptionRecordTest, NothingIsRegisteredWhenTheThreadCannotStart)
{
    ASSERT_TRUE(initialize());
    // With no stack and a size of 0 the server thread cannot be created. The mask must then stay
    // at 0 even though version 12 would otherwise register 0x4E; with no server behind it, the
    // hand-off has to return false and leave the fault to the signal handler.
    MDYMachExceptionInit(MDYContextGet(), nullptr, 0, 12, 0);
    EXPECT_EQ(MDYMachExceptionRegisteredMask(), 0u);
    siginfo_t fault{};
    fault.si_code = SEGV_MAPERR;
    EXPECT_FALSE(MDYMachExceptionHandOff(SIGSEGV, &fault, nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("mach_exception.mdyrecord")));
    EXPECT_NE(mdytest::readFile(path("sdk.log")).find("Unable to start thread"), std::string::npos);
}

} // namespace
