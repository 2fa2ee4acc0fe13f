#include "tests/services/measurement/EngineTestEnvironment.h"
#include "tests/support/FaultInjectingVFS.h"
#include "tests/support/SandboxPeerServer.h"

#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/application/Application.h"

#include "platform/foundation/Container.h"
#include "services/measurement/upload/ZVRAAcceptedBatchRecord.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

constexpr double kWait = 20.0;

// The engine against the loopback service: configuration fetches and uploads both reach the
// sandbox's measurement peer, on a manual clock.
class MeasurementUploadTest : public EngineTestEnvironment {
protected:
    MeasurementUploadTest()
    {
        network = zvr::ZVRNetwork::make("127.0.0.1", zvr::testing::fakeReachabilityApi(platform::kReachabilityFlagReachable));
        platform::RunLoop::main().runUntil([&] { return network->isNetworkConnected(); }, kWait);
    }

    std::vector<sandbox::RecordedUpload> uploads() const
    {
        std::vector<sandbox::RecordedUpload> all = sandbox.records("measurement"), posted;
        std::copy_if(all.begin(), all.end(), std::back_inserter(posted), [](const auto& r) { return r.path == "/a"; });
        return posted;
    }
    std::size_t configurationFetches() const
    {
        std::vector<sandbox::RecordedUpload> all = sandbox.records("measurement");
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [](const auto& r) { return r.path.starts_with("/config/app/"); }));
    }
    bool waitForUploads(std::size_t count)
    {
        return platform::RunLoop::main().runUntil([&] { return uploads().size() >= count; }, kWait);
    }
    // Lets what was logged so far reach the engine at the current time, then moves time on and lets
    // the alarm that falls due start its work. An upload alarm armed while the clock moves would be
    // due its delay after the moved time: the engine reads the time, then arms the delay from then.
    void advance(double seconds)
    {
        RUZOzodidavo::drain();
        clock->advance(seconds);
        RUZOzodidavo::drain();
    }
    std::int64_t queuedBundles()
    {
        std::int64_t count = -1;
        onWorker([&](ZVRADatabase& database) { count = database.store().rowCountForTable("queue").valueOr(-1); });
        return count;
    }
    std::int64_t rawEvents()
    {
        std::int64_t count = -1;
        onWorker([&](ZVRADatabase& database) { count = database.store().rowCountForTable("raw_events").valueOr(-1); });
        return count;
    }
    // Waits until the engine, asked on its worker, has no request in flight and `settled` holds
    // for it, or until `orElse()` holds.
    bool waitForIdleEngine(const std::function<bool(ZVRAMeasurement&, ZVRADatabase&)>& settled,
        const std::function<bool()>& orElse = [] { return false; })
    {
        return platform::RunLoop::main().runUntil(
            [&] {
                bool done = false;
                onWorker([&](ZVRADatabase& database) {
                    const auto engine = ZVRAMeasurement::sharedInstance();
                    done = !engine->isNetworkRequestPending() && settled(*engine, database);
                });
                return done || orElse();
            },
            kWait);
    }
    // Waits until the engine has no request in flight and its queue holds `count` bundles.
    bool waitForQueue(std::int64_t count)
    {
        return waitForIdleEngine([&](ZVRAMeasurement&, ZVRADatabase& database) {
            return database.store().rowCountForTable("queue").valueOr(-1) == count;
        });
    }
    static const platform::Array& bundlesOf(const sandbox::RecordedUpload& upload)
    {
        static const platform::Array none;
        const platform::Array* bundles = upload.record["bundles"].asArray();
        return bundles ? *bundles : none;
    }
    static std::vector<std::string> eventNames(const platform::Value& bundle)
    {
        std::vector<std::string> names;
        if (const platform::Array* events = bundle["events"].asArray())
            for (const platform::Value& event : *events)
                names.push_back(event["name"].asString() ? *event["name"].asString() : "");
        return names;
    }
    static std::int64_t integer(const platform::Value& value, std::string_view key)
    {
        const platform::Value* found = &value[key];
        if (found->isNull())
            return -1;
        if (const std::string* text = found->asString())
            return platform::parseInt64(*text).value_or(-1);
        return found->asInteger().value_or(-1);
    }

    // The "place" of every forecast_viewed event the service took, and the sequence index of every
    // bundle, over all uploads.
    std::vector<std::string> placesSent() const
    {
        std::vector<std::string> places;
        for (const sandbox::RecordedUpload& upload : uploads())
            for (const platform::Value& bundle : bundlesOf(upload))
                if (const platform::Array* events = bundle["events"].asArray())
                    for (const platform::Value& event : *events)
                        if (const platform::Array* params = event["params"].asArray(); params && event["name"] == platform::Value("forecast_viewed"))
                            for (const platform::Value& param : *params)
                                if (param["name"] == platform::Value("place") && param["string_value"].asString())
                                    places.push_back(*param["string_value"].asString());
        std::sort(places.begin(), places.end());
        return places;
    }
    std::vector<std::int64_t> bundleIndexesSent() const
    {
        std::vector<std::int64_t> indexes;
        for (const sandbox::RecordedUpload& upload : uploads())
            for (const platform::Value& bundle : bundlesOf(upload))
                indexes.push_back(integer(bundle, "bundle_sequential_index"));
        std::sort(indexes.begin(), indexes.end());
        return indexes;
    }
    // Whether the engine's upload waits for its reply; asked on the worker, without running the
    // main run loop (which would deliver the reply).
    bool uploadInFlight()
    {
        bool inFlight = false;
        onWorker([&](ZVRADatabase&) { inFlight = ZVRAMeasurement::sharedInstance()->isNetworkRequestPending(); });
        return inFlight;
    }
    bool requestInFlight()
    {
        bool inFlight = false;
        onWorker([&](ZVRADatabase&) { inFlight = ZVRAMeasurement::sharedInstance()->uploader()->hasRequestInFlight(); });
        return inFlight;
    }
    // Runs the main run loop until a request of the engine is in flight; its reply, delivered by the
    // main run loop too, comes in a later turn.
    bool waitForRequestInFlight()
    {
        return platform::RunLoop::main().runUntil([&] { return requestInFlight(); }, kWait);
    }
    std::size_t printedCount(std::string_view text)
    {
        std::vector<std::string> lines = printed();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    platform::testing::SandboxPeerServer sandbox;
};

