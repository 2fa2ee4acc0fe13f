// A program that runs the crash kit the way the application does, for the two-launch tests. It is
// built as the application is (optimised, no debug information, nothing exported), so the next
// launch has to name its frames from its file's own symbol table.
//
//   mdy_kit_victim crash-at-launch     start through the kit host, say its run ("run …"), crash before
//                                      the first run-loop turn (against the sandbox named by
//                                      MDY_VICTIM_SERVER and MDY_VICTIM_CA when both are set)
//   mdy_kit_victim crash-after-launch [KIND [LIBRARY]]
//                                      the same, after the first run-loop turn (the launch survived);
//                                      KIND is how it dies: trap (the default), segv, abort, exception
//                                      (an uncaught C++ exception), overflow (its stack, on the main
//                                      thread), worker-overflow (the same on a dispatch worker),
//                                      null-call (a call through a null function pointer, on the
//                                      main thread), queue-null-call (the same in a task of the serial
//                                      queue "com.example.victim.crashing"), operation-null-call (in an
//                                      operation of the queue "com.example.victim.operations"),
//                                      key-search (a trap on the main thread while an RSA key's primes
//                                      are searched for on other threads), or late-library (inside
//                                      LIBRARY, opened with dlopen after the start)
//   mdy_kit_victim hold-launch         start through the kit host, say "ready" and stay in its launch
//                                      (before the first run-loop turn) until its input ends
//   mdy_kit_victim deprecated-start FORM
//                                      start through a deprecated delayed form (FORM: key, or
//                                      delegate), say the kit's console lines ("log …") and whether it
//                                      started at once ("started" or "not started")
//   mdy_kit_victim exception-mask      start through the kit host and say the exception kinds the
//                                      exception server took ("mask 0x…")
//   mdy_kit_victim next-launch SERVER CA DELEGATE EXPECT
//       start against the sandbox at SERVER (trusting CA) with the delegate DELEGATE (none,
//       completion-yes, completion-no, snapshot), then wait until EXPECT (uploaded: nothing waits
//       in processing or prepared; failed: an upload failed; removed: no report is left; packagedN:
//       N reports are packaged, waiting in prepared) or 50 s; waiting for an upload (uploaded,
//       failed), it ends in order from its start, as a short launch does. Then says whether a report is still
//       to send, the kit's "Removing …", "Leaving …", "Dropping …", "Unable to read identifier …",
//       "… report is lost: …" and damaged-file lines and the background session's "Resuming …" line.
//   mdy_kit_victim hold-reports SERVER CA DELEGATE
//       start as next-launch does and take the earlier runs' reports, then say "ready" and stay,
//       holding them, until its input ends. With DELEGATE never the delegate is asked and never
//       answers (the report stays in active); with none and MaydaySubmitReports=NO the report is
//       packaged and not sent (it stays in processing and prepared); with uploading (no delegate)
//       it says "ready" once the report's upload is staged and running in the background session
//       (the server should hold it unanswered).
//
// It prints what happened line by line ("ready", "delegate …", "done …", "state …"), so the test
// can follow it. Its environment (container, bundle) is the test's.

#include "services/crash/MDYMachException.h"
#include "services/crash/kit/Mayday.h"
#include "services/kithost/Harbor.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/net/NetworkEngine.h"
#include "platform/security/RSAKey.h"

