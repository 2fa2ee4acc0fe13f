// The upload client against a scripted loopback server: replies cut short, held open, and refused.

#include "services/crash/kit/MDYNetworkClient.h"
#include "services/crash/kit/MDYReportsController.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/services/kithost/KitStatusCases.h"
#include "tests/support/LoopbackHTTPServer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>

namespace {

constexpr const char* kReportsPath = "/sdk-api/v1/platforms/ios/apps/com.example.weather/reports";
// A package as the kit writes it and the server's form parser takes it.
constexpr const char* kPackage = "MIME-Version: 1.0\r\n--PKG\r\nContent-Disposition: form-data; name=\"report_id\"\r\n"
                                 "Content-Type: text/plain\r\n\r\nrun\r\n--PKG--\r\n";

class Uploads final : public MDYNetworkClientDelegate, public MDYReportsControllerDelegate {
public:
    bool networkClientCanUseBackgroundSessions(MDYNetworkClient&) override { return true; }
    void networkClientDidFinishUploadWithPath(MDYNetworkClient&, const std::string& path,
        const std::optional<platform::Error>& error) override
    {
        if (auto controller = reports.lock())
            controller->reportUploadAtPath(path, error);
        std::lock_guard lock(mutex);
        outcomes.push_back(error);
        changed.notify_all();
    }
    void networkClientDidDeliverUploadWithPath(MDYNetworkClient&, const std::string& path) override
    {
        std::lock_guard lock(mutex);
        delivered.push_back(path);
    }
    std::shared_ptr<MDYSettings> settingsForReportsController(MDYReportsController&) override
    {
        return std::make_shared<MDYSettings>(std::nullopt);
    }
    std::optional<std::string> APIKeyForReportsController(MDYReportsController&) override { return "k123"; }
    std::string bundleIdentifierForReportsController(MDYReportsController&) override { return "com.example.weather"; }
    void reportsControllerDidCompletePackageSubmission(MDYReportsController&, const std::string&,
        const std::optional<platform::Error>&) override
    {
    }
    bool waitFor(size_t count, double seconds = 20)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return outcomes.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return outcomes.size();
    }

    std::weak_ptr<MDYReportsController> reports;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<platform::Error>> outcomes;
    std::vector<std::string> delivered;
};

// A 202 that comes a minute after the post: longer than any time-out the manual clock lets pass.
auto slowAcceptance()
{
    auto slow = platform::testing::replyWith(202, "{}");
    slow.contentType = "application/json";
    slow.delay = std::chrono::seconds(60);
    return slow;
}

class MDYNetworkClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::ServiceEndpoints::setServer(server_.url("")));
        queue_->setMaxConcurrentOperationCount(1);
        ASSERT_TRUE(files_->prepareForNewLaunch());
        client_ = MDYNetworkClient::create(queue_, files_, uploads_);
        controller_ = std::make_shared<MDYReportsController>(queue_, uploads_, client_, files_);
        uploads_->reports = controller_;
        package_ = files_->preparedPath() + "/PKG.multipartmime";
        mdykit::writeFile(package_, kPackage);
    }
    void TearDown() override
    {
        server_.releaseStalledReplies();
        queue_->waitUntilAllOperationsAreFinished();
        client_->invalidate();
        platform::ServiceEndpoints::clearServer();
    }

    KitHostTestBundle bundle_{mdykit::bundleInfo()};
    platform::testing::LoopbackHTTPServer server_;
    platform::testing::ScopedTrustedCA trust_{server_.caFile()};
    std::shared_ptr<MDYFileManager> files_ = std::make_shared<MDYFileManager>();
    std::shared_ptr<platform::OperationQueue> queue_ = platform::OperationQueue::create("test.work-queue");
    std::shared_ptr<Uploads> uploads_ = std::make_shared<Uploads>();
    std::shared_ptr<MDYNetworkClient> client_;
    std::shared_ptr<MDYReportsController> controller_;
    std::string package_;
};