// The one line a launch says when the store cannot be written: the store's own, as every store says
// it (it names the file and the cause), or the upload step's when that met it first.
constexpr std::string_view kStoreCannotWrite = "cannot write";

TEST_F(MeasurementUploadTest, EventsAndAUserPropertyReachTheServiceAsOneDecodedBatch)
{
    start();
    RUZOzodidavo::setUserPropertyString(platform::Value("metric"), "units");
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Bergen"}});
    RUZOzodidavo::drain();
    ASSERT_TRUE(uploads().empty());

    // The first-open event is real-time: due the initial delay after the newest data. The
    // configuration was never fetched, so it is fetched first and the upload follows its reply.
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(rawEvents(), 0);

    const std::vector<sandbox::RecordedUpload> firstUploads = uploads();
    const platform::Array& bundles = bundlesOf(firstUploads[0]);
    ASSERT_FALSE(bundles.empty());
    const platform::Value& first = bundles.front();
    EXPECT_EQ(first["platform"], platform::Value("ios"));
    EXPECT_EQ(first["vav_app_id"], platform::Value(kAppID));
    EXPECT_EQ(integer(first, "uploading_vav_version"), 3404);
    EXPECT_GT(integer(first, "upload_timestamp_millis"), 0);
    EXPECT_EQ(integer(first, "bundle_sequential_index"), 1);
    EXPECT_EQ(integer(first, "previous_bundle_end_timestamp_millis"), -1);
    std::vector<std::string> names;
    bool unitsSent = false;
    for (const platform::Value& bundle : bundles) {
        for (const std::string& name : eventNames(bundle))
            names.push_back(name);
        if (const platform::Array* attributes = bundle["user_attributes"].asArray())
            for (const platform::Value& attribute : *attributes)
                unitsSent = unitsSent || attribute["name"] == platform::Value("units");
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "forecast_viewed"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "_f"), 1);
    EXPECT_TRUE(unitsSent);

    // A later event goes an upload interval after that success, with the previous bundle's times.
    const std::int64_t previousEnd = integer(bundles.back(), "end_timestamp_millis");
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Tromsø"}});
    advance(3599);
    EXPECT_EQ(uploads().size(), 1u);
    advance(1);
    ASSERT_TRUE(waitForUploads(2));
    ASSERT_TRUE(waitForQueue(0));
    const std::vector<sandbox::RecordedUpload> laterUploads = uploads();
    const platform::Array& later = bundlesOf(laterUploads[1]);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(integer(later[0], "previous_bundle_end_timestamp_millis"), previousEnd);
    bool found = false;
    for (const platform::Value& bundle : later)
        if (const platform::Array* events = bundle["events"].asArray())
            for (const platform::Value& event : *events)
                if (event["name"] == platform::Value("forecast_viewed")) {
                    found = true;
                    // Its previous time comes from the name's aggregates: the earlier upload's event.
                    EXPECT_GT(integer(event, "previous_timestamp_millis"), 0);
                }
    EXPECT_TRUE(found);
}

