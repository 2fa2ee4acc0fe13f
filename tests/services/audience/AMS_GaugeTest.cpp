#include "services/audience/AMS_Gauge.h"
#include "platform/foundation/Container.h"

#include "tests/services/audience/AudienceTestHost.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"
#include "tools/sandbox/peers/AudiencePeer.h"

#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace ams {
namespace {

using platform::Dictionary;
using platform::Value;
using testing::AudienceTestHost;

std::string onlinePath(const std::string& action)
{
    return "/j0=,,,;+,ac=" + AMS_Gauge::encode(action) + "+v=iOS%201.9.1+app=ze;;;";
}

class AMSGaugeTest : public ::testing::Test {
protected:
    void TearDown() override { gauge.reset(); }

    std::shared_ptr<AMS_Gauge> start()
    {
        gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, host);
        return gauge;
    }
    // Leaves `count` records (actions "Buffered 1" ...) in the buffer file, as an earlier run would.
    void leaveBufferedEvents(int count, std::int64_t firstTime = 1500000000)
    {
        AMSPersistentRingBuffer buffer(1000, AMS_Gauge::kBufferDirectory, std::make_shared<AMSStandardComparator>());
        for (int i = 0; i < count; ++i)
            buffer.push(AMSBufferObject::make(Dictionary{{"ac", "Buffered " + std::to_string(i + 1)}}, firstTime + i));
    }
    std::size_t buffered() const { return gauge->ringBuffer()->size(); }

    platform::testing::TemporaryContainer container;
    platform::ScopedManualClock clock{platform::Date::fromTimeIntervalSince1970(1600000000.0)};
    std::shared_ptr<AudienceTestHost> host = std::make_shared<AudienceTestHost>();
    std::shared_ptr<AMS_Gauge> gauge;
};

TEST_F(AMSGaugeTest, TheApplicationsCallsArriveAsTheExactRequestPaths)
{
    platform::testing::SandboxPeerServer sandbox;
    start();
    const std::string actions[] = {AMS_GaugeStarted, "Main/Place", AMS_GaugeBackground, AMS_GaugeClosed};
    std::size_t arrived = 0;
    for (const std::string& action : actions) {
        gauge->commit(Dictionary{{AMS_GaugeActionKey, action}});
        const auto records = sandbox.waitForRecords("audience", ++arrived);
        ASSERT_EQ(records.size(), arrived) << action;
        EXPECT_EQ(records.back().record["path"], Value(onlinePath(action)));
        EXPECT_EQ(records.back().record["events"][0]["fields"]["ac"], Value(action));
    }
    // The background action ran under a task that ended once its request was done.
    ASSERT_TRUE(host->waitForEndedTasks(1));
    EXPECT_EQ(host->locked([&] { return host->lastTask; }), 1U);
    EXPECT_TRUE(host->locked([&] { return host->openTasks.empty(); }));
    EXPECT_TRUE(gauge->bgTaskIdList().empty());
}

// Each request waits on a pool thread for its answer: a burst larger than the pool must still
// all arrive (the answers need pool threads of their own).
TEST_F(AMSGaugeTest, ABurstOfCommitsLargerThanThePoolAllArrive)
{
    platform::testing::SandboxPeerServer sandbox;
    start();
    constexpr std::size_t kBurst = 48;
    for (std::size_t i = 0; i < kBurst; ++i)
        gauge->commit(Dictionary{{AMS_GaugeActionKey, "Burst " + std::to_string(i)}});
    EXPECT_EQ(sandbox.waitForRecords("audience", kBurst).size(), kBurst);
}

TEST_F(AMSGaugeTest, OnlyTheExactBackgroundActionTakesTheBackgroundPath)
{
    platform::testing::SandboxPeerServer sandbox;
    start();
    gauge->commit(Dictionary{{AMS_GaugeActionKey, "gauge.background"}});
    gauge->commit(Dictionary{{"screen", "no action"}});
    ASSERT_EQ(sandbox.waitForRecords("audience", 2).size(), 2U);
    gauge->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(host->locked([&] { return host->lastTask; }), 0U);
}

