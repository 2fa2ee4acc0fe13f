/*
 * Checks when a reachability monitor posts its change notification and that the post carries the
 * flags held before the change. A fake source replaces the network: a test sets flags there and
 * announces a change, the monitor takes them up and posts, and the fixture's observer records the
 * post in two parallel vectors. Results of a start or a change arrive through the main run loop,
 * so a test has to turn that loop with waitForPosts or runUntil before it looks at them. Other
 * tests cover restarts, calls off the main thread, a reference already scheduled elsewhere, and
 * which thread takes the readings.
 */
#include "services/toolbox/network/SVCReachability.h"
#include "services/toolbox/logging/SVC_TBXLogger.h"

#include "platform/core/RunLoop.h"
#include "tests/support/FakeReachabilitySource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using platform::Notification;
using platform::NotificationCenter;
using platform::ReachabilityFlags;
using platform::RunLoop;

namespace {

class SVCReachabilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        source->setFlags("0.0.0.0", platform::kReachabilityFlagReachable);
        source->setFlags("example.test", platform::kReachabilityFlagReachable);
        // The earlier source is kept so that TearDown can restore it; the source is process-wide
        // and would otherwise leak into later tests.
        previous_ = platform::Reachability::setSourceForTesting(source);
        token_ = NotificationCenter::defaultCenter().addObserver(kSVCReachabilityChangedNotification, nullptr, nullptr,
            [this](const Notification& n) {
                // This stores the flags from before the change, not the new ones; -1 marks a value
                // that is not an integer, so it cannot pass for a real set of flags.
                posts.push_back(n.userInfo().find(kSVCReachabilityPreviousValueKey)->asInteger().value_or(-1));
                previouslyReachable.push_back(SVCReachability::wasPreviouslyReachable(n));
            });
    }
    void TearDown() override
    {
        // The observer's lambda captures this, so it has to go before the fixture does.
        token_.reset();
        platform::Reachability::setSourceForTesting(previous_);
    }
    void change(ReachabilityFlags flags)
    {
        // The flags are set before the announcement, so whoever reads them in response finds the
        // new value.
        source->setFlags("example.test", flags);
        source->announceChange();
    }
    bool waitForPosts(std::size_t count)
    {
        // Gives up after 5 seconds and then returns false. It accepts more posts than asked for,
        // so a test that needs an exact number compares posts.size() itself.
        return RunLoop::main().runUntil([&] { return posts.size() >= count; }, 5.0);
    }

    std::shared_ptr<platform::testing::FakeReachabilitySource> source = std::make_shared<platform::testing::FakeReachabilitySource>();
    std::vector<std::int64_t> posts;
    std::vector<bool> previouslyReachable;

private:
    std::shared_ptr<platform::ReachabilitySource> previous_;
    std::shared_ptr<NotificationCenter::Token> token_;
};

// The facts of another source, counting the readings taken on the main thread: for a host name a
// reading waits on name resolution, which would hold up the main thread.
class MainThreadReadCounter final : public platform::ReachabilitySource {
public:
    explicit MainThreadReadCounter(std::shared_ptr<platform::ReachabilitySource> facts) : facts_(std::move(facts)) {}

    ReachabilityFlags flagsForTarget(const std::string& target) override
    {
        if (RunLoop::isMainThread())
            ++readsOnMainThread;
        // The reading is passed on from whichever thread asks; only the count depends on the
        // thread.
        return facts_->flagsForTarget(target);
    }
    int addChangeObserver(std::function<void()> changed) override { return facts_->addChangeObserver(std::move(changed)); }
    void removeChangeObserver(int token) override { facts_->removeChangeObserver(token); }

    std::atomic<int> readsOnMainThread{0};

private:
    const std::shared_ptr<platform::ReachabilitySource> facts_;
};

} // namespace

TEST_F(SVCReachabilityTest, DefaultRouteWithoutHostName)
{
    auto monitor = SVCReachability::reachabilityWithHostName(std::nullopt);
    EXPECT_FALSE(monitor->hostName());
    EXPECT_EQ(SVCReachability::reachabilityWithHostName("example.test")->hostName(), "example.test");
    EXPECT_THROW(SVCReachability::reachabilityWithReachability(nullptr), std::logic_error);
}

// Each entry in posts lags one step behind the source. The source goes from reachable to reachable
// plus WWAN to 0, so posts[1] is the plain reachable flag and posts[2] is the pair, while the
// monitor itself already answers with the newest flags.
TEST_F(SVCReachabilityTest, FirstCallbackPostsThenOnlyChanges)
{
    auto monitor = SVCReachability::reachabilityWithHostName("example.test");
    monitor->start();
    EXPECT_TRUE(monitor->isMonitoring());
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_TRUE(monitor->isReachable());

    change(platform::kReachabilityFlagReachable | platform::kReachabilityFlagIsWWAN);
    ASSERT_TRUE(waitForPosts(2));
    EXPECT_EQ(posts[1], platform::kReachabilityFlagReachable);
    EXPECT_TRUE(monitor->isCellularNetwork());
    change(0);
    ASSERT_TRUE(waitForPosts(3));
    EXPECT_FALSE(monitor->isReachable());
    EXPECT_EQ(posts[2], platform::kReachabilityFlagReachable | platform::kReachabilityFlagIsWWAN);
    // The first post's earlier flags depend on whether the first reading came before it.
    EXPECT_EQ(std::vector<bool>(previouslyReachable.begin() + 1, previouslyReachable.end()), (std::vector<bool>{true, true}));
    // callbackWithFlags is called directly here and the run loop is not turned, so the count on
    // the next line also shows that a post is made before the call returns. The monitor already
    // holds 0, hence no fourth post until the flags differ.
    monitor->callbackWithFlags(0);
    EXPECT_EQ(posts.size(), 3u) << "the same flags again post nothing";
    monitor->callbackWithFlags(platform::kReachabilityFlagReachable);
    EXPECT_EQ(posts.size(), 4u);
    EXPECT_TRUE(monitor->isReachable());
    monitor->stop();
}