TEST_F(MeasurementUploadTest, AudienceResultsOfTheServedConfigurationTravelInBundles)
{
    sandbox.setPeerSetting("measurement.config.audiences",
        "audiences { audience_id: 7"
        "  event_filters { id: 0 event_name: 'forecast_viewed' filters { param_name: 'place' string_filter { match_type: InList expression_list: 'oslo' expression_list: 'bergen' } } }"
        "  property_filters { id: 1 property_name: 'units' filter { string_filter { match_type: Exact expression: 'metric' case_sensitive: true } } } }"
        "audiences { audience_id: 8 event_filters { id: 0 event_name: 'never_logged' } }");
    start();
    // Set before any configuration arrived: evaluated when the audiences are saved.
    RUZOzodidavo::setUserPropertyString(platform::Value("metric"), "units");
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));

    // Audience id 7's results, in the order the bundles carried them.
    auto resultsFor7 = [](const sandbox::RecordedUpload& upload) {
        std::vector<platform::Value> results;
        for (const platform::Value& bundle : bundlesOf(upload)) {
            if (const platform::Array* all = bundle["audience_evaluation_results"].asArray()) {
                for (const platform::Value& result : *all) {
                    EXPECT_NE(integer(result, "audience_id"), 8) << "an audience never evaluated is not reported";
                    if (integer(result, "audience_id") == 7)
                        results.push_back(result);
                }
            }
        }
        return results;
    };
    std::vector<platform::Value> first = resultsFor7(uploads()[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front()["new_audience"], platform::Value(true));
    EXPECT_EQ(first.back()["current_data"]["status"], platform::Value(platform::Array{"3"}));
    EXPECT_EQ(first.back()["current_data"]["results"], platform::Value(platform::Array{"3"}));

    // Unchanged results are reported again, no longer new and without previous data.
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Paris"}});
    advance(3599);
    advance(1);
    ASSERT_TRUE(waitForUploads(2));
    std::vector<platform::Value> later = resultsFor7(uploads()[1]);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front()["new_audience"], platform::Value(false));
    EXPECT_TRUE(later.front()["previous_data"].isNull());
    EXPECT_EQ(later.front()["current_data"]["results"], platform::Value(platform::Array{"3"}));
}

// A stored event that no longer decodes (a damaged row) is dropped with a trace; the events of its
// group logged after it still travel.
TEST_F(MeasurementUploadTest, AnUndecodableStoredEventIsDroppedAndTheRestTravel)
{
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    onWorker([](ZVRADatabase& database) {
        ASSERT_TRUE(database.store().executeSQL("UPDATE raw_events SET data = X'FF' WHERE name = 'forecast_viewed'").ok());
    });
    RUZOzodidavo::logEventWithName("place_saved", {{"place", "Bergen"}});
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(rawEvents(), 0);
    std::vector<std::string> names;
    for (const sandbox::RecordedUpload& upload : uploads())
        for (const platform::Value& bundle : bundlesOf(upload))
            for (const std::string& name : eventNames(bundle))
                names.push_back(name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "place_saved"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "forecast_viewed"), 0);
    EXPECT_TRUE(printedLineContaining("Deleted undecodable raw events. Count"));
}

// A 200 whose body is no configuration still answers the fetch: the engine uploads with what it has
// (here the defaults) and asks again only when the cache time is over, however often it uploads or
// resigns meanwhile.
class MeasurementUnusableConfigurationTest : public MeasurementUploadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MeasurementUnusableConfigurationTest, IsFetchedOnceAndTheEngineCarriesOn)
{
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    sandbox.setPeerSetting("measurement.config", GetParam());
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(configurationFetches(), 1u);

    // Within the cache time neither new data nor a trip to the background fetches again.
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Bergen"}});
    advance(60);
    application.enterBackground();
    RUZOzodidavo::drain();
    ASSERT_TRUE(waitForUploads(2));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(configurationFetches(), 1u);
    EXPECT_EQ(ZVRAMeasurement::currentRemoteConfig()->version(), -1) << "the reply was never applied";
}

INSTANTIATE_TEST_SUITE_P(Replies, MeasurementUnusableConfigurationTest, ::testing::Values("garbage", "html"));

// A fetch the service refuses with 503 waits out the back-off like an upload: no second request
// for twelve hours, although data is waiting.
TEST_F(MeasurementUploadTest, AFetchRefusedWithServiceUnavailableWaitsOutTheBackOff)
{
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    sandbox.setFault("/config/app/1-123-ios-abc=503x1");
    advance(15);
    ASSERT_TRUE(waitForIdleEngine(
        [](ZVRAMeasurement& engine, ZVRADatabase&) { return engine.persistedConfig()->lastBackoffTimestamp() != 0; }));
    sandbox.clearFaults();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Bergen"}});
    advance(43200 - 2);
    EXPECT_EQ(configurationFetches(), 0u);
    EXPECT_TRUE(uploads().empty());
    advance(3);
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(configurationFetches(), 1u);
}