TEST_F(AMSGaugeTest, TwentyFiveBufferedEventsLeaveAsTwentyThenFive)
{
    platform::testing::SandboxPeerServer sandbox;
    leaveBufferedEvents(25);
    start(); // online: a buffer left by an earlier run is flushed all the same
    EXPECT_EQ(host->waitForPasses(1), (std::vector<std::size_t>{20}));
    EXPECT_EQ(sandbox.records("audience").size(), 20U);
    EXPECT_EQ(buffered(), 5U);
    // The file, written once at the end of the pass, holds the five left.
    std::ifstream file(platform::Container::libraryPath() + "/" + AMS_Gauge::kBufferDirectory + "/" + std::string(AMSPersistentRingBuffer::kFileName));
    const auto stored = AMSPersistentRingBuffer::decodeRecords(std::string(std::istreambuf_iterator<char>(file), {}));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->size(), 5U);

    clock->advance(10);
    EXPECT_EQ(host->waitForPasses(2), (std::vector<std::size_t>{20, 5}));
    const auto records = sandbox.records("audience");
    ASSERT_EQ(records.size(), 25U);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].record["events"][0]["createTime"], Value(1500000000 + static_cast<std::int64_t>(i)));
        EXPECT_EQ(records[i].record["events"][0]["fields"]["ac"], Value("Buffered " + std::to_string(i + 1)));
    }
    EXPECT_EQ(records[0].record["path"], Value("/j0=,,1500000000+,,;+,ac=Buffered%201+v=iOS%201.9.1+app=ze;;;;"));
    EXPECT_EQ(buffered(), 0U);
}

// A measurement endpoint that answers from a script, counting the requests.
struct ScriptedEndpoint {
    std::atomic<int> status{500};
    std::atomic<int> requests{0};
    std::atomic<int> firstRequestStatus{0}; // when set, the first request gets it
    std::function<void()> beforeFirstAnswer;  // when set, runs before the first request is answered

    platform::testing::SandboxPeerServer::Options options()
    {
        platform::testing::SandboxPeerServer::Options options;
        options.servicePeers = false;
        options.morePeers = [this](sandbox::PeerRegistry& registry) {
            registry.add("audience", "GET", "/j0=[^]*", [this](const sandbox::PeerRequest& request) {
                const int n = ++requests;
                if (n == 1 && beforeFirstAnswer)
                    beforeFirstAnswer();
                const int answer = n == 1 && firstRequestStatus ? firstRequestStatus.load() : status.load();
                if (answer != 200)
                    return sandbox::PeerReply::rejected(answer, "scripted");
                return sandbox::PeerReply::accepted({Value(request.rawPath), "ok"});
            });
        };
        return options;
    }
};

TEST_F(AMSGaugeTest, AServerErrorKeepsTheHeadAndMakesOneAttemptPerTick)
{
    ScriptedEndpoint endpoint;
    platform::testing::SandboxPeerServer sandbox(endpoint.options());
    leaveBufferedEvents(3);
    start();
    for (std::size_t tick = 1; tick <= 3; ++tick) {
        ASSERT_EQ(host->waitForPasses(tick).size(), tick);
        EXPECT_EQ(endpoint.requests, static_cast<int>(tick));
        EXPECT_EQ(buffered(), 3U);
        EXPECT_EQ(gauge->ringBuffer()->peek()->createTime(), 1500000000);
        // The server takes records again before the clock lets the fourth pass start, not after:
        // that pass may run as soon as the clock moves.
        if (tick == 3)
            endpoint.status = 200;
        clock->advance(10);
    }
    EXPECT_EQ(host->waitForPasses(4).back(), 3U);
    EXPECT_EQ(buffered(), 0U);
    const auto records = sandbox.records("audience");
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].record, Value("/j0=,,1500000000+,,;+,ac=Buffered%201+v=iOS%201.9.1+app=ze;;;;"));
}

