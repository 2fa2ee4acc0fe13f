#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATAttributionClient.h"
#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATDictionaryBuilder.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATRequestBuilder.h"
#include "services/webanalytics/WATTrackedViewController.h"

#include "RecordingDispatcher.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/UserDefaults.h"

#include "tests/support/FaultInjectingVFS.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <future>

#include <sqlite3.h>

namespace {

using platform::testing::SandboxPeerServer;
namespace names = WATHitParameterNames;
constexpr const char* kTrackingId = "WA-40000000-1";

std::string field(const platform::Value& hit, std::string_view name)
{
    const platform::Value& value = hit[name];
    return value.asString() ? *value.asString() : "<absent>";
}

class WATDispatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new SandboxPeerServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    WATDispatcherTest()
    {
        // Each test starts with the process's shared state fresh: point it at the suite's server again.
        platform::ServiceEndpoints::setServer(server_->baseURL());
        server_->clearFaults();
        seen_ = server_->records("webanalytics").size();
        platform::ClassRegistry::shared().registerClass<WATDispatchSender>(WATBatchingDispatcher::kClassName, [dir = container_.path()] {
            return WATBatchingDispatcher::dispatcherWithDataStore(WATDataStoreImpl::dataStoreInDirectory(dir),
                WATAnalyticsPropertiesStore::storeWithSqlStore(WATSqlStore::storeWithDatabaseName(WATSqlStore::kDatabaseName, dir)));
        });
        wat_ = std::make_shared<WAT>();
    }

    ~WATDispatcherTest() override
    {
        wat_.reset();
        // Whatever the dispatcher left on WATThread finishes while the container is still there.
        flush();
        flush();
        platform::ClassRegistry::shared().unregisterClass(WATBatchingDispatcher::kClassName);
        platform::ClassRegistry::shared().unregisterClass(WATAttributionClient::kClassName);
    }

    static void flush() { WAT::performOnThread([] {}, true); }
    // Until the dispatcher has found the store empty (the answer to a request arrives after the
    // server recorded it).
    bool waitUntilDrained()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dispatcher()->hasHits() && std::chrono::steady_clock::now() < deadline)
            flush();
        return !dispatcher()->hasHits();
    }
    std::shared_ptr<WATBatchingDispatcher> dispatcher() { return std::static_pointer_cast<WATBatchingDispatcher>(wat_->dispatcher()); }
    std::shared_ptr<WATTracker> tracker() { return wat_->trackerWithTrackingId(kTrackingId); }
    std::int64_t storedHits()
    {
        flush();
        return dispatcher()->hitStore()->hitCount();
    }
    void sendEvents(int count)
    {
        for (int i = 0; i < count; ++i)
            tracker()->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", "e" + std::to_string(i), platform::Value())->build());
        flush();
    }

    int dispatchAndWait()
    {
        auto result = std::make_shared<std::promise<int>>();
        std::future<int> answer = result->get_future();
        dispatcher()->dispatchWithCompletionHandler([result](int value) { result->set_value(value); });
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the dispatch did not complete";
            return -1;
        }
        return answer.get();
    }

    // The requests the peer accepted since the test began, each as its list of hits.
    std::vector<sandbox::RecordedUpload> requests(std::size_t atLeast = 0)
    {
        std::vector<sandbox::RecordedUpload> all = server_->waitForRecords("webanalytics", seen_ + atLeast, std::chrono::seconds(20));
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end()};
    }

    platform::testing::TemporaryContainer container_;
    platform::ScopedManualClock clock_;
    static SandboxPeerServer* server_;
    platform::testing::ScopedTrustedCA trust_{server_->caFile()};
    std::size_t seen_ = 0;
    std::shared_ptr<WAT> wat_;
};

SandboxPeerServer* WATDispatcherTest::server_ = nullptr;

