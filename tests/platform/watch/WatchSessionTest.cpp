/*
 * Checks how a watch session is supported, paired and activated, with a scoped double standing in
 * for the default session while it lives. Activation is asked for at once, but its outcome reaches
 * the delegate only when the main run loop runs, so the tests look at the session both before and
 * after runUntilIdle().
 */
#include "platform/watch/WatchSession.h"

#include "tests/support/ScopedWatchSessionDouble.h"

#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

class ActivationRecorder : public WatchSessionDelegate {
public:
    void activationDidCompleteWithState(WatchSession& session, WatchSessionActivationState state,
                                        const std::optional<Error>& error) override
    {
        // Pairing is read from the session handed to the callback. The parts join into one string,
        // such as "2 paired", or "0 unpaired error 7001" when an error comes along.
        outcomes.push_back(std::to_string(static_cast<int>(state)) + (session.isPaired() ? " paired" : " unpaired") +
                           (error ? " error " + std::to_string(error->code()) : ""));
    }
    std::vector<std::string> outcomes;
};

TEST(WatchSessionTest, LinuxHasNoWatchUnlessATestPairsOne)
{
    EXPECT_FALSE(WatchSession::isSupported());
    EXPECT_FALSE(WatchSession::defaultSession().isPaired());
    {
        testing::ScopedWatchSessionDouble paired({.supported = true, .paired = true, .watchAppInstalled = true});
        EXPECT_TRUE(WatchSession::isSupported());
        WatchSession& session = WatchSession::defaultSession();
        EXPECT_TRUE(session.isPaired());
        EXPECT_TRUE(session.isWatchAppInstalled());
        session.activate();
        // True straight after activate(), whereas activationState() in the next test stays
        // NotActivated until the loop has run.
        EXPECT_TRUE(session.isActivated());
    }
    EXPECT_FALSE(WatchSession::isSupported());
    // The default session is asked for anew, because the one activated above was in place only
    // while the double lived.
    EXPECT_FALSE(WatchSession::defaultSession().isActivated());
    RunLoop::main().runUntilIdle(); // the replaced session's completion is dropped
}

TEST(WatchSessionTest, ActivationCompletesLaterOnTheMainLoop)
{
    struct Case {
        const char* name;
        WatchSession::State state;
        const char* outcome;
    };
    const Case cases[] = {
        {"paired", {.supported = true, .paired = true}, "2 paired"},
        {"supported, no watch", {.supported = true, .paired = false}, "2 unpaired"},
        {"not supported", {}, "0 unpaired error 7001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh double for each case, so no activation carries over into the next.
        testing::ScopedWatchSessionDouble session(c.state);
        auto recorder = std::make_shared<ActivationRecorder>();
        WatchSession& s = WatchSession::defaultSession();
        s.setDelegate(recorder);
        s.activate();
        EXPECT_TRUE(recorder->outcomes.empty());
        EXPECT_EQ(s.activationState(), WatchSessionActivationState::NotActivated);
        RunLoop::main().runUntilIdle();
        // Comparing the whole list also catches a completion delivered twice.
        EXPECT_EQ(recorder->outcomes, (std::vector<std::string>{c.outcome}));
    }
}

} // namespace
} // namespace platform