#if __has_include("services/events/TLYTallyClass.h")
#include "services/events/TLYTallyClass.h"
#include "platform/core/ClassRegistry.h"
#define MDY_VICTIM_HAS_EVENT_KIT 1
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern "C" {
// Not exported: the names come from the file's symbol table. Each call is followed by more code,
// so no call becomes a jump and every caller keeps its frame.
const char* gLateLibrary = nullptr;
// An address in the first page, never mapped (not null: a null store is the undefined-behaviour
// checker's to report, a fault at any other unmapped address is the kit's).
volatile uintptr_t gUnmapped = 16;
// A function pointer nobody set.
void (*volatile gNowhere)(const char*) = nullptr;

// Each call takes a stack page, so an overflow ends within a few thousand frames and the unwinder
// reaches the callers. Not instrumented: the address sanitizer would move the page off the stack.
__attribute__((noinline, no_sanitize("address"))) int mdykit_victim_recurse(int depth)
{
    volatile char page[4096];
    if (gUnmapped == 0) // never: keeps the recursion from looking endless to the compiler
        return depth;
    page[0] = static_cast<char>(depth);
    asm volatile("" : : "r"(page) : "memory");
    return mdykit_victim_recurse(depth + 1) + page[0];
}

__attribute__((noinline)) void mdykit_victim_crash_here(const char* kind)
{
    asm volatile("" ::: "memory");
    // The optimiser moves the paths that end in abort() and throw into a separate ".cold" part.
    if (std::strcmp(kind, "segv") == 0)
        *reinterpret_cast<volatile int*>(gUnmapped) = 1;
    else if (std::strcmp(kind, "abort") == 0)
        std::abort();
    else if (std::strcmp(kind, "exception") == 0)
        throw std::runtime_error("the victim throws");
    else if (std::strcmp(kind, "overflow") == 0 || std::strcmp(kind, "worker-overflow") == 0)
        std::printf("%d\n", mdykit_victim_recurse(0));
    else if (std::strcmp(kind, "null-call") == 0 || std::strcmp(kind, "queue-null-call") == 0
        || std::strcmp(kind, "operation-null-call") == 0)
        gNowhere(kind);
    else if (std::strcmp(kind, "late-library") == 0) {
        void* library = dlopen(gLateLibrary, RTLD_NOW | RTLD_LOCAL);
        auto* crash = library ? reinterpret_cast<void (*)()>(dlsym(library, "mdy_late_image_crash")) : nullptr;
        if (crash)
            crash();
        std::printf("no late library: %s\n", dlerror());
        std::exit(5);
    }
    __builtin_trap();
}
__attribute__((noinline)) void mdykit_victim_level2(const char* kind)
{
    mdykit_victim_crash_here(kind);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void mdykit_victim_level1(const char* kind)
{
    mdykit_victim_level2(kind);
    asm volatile("" ::: "memory");
}
}

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Set once a delegate that never answers was asked about a report.
std::atomic<bool> gAskedForever{false};

// Whether a thread of this process has the name `name`.
bool threadNamed(const std::string& name)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

size_t count(const std::vector<std::string>& paths)
{
    return paths.size();
}

#ifdef MDY_VICTIM_HAS_EVENT_KIT
// Stands in for the event kit: says what the crash kit told it.
class EventKitWitness final : public TLYTallyClass {
public:
    void startWithBetaToken(const std::optional<std::string>&) override { say("event-kit start"); }
    void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& date) override
    {
        say("event-kit crash " + (date ? std::to_string(static_cast<long long>(date->timeIntervalSince1970())) : "none"));
    }
};
#endif

void registerEventKitWitness()
{
#ifdef MDY_VICTIM_HAS_EVENT_KIT
    platform::ClassRegistry::shared().registerClass<TLYTallyClass>(std::string(kTLYTallyClassName),
        [] { return std::make_shared<EventKitWitness>(); },
        {std::string(kTLYStartWithBetaTokenCapability), std::string(kTLYLogPreviousSessionCrashedCapability)});
    say("event-kit available");
#endif
}

std::shared_ptr<MaydayDelegate> delegateFor(const std::string& kind)
{
    auto delegate = std::make_shared<MaydayDelegate>();
    if (kind == "completion-yes" || kind == "completion-no") {
        const bool submit = kind == "completion-yes";
        delegate->maydayDidDetectReportForLastExecutionCompletionHandler =
            [submit](Mayday&, std::shared_ptr<MDYReport> report, std::function<void(bool)> completion) {
                say("delegate completion " + report->identifier() + " crash=" + (report->isCrash() ? "1" : "0"));
                completion(submit);
            };
    } else if (kind == "never") {
        delegate->maydayDidDetectReportForLastExecutionCompletionHandler =
            [](Mayday&, std::shared_ptr<MDYReport> report, std::function<void(bool)>) {
                say("delegate never " + report->identifier());
                gAskedForever = true;
            };
    } else if (kind == "snapshot") {
        delegate->maydayDidDetectReportForLastExecution = [](Mayday&, std::shared_ptr<MDYReport> report) {
            say("delegate snapshot " + report->identifier() + " crash=" + (report->isCrash() ? "1" : "0"));
        };
    } else {
        return nullptr;
    }
    return delegate;
}

