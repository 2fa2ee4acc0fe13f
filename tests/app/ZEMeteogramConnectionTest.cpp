/*
 * Tests how a meteogram travels from a local server into a cache file, and what the delegate hears
 * on the way. load starts the connection, runs the main loop until an ending callback arrives and
 * returns the recorded lines. A fetch gives "start" and then "finish" or "fail", while a usable
 * cached copy gives "finish" alone, so the list itself tells where the answer came from. The cache
 * file is named after the MD5 of the address, which lets the tests work out its path and plant,
 * age or inspect the copy.
 */
#include "app/ZEMeteogramConnection.h"

#include "Libraries/RoruDev/APCrypto.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "tests/app/SandboxServerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Records every callback as one line: "start", "fail <code>|none", "finish <path>".
class RecordingDelegate : public ZEMeteogramConnectionDelegate {
public:
    void meteogramConnectionDidStartLoadingMeteogram(ZEMeteogramConnection&) override { events.push_back("start"); }
    void meteogramConnectionDidFailLoadingMeteogramWithError(ZEMeteogramConnection&, const std::optional<platform::Error>& error) override
    {
        events.push_back(error ? "fail " + std::to_string(error->code()) : "fail none");
    }
    void meteogramConnectionDidFinishLoadingMeteogramWithFilePath(ZEMeteogramConnection&, const std::string& path) override
    {
        // Recorded before onFinish runs, because the hook may destroy the connection and the event
        // must be in the list by then.
        events.push_back("finish " + path);
        if (onFinish)
            onFinish();
    }

    // The check for an empty list comes first, since back() may not be called on one. A lone
    // "start" means that the load is still under way.
    bool hasEnded() const { return !events.empty() && events.back() != "start"; }
    std::vector<std::string> events;
    // Empty unless a test sets it; lets the test act from inside the finish callback.
    std::function<void()> onFinish;
};

constexpr const char* kMeteogramPath = "/place/Norway/Oslo/Oslo/Oslo/avansert_meteogram.svg";

class ZEMeteogramConnectionTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        serveSandbox(kMeteogramPath);
        url_ = ZEForecastServer::baseURL() + kMeteogramPath;
        meteogram_->setDelegate(delegate_);
    }

    // Loads the meteogram and returns the callbacks it gave.
    std::vector<std::string> load()
    {
        // Cleared before the start and not after it, because a cached copy is reported from inside
        // the call and would be wiped.
        delegate_->events.clear();
        meteogram_->startLoadingMeteogramForURL(url_);
        // Returns at once if the load has already ended. The wait is limited, so a callback that
        // never comes fails the expectation instead of hanging the test.
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate_->hasEnded(); }, 20));
        return delegate_->events;
    }

    std::string url_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ZEMeteogramConnection> meteogram_ = ZEMeteogramConnection::create();
};