// The server's answer is its status: once the status has come whole, a connection lost in the body
// after it takes nothing from it. A 202 cut short is a package taken (kept, it would reach the server
// again at every launch); a 400 cut short is a package refused for good, a 404 one kept for later.
// The client reads nothing of the body: a 200 without one, or with one of another type than the JSON
// asked for, is a package taken too (once kept, and sent again at every launch).
TEST_F(MDYNetworkClientTest, AnAnswerCutShortInItsBodyIsJudgedByItsStatus)
{
    using platform::testing::ReplyDelivery;
    constexpr const char* kJSON = "{\"status\":\"said, and more to say\"}";
    struct Case {
        int status;
        ReplyDelivery delivery;
        bool taken;
        bool packageKept;
        const char* body = kJSON;
        const char* contentType = "application/json";
    };
    const Case cases[] = {
        {202, ReplyDelivery::Truncated, true, false},
        {202, ReplyDelivery::DropAfterHead, true, false},
        {202, ReplyDelivery::Whole, true, false},
        {400, ReplyDelivery::Truncated, false, false},
        {404, ReplyDelivery::Truncated, false, true},
        {200, ReplyDelivery::Whole, true, false, "", "text/plain"},
        {201, ReplyDelivery::Whole, true, false, "<html>taken</html>", "text/html"},
    };
    size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.status << ", delivery " << static_cast<int>(c.delivery) << ", body \"" << c.body << "\"");
        mdykit::writeFile(package_, kPackage);
        auto reply = platform::testing::replyWith(c.status, c.body);
        reply.contentType = c.contentType;
        reply.delivery = c.delivery;
        server_.reply(kReportsPath, reply);
        ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
        ASSERT_TRUE(uploads_->waitFor(++answered));
        queue_->waitUntilAllOperationsAreFinished();
        const std::optional<platform::Error> outcome = uploads_->outcomes.back();
        EXPECT_EQ(!outcome, c.taken) << (outcome ? outcome->description() : "taken");
        EXPECT_EQ(std::filesystem::exists(package_), c.packageKept);
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(std::string(kPackage).size()));
    EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data; boundary=PKG");
}

// A package kept from an earlier launch has the upload's own time-out (10 s without a byte): a
// server that answers within it, however slowly, gets the package once, and the package goes.
TEST_F(MDYNetworkClientTest, AKeptPackageHasTheUploadsWholeTimeOut)
{
    platform::ScopedManualClock clock;
    server_.reply(kReportsPath, slowAcceptance());
    client_->giveOneTryToKeptPackages({package_});
    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() == 1; }, 20));
    // Nine seconds of silence pass on the clock: the upload still waits.
    for (int second = 1; second <= 9; ++second) {
        clock->advance(1.0);
        uploads_->waitFor(1, 0.05);
    }
    EXPECT_EQ(uploads_->count(), 0u) << "the upload gave up before its time-out";
    server_.releaseStalledReplies();
    ASSERT_TRUE(uploads_->waitFor(1));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(uploads_->outcomes[0]) << uploads_->outcomes[0]->description();
    EXPECT_FALSE(std::filesystem::exists(package_));
    EXPECT_EQ(server_.requests().size(), 1u);
}

// The reconnection waits a while after the start, so that a launch dying at its start cuts no upload
// short. A launch that ends in order has not died: the reconnection runs at once, and only once.
TEST_F(MDYNetworkClientTest, AnOrderlyEndingEndsTheReconnectionDelay)
{
    platform::ScopedManualClock clock;
    int reconnections = 0;
    client_->attemptToReconnectBackgroundSessionWithCompletionBlock([&] { ++reconnections; });
    EXPECT_FALSE(platform::RunLoop::main().runUntil([&] { return reconnections > 0; }, 0.2));
    client_->reconnectNow();
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return reconnections > 0; }, 20));
    clock->advance(MDYNetworkClient::kReconnectDelaySeconds);
    platform::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(reconnections, 1);
}

TEST_F(MDYNetworkClientTest, APackageAlreadyOnItsWayIsNotSentAgain)
{
    auto held = platform::testing::replyWith(202, "{}");
    held.contentType = "application/json";
    held.delivery = platform::testing::ReplyDelivery::StallAfterFirstByte;
    server_.reply(kReportsPath, held);
    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() == 1; }, 20));
    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    queue_->waitUntilAllOperationsAreFinished();
    server_.releaseStalledReplies();
    ASSERT_TRUE(uploads_->waitFor(1));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server_.requests().size(), 1u);
}