TEST_F(WATDispatcherTest, HitsAreNumberedStoredAndSentOnTheTimer)
{
    tracker()->set("&cd", "Forecast");
    tracker()->send(WATDictionaryBuilder::createScreenView()->build());
    EXPECT_EQ(storedHits(), 1);
    EXPECT_TRUE(requests().empty());

    clock_->advance(1.0); // hits waiting at start go out a second later
    auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    const platform::Value& screen = sent[0].record["hits"][0];
    EXPECT_EQ(field(screen, "t"), "screenview");
    EXPECT_EQ(field(screen, "cd"), "Forecast");
    EXPECT_EQ(field(screen, "tid"), kTrackingId);
    EXPECT_EQ(field(screen, "_s"), "0");
    EXPECT_EQ(field(screen, "v"), "1");
    EXPECT_NE(field(screen, "ht"), "<absent>");

    ASSERT_TRUE(waitUntilDrained());
    // Setting the interval restarts the timer's full period, as does the arrival of hits.
    wat_->setDispatchInterval(20);
    sendEvents(3);
    clock_->advance(19.0);
    flush();
    EXPECT_EQ(requests().size(), 1u); // not yet: the period restarts when hits arrive
    clock_->advance(1.0);
    sent = requests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].path, "/batch");
    const platform::Array* batch = sent[1].record["hits"].asArray();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(field((*batch)[i], "_s"), std::to_string(i + 1));
        EXPECT_EQ(field((*batch)[i], "el"), "e" + std::to_string(i));
    }
    EXPECT_TRUE(waitUntilDrained());
    EXPECT_EQ(storedHits(), 0);
}

// A stopped dispatcher (the process is ending) sends nothing more: not the hits waiting at start,
// not on its timer, not when asked; hits queued afterwards are stored for the next launch.
TEST_F(WATDispatcherTest, AStoppedDispatcherSendsNothingAndKeepsItsHits)
{
    sendEvents(2);
    dispatcher()->stop();
    sendEvents(1);
    clock_->advance(1.0); // the first dispatch after start
    flush();
    clock_->advance(200.0); // past the timer's period
    flush();
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::NothingSent);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(storedHits(), 3);
}

TEST_F(WATDispatcherTest, ServerFaultsLoseNoHit)
{
    sendEvents(1);
    server_->setFault("/collect=503x1");
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Failed);
    EXPECT_EQ(storedHits(), 1);
    server_->setFault("/collect=drop");
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Failed);
    EXPECT_EQ(storedHits(), 1);
    server_->clearFaults();
    server_->setFault("/collect=429x1");
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Failed);
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    EXPECT_EQ(requests(1).size(), 1u);
    EXPECT_EQ(storedHits(), 0);
}

// An answer whose status came whole is the service's word, though its body was left out or cut
// short: the hits it took are deleted, not kept to go again.
TEST_F(WATDispatcherTest, AnAnswerWithoutItsWholeBodyIsJudgedByItsStatus)
{
    for (const char* fault : {"/collect=emptyx1", "/collect=halfx1"}) {
        SCOPED_TRACE(fault);
        sendEvents(1);
        server_->setFault(fault);
        EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
        EXPECT_EQ(storedHits(), 0);
    }
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::NothingSent);
    EXPECT_EQ(requests(2).size(), 2u);
}

