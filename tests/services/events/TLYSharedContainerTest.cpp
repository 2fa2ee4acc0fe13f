// Processes of the application running at once on one container, each with the real event kit on
// the same events folder: every waiting file is sent by one of them only, and the files a killed
// launch had taken are sent by a later one. The test program runs itself again with the DISABLED_
// child body below selected; it is not run on its own.

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYTallyController.h"

#include "platform/core/NotificationCenter.h"
#include "platform/ui/application/Application.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "ZE_TLY_CHILD_ROOT";
constexpr const char* kURLVariable = "ZE_TLY_CHILD_URL";
constexpr const char* kCAVariable = "ZE_TLY_CHILD_CA";

platform::Dictionary uploadSettings(const std::string& url)
{
    return platform::Dictionary{{"features", platform::Dictionary{{"collect_analytics", true}}},
        {"analytics", platform::Dictionary{{"url", url}}}};
}

std::shared_ptr<TLYTallyController> launchKit(const std::string& root, std::optional<std::string> url,
    const std::string& caFile, std::string launch)
{
    TLYHostFacts host;
    host.APIKey = "api-key-1";
    host.installID = "hello";
    host.executionIdentifier = std::move(launch);
    host.settings = [url]() -> std::optional<platform::Dictionary> {
        if (!url)
            return std::nullopt;
        return uploadSettings(*url);
    };
    TLYTallyController::Options options;
    options.pinner = std::make_shared<HBRCertificatePinner>(HBRCertificatePinner::certificatesFromPEMFile(caFile), caFile);
    return TLYTallyController::create(std::nullopt, root, host, options);
}

// The packages waiting anywhere under the events folder, by where they are.
std::vector<fs::path> packagesUnder(const std::string& events)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(events))
        if (entry.path().extension() == ".multipartmime")
            found.push_back(entry.path());
    return found;
}

// Reads the child's lines (the test framework's among them) until `text`; false when it ended or
// stayed silent first.
bool waitForLine(platform::testing::ChildProcess& child, const std::string& text)
{
    std::optional<std::string> line;
    do
        line = child.readLine(60);
    while (line && *line != text);
    return line.has_value();
}

// One launch: with an address, it sends what it takes and ends when nothing of its own waits any
// more; without one, it takes the waiting files, says so, and waits to be killed.
TEST(TLYChild, DISABLED_Launches)
{
    // Launches started together begin together: each waits for the word once it is up.
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    const char* url = std::getenv(kURLVariable);
    auto kit = launchKit(std::getenv(kRootVariable), url && *url ? std::optional<std::string>(url) : std::nullopt,
        std::getenv(kCAVariable), "child");
    ASSERT_TRUE(kit->waitUntilIdle());
    // Read once the queue is idle: the launch folder is set there, once, at start.
    const std::string own = kit->workDirectory();
    std::printf("started\n");
    std::fflush(stdout);
    if (!url || !*url) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!TLYFileUtils::filesWithExtension("multipartmime", own).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(kit->shutdown());
    std::printf("done\n");
    std::fflush(stdout);
}

class TLYSharedContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.handle("/spi/v2/events", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string type = request.get_header_value("Content-Type");
            const std::size_t at = type.find("boundary=");
            {
                std::lock_guard lock(mutex_);
                ++uploads_[at == std::string::npos ? type : type.substr(at + 9)];
            }
            // A server a little slow to answer, as over a real network: a file stays on disk
            // for a while after it was sent, where another launch could find it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            response.status = 200;
        });
    }

    std::vector<std::string> childArguments() const
    {
        return {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=TLYChild.DISABLED_Launches",
            "--gtest_also_run_disabled_tests"};
    }

    // A launch without settings that rotates `count` times leaves `count` packages waiting, plus
    // its log; their boundaries.
    std::set<std::string> leavePackages(int count)
    {
        auto kit = launchKit(root_, std::nullopt, server_.caFile(), "earlier");
        for (int i = 0; i < count; ++i) {
            kit->logEvent(std::make_shared<TLYCustomEvent>("event " + std::to_string(i), std::nullopt));
            platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
            EXPECT_TRUE(kit->waitUntilIdle());
        }
        EXPECT_TRUE(kit->shutdown());
        std::set<std::string> boundaries;
        for (const fs::path& package : packagesUnder(events_))
            boundaries.insert(package.stem().string());
        EXPECT_EQ(boundaries.size(), static_cast<std::size_t>(count));
        return boundaries;
    }

    std::map<std::string, int> uploads()
    {
        std::lock_guard lock(mutex_);
        return uploads_;
    }

    platform::testing::TemporaryContainer container_;
    const std::string root_ = container_.path() + "/analytics/v2";
    const std::string events_ = root_ + "/events";
    std::mutex mutex_;
    std::map<std::string, int> uploads_;
    platform::testing::LoopbackHTTPServer server_;
    platform::testing::ScopedEnvironmentVariable rootVariable_{kRootVariable, root_};
    platform::testing::ScopedEnvironmentVariable caVariable_{kCAVariable, server_.caFile()};
};