// Resigning active opens a background task for the upload it starts; it ends with the upload when
// nothing is left to send.
TEST_F(MeasurementUploadTest, ResigningUploadsUnderABackgroundTaskThatEndsWithTheUpload)
{
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    application.enterBackground();
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_TRUE(printedLineContaining("Background task started. Task ID"));
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return application.backgroundTaskCount() == 0; }, kWait));
}

// When the upload or the configuration fetch that resigning started is refused, the retry lies
// beyond any background time: the task ends at once (the application may end), the data stays
// queued, and the retry sends it. The alarm armed for the data before the failure does not bring
// the retry forward.
class MeasurementRefusedInBackgroundTest : public MeasurementUploadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MeasurementRefusedInBackgroundTest, TheBackgroundTaskEndsAndTheDataWaitsForTheRetry)
{
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    RUZOzodidavo::drain();
    sandbox.setFault(GetParam());
    const double resigned = now();
    application.enterBackground();
    std::optional<platform::Date> retry;
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
            bool failed = false;
            onWorker([&](ZVRADatabase&) {
                auto engine = ZVRAMeasurement::sharedInstance();
                failed = !engine->isNetworkRequestPending() && engine->persistedConfig()->lastFailedUploadTimestamp() >= resigned;
                retry = engine->uploader()->alarm()->scheduledTimestamp();
            });
            return failed;
        },
        kWait));
    EXPECT_TRUE(printedLineContaining("Background task started. Task ID"));
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
    ASSERT_TRUE(retry);
    EXPECT_GT(retry->timeIntervalSince1970() - now(), platform::Application::kBackgroundTimeAllowance);
    EXPECT_GT(rawEvents() + queuedBundles(), 0);

    sandbox.clearFaults();
    application.enterForeground();
    advance(15);
    EXPECT_TRUE(uploads().empty()) << "the alarm set before the failure went off";
    advance(43200);
    ASSERT_TRUE(waitForUploads(1));
    const std::vector<sandbox::RecordedUpload> sent = uploads();
    std::vector<std::string> names;
    for (const platform::Value& bundle : bundlesOf(sent[0]))
        for (const std::string& name : eventNames(bundle))
            names.push_back(name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "forecast_viewed"), 1);
}

INSTANTIATE_TEST_SUITE_P(Refusals, MeasurementRefusedInBackgroundTest,
    ::testing::Values("/a=503x1", "/a=501x1", "/config/app/1-123-ios-abc=501x1"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = std::string(info.param).starts_with("/a=") ? "Upload" : "ConfigurationFetch";
        return name + std::string(info.param).substr(std::string(info.param).find('=') + 1, 3);
    });

TEST(MeasurementCompatibleBundlesTest, OnlyTheLeadingRunOfOneAppAndOneDeviceTravelsTogether)
{
    struct Bundle {
        const char* app;
        const char* advertising; // nullptr: none
        const char* vendor;
    };
    struct Case {
        const char* name;
        std::vector<Bundle> bundles;
        std::size_t kept;
    } cases[] = {
        {"one app, no identifiers", {{"a", nullptr, nullptr}, {"a", nullptr, nullptr}}, 2},
        {"another app ends the run", {{"a", nullptr, "v"}, {"b", nullptr, "v"}, {"a", nullptr, "v"}}, 1},
        {"another vendor id ends the run", {{"a", nullptr, "v1"}, {"a", nullptr, "v1"}, {"a", nullptr, "v2"}}, 2},
        {"bundles without the chosen identifier may travel", {{"a", nullptr, nullptr}, {"a", nullptr, "v"}, {"a", nullptr, nullptr}}, 3},
        // The first identifier found decides the kind: advertising ids are compared, vendor ids not.
        {"advertising id chosen", {{"a", "ad1", "v1"}, {"a", "ad1", "v2"}, {"a", "ad2", "v1"}}, 2},
        {"vendor id chosen", {{"a", nullptr, "v1"}, {"a", "ad9", "v1"}, {"a", "ad8", "v2"}}, 2},
        {"the first bundle always travels", {{"a", "ad1", nullptr}}, 1},
        {"nothing queued", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZVRABundleRowIDPair> bundles;
        std::int64_t rowID = 10;
        for (const Bundle& b : c.bundles) {
            measurement::ACPMeasurementBundle bundle;
            bundle.set_app_id(b.app);
            if (b.advertising)
                bundle.set_resettable_device_id(b.advertising);
            if (b.vendor)
                bundle.set_vendor_device_id(b.vendor);
            bundles.emplace_back(bundle, rowID++);
        }
        std::vector<ZVRABundleRowIDPair> kept = ZVRAUploader::filteredBundlesWithCompatibleAppID(bundles);
        ASSERT_EQ(kept.size(), c.kept);
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i].second, bundles[i].second);
    }
}

