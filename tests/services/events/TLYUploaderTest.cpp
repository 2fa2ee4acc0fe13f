// The uploader against a loopback server whose answer the test holds back, to change settings while
// an upload is on its way.

#include "services/events/TLYUploader.h"

#include "platform/core/DispatchSemaphore.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/ui/application/Application.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

class RecordingDelegate final : public TLYUploaderDelegate {
public:
    std::string uploaderFilePathForUniqueName(TLYUploader&, const std::string&) override { return path; }
    void uploaderCompletedRequest(TLYUploader&, const platform::URLRequest&,
        const std::optional<platform::HTTPURLResponse>& response, const std::string&,
        const std::optional<platform::Error>& error, TLYNetworkRetryHandler::Completion completion) override
    {
        {
            std::lock_guard lock(mutex);
            statuses.push_back(error ? -1 : (response ? response->statusCode() : 0));
        }
        completion(TLYRetryDecision{});
    }
    void uploaderDidFinishUpload(TLYUploader&, const std::string&, const std::optional<platform::Error>&, bool) override
    {
        finished.signal();
    }

    std::string path;
    std::mutex mutex;
    std::vector<int> statuses;
    platform::DispatchSemaphore finished{0};
};

class TLYUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Serial, as the kit's event queue is: a reply's work (its background task released when
        // the delegate has had it) ends before the finishing work queued behind it starts.
        queue_->setMaxConcurrentOperationCount(1);
        delegate_->path = container_.path() + "/PKG.multipartmime";
        std::ofstream(delegate_->path) << "--PKG\r\n\r\nbody\r\n--PKG--\r\n";
        server_.handle("/held", [this](const httplib::Request&, httplib::Response& response) {
            arrived_.signal();
            answer_.wait(30.0);
            response.status = 200;
        });
    }
    void TearDown() override
    {
        answer_.signal();
        onQueue([this] { uploader_->invalidate(); });
    }

    void onQueue(std::function<void()> block)
    {
        queue_->addOperationWithBlock(std::move(block));
        queue_->waitUntilAllOperationsAreFinished();
    }
    void startUpload()
    {
        platform::URLRequest request(server_.url("/held"));
        request.setHTTPMethod("POST");
        onQueue([this, request] { uploader_->startUploadRequest(request, delegate_->path, "PKG"); });
        ASSERT_TRUE(arrived_.wait(20.0));
    }

    // Before the server: its handler thread may still be leaving them when the server stops.
    platform::DispatchSemaphore arrived_{0};
    platform::DispatchSemaphore answer_{0};
    platform::testing::TemporaryContainer container_;
    platform::testing::LoopbackHTTPServer server_;
    std::shared_ptr<platform::OperationQueue> queue_ = platform::OperationQueue::create("test.event-queue");
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<TLYUploader> uploader_ = TLYUploader::create(queue_, delegate_,
        std::make_shared<HBRCertificatePinner>(HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()), server_.caFile()));
};

TEST_F(TLYUploaderTest, AnUploadInFlightOutlivesATimeoutChange)
{
    startUpload();
    onQueue([this] {
        uploader_->setDefaultUploadTimeout(60);
        uploader_->setLowPowerUploadTimeout(30);
    });
    answer_.signal();
    ASSERT_TRUE(delegate_->finished.wait(20.0));
    std::lock_guard lock(delegate_->mutex);
    EXPECT_EQ(delegate_->statuses, std::vector<int>{200});
}

// An application going to the background waits on its background tasks: the upload's lasts until
// the server's answer is in, so a file the server took is removed, not sent again by the next launch.
TEST_F(TLYUploaderTest, AnUploadHoldsABackgroundTaskUntilItsReplyIsIn)
{
    platform::Application application(nullptr);
    startUpload();
    EXPECT_EQ(application.backgroundTaskCount(), 1u);
    answer_.signal();
    ASSERT_TRUE(delegate_->finished.wait(20.0));
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
}

TEST_F(TLYUploaderTest, InvalidatingCancelsAnUploadLeftInARetiredSession)
{
    platform::Application application(nullptr);
    startUpload();
    onQueue([this] {
        uploader_->setDefaultUploadTimeout(60);
        uploader_->invalidate();
    });
    EXPECT_EQ(application.backgroundTaskCount(), 0u) << "a cancelled upload's background task stays open";
    answer_.signal();
    // The answer finds no one listening: a shut-down uploader reports nothing and the file stays.
    EXPECT_FALSE(delegate_->finished.wait(1.0));
    std::lock_guard lock(delegate_->mutex);
    EXPECT_TRUE(delegate_->statuses.empty());
    EXPECT_TRUE(std::filesystem::exists(delegate_->path));
}

