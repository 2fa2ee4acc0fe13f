/*
 * Exercises the analytics facade, its trackers and the hit model against a recording dispatcher
 * and a manual clock. A send hands the dispatcher a copy of the tracker's model, and the tests
 * build that copy's dictionary to read what would go out. The usage sequence, screen number, class
 * registry, shared logger and WATThread are reached through static calls and shared between tests,
 * so what one test leaves there can reach the next. The last tests cover work run on WATThread,
 * locking between threads and the making of the shared instance.
 */
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAdIdAccess.h"
#include "services/webanalytics/WATDictionaryBuilder.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATTrackerImpl.h"
#include "services/webanalytics/WATUsageTracker.h"

#include "CommaDecimalLocale.h"
#include "RecordingDispatcher.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"
#include "platform/foundation/UserDefaults.h"

#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace names = WATHitParameterNames;

// Keeps a parameter that is missing apart from one that is present with a null value, since the
// tests expect both. Other values must be readable as strings, because the result of asString is
// dereferenced.
std::string text(const WATParameters& parameters, std::string_view name)
{
    auto it = parameters.find(name);
    if (it == parameters.end())
        return "<absent>";
    return it->second.isNull() ? "<null>" : *it->second.asString();
}

class WATTrackerTest : public ::testing::Test {
protected:
    // Reading the usage sequence also empties it, so codes recorded by earlier tests do not show
    // up in this one's hits.
    void SetUp() override { WATUsageTracker::getUsageSequence(); }

    // Members are destroyed in reverse order, so the container and the clock outlive the
    // dispatcher that is made after them.
    platform::testing::TemporaryContainer container_;
    platform::ScopedManualClock clock_;
    ScopedRecordingDispatcher dispatcher_;
};

TEST_F(WATTrackerTest, ApplicationCallsReachTheDispatcherAsModelCopies)
{
    WAT wat;
    wat.setTrackUncaughtExceptions(true);
    wat.setDispatchInterval(20.0);
    EXPECT_EQ(dispatcher_->dispatchInterval(), 20.0);
    ASSERT_TRUE(wat.trackerWithTrackingId("WA-40000000-1"));

    std::shared_ptr<WATTracker> tracker = wat.defaultTracker();
    ASSERT_TRUE(tracker);
    tracker->setAllowIDFACollection(false);
    tracker->set("&cd", "Forecast");
    tracker->send(WATDictionaryBuilder::createScreenView()->build());
    tracker->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", std::nullopt, platform::Value())->build());

    auto models = dispatcher_->models();
    ASSERT_EQ(models.size(), 2u);
    WATParameters screen = models[0]->buildDictionary();
    EXPECT_EQ(text(screen, "&t"), "screenview");
    EXPECT_EQ(text(screen, "&cd"), "Forecast");
    EXPECT_EQ(text(screen, "&tid"), "WA-40000000-1");
    EXPECT_EQ(text(screen, "&cid"), dispatcher_->store->clientId());
    EXPECT_EQ(text(screen, "&v"), "1");
    EXPECT_EQ(text(screen, "&_v"), "mi3.1.7");
    EXPECT_EQ(text(screen, "&ds"), "app");
    // The codes of every public call since the previous hit, in order: setTrackUncaughtExceptions,
    // setDispatchInterval, trackerWithName, defaultTracker, set, createScreenView, send.
    EXPECT_EQ(text(screen, "&_u"), ".etnoK9L");

    WATParameters event = models[1]->buildDictionary();
    EXPECT_EQ(text(event, "&t"), "event");
    EXPECT_EQ(text(event, "&ec"), "ui");
    // The label and value were given as nothing, yet their entries are in the hit as nulls rather
    // than left out.
    EXPECT_EQ(text(event, "&el"), "<null>");
    EXPECT_EQ(text(event, "&ev"), "<null>");
    EXPECT_EQ(text(event, "&cd"), "Forecast");
    // The first hit took the earlier codes with it. What remains is y for createEventWithCategory
    // and L for send, the letter that also ends the first hit's sequence.
    EXPECT_EQ(text(event, "&_u"), ".yL");
    EXPECT_EQ(std::stoull(text(event, "&z")), std::stoull(text(screen, "&z")) + 1);
}