// A failed upload is retried the initial delay and the first retry step after the newest data.
constexpr double kFirstRetry = 15 + 1800;

struct FaultCase {
    const char* name;
    std::string fault;
    double retryAfter; // the next attempt is due by then
    bool backoff;      // and not before
    bool dropped;      // the refused batch is gone without a resend
};

class MeasurementUploadFaultTest : public MeasurementUploadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MeasurementUploadFaultTest, FaultKeepsTheBundlesForTheirRetryOrDropsARefusedBatch)
{
    const FaultCase& c = GetParam();
    start();
    RUZOzodidavo::logEventWithName("kept_event");
    sandbox.setFault(c.fault);
    advance(15);
    ASSERT_TRUE(waitForIdleEngine(
        [](ZVRAMeasurement& engine, ZVRADatabase&) {
            return engine.persistedConfig()->lastFailedUploadTimestamp() != 0
                && engine.persistedConfig()->lastSuccessfulUploadTimestamp() == 0 && engine.uploader()->alarm()->scheduledTimestamp();
        },
        [&] { return printedLineContaining("The service refused the batch for good"); }));
    // The fault lasts the first attempt, however many connections it tried: a dropped connection
    // the HTTP client retried at once depends on whether it was a reused one.
    sandbox.clearFaults();
    if (c.dropped) {
        EXPECT_EQ(queuedBundles(), 0);
        EXPECT_EQ(rawEvents(), 0);
        return;
    }
    EXPECT_GE(queuedBundles(), 1);
    std::size_t before = uploads().size();
    auto scheduled = ZVRAMeasurement::sharedInstance()->uploader()->alarm()->scheduledTimestamp();
    ASSERT_TRUE(scheduled);
    if (c.backoff) {
        // Not before the back-off ends, even though newer data would be due sooner.
        EXPECT_GE(scheduled->timeIntervalSince1970(), now() + c.retryAfter - 1);
        advance(c.retryAfter - 2);
        EXPECT_EQ(uploads().size(), before);
        advance(2);
    } else {
        EXPECT_LE(scheduled->timeIntervalSince1970(), now() + c.retryAfter);
        advance(c.retryAfter);
    }
    ASSERT_TRUE(waitForUploads(before + 1));
    ASSERT_TRUE(waitForQueue(0));
    std::vector<std::string> resent;
    const std::vector<sandbox::RecordedUpload> all = uploads();
    for (const platform::Value& bundle : bundlesOf(all.back()))
        for (const std::string& name : eventNames(bundle))
            resent.push_back(name);
    EXPECT_NE(std::find(resent.begin(), resent.end(), "kept_event"), resent.end());
}

INSTANTIATE_TEST_SUITE_P(Faults, MeasurementUploadFaultTest,
    ::testing::Values(FaultCase{"ServiceUnavailableBacksOffTwelveHours", "/a=503x1", 43200, true, false},
        FaultCase{"TooManyRequestsBacksOffTwelveHours", "/a=429x1", 43200, true, false},
        FaultCase{"DroppedConnectionIsRetried", "/a=drop", kFirstRetry, false, false},
        FaultCase{"ServerErrorIsRetried", "/a=500x1", kFirstRetry, false, false},
        FaultCase{"UnauthorizedIsRetried", "/a=401x1", kFirstRetry, false, false},
        FaultCase{"ForbiddenIsRetried", "/a=403x1", kFirstRetry, false, false},
        FaultCase{"NotFoundIsRetried", "/a=404x1", kFirstRetry, false, false},
        // A 200 head whose body runs over the reply's cap: the batch was never acknowledged.
        FaultCase{"ReplyOverItsCapIsRetried", "/a=floodx1", kFirstRetry, false, false},
        FaultCase{"BadRequestRefusesTheBatchForGood", "/a=400x1", 0, false, true},
        FaultCase{"TooLargeRefusesTheBatchForGood", "/a=413x1", 0, false, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A 200 whose body was cut short is the service's word that it took the batch, as a whole one is:
// the bundles leave the store and go no second time.
TEST_F(MeasurementUploadTest, ABatchAnsweredHalfWayThroughItsBodyIsTaken)
{
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    sandbox.setFault("/a=halfx1");
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_TRUE(waitForQueue(0)) << "the batch the service took stayed queued";
    advance(kFirstRetry);
    RUZOzodidavo::drain();
    EXPECT_TRUE(waitForQueue(0));
    EXPECT_EQ(placesSent(), std::vector<std::string>{"Oslo"});
}

// A failed transfer printed "Encounter network error. Code, error: -, -", its code and error encoded
// away as if they were what the application logged: the line gives the network's own code and words.
TEST_F(MeasurementUploadTest, ANetworkErrorIsPrintedWithItsCodeAndDescription)
{
    start();
    RUZOzodidavo::logEventWithName("kept_event");
    sandbox.setFault("/a=drop");
    advance(15);
    const std::string line = "<RUZOzodidavo/ERROR> Encounter network error. Code, error: -1005, The network connection was lost.";
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return printedLineContaining(line); }, kWait))
        << ::testing::PrintToString(printed());
    EXPECT_FALSE(printedLineContaining("Code, error: -, -"));
    sandbox.clearFaults();
}

} // namespace