// A file the server took goes the moment its answer is in, while the event queue is still busy with
// other work: a launch that dies before the queue comes to the answer (a crash loop) must not leave
// it for the next launch to send again. A file the server did not take stays for a retry.
TEST_F(TLYUploaderTest, AFileTheServerTookGoesAsItsAnswerArrivesWhileTheQueueIsBusy)
{
    using platform::testing::ReplyDelivery;
    struct Case {
        int status;
        ReplyDelivery delivery;
        bool removedBeforeTheQueueFrees;
        // What the delegate hears: the status, or -1 for an exchange that failed.
        int heard;
    };
    // A 200 cut short in its body is the server's word that it took the file, as a whole one is.
    for (const Case& c : {Case{200, ReplyDelivery::Whole, true, 200}, Case{202, ReplyDelivery::Whole, true, 202},
             Case{503, ReplyDelivery::Whole, false, 503}, Case{200, ReplyDelivery::Truncated, true, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.status << ", delivery " << static_cast<int>(c.delivery));
        std::ofstream(delegate_->path) << "--PKG\r\n\r\nbody\r\n--PKG--\r\n";
        const std::string route = "/answer-" + std::to_string(c.status) + "-" + std::to_string(static_cast<int>(c.delivery));
        platform::testing::ScriptedReply reply = platform::testing::replyWith(c.status, "{\"taken\":true}");
        reply.delivery = c.delivery;
        server_.reply(route, reply);
        platform::URLRequest request(server_.url(route));
        request.setHTTPMethod("POST");
        platform::DispatchSemaphore busy{0};
        queue_->addOperationWithBlock([&] { uploader_->startUploadRequest(request, delegate_->path, "PKG"); });
        queue_->addOperationWithBlock([&] { busy.wait(60.0); });
        if (c.removedBeforeTheQueueFrees) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::filesystem::exists(delegate_->path) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(std::filesystem::exists(delegate_->path)) << "the file stays until the busy queue hears the answer";
            std::lock_guard lock(delegate_->mutex);
            EXPECT_TRUE(delegate_->statuses.empty()) << "the queue was not busy";
        }
        busy.signal();
        ASSERT_TRUE(delegate_->finished.wait(30.0));
        std::lock_guard lock(delegate_->mutex);
        EXPECT_EQ(delegate_->statuses, std::vector<int>{c.heard});
        EXPECT_EQ(std::filesystem::exists(delegate_->path), !c.removedBeforeTheQueueFrees);
        delegate_->statuses.clear();
    }
}

// Before system version 8 the session is the kit host's compatibility session, which loads on the
// main run loop (so the wait runs it); whichever kind it is, only the pinned roots are trusted.
TEST_F(TLYUploaderTest, EitherKindOfSessionTrustsOnlyThePinnedRoots)
{
    server_.reply("/accepted", platform::testing::replyWith(200));
    struct Case {
        const char* systemVersion;
        bool pinnedToTheServersRoot;
        int status; // -1: refused
    };
    for (const Case& c : {Case{"9.3", true, 200}, Case{"9.3", false, -1}, Case{"7.1", true, 200}, Case{"7.1", false, -1}}) {
        SCOPED_TRACE(std::string(c.systemVersion) + (c.pinnedToTheServersRoot ? ", the server's root" : ", another root"));
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.systemVersion = c.systemVersion;
        platform::DeviceProfile::setCurrent(profile);
        const std::string root = c.pinnedToTheServersRoot ? server_.caFile() : server_.unrelatedCAFile();
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->path = delegate_->path;
        // A file the server took is gone: each case sends one of its own.
        std::ofstream(delegate->path) << "--PKG\r\n\r\nbody\r\n--PKG--\r\n";
        auto uploader = TLYUploader::create(queue_, delegate,
            std::make_shared<HBRCertificatePinner>(HBRCertificatePinner::certificatesFromPEMFile(root), root));

        platform::URLRequest request(server_.url("/accepted"));
        request.setHTTPMethod("POST");
        onQueue([&] { uploader->startUploadRequest(request, delegate->path, "PKG"); });
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(delegate->mutex);
                return !delegate->statuses.empty();
            },
            20));
        onQueue([&] { uploader->invalidate(); });
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->statuses, std::vector<int>{c.status});
    }
}

} // namespace