// With many reports pending the work queue is busy for a while after an upload has ended. The
// server's taking it is heard at once (the package can go before the process might end), and until
// the work queue has handled the outcome the package is not sent again, though the session no
// longer lists its task.
TEST_F(MDYNetworkClientTest, AnEndedUploadIsHeardAtOnceAndNotSentAgainWhileTheWorkQueueIsBusy)
{
    auto whole = platform::testing::replyWith(202, "{}");
    whole.contentType = "application/json";
    server_.reply(kReportsPath, whole);
    std::promise<void> goOn;
    queue_->addOperationWithBlock([going = goOn.get_future().share()] { going.wait(); });
    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    const bool heard = platform::RunLoop::main().runUntil([&] {
        std::lock_guard lock(uploads_->mutex);
        return !uploads_->delivered.empty();
    }, 20);
    EXPECT_TRUE(heard);
    EXPECT_EQ(uploads_->count(), 0u);
    // Sent again, the package would stay on its way: its reply is held back.
    auto held = whole;
    held.delivery = platform::testing::ReplyDelivery::StallAfterFirstByte;
    server_.reply(kReportsPath, held);
    if (heard) {
        EXPECT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    }
    EXPECT_EQ(mdykit::runningTasks(*client_), 0u) << "the package was sent again";
    goOn.set_value();
    server_.releaseStalledReplies();
    ASSERT_TRUE(uploads_->waitFor(1));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(uploads_->delivered, std::vector<std::string>{package_});
    EXPECT_FALSE(std::filesystem::exists(package_));
}

// A server slower than the upload's time-out may have taken the package and still be working on it:
// posted again, it would get a copy. The package stays for the next launch, and this one never posts
// it again, neither as a retry nor when it is handed over again.
TEST_F(MDYNetworkClientTest, APackageWhosePostTimedOutIsNotPostedAgainInTheSameLaunch)
{
    platform::ScopedManualClock clock;
    server_.reply(kReportsPath, slowAcceptance());
    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() == 1; }, 20));
    // The upload's time-out (10 s) passes on the clock.
    for (int i = 0; i < 200 && uploads_->count() == 0; ++i) {
        clock->advance(1.0);
        uploads_->waitFor(1, 0.05);
    }
    ASSERT_EQ(uploads_->count(), 1u);
    ASSERT_TRUE(uploads_->outcomes[0]);
    EXPECT_TRUE(MDYNetworkClient::mayStillBeAnswered(uploads_->outcomes[0])) << uploads_->outcomes[0]->description();
    // However long the launch goes on, and however often the package is handed over again.
    for (int i = 0; i < 3; ++i) {
        queue_->waitUntilAllOperationsAreFinished();
        clock->advance(3600.0);
        EXPECT_TRUE(controller_->uploadPackagedReportAtPath(package_, i % 2 == 0));
    }
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(mdykit::runningTasks(*client_), 0u);
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(package_));
}

TEST_F(MDYNetworkClientTest, AnUnreadablePackageIsReportedWithItsPath)
{
    const platform::URLRequest request = *controller_->requestForPackageAtPath(package_, false);
    client_->startUploadRequest(request, files_->preparedPath() + "/gone.multipartmime", false);
    ASSERT_TRUE(uploads_->waitFor(1));
    ASSERT_TRUE(uploads_->outcomes[0]);
    EXPECT_EQ(uploads_->outcomes[0]->domain(), kMDYNetworkErrorDomain);
    EXPECT_EQ(uploads_->outcomes[0]->code(), kMDYNetworkErrorUnreadableFile);
    EXPECT_EQ(client_->relativeTaskPathForAbsolutePath(package_), "v3/prepared/PKG.multipartmime");
    EXPECT_EQ(client_->relativeTaskPathForAbsolutePath("/elsewhere/PKG.multipartmime"), std::nullopt);
}