// Stopping waits for the flush pass under way (its request is held by the server until released)
// and no pass runs after it, however far the clock moves.
TEST_F(AMSGaugeTest, StopWaitsForThePassUnderWayAndEndsTheTimer)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> arrived;
    ScriptedEndpoint endpoint;
    endpoint.status = 200;
    endpoint.beforeFirstAnswer = [&arrived, released] {
        arrived.set_value();
        released.wait();
    };
    platform::testing::SandboxPeerServer sandbox(endpoint.options());
    leaveBufferedEvents(1);
    start();
    if (arrived.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        release.set_value();
        FAIL() << "the first flush pass sent nothing";
    }

    std::future<void> stopped = std::async(std::launch::async, [&] { gauge->stop(); });
    EXPECT_TRUE(host->waitForPasses(0).empty()); // the pass is still waiting for its answer
    release.set_value();
    stopped.get();
    EXPECT_EQ(host->waitForPasses(0), (std::vector<std::size_t>{1}));
    EXPECT_EQ(buffered(), 0U);

    leaveBufferedEvents(1);
    ASSERT_TRUE(gauge->ringBuffer()->readBuffer().ok());
    clock->advance(100);
    gauge->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(host->waitForPasses(0).size(), 1U);
    EXPECT_EQ(endpoint.requests, 1);
}

TEST_F(AMSGaugeTest, ARecordTheServerRefusesForGoodIsDroppedAloneAndAnUnsendableOneToo)
{
    ScriptedEndpoint endpoint;
    endpoint.status = 200;
    endpoint.firstRequestStatus = 414;
    platform::testing::SandboxPeerServer sandbox(endpoint.options());
    {
        AMSPersistentRingBuffer buffer(1000, AMS_Gauge::kBufferDirectory, std::make_shared<AMSStandardComparator>());
        buffer.push(AMSBufferObject::make(Dictionary{{"ac", "Too long"}}, 1));
        buffer.push(AMSBufferObject::make(Value("not an event"), 2));
        buffer.push(AMSBufferObject::make(Dictionary{{"ac", "Fine"}}, 3));
    }
    start();
    EXPECT_EQ(host->waitForPasses(1), (std::vector<std::size_t>{1}));
    EXPECT_EQ(endpoint.requests, 2);
    EXPECT_EQ(buffered(), 0U);
    const auto records = sandbox.records("audience");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_NE(records[0].record.asString()->find("ac=Fine"), std::string::npos);
}

// A damaged buffer file lost every measurement in it. The ones that read back are sent, once.
TEST_F(AMSGaugeTest, TheReadableMeasurementsOfADamagedBufferAreSentOnce)
{
    platform::testing::SandboxPeerServer sandbox;
    leaveBufferedEvents(5);
    const std::string file = platform::Container::libraryPath() + "/" + AMS_Gauge::kBufferDirectory + "/"
        + std::string(AMSPersistentRingBuffer::kFileName);
    std::string contents;
    {
        std::ifstream in(file, std::ios::binary);
        contents.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The last record's line is cut short.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents.substr(0, contents.size() - 10);
    start();
    EXPECT_EQ(host->waitForPasses(1), (std::vector<std::size_t>{4}));
    std::vector<std::string> sent;
    for (const auto& record : sandbox.records("audience"))
        sent.push_back(*record.record["events"][0]["fields"]["ac"].asString());
    EXPECT_EQ(sent, (std::vector<std::string>{"Buffered 1", "Buffered 2", "Buffered 3", "Buffered 4"}));
    EXPECT_EQ(buffered(), 0U);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file + ".damaged"));
}

// A launch on a read-only container sent the buffered measurements it could not remove from the
// file, and the next launch sent them again. They wait for a launch that can record their sending.
TEST_F(AMSGaugeTest, NothingBufferedIsSentWhereItsSendingCannotBeRecorded)
{
    platform::testing::SandboxPeerServer sandbox;
    leaveBufferedEvents(3);
    {
        platform::testing::ScopedReadOnlyFolder readOnly(platform::Container::libraryPath() + "/" + AMS_Gauge::kBufferDirectory);
        if (!readOnly.mounted())
            GTEST_SKIP() << readOnly.reason();
        start();
        EXPECT_EQ(host->waitForPasses(1), (std::vector<std::size_t>{0}));
        EXPECT_TRUE(sandbox.records("audience").empty()) << "measurements were sent that stay in the file";
        gauge->stop();
        gauge.reset();
    }
    platform::StoreFaults::forgetForNextLaunch();
    host = std::make_shared<AudienceTestHost>();
    start();
    EXPECT_EQ(host->waitForPasses(1), (std::vector<std::size_t>{3}));
    EXPECT_EQ(sandbox.records("audience").size(), 3U);
}