TEST_F(WATTrackerTest, Registry)
{
    WAT wat;
    // The name is trimmed to WA-1 before it is used as the key, while the tracking id keeps its
    // trailing space.
    std::shared_ptr<WATTracker> first = wat.trackerWithName(" \nWA-1\t", "WA-1 ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "WA-1");
    EXPECT_EQ(first->get("&tid"), "WA-1 ");
    // A known name returns the tracker already made, and the id passed along with it is ignored.
    EXPECT_EQ(wat.trackerWithName("WA-1", "other"), first);
    EXPECT_EQ(first->get("&tid"), "WA-1 ");

    std::shared_ptr<WATTracker> second = wat.trackerWithTrackingId("WA-2");
    // The first tracker made became the default, and making a second does not replace it.
    EXPECT_EQ(wat.defaultTracker(), first);
    EXPECT_EQ(wat.trackers().size(), 2u);
    wat.removeTrackerByName("WA-1");
    // Removing the default tracker leaves no default; the remaining tracker is not promoted.
    EXPECT_EQ(wat.defaultTracker(), nullptr);
    EXPECT_EQ(wat.trackers().size(), 1u);

    platform::ScopedLogCapture log;
    EXPECT_EQ(wat.trackerWithName(" \n", "WA-3"), nullptr);
    EXPECT_TRUE(log.contains("Nil or empty name supplied. Cannot create tracker."));
    EXPECT_TRUE(log.contains("RireziZivodarar 3.17 trackerWithName (WAT.cpp:"));
}

TEST_F(WATTrackerTest, DefaultTrackerSetOutsideTheRegistryStaysAlive)
{
    WAT wat;
    std::weak_ptr<WATTracker> weak;
    {
        auto loose = WATTrackerImpl::trackerWithDispatcher(dispatcher_.dispatcher, "loose");
        weak = loose;
        // The registry does not know this tracker and the local pointer ends with the block, so
        // the facade must hold a strong reference of its own.
        wat.setDefaultTracker(loose);
    }
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(wat.defaultTracker()->name(), "loose");
}

TEST_F(WATTrackerTest, NoDispatcherNoTracker)
{
    // The class has to go before the facade is made, since the failure is logged during
    // construction. The facade still exists afterwards but returns null when asked for a tracker.
    platform::ClassRegistry::shared().unregisterClass("WATBatchingDispatcher");
    platform::ScopedLogCapture log;
    WAT wat;
    EXPECT_TRUE(log.contains("Dispatcher initialization failed"));
    EXPECT_EQ(wat.trackerWithTrackingId("WA-1"), nullptr);
    EXPECT_TRUE(log.contains("initialization failed: dispatcher is required."));
}

TEST_F(WATTrackerTest, SwitchesAndLogger)
{
    WAT wat;
    wat.setDryRun(true);
    EXPECT_TRUE(dispatcher_->dryRun());
    wat.setOptOut(true);
    EXPECT_TRUE(wat.optOut());
    wat.dispatch();
    EXPECT_EQ(dispatcher_->dispatches(), 1);
    EXPECT_EQ(wat.clientId(), dispatcher_->store->clientId());
    // Drops the codes recorded by the calls above, so that the next two checks see setLogger
    // alone.
    WATUsageTracker::getUsageSequence();
    // Setting the logger that is already in place records no code, while a different one records
    // 4.
    wat.setLogger(wat.logger());
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), "");
    wat.setLogger(std::make_shared<WATDefaultLogger>());
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), ".4");
}

TEST_F(WATTrackerTest, FirstInitTimeStampIsWrittenOnce)
{
    auto defaults = platform::UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults->objectForKey("WATFirstInitTimeStamp").isNull());
    { WAT wat; }
    const platform::Value first = defaults->objectForKey("WATFirstInitTimeStamp");
    EXPECT_EQ(first.asDate(), clock_->now());
    // The second facade is made an hour later, so a rewritten time stamp would differ from the
    // first.
    clock_->advance(3600);
    { WAT wat; }
    EXPECT_EQ(defaults->objectForKey("WATFirstInitTimeStamp"), first);
}

