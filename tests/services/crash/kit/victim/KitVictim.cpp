// A program that runs the crash kit the way the application does, for the two-launch tests:
//
//   mdy_kit_victim crash-at-launch     start through the kit host, crash before the first run-loop turn
//   mdy_kit_victim crash-after-launch  the same, after the first run-loop turn (the launch survived)
//   mdy_kit_victim exception-mask      start through the kit host and say the exception kinds the
//                                      exception server took ("mask 0x…")
//   mdy_kit_victim next-launch SERVER CA DELEGATE EXPECT
//       start against the sandbox at SERVER (trusting CA) with the delegate DELEGATE (none,
//       completion-yes, completion-no, snapshot), then wait until EXPECT (uploaded: nothing waits
//       in processing or prepared; failed: an upload failed; removed: no report is left) or 30 s.
//
// It prints what happened line by line ("ready", "delegate …", "done …", "state …"), so the test
// can follow it. Its environment (container, bundle) is the test's.

#include "services/crash/MDYMachException.h"
#include "services/crash/kit/Mayday.h"
#include "services/kithost/Harbor.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/net/NetworkEngine.h"

#if __has_include("services/events/TLYTallyClass.h")
#include "services/events/TLYTallyClass.h"
#include "platform/core/ClassRegistry.h"
#define MDY_VICTIM_HAS_EVENT_KIT 1
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
__attribute__((noinline, used)) void mdykit_victim_crash_here()
{
    asm volatile("" ::: "memory");
    __builtin_trap();
}
__attribute__((noinline, used)) void mdykit_victim_level2()
{
    mdykit_victim_crash_here();
    asm volatile("" ::: "memory");
}
__attribute__((noinline, used)) void mdykit_victim_level1()
{
    mdykit_victim_level2();
    asm volatile("" ::: "memory");
}
}

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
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
    } else if (kind == "snapshot") {
        delegate->maydayDidDetectReportForLastExecution = [](Mayday&, std::shared_ptr<MDYReport> report) {
            say("delegate snapshot " + report->identifier() + " crash=" + (report->isCrash() ? "1" : "0"));
        };
    } else {
        return nullptr;
    }
    return delegate;
}

int crash(bool afterLaunch)
{
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    if (afterLaunch) {
        // The first turn of the main run loop removes the launch marker.
        platform::RunLoop::main().runUntil([] { return false; }, 0.5);
    }
    say("ready");
    mdykit_victim_level1();
    return 3;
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

int nextLaunch(const std::string& server, const std::string& ca, const std::string& delegate, const std::string& expect)
{
    platform::ServiceEndpoints::setServer(server);
    platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
    transfer.trust.anchorCertificatesFile = ca;
    platform::NetworkEngine::setDefaultTransferOptions(transfer);
    platform::ScopedLogCapture log;
    Harbor::sharedSDK()->setDebug(true);
    registerEventKitWitness();
    if (auto answers = delegateFor(delegate))
        Mayday::sharedInstance()->setDelegate(answers);
    Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    say("started");
    if (log.contains("[Mayday:Crash] Last launch failed"))
        say("urgent");
    const auto controller = Mayday::sharedInstance()->crashReportingController();
    const auto files = controller->fileManager();
    const auto reached = [&] {
        const size_t waiting = count(files->processingPathContents()) + count(files->preparedPathContents());
        if (expect == "failed")
            return log.contains("[Mayday:Crash] report submission failed");
        if (expect == "removed")
            return !controller->hasReportsToSend();
        return waiting == 0 && log.contains("[Mayday:Crash] report submission successful");
    };
    const bool done = platform::RunLoop::main().runUntil(reached, 30);
    Mayday::sharedInstance()->shutdown();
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
    if (mode == "crash-at-launch" || mode == "crash-after-launch")
        return crash(mode == "crash-after-launch");
    if (mode == "exception-mask")
        return exceptionMask();
    if (mode == "next-launch" && argc == 6)
        return nextLaunch(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr, "usage: mdy_kit_victim crash-at-launch|crash-after-launch|exception-mask|next-launch SERVER CA DELEGATE EXPECT\n");
    return 2;
}