TEST_F(ZEMeteogramConnectionTest, ACopyYoungerThanNineMinutesIsUsedWithoutARequest)
{
    // The manual clock starts at the real time, so that it agrees with the dates the file system
    // gives to the files written here.
    platform::ScopedManualClock clock(platform::SystemClock().now());
    // The cast holds because the line above has just made a manual clock the current one.
    auto& manual = static_cast<platform::ManualClock&>(platform::Clock::current());
    const std::string path = *APURLConnection::cachePathForFileName(APCrypto::md5ForString(url_) + ".svg");
    EXPECT_NE(path.find("/Documents/"), std::string::npos) << path;

    EXPECT_EQ(load(), (std::vector<std::string>{"start", "finish " + path}));
    EXPECT_EQ(meteogram_->filePath(), path);
    const auto svg = platform::FileManager::defaultManager()->contentsAtPath(path);
    ASSERT_TRUE(svg.ok());
    EXPECT_NE(std::string(svg->begin(), svg->end()).find("<svg"), std::string::npos);

    // Eight minutes is still under nine: no "start", and the server's count stays at one.
    manual.advance(8 * 60);
    EXPECT_EQ(load(), (std::vector<std::string>{"finish " + path}));
    EXPECT_EQ(server_.requests().size(), 1u);

    // 8 + 2 = 10 minutes puts the copy past the limit, so it is fetched again and lands at the
    // same path.
    manual.advance(2 * 60);
    EXPECT_EQ(load(), (std::vector<std::string>{"start", "finish " + path}));
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(ZEMeteogramConnectionTest, TheDelegateMayDropTheConnectionWhenACachedCopyIsReported)
{
    const std::vector<std::string> first = load();
    ASSERT_EQ(first.size(), 2u);
    // The cached copy is reported from inside startLoadingMeteogramForURL.
    delegate_->onFinish = [&] { meteogram_.reset(); };
    delegate_->events.clear();
    std::weak_ptr<ZEMeteogramConnection> weak = meteogram_;
    // The call goes through a plain pointer so that the test adds no owner of its own. The hook
    // then clears meteogram_ while the method is still running, and the connection has to survive
    // until that method returns.
    ZEMeteogramConnection* connection = meteogram_.get();
    connection->startLoadingMeteogramForURL(url_);
    // Once the call is over nothing may hold the connection any longer; a leftover owner would
    // show here.
    EXPECT_TRUE(weak.expired());
    // first.back() is the earlier "finish" line. It stands alone, without "start", so the report
    // came from the cache.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{first.back()}));
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ZEMeteogramConnectionTest, AnEmptyCopyIsNeverServed)
{
    const std::string path = *APURLConnection::cachePathForFileName(APCrypto::md5ForString(url_) + ".svg");
    auto files = platform::FileManager::defaultManager();
    // Everything before the last slash. The folder is created here because no load has run yet
    // that could have made it.
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(files->createDirectoryAtPath(folder, platform::IntermediateDirectories::Create).ok());
    // The empty file is brand new, so its age cannot be the reason for the request that follows;
    // only its lack of content can.
    ASSERT_TRUE(files->writeFileAtomically(path, std::string_view()).ok());

    EXPECT_EQ(load(), (std::vector<std::string>{"start", "finish " + path}));
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ZEMeteogramConnectionTest, FailuresReachTheDelegate)
{
    server_.reply(kMeteogramPath, platform::testing::replyWith(404, "missing"));
    EXPECT_EQ(load(), (std::vector<std::string>{"start", "fail 1"}));

    // A success reply without content is a failure that carries no error, so a delegate must be
    // ready for an empty optional.
    server_.reply(kMeteogramPath, platform::testing::replyWith(200, ""));
    EXPECT_EQ(load(), (std::vector<std::string>{"start", "fail none"}));
}

// A reply of unannounced length that never ends was read up to the engine's general 32 MB and then
// failed as a transport error. The meteogram's own cap stops it while it streams; it fails as an
// unreadable reply, and nothing of it reaches the cache file.
TEST_F(ZEMeteogramConnectionTest, AFloodingReplyIsCutOffAtItsCapAndFailsAsAnUnreadableOne)
{
    server_.flood(kMeteogramPath);
    EXPECT_EQ(load(), (std::vector<std::string>{"start", "fail " + std::to_string(static_cast<int>(APURLConnectionErrorCode::ParseFailed))}));
    const std::string path = *APURLConnection::cachePathForFileName(APCrypto::md5ForString(url_) + ".svg");
    EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path));
}

// A file system that refuses every write.
class FullDisk : public platform::FileManager {
public:
    // Only writing is overridden. Reading and file dates work as usual, so the connection can
    // still see the old copy while its replacement is refused.
    platform::Result<void> writeFileAtomically(const std::string&, std::string_view, mode_t) override
    {
        return platform::Error(platform::kCocoaErrorDomain, platform::kFileWriteOutOfSpaceError);
    }
};

TEST_F(ZEMeteogramConnectionTest, AnOldCopyIsNeverReportedForAReplyThatDidNotReachTheFile)
{
    const std::string path = *APURLConnection::cachePathForFileName(APCrypto::md5ForString(url_) + ".svg");
    auto files = platform::FileManager::defaultManager();
    // Plants a readable copy that is 3600 seconds old, well past nine minutes, so that load must
    // ask the server. The date is set last because writing the file would renew it.
    const auto leaveOldCopy = [&] {
        ASSERT_TRUE(files->createDirectoryAtPath(path.substr(0, path.rfind('/')), platform::IntermediateDirectories::Create).ok());
        ASSERT_TRUE(files->writeFileAtomically(path, "<svg old/>").ok());
        ASSERT_TRUE(files->setModificationDate(path, platform::Clock::current().now().dateByAddingTimeInterval(-3600)).ok());
    };

    // An empty success reply.
    leaveOldCopy();
    server_.reply(kMeteogramPath, platform::testing::replyWith(200, ""));
    // The old file shares its path with the new one, so a file being present there proves nothing
    // about this reply; "finish" here would pass off the old picture as new.
    EXPECT_EQ(load(), (std::vector<std::string>{"start", "fail none"}));

    // A new meteogram that cannot be written.
    leaveOldCopy();
    server_.reply(kMeteogramPath, platform::testing::replyWith(200, "<svg new/>"));
    // Swapped only after the old copy has been written, so that just the connection's own write is
    // refused.
    auto previous = platform::FileManager::setDefaultManagerForTesting(std::make_shared<FullDisk>());
    const std::vector<std::string> events = load();
    // The usual manager is put back before the result is examined, so a failed expectation cannot
    // leave the refusing one installed.
    platform::FileManager::setDefaultManagerForTesting(previous);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "fail " + std::to_string(platform::kFileWriteOutOfSpaceError)}));
}

TEST_F(ZEMeteogramConnectionTest, AnEmptyAddressDoesNothing)
{
    meteogram_->startLoadingMeteogramForURL("");
    // load is not used here, as it would wait for an ending that never comes. Draining the loop
    // gives a queued callback its chance to appear before the list is checked.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(delegate_->events.empty());
    EXPECT_EQ(meteogram_->filePath(), std::nullopt);
}

} // namespace