int crash(bool afterLaunch, const char* kind)
{
    // Against the sandbox, when the test names it: the reports of earlier runs that this launch
    // takes before it dies go there.
    if (const char* server = std::getenv("MDY_VICTIM_SERVER"); server && std::getenv("MDY_VICTIM_CA")) {
        platform::ServiceEndpoints::setServer(server);
        platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
        transfer.trust.anchorCertificatesFile = std::getenv("MDY_VICTIM_CA");
        platform::NetworkEngine::setDefaultTransferOptions(transfer);
    }
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    say("run " + Harbor::sharedSDK()->executionIdentifier());
    if (afterLaunch) {
        // The first turn of the main run loop removes the launch marker: the launch survived. The
        // kit's start work (earlier runs' reports) is let finish too, so the crash finds it done.
        const auto controller = Mayday::sharedInstance()->crashReportingController();
        platform::RunLoop::main().runUntil(
            [&] { return !controller->launchFailureMarkerPresent() && controller->operationQueue()->operationCount() == 0; }, 30);
    }
    say("ready");
    if (std::strcmp(kind, "worker-overflow") == 0) {
        platform::DispatchQueue::global()->async([kind] { mdykit_victim_level1(kind); });
        platform::RunLoop::main().runUntil([] { return false; }, 30);
        return 3;
    }
    if (std::strcmp(kind, "queue-null-call") == 0) {
        const auto queue = platform::DispatchQueue::create("com.example.victim.crashing");
        queue->async([kind] { mdykit_victim_level1(kind); });
        platform::RunLoop::main().runUntil([] { return false; }, 30);
        return 3;
    }
    if (std::strcmp(kind, "operation-null-call") == 0) {
        const auto queue = platform::OperationQueue::create("com.example.victim.operations");
        queue->setMaxConcurrentOperationCount(1);
        queue->addOperationWithBlock([kind] { mdykit_victim_level1(kind); });
        platform::RunLoop::main().runUntil([] { return false; }, 30);
        return 3;
    }
    if (std::strcmp(kind, "key-search") == 0) {
        // Long enough a search that its threads are still at it when the main thread dies.
        platform::RSAKey::prepare(8192);
        platform::RunLoop::main().runUntil([] { return threadNamed("ze.rsa.primes"); }, 10);
    }
    mdykit_victim_level1(kind);
    return 3;
}

// A launch under way beside the test's other launches: it holds the launch marker and its run's
// folder until the test closes its input, then ends without clearing the marker.
int holdLaunch()
{
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    say("ready");
    while (std::fgetc(stdin) != EOF) {
    }
    std::_Exit(0);
}

int deprecatedStart(const std::string& form)
{
    platform::ScopedLogCapture log;
    if (form == "delegate")
        Mayday::startWithAPIKeyDelegateAfterDelay("k123", std::make_shared<MaydayDelegate>(), 30.0);
    else
        Mayday::startWithAPIKeyAfterDelay("k123", 30.0);
    for (const std::string& line : log.lines())
        if (line.find("[Mayday]") != std::string::npos)
            say("log " + line);
    say(Mayday::sharedInstance()->isMaydayStarted() ? "started" : "not started");
    say(Mayday::sharedInstance()->delegate() ? "delegate set" : "no delegate");
    Mayday::sharedInstance()->shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}

int exceptionMask()
{
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    char line[32];
    std::snprintf(line, sizeof line, "mask 0x%x", MDYMachExceptionRegisteredMask());
    say(line);
    Mayday::sharedInstance()->shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}

// Starts the kit host with the crash kit against the sandbox at `server`, with the delegate `delegate`.
void startAgainst(const std::string& server, const std::string& ca, const std::string& delegate)
{
    platform::ServiceEndpoints::setServer(server);
    platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
    transfer.trust.anchorCertificatesFile = ca;
    platform::NetworkEngine::setDefaultTransferOptions(transfer);
    Harbor::sharedSDK()->setDebug(true);
    registerEventKitWitness();
    if (auto answers = delegateFor(delegate))
        Mayday::sharedInstance()->setDelegate(answers);
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    say("started");
}