// A full disk: the hits a dispatch sent cannot be deleted, or a new hit cannot even be saved. Either
// way the store cannot be written, and the dispatcher stops for the launch with one line, instead of
// sending the same undeletable hits again request after request. The next launch, with space back,
// deletes what the service took (the record of the sending names it) and sends the rest, in one
// request: nothing twice.
TEST_F(WATDispatcherTest, AStoreThatCannotBeWrittenStopsSendingUntilTheNextLaunch)
{
    const struct {
        const char* name;
        bool queueOnFullDisk;
        std::size_t requestsOnFullDisk;
    } cases[] = {
        {"the sent hits cannot be deleted", false, 1},
        {"a new hit cannot be saved", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sendEvents(20);
        ASSERT_EQ(storedHits(), 20);
        const std::size_t before = requests().size();
        {
            platform::testing::FaultInjectingVFS disk;
            // The files open again under the failing disk.
            dispatcher()->hitStore()->close();
            disk.failNth(platform::testing::FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL,
                platform::testing::FaultInjectingVFS::Persistence::Sticky);
            platform::ScopedLogCapture log;
            if (c.queueOnFullDisk)
                sendEvents(1);
            const int first = dispatchAndWait();
            EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::NothingSent);
            dispatcher()->dispatch();
            clock_->advance(1.0);
            flush();
            clock_->advance(500.0);
            flush();
            EXPECT_EQ(first, c.requestsOnFullDisk ? WATBatchingDispatcher::Completed : WATBatchingDispatcher::NothingSent);
            EXPECT_EQ(requests(c.requestsOnFullDisk).size() - before, c.requestsOnFullDisk);
            std::size_t stopLines = 0;
            for (const std::string& line : log.sink().lines())
                stopLines += line.find("The hit store cannot be written") != std::string::npos;
            EXPECT_EQ(stopLines, 1u);
            dispatcher()->stop();
        }
        // The next launch, with space back: what the process remembered of the full disk goes with it.
        platform::StoreFaults::forgetForNextLaunch();
        wat_ = std::make_shared<WAT>();
        EXPECT_EQ(storedHits(), 20);
        clock_->advance(1.0);
        ASSERT_TRUE(waitUntilDrained());
        const std::vector<sandbox::RecordedUpload> sent = requests(1);
        ASSERT_EQ(sent.size() - before, 1u) << "the hits went once, and once only";
        const platform::Array* hits = sent.back().record["hits"].asArray();
        ASSERT_TRUE(hits);
        EXPECT_EQ(hits->size(), 20u);
        EXPECT_EQ(storedHits(), 0);
        // A dispatch of its own, so that a second copy on its way is waited for.
        EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::NothingSent);
        EXPECT_EQ(requests().size() - before, 1u);
        seen_ += sent.size();
    }
}

// A disk that fills during a launch, under every file of web analytics (the hit numbers, the hits):
// one line says so, whatever is tracked after it, nothing is sent that could not be marked as sent,
// and the next launch sends what was stored before, once.
TEST_F(WATDispatcherTest, ADiskThatFillsDuringALaunchIsSaidOnce)
{
    wat_.reset();
    flush();
    platform::testing::FaultInjectingVFS disk;
    wat_ = std::make_shared<WAT>();
    wat_->setDispatchInterval(0); // only the dispatches the test asks for
    sendEvents(5);
    ASSERT_EQ(storedHits(), 5);
    const std::size_t before = requests().size();
    {
        platform::ScopedLogCapture log;
        disk.failNth(platform::testing::FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL,
            platform::testing::FaultInjectingVFS::Persistence::Sticky);
        for (int round = 0; round < 4; ++round) {
            sendEvents(5);
            EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::NothingSent);
        }
        EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("no space left on the device")) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(requests().size(), before);
        dispatcher()->stop();
        wat_.reset();
        flush();
    }
    disk.clearFaults();
    platform::StoreFaults::forgetForNextLaunch();
    wat_ = std::make_shared<WAT>();
    EXPECT_EQ(storedHits(), 5);
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    const std::vector<sandbox::RecordedUpload> sent = requests(before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().record["hits"].asArray()->size(), 5u);
    wat_.reset();
    flush();
}

// A 307 to another host took the hit there, with the client's and the device's identifiers. It is
// not followed: the hit waits for its own server.
TEST_F(WATDispatcherTest, AHitIsNeverTakenToAnotherHost)
{
    const std::size_t borderBefore = server_->records("redirect-host").size();
    sendEvents(1);
    server_->setFault("/collect=redirect-host");
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Failed);
    EXPECT_EQ(storedHits(), 1);
    const std::vector<sandbox::RecordedUpload> border = server_->records("redirect-host");
    ASSERT_EQ(border.size(), borderBefore + 1);
    EXPECT_EQ(border.back().record["step"], platform::Value("redirected"));
    EXPECT_TRUE(requests().empty());

    server_->clearFaults();
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    EXPECT_EQ(requests(1).size(), 1u);
    EXPECT_EQ(storedHits(), 0);
}