TEST_F(SVCReachabilityTest, RestartPostsAgainAndCompletionRunsEachTime)
{
    auto monitor = SVCReachability::reachability();
    int completions = 0;
    monitor->startWithCompletionHandler([&] { ++completions; });
    monitor->startWithCompletionHandler([&] { ++completions; });
    // Two starts in a row give two completions but a single post. The handlers write to a local by
    // reference, so both must have run before the test goes on.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completions == 2 && posts.size() == 1; }, 5.0));
    monitor->stop();
    EXPECT_FALSE(monitor->isMonitoring());
    monitor->start();
    ASSERT_TRUE(waitForPosts(2)) << "the first callback after a restart posts, flags unchanged";
    monitor->stop();
}

TEST_F(SVCReachabilityTest, PreviousFlagsAndTheMainThreadRule)
{
    // Only the 0x2 bit decides: 0x40000 without it counts as not reachable, and so does a
    // notification that carries no user info.
    Notification wasReachable(kSVCReachabilityChangedNotification, platform::Dictionary{{kSVCReachabilityPreviousValueKey, 0x2}});
    Notification cellularOnly(kSVCReachabilityChangedNotification, platform::Dictionary{{kSVCReachabilityPreviousValueKey, 0x40000}});
    EXPECT_TRUE(SVCReachability::wasPreviouslyReachable(wasReachable));
    EXPECT_FALSE(SVCReachability::wasPreviouslyReachable(cellularOnly));
    EXPECT_FALSE(SVCReachability::wasPreviouslyReachable(Notification(kSVCReachabilityChangedNotification)));

    auto monitor = SVCReachability::reachability();
    int threw = 0;
    std::thread([&] {
        // The unary plus turns each lambda into a plain function pointer; without it the three
        // would have different types and could not share one initializer list.
        for (auto call : {+[](SVCReachability& m) { m.isReachable(); }, +[](SVCReachability& m) { m.start(); },
                 +[](SVCReachability& m) { m.stop(); }}) {
            try {
                call(*monitor);
            } catch (const std::logic_error&) {
                ++threw;
            }
        }
    }).join();
    // The thread has been joined by now, so a plain int is enough for the count. All three calls
    // must throw, the read as well as the start and the stop.
    EXPECT_EQ(threw, 3);
    EXPECT_FALSE(monitor->isMonitoring()) << "a start off the main thread touches nothing";
}

TEST_F(SVCReachabilityTest, ScheduleFailureIsLoggedAndLeavesTheMonitorIdle)
{
    struct Recorder : TBXLogWriter {
        std::vector<std::string> lines;
        void logMessage(std::string_view message, TBXLogLevel) override { lines.emplace_back(message); }
    };
    auto recorder = std::make_shared<Recorder>();
    auto shared = SVC_TBXLogger::sharedLogger();
    SVC_TBXLogger::setSharedLogger(SVC_TBXLogger::loggerWithWriter(recorder, nullptr, nullptr));

    auto reference = platform::Reachability::withHostName("example.test");
    ASSERT_TRUE(reference->scheduleWithRunLoop(RunLoop::mainShared())); // taken by someone else first
    // The monitor gets the very reference that was scheduled above, so its own attempt to schedule
    // it fails.
    auto monitor = SVCReachability::reachabilityWithReachability(reference, "example.test");
    bool completed = false;
    monitor->startWithCompletionHandler([&] { completed = true; });
    // EXPECT rather than ASSERT lets the test carry on after a timeout and put the shared logger
    // back.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return completed; }, 5.0)) << "the handler runs even so";
    SVC_TBXLogger::setSharedLogger(shared);
    reference->unscheduleFromRunLoop();

    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_EQ(recorder->lines, std::vector<std::string>{"Unable to schedule reachability in runloop"});
}

TEST_F(SVCReachabilityTest, StartingByHostNameLeavesTheReadingToOtherThreads)
{
    auto counter = std::make_shared<MainThreadReadCounter>(source);
    platform::Reachability::setSourceForTesting(counter); // TearDown puts the original back
    auto monitor = SVCReachability::reachabilityWithHostName("example.test");
    monitor->start();
    // The source already says reachable, so false here proves that start() did not take a reading
    // before it returned.
    EXPECT_FALSE(monitor->isReachable()) << "nothing is known before the first reading arrives";
    bool completed = false;
    monitor->startWithCompletionHandler([&] { completed = true; });
    // Waits for the completion and the post together, since the checks below need the first
    // reading to have arrived.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed && !posts.empty(); }, 5.0));
    EXPECT_TRUE(monitor->isReachable());
    EXPECT_EQ(counter->readsOnMainThread, 0);
    monitor->stop();
}
