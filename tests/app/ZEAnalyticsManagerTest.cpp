// The analytics fan-out: the order in which trackers start and hear each report, what happens before
// start-up, and each tracker against its real service (the web-analytics tracker and the audience
// client against the sandbox's peers; the measurement side through its event log).

#include "app/ZEAnalyticsManager.h"
#include "app/ZERireziZivodararManager.h"
#include "app/ZEStatisticsManager.h"
#include "app/ZEZevuriviAnalyticsManager.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/SharedInstances.h"
#include "platform/ui/application/Application.h"
#include "services/audience/AMS_Gauge.h"
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATDataStoreImpl.h"
#include "services/webanalytics/WATSqlStore.h"
#include "tests/services/webanalytics/RecordingDispatcher.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

class RecordingTracker : public ZEAnalyticsTracker {
public:
    RecordingTracker(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
    void startTracking() override { journal_.push_back(name_ + " start"); }
    void trackViewNamed(std::string_view view) override { journal_.push_back(name_ + " view " + std::string(view)); }
    void trackEventForAction(std::string_view action, std::string_view name) override
    {
        journal_.push_back(name_ + " event " + std::string(action) + " " + std::string(name));
    }

private:
    std::string name_;
    Journal& journal_;
};

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SharedInstances::resetAll(); }
    void TearDown() override { platform::SharedInstances::resetAll(); }

    platform::testing::TemporaryContainer container_;
};

TEST_F(AnalyticsTest, ReportsBeforeStartReachNoTrackerAndEachLaterOneReachesEveryTrackerInListOrder)
{
    Journal journal;
    auto web = std::make_shared<RecordingTracker>("web", journal);
    auto measurement = std::make_shared<RecordingTracker>("measurement", journal);

    ZEAnalyticsManager::trackScreenView("main");
    ZEAnalyticsManager::trackEventForAction("button_pressed", "favorite_button");
    ZEAnalyticsManager::trackAudienceAction("Main");
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(ZEAnalyticsManager::isTracking());

    ASSERT_TRUE(ZEAnalyticsManager::startTracking(
        {web, measurement}, [&](std::string_view action) { journal.push_back("audience " + std::string(action)); }));
    ZEAnalyticsManager::trackScreenView("overview");
    ZEAnalyticsManager::trackEventForAction("editing_places", "added_place");
    ZEAnalyticsManager::trackAudienceAction("Main/Place");

    const Journal expected{
        "web start", "measurement start",
        "web view overview", "measurement view overview",
        "web event editing_places added_place", "measurement event editing_places added_place",
        "audience Main/Place",
    };
    EXPECT_EQ(journal, expected);
}

TEST_F(AnalyticsTest, OnlyTheFirstStartInstallsAndStartsTrackers)
{
    Journal journal;
    ASSERT_TRUE(ZEAnalyticsManager::startTracking({std::make_shared<RecordingTracker>("first", journal)}, nullptr));
    EXPECT_FALSE(ZEAnalyticsManager::startTracking({std::make_shared<RecordingTracker>("second", journal)}, nullptr));
    ZEAnalyticsManager::trackScreenView("place");
    // No audience receiver: the action goes nowhere, and nothing breaks.
    ZEAnalyticsManager::trackAudienceAction("Main");
    EXPECT_EQ(journal, (Journal{"first start", "first view place"}));
}

TEST_F(AnalyticsTest, MeasurementEventNamesJoinTheActionAndTheName)
{
    struct Case {
        const char* kind;
        const char* first;
        const char* second;
        const char* event;
    };
    const Case cases[] = {
        {"view", "overview", "", "view_overview"},
        {"event", "button_pressed", "favorite_button", "button_pressed_favorite_button"},
        {"event", "settings_changed", "set_language", "settings_changed_set_language"},
        {"event", "map_time_changed", "", "map_time_changed_"},
        // The engine drops a name with anything but letters, digits and underscores, or longer than
        // 32 characters: the warnings' view was lost ("view_obs-forecast").
        {"view", "obs-forecast", "", "view_obs_forecast"},
        {"view", "hour by hour", "", "view_hour_by_hour"},
        {"event", "map_type_changed", "Nedbør 3t", "map_type_changed_Nedb_r_3t"},
        {"event", "settings_changed", "set_location_forecast", "settings_changed_set_location_fo"},
    };
    std::vector<std::string> logged;
    int configured = 0;
    ZEZevuriviAnalyticsManager measurement(
        [&](const std::string& name, const std::optional<platform::Dictionary>& parameters) {
            EXPECT_FALSE(parameters) << name;
            logged.push_back(name);
        },
        [&] { ++configured; });
    measurement.startTracking();
    EXPECT_EQ(configured, 1);
    for (const Case& c : cases) {
        logged.clear();
        if (std::string(c.kind) == "view")
            measurement.trackViewNamed(c.first);
        else
            measurement.trackEventForAction(c.first, c.second);
        EXPECT_EQ(logged, std::vector<std::string>{c.event}) << c.kind << " " << c.first << " " << c.second;
    }
}