TEST_F(WATDispatcherTest, AHitTheServiceRefusesIsDroppedNotRetried)
{
    sendEvents(1);
    server_->setFault("/collect=400");
    platform::ScopedLogCapture log;
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    EXPECT_TRUE(log.contains("refused by the service and dropped"));
    EXPECT_EQ(storedHits(), 0);
}

TEST_F(WATDispatcherTest, ARefusedBatchFallsBackToSingleHitsForAnHour)
{
    wat_->setDispatchInterval(0); // only the dispatches the test asks for
    sendEvents(3);
    server_->setFault("/batch=404");
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Failed);
    EXPECT_EQ(storedHits(), 3);
    EXPECT_TRUE(dispatcher()->isServerBatchingDisabled());
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/collect");
    EXPECT_EQ(storedHits(), 2);

    server_->clearFaults();
    clock_->advance(3601);
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    sent = requests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].path, "/batch");
    EXPECT_EQ(sent[1].record["hits"].asArray()->size(), 2u);
    EXPECT_FALSE(dispatcher()->isServerBatchingDisabled());
}

TEST_F(WATDispatcherTest, ABatchAnsweredWithAnyRedirectIsARefusal)
{
    wat_->setDispatchInterval(0); // only the dispatches the test asks for
    for (const char* fault : {"/batch=302", "/batch=307", "/batch=502"}) {
        SCOPED_TRACE(fault);
        sendEvents(2);
        server_->setFault(fault);
        EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Failed);
        EXPECT_EQ(storedHits(), 2);
        EXPECT_TRUE(dispatcher()->isServerBatchingDisabled());
        server_->clearFaults();
        clock_->advance(3601);
        EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
        EXPECT_EQ(storedHits(), 0);
        EXPECT_FALSE(dispatcher()->isServerBatchingDisabled());
    }
}

TEST_F(WATDispatcherTest, OptingOutDeletesEveryHitAndDropsNewOnes)
{
    sendEvents(2);
    EXPECT_EQ(storedHits(), 2);
    wat_->setOptOut(true);
    EXPECT_EQ(storedHits(), 0);
    sendEvents(2);
    EXPECT_EQ(storedHits(), 0);
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::NothingSent);
    wat_->setOptOut(false);
    sendEvents(1);
    EXPECT_EQ(storedHits(), 1);
}

TEST_F(WATDispatcherTest, DryRunSendsNothing)
{
    wat_->setDryRun(true);
    sendEvents(2);
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    EXPECT_EQ(storedHits(), 0);
    flush();
    EXPECT_TRUE(requests().empty());
}

TEST_F(WATDispatcherTest, StaleHitsGoUnsentAndOneRequestKeepsToOneKindOfHit)
{
    auto queue = [&](WATParameters parameters) {
        WAT::performOnThread([&] { dispatcher()->queueDispatch(parameters); }, true);
    };
    WATParameters base{{"&v", platform::Value("1")}, {"&tid", platform::Value(kTrackingId)}, {"&cid", platform::Value("client")},
        {"&t", platform::Value("event")}};
    WATParameters stale = base;
    stale["timestamp"] = platform::Value(clock_->now().dateByAddingTimeInterval(-31 * 86400.0));
    stale["&el"] = platform::Value("stale");
    queue(stale);
    for (const char* secure : {"0", "1", "0"}) {
        WATParameters hit = base;
        hit["useSecure"] = platform::Value(secure);
        hit["&el"] = platform::Value(secure);
        queue(hit);
    }
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    const platform::Array& hits = *sent[0].record["hits"].asArray();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(field(hits[0], "el"), "0");
    EXPECT_EQ(field(hits[1], "el"), "0");
    EXPECT_EQ(field(hits[0], "useSecure"), "<absent>");
    EXPECT_EQ(storedHits(), 1);
}