TEST_F(WATTrackerTest, RateLimitOnTheClock)
{
    auto tracker = WATTrackerImpl::trackerWithDispatcher(dispatcher_.dispatcher, "t");
    const WATParameters event{{"&t", "event"}};
    platform::ScopedLogCapture log;
    // The level is raised for the throttling message and put back to 2 below, because the logger
    // is shared with other tests.
    WAT::sharedLogger()->setLogLevel(3);
    // A fresh tracker may send 60 hits at once, so with the clock standing still the 61st is
    // dropped.
    for (int i = 0; i < 61; ++i)
        tracker->send(event);
    EXPECT_EQ(dispatcher_->models().size(), 60u);
    EXPECT_TRUE(log.contains("Excessive tracking detected and throttled."));
    WAT::sharedLogger()->setLogLevel(2);

    // Transactions and items are never throttled.
    tracker->send({{"&t", "transaction"}});
    tracker->send({{"&t", "item"}});
    EXPECT_EQ(dispatcher_->models().size(), 62u);

    // The allowance was used up, and ten seconds give back five hits, one for every two seconds.
    // Of the six sent, five are queued: 62 + 5 = 67.
    clock_->advance(10);
    for (int i = 0; i < 6; ++i)
        tracker->send(event);
    EXPECT_EQ(dispatcher_->models().size(), 67u);

    // At that rate 200 seconds would earn 100 hits, but the allowance is capped at 60. Of the 61
    // sent, 60 are queued: 67 + 60 = 127.
    clock_->advance(200);
    for (int i = 0; i < 61; ++i)
        tracker->send(event);
    EXPECT_EQ(dispatcher_->models().size(), 127u);
}

TEST_F(WATTrackerTest, ScreenViewsAdvanceTheScreenNumber)
{
    auto tracker = WATTrackerImpl::trackerWithDispatcher(dispatcher_.dispatcher, "t");
    // One below the int32 maximum: the first screen view reaches 2147483647 and the next wraps to
    // 1, not to 0 or a negative number. The event and the hit without a type leave the number
    // alone.
    WATTrackerModel::setScreenViewNumberForTesting(2147483646);
    struct Case {
        WATParameters hit;
        std::int32_t after;
    };
    platform::ScopedLogCapture log;
    for (const Case& c : {Case{{{"&t", "screenview"}}, 2147483647}, Case{{{"&t", "appview"}}, 1}, Case{{{"&t", "event"}}, 1},
             Case{{}, 1}, Case{{{"&t", "screenview"}}, 2}}) {
        tracker->send(c.hit);
        EXPECT_EQ(WATTrackerModel::screenViewNumber(), c.after);
    }
    // The hit without any type is logged and still queued.
    EXPECT_TRUE(log.contains("Bad or missing hit type."));
    auto models = dispatcher_->models();
    ASSERT_EQ(models.size(), 5u);
    EXPECT_EQ(text(models.back()->buildDictionary(), "&a"), "2");
}

TEST_F(WATTrackerTest, GetReturnsOnlyStrings)
{
    auto tracker = WATTrackerImpl::trackerWithDispatcher(dispatcher_.dispatcher, "t");
    tracker->wat_set(WATParameters{{"&n", 3}, {"&s", "x"}});
    // A number is not converted to text; get answers as it does for an unknown name.
    EXPECT_EQ(tracker->get("&n"), std::nullopt);
    EXPECT_EQ(tracker->get("&s"), "x");
    EXPECT_EQ(tracker->get("&ds"), "app");
    EXPECT_EQ(tracker->get("&cid"), dispatcher_->store->clientId());
    EXPECT_EQ(tracker->get("&unknown"), std::nullopt);
}