// The web-analytics tracker over a facade of its own whose dispatcher records what it is handed.
class WebAnalyticsTrackerTest : public AnalyticsTest {
protected:
    void SetUp() override
    {
        AnalyticsTest::SetUp();
        platform::ClassRegistry::shared().registerClass<WATDispatchSender>(
            WATBatchingDispatcher::kClassName, [this] { return std::static_pointer_cast<WATDispatchSender>(dispatcher_); });
        previousHandler_ = platform::Application::uncaughtExceptionHandler();
        wat_ = std::make_shared<WAT>();
    }
    void TearDown() override
    {
        platform::ClassRegistry::shared().unregisterClass(WATBatchingDispatcher::kClassName);
        platform::Application::setUncaughtExceptionHandler(previousHandler_);
        AnalyticsTest::TearDown();
    }

    // The parameters of the last hit the dispatcher was handed.
    WATParameters lastHit()
    {
        auto models = dispatcher_->models();
        if (models.empty())
            return {};
        return models.back()->buildDictionary();
    }

    // Reports `description` as an uncaught exception with the tracker started over an application
    // handler of the test's own, and answers what that handler was passed.
    std::vector<std::string> passedOnToTheApplication(const std::string& description)
    {
        auto seen = std::make_shared<std::vector<std::string>>();
        platform::Application::setUncaughtExceptionHandler([seen](const std::string& passed) { seen->push_back(passed); });
        ZERireziZivodararManager(wat_).startTracking();
        platform::Application::reportUncaughtException(description);
        return *seen;
    }

    std::shared_ptr<RecordingDispatcher> dispatcher_ = std::make_shared<RecordingDispatcher>();
    std::shared_ptr<WAT> wat_;
    platform::Application::UncaughtExceptionHandler previousHandler_;
};

std::string text(const WATParameters& hit, const std::string& key)
{
    auto found = hit.find(key);
    if (found == hit.end())
        return "(absent)";
    return found->second.asString() ? *found->second.asString() : "(not text)";
}

TEST_F(WebAnalyticsTrackerTest, StartingConfiguresTheServiceAndCreatesTheApplicationsTracker)
{
    ZERireziZivodararManager web(wat_);
    EXPECT_FALSE(web.sharedTracker());
    web.startTracking();
    EXPECT_TRUE(wat_->trackUncaughtExceptions());
    EXPECT_EQ(dispatcher_->dispatchInterval(), 20);
    auto tracker = web.sharedTracker();
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker->get("&tid"), std::optional<std::string>("WA-40000000-1"));
    tracker->setAllowIDFACollection(true);
    EXPECT_FALSE(web.sharedTracker()->allowIDFACollection());
}

TEST_F(WebAnalyticsTrackerTest, ViewsAreScreenViewsAndEventsCarryTheUiActionCategory)
{
    ZERireziZivodararManager web(wat_);
    web.startTracking();

    web.trackViewNamed("overview");
    WATParameters view = lastHit();
    EXPECT_EQ(text(view, "&t"), "screenview");
    EXPECT_EQ(text(view, "&cd"), "overview");
    EXPECT_EQ(text(view, "&tid"), "WA-40000000-1");

    web.trackEventForAction("button_pressed", "favorite_button");
    WATParameters event = lastHit();
    EXPECT_EQ(text(event, "&t"), "event");
    EXPECT_EQ(text(event, "&ec"), "ui_action");
    EXPECT_EQ(text(event, "&ea"), "button_pressed");
    EXPECT_EQ(text(event, "&el"), "favorite_button");
    // No value: the hit leaves it out.
    EXPECT_TRUE(!event.contains("&ev") || event.at("&ev").isNull());
    EXPECT_EQ(dispatcher_->models().size(), 2u);
}

TEST_F(WebAnalyticsTrackerTest, TheApplicationsHandlerStillRunsAfterTheTrackerReportsAnUncaughtException)
{
    EXPECT_EQ(passedOnToTheApplication("std::runtime_error: forecast failed"), std::vector<std::string>{"std::runtime_error: forecast failed"});
}

// The case before this one reported an exception already; shared state put back between cases,
// this one's is passed on as a new process's first would be, not taken for a second one.
TEST_F(WebAnalyticsTrackerTest, TheNextCasesUncaughtExceptionIsPassedOnToo)
{
    EXPECT_EQ(passedOnToTheApplication("std::logic_error: no place"), std::vector<std::string>{"std::logic_error: no place"});
}

// The real services, end to end against the sandbox's peers.
class AnalyticsOnTheWireTest : public AnalyticsTest {
protected:
    // Started after the shared state was reset: the reset would point the services elsewhere again.
    void SetUp() override
    {
        AnalyticsTest::SetUp();
        sandbox_ = std::make_unique<platform::testing::SandboxPeerServer>();
    }
    void TearDown() override
    {
        platform::ClassRegistry::shared().unregisterClass(WATBatchingDispatcher::kClassName);
        sandbox_.reset();
        AnalyticsTest::TearDown();
    }