TEST_F(WATDispatcherTest, ALargeHitGoesAsAPostAndADispatchWithAHandlerResumesTheTimer)
{
    wat_->setDispatchInterval(20);
    tracker()->send(WATDictionaryBuilder::createEventWithCategory("ui", std::string(2100, 'a'), std::nullopt, platform::Value())->build());
    flush();
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/collect");
    EXPECT_EQ(wat_->dispatchInterval(), 20);
}

TEST_F(WATDispatcherTest, AHitLargerThanARequestMayBeIsDroppedAsUnsendable)
{
    tracker()->send(WATDictionaryBuilder::createEventWithCategory("ui", std::string(9000, 'a'), std::nullopt, platform::Value())->build());
    flush();
    platform::ScopedLogCapture log;
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    EXPECT_TRUE(log.contains("Failed to generate request for hit(s)."));
    EXPECT_EQ(storedHits(), 0);
    EXPECT_TRUE(requests().empty());
}

// The batch is cut by what is sent, the "\n" between hits included: lines that fill the 8 192-byte
// body limit only without their separators go in more than one request, never all dropped.
TEST_F(WATDispatcherTest, HitsThatFillTheBodyLimitAreAllSent)
{
    wat_->setDispatchInterval(0); // only the dispatches the test asks for
    const WATParameters base{{"&v", platform::Value("1")}, {"&tid", platform::Value(kTrackingId)}, {"&cid", platform::Value("client")},
        {"&t", platform::Value("event")}};
    // A hit whose line (as numbered "&_s" = one digit, sent at once) is `bytes` long.
    const WATRequestBuilder builder;
    auto hitOfLine = [&](std::size_t bytes) {
        WATHitRecord probe{{}, clock_->now(), base};
        probe.parameters["&_s"] = platform::Value("0");
        probe.parameters["&el"] = platform::Value("");
        const std::size_t bare = builder.parametersForHit(probe, clock_->now()).size();
        WATParameters hit = base;
        hit["&el"] = platform::Value(std::string(bytes - bare - 1, 'x')); // "el" becomes "el=" and the label
        return hit;
    };
    const struct {
        std::vector<std::size_t> lines;
        std::size_t requests;
    } cases[] = {
        {{4096, 4096}, 2},       // 8 192 without the separator, 8 193 with it
        {{4095, 4096}, 1},       // 8 192 with it
        {{2730, 2730, 2730}, 1}, // 8 192 with both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        const std::size_t before = requests().size();
        for (std::size_t bytes : c.lines)
            WAT::performOnThread([&] { dispatcher()->queueDispatch(hitOfLine(bytes)); }, true);
        auto stored = dispatcher()->hitStore()->fetchHitsWithLimit(0);
        ASSERT_TRUE(stored.ok());
        ASSERT_EQ(stored->size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            ASSERT_EQ(builder.parametersForHit((*stored)[i], clock_->now()).size(), c.lines[i]) << "hit " << i;

        for (std::size_t i = 0; i < c.lines.size() && storedHits() > 0; ++i)
            EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
        EXPECT_EQ(storedHits(), 0);
        const auto sent = requests(before + c.requests);
        ASSERT_EQ(sent.size(), before + c.requests);
        std::size_t received = 0;
        for (std::size_t i = before; i < sent.size(); ++i)
            received += sent[i].record["hits"].asArray()->size();
        EXPECT_EQ(received, c.lines.size());
    }
}

// Text that is not UTF-8 cannot be written as JSON: the hit keeps it with U+FFFD in place of each bad
// byte, so it and the hits batched with it reach the service.
TEST_F(WATDispatcherTest, TextThatIsNotUTF8KeepsItsHitAndItsBatch)
{
    wat_->setDispatchInterval(0);
    tracker()->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", "bad \xff\xfe\xc3 label", platform::Value())->build());
    tracker()->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", "good", platform::Value())->build());
    flush();
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    EXPECT_EQ(storedHits(), 0);
    auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    const platform::Array* hits = sent[0].record["hits"].asArray();
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ(field((*hits)[0], "el"), "bad \uFFFD\uFFFD\uFFFD label");
    EXPECT_EQ(field((*hits)[0], "tid"), kTrackingId);
    EXPECT_EQ(field((*hits)[1], "el"), "good");
}

class StandInAttributionClient final : public WATAttributionClient {
public:
    void lookupAdConversionDetails(std::function<void(std::optional<platform::Date>, std::optional<platform::Date>)>) override
    {
        ADD_FAILURE() << "not declared, so never asked";
    }
    void determineAppInstallationAttribution(std::function<void(bool)> completion) override
    {
        ++asked;
        completion(attributed);
    }
    std::atomic<int> asked{0};
    bool attributed = true;
};

TEST_F(WATDispatcherTest, OneAttributionHitPerTrackingIdWithinTheDay)
{
    auto client = std::make_shared<StandInAttributionClient>();
    platform::ClassRegistry::shared().registerClass<WATAttributionClient>(WATAttributionClient::kClassName, [client] { return client; },
        {WATAttributionClient::kDetermineAppInstallationAttribution});
    const platform::Date firstStart = *platform::UserDefaults::standardUserDefaults()->dateForKey("WATFirstInitTimeStamp");
    sendEvents(2);
    flush();
    EXPECT_EQ(client->asked, 1); // the answer is stored: asked once per install
    EXPECT_EQ(dispatchAndWait(), WATBatchingDispatcher::Completed);
    auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    const platform::Array& hits = *sent[0].record["hits"].asArray();
    ASSERT_EQ(hits.size(), 3u);
    int attribution = 0;
    for (const platform::Value& hit : hits) {
        if (field(hit, "cs") != "iAd")
            continue;
        ++attribution;
        EXPECT_EQ(field(hit, "t"), "data");
        EXPECT_EQ(field(hit, "ni"), "1");
        EXPECT_EQ(field(hit, "ht"), std::to_string(static_cast<long long>(firstStart.timeIntervalSince1970() * 1000)));
    }
    EXPECT_EQ(attribution, 1);

    // A later launch within the day finds the tracking id marked.
    wat_.reset();
    flush();
    wat_ = std::make_shared<WAT>();
    sendEvents(1);
    EXPECT_EQ(storedHits(), 1);
    EXPECT_EQ(client->asked, 1);
}

TEST_F(WATDispatcherTest, NoAttributionQuestionOutsideTheDay)
{
    auto client = std::make_shared<StandInAttributionClient>();
    platform::ClassRegistry::shared().registerClass<WATAttributionClient>(WATAttributionClient::kClassName, [client] { return client; },
        {WATAttributionClient::kDetermineAppInstallationAttribution});
    clock_->advance(25 * 3600.0);
    sendEvents(1);
    EXPECT_EQ(storedHits(), 1);
    EXPECT_EQ(client->asked, 0);
}

TEST(WATTrackedViewController, SendsAScreenViewOnAppearing)
{
    platform::testing::TemporaryContainer container;
    ScopedRecordingDispatcher dispatcher;
    WAT wat;
    auto controller = std::make_shared<WATTrackedViewController>();
    controller->setTracker(wat.trackerWithTrackingId(kTrackingId));
    controller->viewDidAppear(false);
    EXPECT_TRUE(dispatcher->models().empty()); // no screen name, nothing sent
    controller->setScreenName("Forecast");
    controller->viewDidAppear(true);
    auto models = dispatcher->models();
    ASSERT_EQ(models.size(), 1u);
    WATParameters built = models[0]->buildDictionary();
    EXPECT_EQ(*built.at("&t").asString(), "screenview");
    EXPECT_EQ(*built.at("&cd").asString(), "Forecast");
}

} // namespace