TEST_F(WATTrackerTest, BuildDictionaryParameters)
{
    WATTrackerModel model(dispatcher_->store);
    model.setObject(platform::Value("x"), "&cd");
    struct Case {
        WATParameters overrides;
        const char* name;
        const char* expected;
    };
    // Held in a local because the cases keep a pointer to its characters.
    const std::string cid = dispatcher_->store->clientId();
    // Overrides win over the model's values, except that &v and &_v are fixed and an empty or null
    // &cid falls back to the store's client id. A null for &cd hides the model's x instead of
    // letting it through.
    for (const Case& c : {Case{{{"&cid", ""}}, "&cid", cid.c_str()}, Case{{{"&cid", platform::Value()}}, "&cid", cid.c_str()},
             Case{{{"&v", "9"}}, "&v", "1"}, Case{{{"&_v", "9"}}, "&_v", "mi3.1.7"}, Case{{{"&cd", platform::Value()}}, "&cd", "<null>"},
             Case{{{"&ul", platform::Value()}}, "&ul", "<null>"}, Case{{{"&ds", "web"}}, "&ds", "web"}, Case{{}, "&idfa", "<absent>"},
             Case{{}, "watVersion", "3.17"}, Case{{}, "&_crc", "0"}})
        EXPECT_EQ(text(model.copyWithOverride(c.overrides)->buildDictionary(), c.name), c.expected) << c.name;
}

class FakeAdIdAccess final : public WATAdIdAccess {
public:
    std::optional<std::string> retrieveId() override { return id; }
    bool retrieveTrackingFlag() override { return true; }
    // Static, so the test can change the id without reaching the instance that the registry's
    // factory makes.
    static inline std::optional<std::string> id = "AD-1";
};

TEST_F(WATTrackerTest, AdvertisingIdentifierBookkeeping)
{
    platform::ClassRegistry::shared().registerClass<WATAdIdAccess>("TMSActualAdIdAccess",
        [] { return std::make_shared<FakeAdIdAccess>(); }, {"retrieveId", "retrieveTrackingFlag"});
    // Makes the model's class tables pick up the registration above. The same call after
    // unregistering, at the end, keeps the fake from staying in them.
    WATTrackerModel::reloadClassTablesForTesting();

    WATTrackerModel model(dispatcher_->store);
    WATParameters hit = model.copy()->buildDictionary();
    // With the class registered but collection not yet allowed, the entries are present as nulls;
    // without the class, &idfa is absent.
    EXPECT_EQ(text(hit, "&idfa"), "<null>");
    EXPECT_EQ(text(hit, "&ate"), "<null>");

    model.setAllowIDFACollection(true);
    const std::string firstCid = dispatcher_->store->clientId();
    hit = model.copy()->buildDictionary();
    EXPECT_EQ(text(hit, "&idfa"), "AD-1");
    EXPECT_EQ(text(hit, "&ate"), "1");
    EXPECT_EQ(text(hit, "&_crc"), "0");
    // The first id seen is no change, so the client id stays as it was.
    EXPECT_EQ(dispatcher_->store->clientId(), firstCid);

    FakeAdIdAccess::id = "AD-2";
    // Building the dictionary has a side effect here: on finding AD-2 in place of AD-1, it gives
    // the store a new client id and counts one change.
    hit = model.copy()->buildDictionary();
    EXPECT_NE(dispatcher_->store->clientId(), firstCid);
    EXPECT_EQ(dispatcher_->store->idfaChangeCount(), 1);

    // One second more than a day (86400 + 1), after which crc reads 0 although the store has
    // counted a change.
    clock_->advance(86401);
    EXPECT_EQ(model.crc(), "0");

    FakeAdIdAccess::id = "AD-1";
    platform::ClassRegistry::shared().unregisterClass("TMSActualAdIdAccess");
    WATTrackerModel::reloadClassTablesForTesting();
}

TEST_F(WATTrackerTest, CommaLocaleKeepsWireNumbers)
{
    CommaDecimalLocale locale;
    auto tracker = WATTrackerImpl::trackerWithDispatcher(dispatcher_.dispatcher, "t");
    // The value is given as a double, so both the builder and the dictionary must run while the
    // locale is held.
    tracker->send(WATDictionaryBuilder::createEventWithCategory("c", "a", "l", 1.5)->build());
    ASSERT_EQ(dispatcher_->models().size(), 1u);
    EXPECT_EQ(text(dispatcher_->models()[0]->buildDictionary(), "&ev"), "1.5");
}