TEST_F(TLYSharedContainerTest, TwoLaunchesAtOnceSendEachWaitingFileOnce)
{
    const std::set<std::string> waiting = leavePackages(12);
    platform::testing::ScopedEnvironmentVariable url(kURLVariable, server_.url("/spi/v2/events"));
    platform::testing::ChildProcess first(childArguments());
    platform::testing::ChildProcess second(childArguments());
    for (platform::testing::ChildProcess* child : {&first, &second}) {
        ASSERT_TRUE(child->started());
        ASSERT_TRUE(waitForLine(*child, "ready"));
    }
    for (platform::testing::ChildProcess* child : {&first, &second})
        ASSERT_TRUE(child->writeInput("go\n"));
    for (platform::testing::ChildProcess* child : {&first, &second})
        ASSERT_TRUE(waitForLine(*child, "done")) << "a launch did not end";
    const std::map<std::string, int> sent = uploads();
    for (const std::string& boundary : waiting) {
        const auto found = sent.find(boundary);
        EXPECT_EQ(found == sent.end() ? 0 : found->second, 1) << boundary;
    }
    EXPECT_TRUE(packagesUnder(events_).empty());
}

TEST_F(TLYSharedContainerTest, FilesTakenByAKilledLaunchAreSentByALaterOne)
{
    const std::set<std::string> waiting = leavePackages(5);
    {
        platform::testing::ScopedEnvironmentVariable url(kURLVariable, std::nullopt);
        platform::testing::ChildProcess taker(childArguments());
        ASSERT_TRUE(taker.started());
        ASSERT_TRUE(waitForLine(taker, "ready"));
        ASSERT_TRUE(taker.writeInput("go\n"));
        ASSERT_TRUE(waitForLine(taker, "started"));
        taker.stop(SIGKILL);
    }
    // The killed launch had taken every package into its folder.
    const std::vector<fs::path> taken = packagesUnder(events_);
    ASSERT_EQ(taken.size(), waiting.size());
    for (const fs::path& package : taken)
        EXPECT_EQ(package.parent_path().extension(), ".launch") << package;

    auto later = launchKit(root_, server_.url("/spi/v2/events"), server_.caFile(), "later");
    auto sentOfWaiting = [&] {
        const std::map<std::string, int> sent = uploads();
        return std::count_if(waiting.begin(), waiting.end(), [&](const std::string& boundary) { return sent.count(boundary) != 0; });
    };
    // The uploads run on the network engine's thread and the server's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Every waiting package, and the killed launch's own log packaged, sent and deleted.
    while ((sentOfWaiting() < static_cast<std::ptrdiff_t>(waiting.size()) || uploads().size() <= waiting.size() ||
               !packagesUnder(events_).empty()) &&
        std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(later->waitUntilIdle());
    ASSERT_TRUE(later->shutdown());
    // The killed launch's own log went out too, once.
    for (const auto& [boundary, count] : uploads())
        EXPECT_EQ(count, 1) << boundary;
    EXPECT_EQ(sentOfWaiting(), static_cast<std::ptrdiff_t>(waiting.size()));
    EXPECT_TRUE(packagesUnder(events_).empty());
    // The abandoned folder went with its files; the later launch gave its own back at its end.
    for (const auto& entry : fs::directory_iterator(events_))
        EXPECT_NE(entry.path().extension(), ".launch") << entry.path();
}

} // namespace