// A system before version 8 has no platform session: the client's session is the kit host's
// compatibility session, which loads on the main run loop (so every wait here runs it) and has no
// background configuration. An urgent package, sent synchronously because there is no background
// support, goes out from the main thread without waiting for ever on the loop it blocks.
TEST_F(MDYNetworkClientTest, BeforeSystemVersionEightPackagesGoThroughACompatibilitySession)
{
    platform::DeviceProfile profile = platform::DeviceProfile::current();
    profile.systemVersion = "7.1";
    platform::DeviceProfile::setCurrent(profile);
    auto accepted = platform::testing::replyWith(202, "{}");
    accepted.contentType = "application/json";
    server_.reply(kReportsPath, accepted);

    EXPECT_FALSE(client_->supportsBackgroundRequests()) << "though the delegate allows background sessions";
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MDYURLSession>>(client_->session()));
    ASSERT_TRUE(platform::RunLoop::isMainThread());

    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, true));
    ASSERT_EQ(uploads_->count(), 1u) << "the urgent upload is over when the call returns";
    EXPECT_FALSE(uploads_->outcomes[0]) << uploads_->outcomes[0]->description();

    mdykit::writeFile(package_, kPackage);
    ASSERT_TRUE(controller_->uploadPackagedReportAtPath(package_, false));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return uploads_->count() == 2; }, 20));
    EXPECT_FALSE(uploads_->outcomes[1]) << uploads_->outcomes[1]->description();
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(std::filesystem::exists(package_));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=PKG");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(std::string(kPackage).size()));
    }
}

TEST(MDYNetworkClientRetryTest, WaitsGrowFromTheServersWishUpToAnHour)
{
    EXPECT_EQ(MDYNetworkClient::retryDelay(30, 1), 30);
    EXPECT_EQ(MDYNetworkClient::retryDelay(2, 1), 2);
    EXPECT_EQ(MDYNetworkClient::retryDelay(2, 3), 8);
    EXPECT_EQ(MDYNetworkClient::retryDelay(3000, 4), 3600);
    // Nothing comes back sooner than the wait used without the header.
    EXPECT_EQ(MDYNetworkClient::retryDelay(-1, 2), 4);
    EXPECT_EQ(MDYNetworkClient::retryDelay(0, 1), 2);
}

// Every row of the crash upload's status table, as the kit host's response handler reads it for
// this client.
TEST(MDYNetworkClientRetryTest, StatusesSortAsTheKitHostReadsThem)
{
    const platform::URLRequest request("https://reports.example.test/x");
    for (const auto& [status, type] : kithost::testing::kitStatusCases()) {
        const platform::HTTPURLResponse response("https://reports.example.test/x", status, platform::HTTPHeaderFields());
        kithost::testing::expectKitOutcome(HBRNetworkResponseHandler::outcomeForResponse(response, request,
            std::nullopt, MDYNetworkClient::kRetryPolicy.statusRules), status, type);
    }
}

TEST(MDYNetworkClientRetryTest, RetryAfterIsReadAsSecondsOrAnHTTPDate)
{
    // The manual clock starts at Thu, 01 Jan 2026 12:00:00 GMT.
    platform::ScopedManualClock clock;
    struct Case {
        std::optional<std::string> header;
        double retryAfter;
        double firstWait;
    };
    const std::vector<Case> table = {
        {std::nullopt, 2, 2},
        {"30", 30, 30},
        {"0", 0, 2},
        {"soon", 0, 2},
        {"Thu, 01 Jan 2026 12:01:30 GMT", 90, 90},
        {"Thu, 01 Jan 2026 12:00:00 GMT", 0, 2},
        {"Wed, 31 Dec 2025 23:00:00 GMT", 0, 2},
        {"Fri, 02 Jan 2026 12:00:00 GMT", 3600, 3600},
        // Not an IMF-fixdate: read as a number, which it does not start with.
        {"Thu, 01 Jan 2026 12:01:30 CET", 0, 2},
    };
    for (const Case& c : table) {
        platform::HTTPHeaderFields fields;
        if (c.header)
            fields.set("Retry-After", *c.header);
        const platform::HTTPURLResponse response("https://reports.example.test/x", 503, fields);
        const double retryAfter = MDYNetworkClient::retryAfterForResponse(response);
        EXPECT_DOUBLE_EQ(retryAfter, c.retryAfter) << c.header.value_or("(absent)");
        EXPECT_DOUBLE_EQ(MDYNetworkClient::retryDelay(retryAfter, 1), c.firstWait) << c.header.value_or("(absent)");
    }
}

} // namespace