TEST(WATThread, PerformWithAndWithoutWaiting)
{
    std::shared_ptr<platform::Thread> thread = WAT::thread();
    EXPECT_EQ(thread->name(), "WATThread");
    EXPECT_EQ(WAT::thread(), thread);

    std::atomic<bool> ran{false};
    bool onThread = false;
    // The outer call waits for its task, so the plain bool onThread is written before it is read
    // below.
    WAT::performOnThread([&] {
        onThread = thread->isCurrent();
        // Performing from WATThread itself runs inline rather than waiting for itself.
        WAT::performOnThread([&] { ran = true; }, true);
    }, true);
    EXPECT_TRUE(onThread);
    EXPECT_TRUE(ran);

    std::atomic<int> order{0};
    WAT::performOnThread([&] { order = order * 10 + 1; }, false);
    // Tasks run in the order posted: 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12, where a swap would give
    // 21. Waiting for the second task therefore covers the first as well.
    WAT::performOnThread([&] { order = order * 10 + 2; }, true);
    EXPECT_EQ(order, 12);
}

TEST(WATThread, TimersRunOnTheThreadWithTheManualClock)
{
    platform::ScopedManualClock clock;
    std::atomic<int> fired{0};
    platform::Timer timer;
    // The timer is started, and later invalidated, on the thread whose run loop drives it.
    WAT::performOnThread([&] { timer.start(20.0, platform::Timer::Repeats::Yes, [&] { ++fired; }, WAT::threadRunLoop()); }, true);
    // The thread's loop may take tasks posted after the clock moved before it looks at its timers,
    // so the wait is for the timer itself (bounded), not for a count of turns.
    const auto waitForFired = [&](int count) {
        for (int turn = 0; turn < 2000 && fired < count; ++turn) {
            // An empty task that is waited for makes the loop turn. After 2000 turns, at least two
            // seconds, the wait gives up and the check on fired fails instead of hanging.
            WAT::performOnThread([] {}, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    clock->advance(20.0);
    waitForFired(1);
    // The clock moves on only once the first firing has been waited for, so the two intervals are
    // handled separately.
    clock->advance(20.0);
    waitForFired(2);
    EXPECT_EQ(fired, 2);
    // The callback refers to a local counter, so the timer is stopped, and that waited for, before
    // the test returns.
    WAT::performOnThread([&] { timer.invalidate(); }, true);
}

TEST_F(WATTrackerTest, ThreadsSharingTrackersAndWATThreadDoNotDeadlock)
{
    WAT wat;
    auto tracker = wat.trackerWithTrackingId("WA-1");
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // A deadlock would show as a hang in the joins below, not as a failed check. Odd threads send
    // transactions and even ones events.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                tracker->set("&cd", "s" + std::to_string(i));
                tracker->get("&cid");
                tracker->send({{"&t", t % 2 ? "transaction" : "event"}});
                wat.clientId();
                // Work on WATThread that takes the facade's and the tracker's locks, waited for.
                WAT::performOnThread([&] { wat.trackerWithTrackingId("WA-1")->get("&cid"); }, true);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Transactions are not throttled, so two threads with 200 each give 400. Events add only what
    // the rate limit lets through, hence a lower bound.
    EXPECT_GE(dispatcher_->models().size(), 400u);
}

} // namespace

namespace {

// A dispatcher that logs while it is being made, as a real one may when its store cannot open.
TEST(WATSharedInstance, LoggingWhileTheSharedInstanceIsMadeDoesNotRecurse)
{
    // The factory logs while sharedInstance is still making the facade. The logging path must not
    // ask for the unfinished instance, or the call would recurse or block on itself.
    platform::ClassRegistry::shared().registerClass<WATDispatchSender>("WATBatchingDispatcher", [] {
        WAT_LOG(warning, "made while the facade is being made");
        return std::static_pointer_cast<WATDispatchSender>(std::make_shared<RecordingDispatcher>());
    });
    platform::ScopedLogCapture log;
    std::shared_ptr<WAT> shared = WAT::sharedInstance();
    ASSERT_TRUE(shared);
    EXPECT_EQ(WAT::sharedInstance(), shared);
    // Once the instance exists, the shared logger is the instance's own.
    EXPECT_EQ(WAT::sharedLogger(), shared->logger());
    platform::ClassRegistry::shared().unregisterClass("WATBatchingDispatcher");
}

} // namespace