// Takes the earlier runs' reports as a live process does, and holds them until its input ends.
int holdReports(const std::string& server, const std::string& ca, const std::string& delegate)
{
    platform::ScopedLogCapture log;
    startAgainst(server, ca, delegate);
    const auto files = Mayday::sharedInstance()->crashReportingController()->fileManager();
    const std::string staging = MDYNetworkClient::stagingDirectory(*files);
    const bool taken = platform::RunLoop::main().runUntil([&] {
        if (delegate == "never")
            return gAskedForever.load();
        if (delegate == "uploading") {
            // Staged, and taken up by this process's session, which runs it.
            if (!log.contains("Resuming 1 staged tasks"))
                return false;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(staging, error))
                if (entry.path().extension() == ".task")
                    return true;
            return false;
        }
        return log.contains("[Mayday:Crash:Reports] Submission disabled");
    }, 30);
    say(taken ? "ready" : "not taken");
    while (std::fgetc(stdin) != EOF) {
    }
    std::fflush(stdout);
    std::_Exit(0);
}

int nextLaunch(const std::string& server, const std::string& ca, const std::string& delegate, const std::string& expect)
{
    platform::ScopedLogCapture log;
    startAgainst(server, ca, delegate);
    if (log.contains("[Mayday:Crash] Last launch failed"))
        say("urgent");
    const auto controller = Mayday::sharedInstance()->crashReportingController();
    const auto files = controller->fileManager();
    // Told at once that the application ends, as its ending tells it: the kit makes its session
    // and sends now, not 2 s after the start (the wait that spares a launch dying at its start).
    if (expect == "uploaded" || expect == "failed")
        controller->applicationWillEnd();
    const auto reached = [&] {
        const size_t waiting = count(files->processingPathContents()) + count(files->preparedPathContents());
        if (expect == "failed")
            return log.contains("[Mayday:Crash] report submission failed");
        if (expect == "removed")
            return !controller->hasReportsToSend();
        // "packagedN": N reports wait in "prepared", each with its folder in "processing".
        if (expect.starts_with("packaged"))
            return count(files->preparedPathContents()) == std::stoul(expect.substr(8))
                && count(files->processingPathContents()) == std::stoul(expect.substr(8))
                && controller->operationQueue()->operationCount() == 0;
        return waiting == 0 && log.contains("[Mayday:Crash] report submission successful");
    };
    const bool done = platform::RunLoop::main().runUntil(reached, 50);
    // Whether the application's ending would still wait for a report.
    say(controller->hasReportsToSend() ? "reports to send" : "nothing to send");
    Mayday::sharedInstance()->shutdown();
    for (const std::string& line : log.lines())
        if (line.find("[Mayday:Crash:Reports] Removing") != std::string::npos || line.find("Resuming") != std::string::npos
            || line.find(" is damaged (") != std::string::npos || line.find("[Mayday:Crash] Leaving") != std::string::npos
            || line.find("[Mayday:Crash] Unable to read identifier") != std::string::npos
            || line.find(" report is lost: ") != std::string::npos
            || line.find("[Mayday:Crash:Reports] Dropping") != std::string::npos)
            say("log " + line);
    say("state prepared=" + std::to_string(count(files->preparedPathContents()))
        + " processing=" + std::to_string(count(files->processingPathContents()))
        + " active=" + std::to_string(count(files->activePathContents())));
    say(done ? "done " + expect : "done timeout");
    // The kit host's and the platform's threads are not torn down: end without running the
    // destructors of what they still use.
    std::fflush(stdout);
    std::_Exit(done ? 0 : 4);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crash-at-launch" || mode == "crash-after-launch") {
        gLateLibrary = argc > 3 ? argv[3] : nullptr;
        return crash(mode == "crash-after-launch", argc > 2 ? argv[2] : "trap");
    }
    if (mode == "exception-mask")
        return exceptionMask();
    if (mode == "deprecated-start" && argc == 3)
        return deprecatedStart(argv[2]);
    if (mode == "hold-launch")
        return holdLaunch();
    if (mode == "next-launch" && argc == 6)
        return nextLaunch(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "hold-reports" && argc == 5)
        return holdReports(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: mdy_kit_victim crash-at-launch|crash-after-launch [KIND [LIBRARY]]|hold-launch|exception-mask|deprecated-start FORM|next-launch SERVER CA DELEGATE EXPECT|hold-reports SERVER CA DELEGATE\n");
    return 2;
}