    // The web-analytics service makes its dispatcher, with the real hit and properties stores, in
    // `directory`.
    static void keepHitsIn(const std::string& directory)
    {
        platform::ClassRegistry::shared().registerClass<WATDispatchSender>(WATBatchingDispatcher::kClassName, [directory] {
            return WATBatchingDispatcher::dispatcherWithDataStore(WATDataStoreImpl::dataStoreInDirectory(directory),
                WATAnalyticsPropertiesStore::storeWithSqlStore(WATSqlStore::storeWithDatabaseName(WATSqlStore::kDatabaseName, directory)));
        });
    }

    // The hits of the batches the web-analytics peer received, once it has received `batches`.
    platform::Array receivedHits(std::size_t batches)
    {
        platform::Array hits;
        for (const auto& record : sandbox_->waitForRecords("webanalytics", batches))
            for (const platform::Value& hit : *record.record["hits"].asArray())
                hits.push_back(hit);
        return hits;
    }

    static std::string field(const platform::Value& hit, const char* key)
    {
        return hit[key].asString() ? *hit[key].asString() : std::string("(absent)");
    }

    // Sends what the service holds and waits for the answer.
    static void dispatchAll(WAT& wat)
    {
        std::promise<int> dispatched;
        wat.dispatchWithCompletionHandler([&](int result) { dispatched.set_value(result); });
        auto done = dispatched.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    }

    std::unique_ptr<platform::testing::SandboxPeerServer> sandbox_;
};

TEST_F(AnalyticsOnTheWireTest, AnAudienceActionArrivesAsOneMeasurementCarryingTheAction)
{
    auto statistics = ZEStatisticsManager::sharedInstance();
    EXPECT_EQ(statistics, ZEStatisticsManager::sharedInstance());
    statistics->registerAction("Main/Place/Hour by hour");
    ZEStatisticsManager::endSharedInstance();

    auto records = sandbox_->waitForRecords("audience", 1);
    ASSERT_EQ(records.size(), 1u);
    const platform::Array& events = *records[0].record["events"].asArray();
    ASSERT_EQ(events.size(), 1u);
    const platform::Value& fields = events[0]["fields"];
    EXPECT_EQ(*fields["ac"].asString(), "Main/Place/Hour by hour");
    EXPECT_EQ(*fields["app"].asString(), "ze");
}

TEST_F(AnalyticsOnTheWireTest, AViewAndAnEventReachTheWebAnalyticsServerAsHits)
{
    keepHitsIn(container_.path() + "/wat");
    const auto previousHandler = platform::Application::uncaughtExceptionHandler();
    {
        auto wat = std::make_shared<WAT>();
        ZERireziZivodararManager web(wat);
        web.startTracking();
        web.trackViewNamed("main");
        web.trackEventForAction("voice_over", "main_page");
        dispatchAll(*wat);
    }
    platform::Application::setUncaughtExceptionHandler(previousHandler);

    const platform::Array hits = receivedHits(1);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(field(hits[0], "t"), "screenview");
    EXPECT_EQ(field(hits[0], "cd"), "main");
    EXPECT_EQ(field(hits[0], "tid"), "WA-40000000-1");
    EXPECT_EQ(field(hits[1], "t"), "event");
    EXPECT_EQ(field(hits[1], "ec"), "ui_action");
    EXPECT_EQ(field(hits[1], "ea"), "voice_over");
    EXPECT_EQ(field(hits[1], "el"), "main_page");
    EXPECT_EQ(field(hits[1], "ev"), "(absent)");
}

// The start of tracking does not wait for the hit store, which opens its files on WATThread: here
// that thread is held busy through the whole start and the first view. Once it is free the store
// opens first, and the view sent meanwhile is kept and reaches the server.
TEST_F(AnalyticsOnTheWireTest, TrackingStartsWithoutWaitingForTheHitStoreAndTheFirstViewIsKept)
{
    keepHitsIn(container_.path() + "/wat");
    const auto previousHandler = platform::Application::uncaughtExceptionHandler();
    std::promise<void> release;
    WAT::performOnThread([held = release.get_future().share()] { held.wait(); }, false);
    std::shared_ptr<WAT> wat;
    auto start = std::async(std::launch::async, [&wat] {
        wat = std::make_shared<WAT>();
        ZERireziZivodararManager web(wat);
        web.startTracking();
        web.trackViewNamed("main");
    });
    const bool startedWhileHeld = start.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    start.get();
    EXPECT_TRUE(startedWhileHeld) << "starting to track waited for WATThread";
    dispatchAll(*wat);
    wat.reset();
    platform::Application::setUncaughtExceptionHandler(previousHandler);

    const platform::Array hits = receivedHits(1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(field(hits[0], "t"), "screenview");
    EXPECT_EQ(field(hits[0], "cd"), "main");
}

} // namespace