// Each launch ends while the upload that leaving started waits for its reply, which comes through
// the main run loop: the engine's ending waits for it, so the batch the service took leaves the
// store, and no later launch sends it again. Three launches on one container.
TEST_F(MeasurementUploadTest, EachBundleReachesTheServiceOnceOverLaunchesThatEndWhileUploading)
{
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    start();
    // The configuration first, so that leaving bundles and sends at once.
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));
    const std::vector<std::string> places = {"Bergen", "Oslo", "Tromsø"};
    for (std::size_t launch = 0; launch < places.size(); ++launch) {
        SCOPED_TRACE(places[launch]);
        if (launch > 0) {
            application.enterForeground();
            start();
        }
        RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", places[launch]}});
        application.enterBackground();
        ASSERT_TRUE(uploadInFlight());
        EXPECT_TRUE(RUZOzodidavo::shutdown(kWait)) << "the reply did not come";
        advance(60);
    }
    EXPECT_EQ(placesSent(), places);
    std::vector<std::int64_t> indexes = bundleIndexesSent();
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end()) << "a bundle was sent twice";
}

// Leaving starts an upload under a background task. An event logged while the reply is awaited
// puts the next scheduled upload an interval on, beyond any background time; the task must stay
// all the same until the reply has removed the batch, or the application would end with the batch
// the service took still stored. What was logged meanwhile goes under the same task.
TEST_F(MeasurementUploadTest, TheBackgroundTaskOutlivesTheUploadInFlight)
{
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    start();
    advance(15);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));

    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    application.enterBackground();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Bergen"}});
    ASSERT_TRUE(uploadInFlight());
    EXPECT_EQ(application.backgroundTaskCount(), 1u);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return application.backgroundTaskCount() == 0; }, kWait));
    // Nothing the engine does after the task ended may matter for what the service got.
    EXPECT_FALSE(uploadInFlight());
    EXPECT_EQ(queuedBundles(), 0);
    EXPECT_EQ(rawEvents(), 0);
    EXPECT_EQ(placesSent(), (std::vector<std::string>{"Bergen", "Oslo"}));
}

// The disk fills while a batch is in flight: the service took it, the store cannot remove it.
// Uploads stop for the rest of the launch with one line, so the batch never goes again in it
// (before, it went again at once, and again), nor at the next launch, when space is back.
TEST_F(MeasurementUploadTest, AStoreThatCannotRemoveASentBatchStopsUploadingUntilTheNextLaunch)
{
    using platform::testing::FaultInjectingVFS;
    FaultInjectingVFS vfs;
    // The engine's connection must close before the file system shim goes, however the test ends.
    struct EndEngine {
        ~EndEngine() { RUZOzodidavo::shutdown(); }
    } endEngine;
    {
        platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
        application.launch();
        start();
        advance(15);
        ASSERT_TRUE(waitForUploads(1));
        ASSERT_TRUE(waitForQueue(0));

        RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
        application.enterBackground();
        ASSERT_TRUE(uploadInFlight());
        vfs.failNth(FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL, FaultInjectingVFS::Persistence::Sticky);
        ASSERT_TRUE(waitForIdleEngine([](ZVRAMeasurement& engine, ZVRADatabase&) { return engine.uploader()->areUploadsStopped(); }));
        EXPECT_EQ(uploads().size(), 2u);

        // However long the launch goes on, in the foreground or leaving again, nothing more is sent.
        application.enterForeground();
        RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Bergen"}});
        advance(3 * 3600);
        application.enterBackground();
        advance(3 * 3600);
        ASSERT_TRUE(waitForIdleEngine([](ZVRAMeasurement&, ZVRADatabase&) { return true; }));
        EXPECT_EQ(uploads().size(), 2u);
        EXPECT_EQ(printedCount(kStoreCannotWrite), 1u);

        vfs.clearFaults();
    }

    // Space is back at the next launch: the batch the service took is removed before anything is
    // sent, so everything kept reaches the service once.
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    restart();
    EXPECT_EQ(queuedBundles(), 0);
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Tromsø"}});
    // Stored, and its upload scheduled, before time moves on: an alarm set after the clock moved
    // would wait for the next move.
    ASSERT_EQ(storedEventsNamed("forecast_viewed").size(), 1u);
    advance(3 * 3600);
    ASSERT_TRUE(waitForUploads(3));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(placesSent(), (std::vector<std::string>{"Oslo", "Tromsø"}));
    const std::vector<std::int64_t> indexes = bundleIndexesSent();
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end()) << "a bundle went twice";
}

