#include "tools/app/ServiceEndings.h"

#include "app/ZEAnalyticsServices.h"
#include "services/core/ZVRDiaglogLogger.h"
#include "services/crash/kit/Mayday.h"
#include "services/events/Tally.h"
#include "services/kithost/Harbor.h"
#include "services/measurement/api/RUZOzodidavo.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"
#include "services/webanalytics/WAT.h"

#include "platform/core/Clock.h"

#include <algorithm>

namespace weather {

namespace {

// Whether the crash kit still holds a report of an earlier run that its server has not taken.
bool crashKitHasReportsToSend()
{
    const auto controller = Mayday::sharedInstance()->crashReportingController();
    return controller && controller->hasReportsToSend();
}

// What the crash kit leaves of the services' time to those after it when its server holds a report
// (no answer, or one that never ends): the kit ends its upload itself, so the run says so in the
// kit's one line, and the deadline is not reached on its account (its running out cuts every
// transfer and says so too).
constexpr double kCrashKitLeavesSeconds = 1.0;
// How long after a post's time-out its outcome is waited for at most. The wait ends as soon as the
// kit has handled the outcome (its one line); the bound is only reached by an answer that never ends.
// The session counts the time-out from the post's last byte sent, not from its start, and on a busy
// machine sending it, hearing the time-out and handling it take seconds: a thin bound cut short a post
// whose own time-out was about to end it, and the launch said the ending's line instead of the kit's.
constexpr double kCrashPostOutcomeSeconds = 5.0;

} // namespace

std::vector<ServiceEnding> serviceEndings(MainLoopWait waitOnMainLoop, EndingHold holdEnding)
{
    return {
        // An earlier run's crash report goes to the server before the kit ends; one the server did
        // not take stays stored and goes at the next launch.
        {"crash reporting",
            [waitOnMainLoop, holdEnding](double seconds) {
                // The reports kept from earlier launches go now, not after the delay that keeps a
                // launch dying at its start from cutting their uploads short.
                const auto controller = Mayday::sharedInstance()->crashReportingController();
                if (controller)
                    controller->applicationWillEnd();
                const auto done = [] { return !crashKitHasReportsToSend(); };
                bool sent = waitOnMainLoop(done, std::max(0.0, seconds - kCrashKitLeavesSeconds));
                // A post still under way has its whole time-out, though the ending's bound comes
                // sooner: cut short, one the server took goes again at the next launch. Only the
                // posts under way as the bound is reached are waited for, not one started later (a
                // retry).
                if (!sent && controller) {
                    if (const std::optional<double> timesOutBy = controller->networkClient()->postsTimeOutBy()) {
                        const double left = *timesOutBy + kCrashPostOutcomeSeconds - platform::Clock::current().monotonicSeconds();
                        // Until the post is answered or has timed out, or a stop signal cuts the
                        // ending short (nothing is held any more).
                        if (left > 0 && holdEnding(left + kCrashKitLeavesSeconds))
                            sent = waitOnMainLoop([&] { return done() || !holdEnding(0); }, left) && done();
                    }
                }
                Mayday::sharedInstance()->shutdown();
                return sent;
            },
            "a crash report was not sent; it goes at the next launch"},
        // What the event kit has not sent stays in its files and goes at the next launch.
        {"event analytics",
            [](double seconds) {
                Tally::shutdown(seconds);
                return true;
            },
            ""},
        // The hits' flush (begun as the application left) and the audience client's end wait on
        // their servers with the main thread held: they come after the waits that need the main
        // loop to run (the crash kit's report goes through it), so a held server of theirs holds
        // no other service's upload.
        {"web analytics",
            [](double seconds) {
                const bool sent = ZEAnalyticsServices::flush(seconds);
                // Nothing may run on the tracker's thread while the process takes down its
                // statics; hits still queued stay stored.
                WAT::shutdown();
                return sent;
            },
            "the web-analytics hits were not all sent; they go at the next launch"},
        {"remote configuration",
            [](double) {
                zvr::ZVRRemoteConfig::remoteConfig()->waitUntilIdle();
                return true;
            },
            ""},
        // A settings download of the kit host that is still running ends here, storing nothing.
        {"kit host",
            [](double) {
                Harbor::sharedSDK()->shutdown();
                return true;
            },
            ""},
        // The core's diagnostic log sends nothing more; a post under way still settles its file.
        {"diagnostic log",
            [](double seconds) { return zvr::ZVRDiaglogLogger::sharedInstance()->shutdown(seconds); },
            "a diagnostic log post was still open at the end; its events go at the next launch"},
        // Queued events reach the engine's store, so the next launch sends them; nothing runs after.
        // An upload still in flight gets the time left for its reply, so a batch the service took
        // leaves the store rather than going again at the next launch.
        // A worker still busy when the time is up gives up what it has queued, in one line of its own.
        {"measurement", [](double seconds) { return RUZOzodidavo::end(seconds); },
            "a measurement upload was not answered in time; its bundles go at the next launch"},
    };
}

} // namespace weather