TEST_F(AMSGaugeTest, AFailedOnlineSendWaitsInTheBufferUntilTheServerTakesIt)
{
    ScriptedEndpoint endpoint;
    endpoint.status = 200;
    endpoint.firstRequestStatus = 503;
    platform::testing::SandboxPeerServer sandbox(endpoint.options());
    start();
    host->waitForPasses(1);
    gauge->commit(Dictionary{{AMS_GaugeActionKey, "Main"}});
    gauge->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(endpoint.requests, 1);
    ASSERT_EQ(buffered(), 1U);
    EXPECT_EQ(gauge->ringBuffer()->peek()->value(), Value(Dictionary{{"ac", "Main"}})); // stored as committed

    clock->advance(10);
    EXPECT_EQ(host->waitForPasses(2).back(), 1U);
    EXPECT_EQ(buffered(), 0U);
    const auto records = sandbox.records("audience");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].record, Value("/j0=,,1600000000+,,;+,ac=Main+v=iOS%201.9.1+app=ze;;;;"));
}

// An answer whose status came whole is the server's word, though its body was cut short or left
// out: the measurement it took leaves the buffer and goes no second time.
TEST_F(AMSGaugeTest, AnAnswerWithoutItsWholeBodyIsJudgedByItsStatus)
{
    platform::testing::SandboxPeerServer sandbox;
    start();
    host->waitForPasses(1);
    for (const char* fault : {"audience=emptyx1", "audience=halfx1"}) {
        SCOPED_TRACE(fault);
        sandbox.setFault(fault);
        gauge->commit(Dictionary{{AMS_GaugeActionKey, "Main"}});
        gauge->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(buffered(), 0U);
    }
    clock->advance(10);
    host->waitForPasses(2);
    EXPECT_EQ(sandbox.records("audience").size(), 2U);
}

// A server that answers a byte at a time, for ever, never lets the request's idle time-out pass:
// the send still ends within the time-out, and the event waits in the buffer for a later pass.
TEST_F(AMSGaugeTest, ASlowDripServerCannotHoldTheSendAndTheEventStaysStored)
{
    platform::testing::LoopbackHTTPServer server;
    std::atomic<bool> dripping{true};
    server.handle("/j0=,,,;+,ac=Drip+v=iOS 1.9.1+app=ze;;;", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return dripping && sink.write("x", 1);
        });
    });
    // Stops the drip before the server goes, whatever the test's outcome.
    struct StopDripping {
        std::atomic<bool>& dripping;
        ~StopDripping() { dripping = false; }
    } stop{dripping};
    platform::testing::ScopedTrustedCA trust(server.caFile());
    ASSERT_TRUE(platform::ServiceEndpoints::setServer(server.url("")));
    struct ClearServer {
        ~ClearServer() { platform::ServiceEndpoints::clearServer(); }
    } clear;

    start();
    EXPECT_EQ(host->waitForPasses(1), (std::vector<std::size_t>{0}));
    gauge->setTimeout(0.5);
    gauge->commit(Dictionary{{AMS_GaugeActionKey, "Drip"}});
    std::future<void> sent = std::async(std::launch::async, [&] { gauge->waitUntilAllOperationsAreFinished(); });
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the send waited without limit";
    EXPECT_EQ(server.requests().size(), 1U);
    ASSERT_EQ(buffered(), 1U);
    EXPECT_EQ(gauge->ringBuffer()->peek()->value(), Value(Dictionary{{"ac", "Drip"}}));
}

TEST_F(AMSGaugeTest, OfflineCommitsWaitForTheTimerAndTrackingOffSendsNothing)
{
    platform::testing::SandboxPeerServer sandbox;
    start();
    host->waitForPasses(1);
    gauge->setOfflineMode(true);
    gauge->commit(Dictionary{{AMS_GaugeActionKey, "Main"}});
    gauge->commit(Dictionary{{AMS_GaugeActionKey, AMS_GaugeBackground}});
    ASSERT_TRUE(host->waitForEndedTasks(1));
    EXPECT_EQ(buffered(), 2U);
    EXPECT_TRUE(sandbox.records("audience").empty());

    clock->advance(10);
    EXPECT_EQ(host->waitForPasses(2).back(), 2U);
    EXPECT_EQ(sandbox.records("audience").size(), 2U);

    gauge->setOfflineMode(false);
    gauge->setTracking(false);
    gauge->commit(Dictionary{{AMS_GaugeActionKey, "Main"}});
    gauge->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(buffered(), 0U);
    EXPECT_EQ(sandbox.records("audience").size(), 2U);
}