// As above, on a disk so full that the persisted state cannot record the batch either (its file is
// written anew, and there is no room for it): the record whose room was made before the batch went
// takes it in place, and the next launch still does not send it again.
TEST_F(MeasurementUploadTest, ABatchTheServiceTookIsRecordedInItsRoomWhenNothingElseCanBeWritten)
{
    using platform::testing::FaultInjectingVFS;
    FaultInjectingVFS vfs;
    struct EndEngine {
        ~EndEngine() { RUZOzodidavo::shutdown(); }
    } endEngine;
    {
        platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
        application.launch();
        start();
        advance(15);
        ASSERT_TRUE(waitForUploads(1));
        ASSERT_TRUE(waitForQueue(0));

        RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
        application.enterBackground();
        ASSERT_TRUE(uploadInFlight());
        vfs.failNth(FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL, FaultInjectingVFS::Persistence::Sticky);
        ASSERT_TRUE(waitForIdleEngine([](ZVRAMeasurement& engine, ZVRADatabase&) { return engine.uploader()->areUploadsStopped(); }));
        EXPECT_EQ(uploads().size(), 2u);
        vfs.clearFaults();
    }
    // What the persisted state wrote never reached the disk.
    RUZOzodidavo::shutdown();
    auto state = platform::UserDefaults::initWithSuiteName(kZVRAPersistedConfigSuiteName);
    ASSERT_TRUE(state->objectForKey("/ravova/measurement/accepted_bundles").isString()) << "the persisted state did not take the batch";
    state->removeObjectForKey("/ravova/measurement/accepted_bundles");
    ASSERT_TRUE(state->synchronize());

    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    start();
    EXPECT_EQ(queuedBundles(), 0);
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Tromsø"}});
    ASSERT_EQ(storedEventsNamed("forecast_viewed").size(), 1u);
    advance(3 * 3600);
    ASSERT_TRUE(waitForUploads(3));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(placesSent(), (std::vector<std::string>{"Oslo", "Tromsø"}));
    const std::vector<std::int64_t> indexes = bundleIndexesSent();
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end()) << "a bundle went twice";
}

// As above, and the record is then put back as an older copy (the room as it stood before the
// batch went, from a backup): it names nothing, so the batch it no longer names may go again, which
// the next launch says once, in one line naming the record; the launch after says nothing more.
TEST_F(MeasurementUploadTest, AnOlderCopyOfTheRecordOfATakenBatchIsSaidOnce)
{
    using platform::testing::FaultInjectingVFS;
    const std::string record = platform::Container::applicationSupportPath() + "/Ravova/Measurement/ravova-app-measurement.sql-accepted";
    std::string older;
    {
        FaultInjectingVFS vfs;
        struct EndEngine {
            ~EndEngine() { RUZOzodidavo::shutdown(); }
        } endEngine;
        platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
        application.launch();
        start();
        advance(15);
        ASSERT_TRUE(waitForUploads(1));
        ASSERT_TRUE(waitForQueue(0));
        std::ifstream room(record, std::ios::binary);
        older.assign(std::istreambuf_iterator<char>(room), {});
        ASSERT_EQ(older.size(), ZVRAAcceptedBatchRecord::kRoomBytes);

        RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
        application.enterBackground();
        ASSERT_TRUE(uploadInFlight());
        vfs.failNth(FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL, FaultInjectingVFS::Persistence::Sticky);
        ASSERT_TRUE(waitForIdleEngine([](ZVRAMeasurement& engine, ZVRADatabase&) { return engine.uploader()->areUploadsStopped(); }));
        vfs.clearFaults();
    }
    auto state = platform::UserDefaults::initWithSuiteName(kZVRAPersistedConfigSuiteName);
    state->removeObjectForKey("/ravova/measurement/accepted_bundles");
    ASSERT_TRUE(state->synchronize());
    bool damaged = false;
    ASSERT_FALSE(ZVRAAcceptedBatchRecord(record).read(damaged).empty()) << "the batch the service took was not recorded";
    std::ofstream(record, std::ios::binary | std::ios::trunc) << older;

    const auto naming = [&] {
        std::vector<std::string> lines = printed(), said;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(said), [&](const std::string& line) { return line.find(record) != std::string::npos; });
        return said;
    };
    struct EndEngine {
        ~EndEngine() { RUZOzodidavo::shutdown(); }
    } endEngine;
    for (const char* place : {"Tromsø", "Bergen"}) {
        SCOPED_TRACE(place);
        platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
        application.launch();
        restart();
        RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", place}});
        ASSERT_FALSE(storedEventsNamed("forecast_viewed").empty());
        advance(3 * 3600);
        ASSERT_TRUE(waitForQueue(0));
        const std::vector<std::string> said = naming();
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(printed());
        EXPECT_NE(said[0].find(record + " is an older copy than the record last written"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("may be sent again"), std::string::npos) << said[0];
    }
}

