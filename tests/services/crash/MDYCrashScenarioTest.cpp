// Crashes a real victim process in each way the capture layer must handle, and checks how the
// process ended and the record it left. The victim (victim/CrashVictim.cpp) is built twice: with
// frame pointers, and optimised without them, where only call-frame information can unwind.

#include "services/crash/MDYFile.h"
#include "tests/services/crash/CrashTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::testing::ChildProcess;

struct Scenario {
    const char* name;
    int signal;
    // The record the victim must leave; null when either catcher may win (two threads at once).
    const char* recordFile;
    // Exception scenarios: the recorded type name and reason.
    const char* exceptionName = nullptr;
    const char* exceptionReason = nullptr;
    // A handler the victim installed before the kit, which must still run.
    const char* previousHandlerMarker = nullptr;
    // Faults handed to the exception server: the kind and the name of its first code.
    const char* machName = nullptr;
    const char* machCodeName = nullptr;
    // The return address into victim_crash_here was lost before the crash: the chain of callers
    // starts at victim_level2, right after frame 0.
    bool crashHereLost = false;
};

constexpr const char* kMach = "mach_exception.mdyrecord";
constexpr const char* kSignal = "signal.mdyrecord";
constexpr const char* kException = "exception.mdyrecord";

const Scenario kScenarios[] = {
    {.name = "segv-null", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS", .machCodeName = "KERN_INVALID_ADDRESS"},
    // The application insists that bad accesses reach it as signals: the signal handler records.
    {.name = "segv-signal", .signal = SIGSEGV, .recordFile = kSignal},
    {.name = "abort", .signal = SIGABRT, .recordFile = kSignal},
    {.name = "trap", .signal = SIGILL, .recordFile = kMach, .machName = "EXC_BAD_INSTRUCTION"},
    {.name = "fpe", .signal = SIGFPE, .recordFile = kMach, .machName = "EXC_ARITHMETIC"},
    {.name = "bus", .signal = SIGBUS, .recordFile = kMach, .machName = "EXC_BAD_ACCESS", .machCodeName = "KERN_PROTECTION_FAILURE"},
    {.name = "overflow", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS"},
    // Deeper than the unwinder's frame limit: the record still reaches where the recursion began.
    {.name = "deep-overflow", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS"},
    {.name = "cxx-int", .signal = SIGABRT, .recordFile = kException, .exceptionName = "int", .exceptionReason = ""},
    {.name = "cxx-runtime", .signal = SIGABRT, .recordFile = kException, .exceptionName = "std::runtime_error", .exceptionReason = "boom"},
    {.name = "cxx-string", .signal = SIGABRT, .recordFile = kException, .exceptionName = "const char *", .exceptionReason = "literal"},
    {.name = "prev-handler", .signal = SIGSEGV, .recordFile = kMach, .previousHandlerMarker = "previous-segv-handler",
        .machName = "EXC_BAD_ACCESS", .machCodeName = "KERN_INVALID_ADDRESS"},
    {.name = "prev-signal-handler", .signal = SIGSEGV, .recordFile = kSignal, .previousHandlerMarker = "previous-segv-handler"},
    // An uncaught exception ends as SIGABRT, and a SIGABRT handler installed earlier still runs.
    {.name = "prev-abort", .signal = SIGABRT, .recordFile = kException, .exceptionName = "std::runtime_error",
        .exceptionReason = "boom", .previousHandlerMarker = "previous-abort-handler"},
    // Two threads fault at once: one record, and the process dies by the signal (not by exit).
    {.name = "two-threads", .signal = SIGSEGV, .recordFile = nullptr},
    // A call through a null function pointer faults before the callee runs, with pc 0: the stack
    // still leads through the caller (the return address the call left) to its callers, on the
    // main thread and on another.
    {.name = "null-call", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS", .machCodeName = "KERN_INVALID_ADDRESS"},
    {.name = "thread-null-call", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS",
        .machCodeName = "KERN_INVALID_ADDRESS"},
    // pc 0 reached without a call, by a return through a zeroed return address and by a jump
    // through a null pointer: frame 0 is still there, and the callers left on the stack follow it.
    {.name = "return-to-null", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS",
        .machCodeName = "KERN_INVALID_ADDRESS", .crashHereLost = true},
    {.name = "jump-to-null", .signal = SIGSEGV, .recordFile = kMach, .machName = "EXC_BAD_ACCESS",
        .machCodeName = "KERN_INVALID_ADDRESS"},
    // The crash callback faults inside the handler: the record written so far stands.
    {.name = "handler-crash", .signal = SIGSEGV, .recordFile = kMach},
    {.name = "handler-crash-signal", .signal = SIGSEGV, .recordFile = kSignal},
};

struct Victim {
    const char* name;
    const char* path;
};

const Victim kVictims[] = {{"fp", MDY_CRASH_VICTIM}, {"nofp", MDY_CRASH_VICTIM_NOFP}};

struct Symbol {
    uint64_t start;
    uint64_t size;
    bool contains(uint64_t pc) const { return pc > start && pc <= start + size; }
};

// Starts the victim and reads its symbol lines up to "ready".
struct VictimRun {
    VictimRun(const std::string& victim, const std::string& directory, const std::string& scenario)
        : child({victim, directory, scenario})
    {
        while (std::optional<std::string> line = child.readLine(30)) {
            if (*line == "ready") {
                ready = true;
                break;
            }
            std::istringstream words(*line);
            std::string kind;
            std::string name;
            Symbol symbol{};
            if (line->starts_with("pid "))
                pid = std::stoi(line->substr(4));
            else if (words >> kind >> name >> symbol.start >> symbol.size && kind == "symbol")
                symbols[name] = symbol;
            else
                output.push_back(*line);
        }
    }
    ChildProcess child;
    bool ready = false;
    pid_t pid = -1;
    std::map<std::string, Symbol> symbols;
    std::vector<std::string> output;
};

// True when `stack` holds frames of victim_crash_here, victim_level2 and victim_level1 in a row.
bool holdsVictimChain(const nlohmann::json& stack, std::map<std::string, Symbol>& symbols)
{
    for (size_t i = 0; i + 2 < stack.size(); ++i) {
        if (symbols["victim_crash_here"].contains(stack[i].get<uint64_t>())
            && symbols["victim_level2"].contains(stack[i + 1].get<uint64_t>())
            && symbols["victim_level1"].contains(stack[i + 2].get<uint64_t>()))
            return true;
    }
    return false;
}

class MDYCrashScenarioTest : public ::testing::TestWithParam<std::tuple<Victim, Scenario>> {
protected:
    platform::testing::TemporaryContainer container_;
};

TEST_P(MDYCrashScenarioTest, EndsByTheSignalWithACompleteRecord)
{
    const auto& [victim, scenario] = GetParam();
    const std::string directory = container_.path() + "/report";
    fs::create_directories(directory);
    VictimRun run(victim.path, directory, scenario.name);
    ASSERT_TRUE(run.ready);
    const std::optional<int> status = run.child.waitForExit(30);
    ASSERT_TRUE(status) << "the victim did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), scenario.signal);

    // Every complete line of every record file parses.
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".mdyrecord")
            mdytest::strictSections(entry.path());
    }
    const auto metadata = mdytest::strictSections(directory + "/metadata.mdyrecord");
    ASSERT_EQ(metadata.size(), 4u);
    EXPECT_EQ((*mdytest::section(metadata, "identity"))["session_id"], "victim-session");
    const std::string victimUUID = mdytest::imageUUID(victim.path);
    ASSERT_EQ(victimUUID.size(), 32u);
    bool victimLoaded = false;
    for (const nlohmann::json& line : mdytest::strictSections(directory + "/binary_images.mdyrecord")) {
        if (line.contains("load") && line["load"]["path"] == fs::canonical(victim.path).string()) {
            victimLoaded = true;
            EXPECT_EQ(line["load"]["uuid"], victimUUID);
        }
    }
    EXPECT_TRUE(victimLoaded);

    const bool isException = scenario.exceptionName != nullptr;
    // One catcher records; the others write nothing.
    std::string recordFile;
    for (const char* file : {kMach, kSignal, kException}) {
        if (fs::exists(directory + "/" + file)) {
            EXPECT_TRUE(recordFile.empty()) << "both " << recordFile << " and " << file;
            recordFile = file;
        }
    }
    ASSERT_FALSE(recordFile.empty());
    if (scenario.recordFile) {
        EXPECT_EQ(recordFile, scenario.recordFile);
    }
    const auto record = mdytest::strictSections(directory + "/" + recordFile);
    if (isException) {
        const auto exception = mdytest::section(record, "exception");
        ASSERT_TRUE(exception);
        EXPECT_EQ((*exception)["type"], "c++");
        EXPECT_EQ(MDYFileHexDecodeString((*exception)["name"].get<std::string>()), scenario.exceptionName);
        EXPECT_EQ(MDYFileHexDecodeString((*exception)["reason"].get<std::string>()), scenario.exceptionReason);
    } else if (recordFile == kMach) {
        const auto mach = mdytest::section(record, "mach_exception");
        ASSERT_TRUE(mach);
        if (scenario.machName) {
            EXPECT_EQ((*mach)["name"], scenario.machName);
        }
        if (scenario.machCodeName) {
            EXPECT_EQ((*mach)["code_name"], scenario.machCodeName);
        }
        ASSERT_EQ((*mach)["codes"].size(), 2u);
        if (std::string(scenario.name) == "segv-null") {
            EXPECT_EQ((*mach)["exception"], 1);
            EXPECT_EQ((*mach)["codes"], nlohmann::json::array({1, 0}));
        }
        // The handler installed before the kit is the one the fault goes back to.
        EXPECT_EQ((*mach)["original_ports"], scenario.previousHandlerMarker ? 1 : 0);
        // The server answered, unless the crash callback faulted on its thread first.
        const bool replied = mdytest::readFile(directory + "/sdk.log").find("Sending exception reply") != std::string::npos;
        EXPECT_EQ(replied, std::string(scenario.name) != "handler-crash");
    } else {
        const auto signal = mdytest::section(record, "signal");
        ASSERT_TRUE(signal);
        EXPECT_EQ((*signal)["number"], scenario.signal);
        const std::string expectedName = scenario.signal == SIGSEGV ? "SIGSEGV" : scenario.signal == SIGABRT ? "SIGABRT"
            : scenario.signal == SIGILL ? "SIGILL" : scenario.signal == SIGFPE ? "SIGFPE" : "SIGBUS";
        EXPECT_EQ((*signal)["name"], expectedName);
        EXPECT_EQ((*signal)["code_name"], scenario.signal == SIGABRT ? nlohmann::json("ABORT") : nlohmann::json());
        if (std::string(scenario.name) == "segv-signal") {
            EXPECT_EQ((*signal)["address"], 0);
            EXPECT_FALSE(signal->contains("sender_pid"));
        }
        // abort() sends the signal to its own thread: no fault address, the process itself the sender.
        if (scenario.signal == SIGABRT) {
            EXPECT_EQ((*signal)["address"], 0);
            EXPECT_EQ((*signal)["sender_pid"], run.pid);
        }
    }
    if (!isException) {
        EXPECT_NE(mdytest::readFile(directory + "/sdk.log").find("Signal: " + std::to_string(scenario.signal)),
            std::string::npos);
    }
    if (scenario.previousHandlerMarker) {
        EXPECT_TRUE(fs::exists(directory + "/" + scenario.previousHandlerMarker));
    }

    const auto threads = mdytest::section(record, "threads");
    ASSERT_TRUE(threads);
    ASSERT_GE(threads->size(), 5u); // main and the four named threads at least
    size_t crashedCount = 0;
    nlohmann::json crashed;
    for (const nlohmann::json& thread : *threads) {
        if (thread.value("crashed", false)) {
            ++crashedCount;
            crashed = thread;
        }
    }
    ASSERT_EQ(crashedCount, 1u);
    ASSERT_FALSE(crashed["stacktrace"].empty());
    EXPECT_EQ(crashed["stacktrace"][0], crashed["registers"]["rip"]);
    if (std::string(scenario.name).ends_with("-to-null")) {
        EXPECT_EQ(crashed["stacktrace"][0], 0);
    }
    if (scenario.crashHereLost) {
        const nlohmann::json& stack = crashed["stacktrace"];
        ASSERT_GE(stack.size(), 3u) << stack;
        EXPECT_TRUE(run.symbols["victim_level2"].contains(stack[1].get<uint64_t>())) << stack;
        EXPECT_TRUE(run.symbols["victim_level1"].contains(stack[2].get<uint64_t>())) << stack;
    } else if (std::string(scenario.name) == "overflow") {
        ASSERT_TRUE(crashed.contains("repeated_pc"));
        EXPECT_TRUE(run.symbols["victim_recurse"].contains(crashed["repeated_pc"].get<uint64_t>()));
        EXPECT_GE(crashed["repeat_count"].get<uint64_t>(), 10u);
    } else if (std::string(scenario.name) == "deep-overflow") {
        // The innermost frames, the repeats folded, then the outermost: the frames that started
        // the recursion, down to main.
        const nlohmann::json& stack = crashed["stacktrace"];
        ASSERT_TRUE(crashed.contains("repeated_pc"));
        EXPECT_TRUE(run.symbols["victim_recurse_deep"].contains(crashed["repeated_pc"].get<uint64_t>()));
        EXPECT_GT(crashed["repeat_count"].get<uint64_t>(), 100000u);
        const auto at = [&](const char* name) {
            return std::find_if(stack.begin(), stack.end(),
                [&](const nlohmann::json& pc) { return run.symbols[name].contains(pc.get<uint64_t>()); });
        };
        ASSERT_NE(at("victim_recurse_deep"), stack.end()) << stack;
        EXPECT_TRUE(holdsVictimChain(stack, run.symbols)) << stack;
        ASSERT_NE(at("main"), stack.end()) << stack;
        EXPECT_LT(at("victim_recurse_deep"), at("victim_crash_here"));
        EXPECT_LT(at("victim_level1"), at("main"));
        EXPECT_FALSE(crashed.contains("omitted_frames")) << "only repeats lie between";
    } else {
        EXPECT_TRUE(holdsVictimChain(crashed["stacktrace"], run.symbols)) << crashed["stacktrace"];
    }
    const auto names = mdytest::section(record, "thread_names");
    const auto queues = mdytest::section(record, "dispatch_queue_names");
    ASSERT_TRUE(names && queues);
    EXPECT_EQ(names->size(), threads->size());
    EXPECT_EQ(queues->size(), threads->size());
    for (const char* name : {"vic-blocked", "vic-spin", "vic-sleep", "vic-masked"})
        EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << name;
    // The stopped threads were unwound too: the blocked one is somewhere in its wait.
    for (size_t i = 0; i < names->size(); ++i) {
        if ((*names)[i] == "vic-blocked") {
            EXPECT_GE((*threads)[i]["stacktrace"].size(), 2u);
        }
        // A thread that blocks the stop signal keeps its place, with no registers and no stack.
        if ((*names)[i] == "vic-masked") {
            EXPECT_TRUE((*threads)[i]["stacktrace"].empty());
            EXPECT_EQ((*threads)[i]["registers"]["rip"], 0);
        }
    }
    const auto stats = mdytest::section(record, "process_stats");
    ASSERT_TRUE(stats);
    EXPECT_GT((*stats)["resident"].get<uint64_t>(), 0u);
    const auto storage = mdytest::section(record, "storage");
    ASSERT_TRUE(storage);
    EXPECT_GT((*storage)["total"].get<uint64_t>(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MDYCrashScenarioTest,
    ::testing::Combine(::testing::ValuesIn(kVictims), ::testing::ValuesIn(kScenarios)),
    [](const auto& info) {
        std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A fatal signal another process sent (kill -SEGV, sigqueue) is no fault: the record names the
// sender and no fault address, where the sender's pid used to show as the address.
TEST(MDYSentSignalTest, RecordsTheSenderAndNoAddress)
{
    const struct {
        const char* how;
        int signal;
        int code;
    } cases[] = {{"kill", SIGSEGV, SI_USER}, {"kill", SIGBUS, SI_USER}, {"sigqueue", SIGSEGV, SI_QUEUE},
        {"tgkill", SIGABRT, SI_TKILL}};
    for (const auto& sent : cases) {
        SCOPED_TRACE(std::string(sent.how) + " " + strsignal(sent.signal));
        platform::testing::TemporaryContainer container;
        const std::string directory = container.path() + "/report";
        fs::create_directories(directory);
        VictimRun run(MDY_CRASH_VICTIM, directory, "park");
        ASSERT_TRUE(run.ready);
        ASSERT_GT(run.pid, 0);
        if (std::string(sent.how) == "kill") {
            ASSERT_TRUE(run.child.signal(sent.signal));
        } else if (std::string(sent.how) == "tgkill") {
            ASSERT_EQ(syscall(SYS_tgkill, run.pid, run.pid, sent.signal), 0);
        } else {
            ASSERT_EQ(sigqueue(run.pid, sent.signal, sigval{.sival_int = 7}), 0);
        }
        const std::optional<int> status = run.child.waitForExit(30);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), sent.signal);
        const auto signal = mdytest::section(mdytest::strictSections(directory + "/" + kSignal), "signal");
        ASSERT_TRUE(signal);
        EXPECT_EQ((*signal)["number"], sent.signal);
        // Signed, as the kernel gives it.
        EXPECT_EQ((*signal)["code"], sent.code);
        EXPECT_EQ((*signal)["address"], 0);
        EXPECT_EQ((*signal)["sender_pid"], getpid());
        EXPECT_EQ((*signal)["sender_uid"], getuid());
    }
}

// The main thread ended (pthread_exit) before another crashed: it stays listed, as a zombie, but
// never takes the stop signal. The recorder sees that it has ended instead of waiting for it until
// its time runs out.
TEST(MDYEndedThreadTest, AThreadThatHasEndedIsNotWaitedFor)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/report";
    fs::create_directories(directory);
    VictimRun run(MDY_CRASH_VICTIM, directory, "main-ended");
    ASSERT_TRUE(run.ready);
    ASSERT_GT(run.pid, 0);
    const std::optional<int> status = run.child.waitForExit(30);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
    const std::string log = mdytest::readFile(directory + "/sdk.log");
    const std::string main = std::to_string(run.pid);
    EXPECT_NE(log.find("thread " + main + " has ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("thread " + main + " did not stop"), std::string::npos) << log;
    // The thread that blocks every signal is still there: it is waited for, and did not stop.
    EXPECT_NE(log.find("did not stop"), std::string::npos) << log;
}

// The unwinder against glibc's backtrace() (libgcc's own unwinder) from the same place, through a
// call into a shared library and back. Without frame pointers only call-frame information can do it.
struct UnwindCase {
    const char* name;
    const char* victim;
    const char* mode;
    // How many caller frames must agree (0: all that both report).
    size_t frames;
};

const UnwindCase kUnwindCases[] = {
    {"dwarf_fp", MDY_CRASH_VICTIM, "unwind", 0},
    {"dwarf_nofp", MDY_CRASH_VICTIM_NOFP, "unwind", 0},
    // The frame-pointer chain alone, up to main (the C library keeps no frame pointers).
    {"framepointer_fp", MDY_CRASH_VICTIM, "unwind-fp", 5},
};

class MDYLiveUnwindTest : public ::testing::TestWithParam<UnwindCase> {
protected:
    platform::testing::TemporaryContainer container_;
};

std::vector<uint64_t> numbers(const std::string& line, const std::string& label)
{
    std::istringstream words(line);
    std::string first;
    words >> first;
    EXPECT_EQ(first, label);
    std::vector<uint64_t> values;
    for (uint64_t value = 0; words >> value;)
        values.push_back(value);
    return values;
}

TEST_P(MDYLiveUnwindTest, AgreesWithBacktrace)
{
    const UnwindCase& test = GetParam();
    const std::string directory = container_.path() + "/report";
    fs::create_directories(directory);
    VictimRun run(test.victim, directory, test.mode);
    ASSERT_TRUE(run.ready);
    const std::optional<std::string> oursLine = run.child.readLine(30);
    const std::optional<std::string> backtraceLine = run.child.readLine(30);
    ASSERT_TRUE(oursLine && backtraceLine);
    const std::vector<uint64_t> ours = numbers(*oursLine, "ours");
    const std::vector<uint64_t> reference = numbers(*backtraceLine, "backtrace");
    const size_t common = std::min(ours.size(), reference.size());
    const size_t compared = test.frames ? test.frames + 1 : common;
    ASSERT_GE(common, compared);
    ASSERT_GE(compared, 6u);
    // Frame 0 differs (each reports its own call site); every caller must agree.
    for (size_t i = 1; i < compared; ++i)
        EXPECT_EQ(ours[i], reference[i]) << "frame " << i;
    EXPECT_TRUE(run.symbols["victim_crash_here"].contains(ours[2]));
    EXPECT_TRUE(run.symbols["victim_level2"].contains(ours[3]));
    EXPECT_TRUE(run.symbols["victim_level1"].contains(ours[4]));
    const std::optional<int> status = run.child.waitForExit(30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Victims, MDYLiveUnwindTest, ::testing::ValuesIn(kUnwindCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