TEST_F(AMSGaugeTest, InDebugModeEverySendIsAnnouncedWithItsAddressAndStatus)
{
    ScriptedEndpoint endpoint;
    endpoint.status = 503;
    platform::testing::SandboxPeerServer sandbox(endpoint.options());
    start();
    host->waitForPasses(1);
    std::vector<Value> announced;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        AMS_GaugeDebugNotification, nullptr, nullptr, [&](const platform::Notification& notification) {
            if (auto object = notification.object<Dictionary>())
                announced.emplace_back(*object);
        });
    gauge->setDebug(true);
    gauge->commit(Dictionary{{AMS_GaugeActionKey, "Main"}});
    gauge->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !announced.empty(); }, 20));
    const std::string* address = announced[0]["Request"].asString();
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->starts_with(sandbox.baseURL() + "/j0=,,,;+,ac=Main+isDebug=1+v=iOS%201.9.1+app=ze;;;?lt=")) << *address;
    EXPECT_EQ(announced[0]["Statuscode"], Value("503"));
}

TEST_F(AMSGaugeTest, ThePeerRefusesWhatIsNotAMeasurement)
{
    struct Case {
        const char* path;
        const char* lt;
    };
    const Case refused[] = {
        {"/j0=,,,;+,ac=Main;;;", "abc"},            // no "v" and "app"
        {"/j0=,,,;+,ac=Main+v=1+app=ze;;", "abc"},   // unbalanced
        {"/j0=,,,;+,ac=Main+v=1+app=ze;;;", ""},     // no time
        {"/j0=,,,;+,ac=Main+v=1+app=ze;;;", "AB-"}, // not base 36
        {"/j0=,,x1+,,;+,v=1+app=ze;;;;", "abc"},      // a creation time that is no number
        {"/j0=,%zz;", "abc"},                        // a bad escape
    };
    for (const Case& c : refused)
        EXPECT_FALSE(sandbox::measurementRecord(c.path, c.lt).ok()) << c.path;
    platform::Result<Value> accepted = sandbox::measurementRecord("/j0=,,,;+,ac=Main+v=1+app=ze+ifv=0123456789abcdef;;;", "j5399reo");
    ASSERT_TRUE(accepted.ok()) << accepted.error().localizedDescription();
    EXPECT_EQ((*accepted)["events"][0]["fields"]["ifv"], Value("0123****"));
}

// Only the server's word that it can never take a request drops the record; a time-out or
// rate-limit answer in the middle of the client errors keeps it, as does every other status.
TEST(AMSGaugeStatusTest, OnlyPermanentClientErrorsRefuseARecord)
{
    using platform::UploadResult;
    const struct {
        int status;
        UploadResult result;
    } cases[] = {
        {200, UploadResult::Sent},
        // Not sent: no answer, tracking off, another success or a redirect.
        {0, UploadResult::RetryLater}, {-1, UploadResult::RetryLater}, {204, UploadResult::RetryLater},
        {302, UploadResult::RetryLater},
        // Refused for good.
        {400, UploadResult::Refused}, {404, UploadResult::Refused}, {407, UploadResult::Refused},
        {409, UploadResult::Refused}, {428, UploadResult::Refused}, {430, UploadResult::Refused},
        {499, UploadResult::Refused},
        // Passing failures.
        {408, UploadResult::RetryLater}, {429, UploadResult::RetryLater}, {500, UploadResult::RetryLater},
        {503, UploadResult::RetryLater},
    };
    for (const auto& c : cases) {
        const platform::UploadOutcome outcome = AMS_Gauge::outcomeForStatus(c.status);
        EXPECT_EQ(outcome.result, c.result) << c.status;
        EXPECT_EQ(outcome.status, c.status);
    }
}

} // namespace
} // namespace ams