// A damaged record of a batch the service took is set aside (a copy kept) in one line naming it, and
// a new record's room is made in its place.
TEST_F(MeasurementUploadTest, ADamagedRecordOfATakenBatchIsSetAsideAndNamed)
{
    const std::string folder = platform::Container::applicationSupportPath() + "/Ravova/Measurement";
    std::filesystem::create_directories(folder);
    const std::string record = folder + "/ravova-app-measurement.sql-accepted";
    std::ofstream(record, std::ios::binary) << "zvra-accepted 1 12345 1:2\n";
    start();
    const std::vector<std::string> lines = printed();
    std::vector<std::string> naming;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(naming), [&](const std::string& line) { return line.find(record) != std::string::npos; });
    ASSERT_EQ(naming.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(naming[0].find(record + " is damaged ("), std::string::npos) << naming[0];
    std::ifstream aside(record + ".damaged", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "zvra-accepted 1 12345 1:2\n");
    std::ifstream room(record, std::ios::binary);
    const std::string made(std::istreambuf_iterator<char>(room), {});
    EXPECT_EQ(made.size(), ZVRAAcceptedBatchRecord::kRoomBytes);
    bool damaged = false;
    EXPECT_TRUE(ZVRAAcceptedBatchRecord(record).read(damaged).empty()) << "the room made anew records nothing";
    EXPECT_FALSE(damaged);
}

// The disk fills while the configuration is being fetched: the reply cannot be stored. The fetch is
// not repeated within the launch (before, every upload attempt fetched again, in a loop), and uploads
// stop with one line, letting the background task go at once.
TEST_F(MeasurementUploadTest, AConfigurationThatCannotBeStoredIsNotFetchedAgainAndTheBackgroundTaskEnds)
{
    using platform::testing::FaultInjectingVFS;
    FaultInjectingVFS vfs;
    struct EndEngine {
        ~EndEngine() { RUZOzodidavo::shutdown(); }
    } endEngine;
    platform::Application application{std::make_shared<platform::ApplicationDelegate>()};
    application.launch();
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    // The session's start is stored first, so that the fault meets the fetch's reply.
    advance(10);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !storedEventsNamed("_s").empty(); }, kWait));
    advance(5);
    ASSERT_TRUE(waitForRequestInFlight());
    vfs.failNth(FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL, FaultInjectingVFS::Persistence::Sticky);
    application.enterBackground();
    EXPECT_EQ(application.backgroundTaskCount(), 1u);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return application.backgroundTaskCount() == 0; }, kWait));
    ASSERT_TRUE(waitForIdleEngine([](ZVRAMeasurement& engine, ZVRADatabase&) { return !engine.uploader()->hasRequestInFlight(); }));
    EXPECT_EQ(configurationFetches(), 1u);

    application.enterForeground();
    advance(3 * 3600);
    application.enterBackground();
    advance(3 * 3600);
    ASSERT_TRUE(waitForIdleEngine([](ZVRAMeasurement& engine, ZVRADatabase&) { return !engine.uploader()->hasRequestInFlight(); }));
    EXPECT_EQ(configurationFetches(), 1u);
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(printedCount(kStoreCannotWrite), 1u);
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
    vfs.clearFaults();
}

// One write fails as the fetched configuration's time is stored (the disk was full for a moment):
// the configuration still counts as fetched for its cache time, so the data goes without a second
// fetch.
TEST_F(MeasurementUploadTest, AFetchWhoseTimeCouldNotBeStoredIsNotRepeated)
{
    using platform::testing::FaultInjectingVFS;
    FaultInjectingVFS vfs;
    struct EndEngine {
        ~EndEngine() { RUZOzodidavo::shutdown(); }
    } endEngine;
    start();
    RUZOzodidavo::logEventWithName("forecast_viewed", {{"place", "Oslo"}});
    // The session's start is stored first, so that the fault meets the fetch's reply.
    advance(10);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !storedEventsNamed("_s").empty(); }, kWait));
    advance(5);
    ASSERT_TRUE(waitForRequestInFlight());
    vfs.failNth(FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_TRUE(waitForQueue(0));
    EXPECT_EQ(printedCount(kStoreCannotWrite), 1u);
    EXPECT_TRUE(printedLineContaining("no space left on the device"));
    EXPECT_EQ(vfs.failures(), 1);
    EXPECT_EQ(configurationFetches(), 1u);
    EXPECT_EQ(placesSent(), (std::vector<std::string>{"Oslo"}));
}
