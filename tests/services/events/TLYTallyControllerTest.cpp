#include "services/events/TLYTallyController.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/ui/application/Application.h"
#include "tests/support/FileContents.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedRamfsMount.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <sys/mount.h>

namespace {

using platform::testing::readFile;

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::testing::LoopbackHTTPServer;

struct Line {
    std::string timestamp;
    std::string name;
    std::string payload;
};

// Splits log text into lines, checking each line's framing on the way.
std::vector<Line> parseLog(const std::string& text)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a partial last line";
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        const std::size_t a = line.find('\t');
        const std::size_t b = line.find('\t', a + 1);
        const std::size_t c = line.find('\t', b + 1);
        EXPECT_NE(c, std::string::npos) << line;
        if (c == std::string::npos)
            break;
        const std::string payload = line.substr(c + 1);
        EXPECT_EQ(line.substr(b + 1, c - b - 1), std::to_string(payload.size())) << line;
        lines.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), payload});
        start = end + 1;
    }
    return lines;
}

// The log lines inside a packaged body: its one part is the gzip file.
std::vector<Line> parsePackage(const std::string& body)
{
    const std::size_t head = body.find("Content-Transfer-Encoding: binary\r\n\r\n");
    const std::size_t tail = body.rfind("\r\n--");
    EXPECT_NE(head, std::string::npos);
    EXPECT_NE(tail, std::string::npos);
    if (head == std::string::npos || tail == std::string::npos || tail < head)
        return {};
    const std::size_t from = head + std::string("Content-Transfer-Encoding: binary\r\n\r\n").size();
    const std::string gz = body.substr(from, tail - from);
    const std::optional<platform::Data> log = tbx_dataByInflatingBytes(gz.data(), gz.size(), 1 << 20);
    EXPECT_TRUE(log.has_value());
    return log ? parseLog(std::string(log->begin(), log->end())) : std::vector<Line>{};
}

std::vector<std::string> names(const std::vector<Line>& lines)
{
    std::vector<std::string> result;
    for (const Line& line : lines)
        result.push_back(line.name);
    return result;
}

// One upload as the server saw it: its headers and its parts.
struct Upload {
    httplib::Headers headers;
    std::vector<httplib::MultipartFormData> parts;
    std::string header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string("(missing)") : found->second;
    }
};

class TLYTallyControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.handle("/spi/v2/events", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            Upload upload{request.headers, {}};
            for (const auto& [name, part] : request.files)
                upload.parts.push_back(part);
            uploads_.push_back(std::move(upload));
            const std::size_t index = std::min(uploads_.size() - 1, statuses_.size() - 1);
            response.status = statuses_[index].first;
            if (statuses_[index].second)
                response.set_header("Retry-After", statuses_[index].second);
        });
    }

    // Answers these statuses in turn (with a Retry-After where given), the last one for ever.
    void script(std::vector<std::pair<int, const char*>> statuses)
    {
        std::lock_guard lock(mutex_);
        statuses_ = std::move(statuses);
    }

    std::vector<Upload> uploads()
    {
        std::lock_guard lock(mutex_);
        return uploads_;
    }

    TLYHostFacts facts(bool firstInstall, std::string launch)
    {
        TLYHostFacts host;
        host.isFirstInstall = firstInstall;
        host.APIKey = "api-key-1";
        host.installID = installID_;
        host.executionIdentifier = std::move(launch);
        host.instanceIdentifier = "instance-1";
        host.settings = [this] {
            std::lock_guard lock(mutex_);
            return hostSettings_;
        };
        return host;
    }

    std::shared_ptr<TLYTallyController> launch(bool firstInstall, std::string name)
    {
        return launchIn(root_, firstInstall, std::move(name));
    }

    std::shared_ptr<TLYTallyController> launchIn(const std::string& root, bool firstInstall, std::string name)
    {
        TLYTallyController::Options options;
        options.pinner = std::make_shared<HBRCertificatePinner>(
            HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()), server_.caFile());
        options.retryScheduler = [this](double delay, std::function<void()> block) {
            {
                std::lock_guard lock(mutex_);
                retryDelays_.push_back(delay);
                retries_.push_back(std::move(block));
            }
            retryScheduled_.signal();
        };
        options.uploadFinished = [this](const std::string& uniqueName, bool deleted) {
            {
                std::lock_guard lock(mutex_);
                finished_.emplace_back(uniqueName, deleted);
            }
            uploadFinished_.signal();
        };
        auto controller = TLYTallyController::create(std::nullopt, root, facts(firstInstall, std::move(name)), options);
        controllers_.push_back(controller);
        return controller;
    }

    void TearDown() override
    {
        for (auto& controller : controllers_)
            controller->shutdown();
    }

    Dictionary settings(Dictionary analytics, bool collect = true)
    {
        analytics.set("url", server_.url("/spi/v2/events"));
        return Dictionary{{"features", Dictionary{{"collect_analytics", collect}}}, {"analytics", analytics}};
    }

    std::vector<std::string> files(const std::string& extension) const { return filesIn(root_, extension); }

    static std::vector<std::string> filesIn(const std::string& root, const std::string& extension)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/events"))
            if (entry.path().extension() == "." + extension)
                found.push_back(entry.path().string());
        return found;
    }

    void waitForUploads(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(uploadFinished_.wait(20.0)) << "upload " << i;
    }

    // The log lines of every upload, from its one gzip part.
    std::vector<std::vector<Line>> uploadedPackages()
    {
        std::vector<std::vector<Line>> packages;
        for (const Upload& upload : uploads()) {
            EXPECT_EQ(upload.parts.size(), 1u);
            if (upload.parts.empty())
                continue;
            const std::string& gz = upload.parts[0].content;
            const std::optional<platform::Data> log = tbx_dataByInflatingBytes(gz.data(), gz.size(), 1 << 20);
            EXPECT_TRUE(log.has_value());
            packages.push_back(log ? parseLog(std::string(log->begin(), log->end())) : std::vector<Line>{});
        }
        return packages;
    }

    platform::testing::TemporaryContainer container_;
    const std::string root_ = container_.path() + "/analytics/v2";
    std::string installID_ = "hello"; // hashes even: kept under sampling by 2
    std::mutex mutex_;
    std::optional<Dictionary> hostSettings_;
    std::vector<double> retryDelays_;
    std::vector<std::function<void()>> retries_;
    std::vector<std::pair<std::string, bool>> finished_;
    platform::DispatchSemaphore retryScheduled_{0};
    platform::DispatchSemaphore uploadFinished_{0};
    std::vector<std::shared_ptr<TLYTallyController>> controllers_;
    std::vector<Upload> uploads_;
    std::vector<std::pair<int, const char*>> statuses_{{200, nullptr}};
    // Last, so that it stops before what its handler reads is gone: a request the test left behind
    // can still be answered while the fixture goes.
    LoopbackHTTPServer server_;
};

TEST_F(TLYTallyControllerTest, FirstInstallRotatesInstallEventAndWaitsForSettings)
{
    auto controller = launch(true, "launch-1");
    ASSERT_TRUE(controller->waitUntilIdle());

    // "app_installed" left in a package of its own, which waits for settings; "app_launched"
    // began the next file.
    const std::vector<std::string> packages = files("multipartmime");
    ASSERT_EQ(packages.size(), 1u);
    const std::vector<Line> installed = parsePackage(readFile(packages[0]));
    EXPECT_EQ(names(installed), (std::vector<std::string>{"metadata", "app_installed"}));
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].timestamp, installed[1].timestamp);
    EXPECT_NE(installed[0].payload.find("\"session_id\":\"launch-1\""), std::string::npos);

    const std::vector<std::string> logs = files("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(names(parseLog(readFile(logs[0]))), (std::vector<std::string>{"metadata", "app_launched"}));
    EXPECT_TRUE(files("gz").empty());
    EXPECT_TRUE(fs::exists(root_ + "/crash_metadata"));
    EXPECT_TRUE(uploads().empty());
}

TEST_F(TLYTallyControllerTest, BecomingActiveOrInactiveRotatesAfterItsLine)
{
    auto controller = launch(false, "launch-1");
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidEnterBackgroundNotification);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillEnterForegroundNotification);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillResignActiveNotification);
    ASSERT_TRUE(controller->waitUntilIdle());

    std::vector<std::vector<std::string>> packaged;
    for (const std::string& package : files("multipartmime"))
        packaged.push_back(names(parsePackage(readFile(package))));
    std::sort(packaged.begin(), packaged.end());
    EXPECT_EQ(packaged, (std::vector<std::vector<std::string>>{
                            {"metadata", "app_became_inactive"},
                            {"metadata", "app_launched", "app_entered_background", "app_entered_foreground",
                                "app_became_active"},
                        }));
    EXPECT_TRUE(files("log").empty());
}

TEST_F(TLYTallyControllerTest, SizeLimitRotatesOnlyAFileAlreadyOverIt)
{
    auto controller = launch(false, "launch-1");
    ASSERT_TRUE(controller->waitUntilIdle());
    ASSERT_EQ(files("log").size(), 1u);
    const auto size = static_cast<std::int64_t>(fs::file_size(files("log")[0]));

    // The file stands exactly at the limit: the next event does not rotate it; the one after finds
    // it a line over, still goes into it, and the file leaves.
    controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{{"max_byte_size_per_file", size}}));
    // One at a time: the size is read before the lines already queued are written.
    for (const char* name : {"at_limit", "over_limit", "next_file"}) {
        controller->logEvent(std::make_shared<TLYCustomEvent>(name, std::nullopt));
        ASSERT_TRUE(controller->waitUntilIdle());
    }
    waitForUploads(1);
    ASSERT_TRUE(controller->waitUntilIdle());

    const auto packages = uploadedPackages();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(names(packages[0]), (std::vector<std::string>{"metadata", "app_launched", "custom", "custom"}));
    EXPECT_NE(packages[0][3].payload.find("over_limit"), std::string::npos);
    ASSERT_EQ(files("log").size(), 1u);
    const std::vector<Line> next = parseLog(readFile(files("log")[0]));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_NE(next[1].payload.find("next_file"), std::string::npos);
    EXPECT_TRUE(files("multipartmime").empty());
}

TEST_F(TLYTallyControllerTest, TwoLaunchesResumeLeftoversAndSendTheCrashInItsOwnFile)
{
    // Launch 1: a fresh installation, killed before settings ever arrived.
    auto first = launch(true, "launch-1");
    first->logEvent(std::make_shared<TLYCustomEvent>("opened", std::nullopt));
    ASSERT_TRUE(first->shutdown());
    ASSERT_EQ(files("multipartmime").size(), 1u);
    ASSERT_EQ(files("log").size(), 1u);
    // A compression the kill cut short: the log is compressed again.
    std::ofstream(TLYFileUtils::replacingExtension(files("log")[0], "gz")) << "cut";

    // Launch 2 finds a crash of launch 1; settings arrive afterwards and let everything leave.
    auto second = launch(false, "launch-2");
    const platform::Date crashTime = platform::Date::fromTimeIntervalSince1970(1767268812.345);
    second->logCrashEvent(std::make_shared<TLYCrashEvent>(crashTime, 0));
    ASSERT_TRUE(second->waitUntilIdle());
    EXPECT_TRUE(files("log").empty());
    EXPECT_TRUE(files("gz").empty());
    ASSERT_EQ(files("multipartmime").size(), 4u);
    EXPECT_TRUE(uploads().empty());

    second->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{}));
    waitForUploads(4);
    ASSERT_TRUE(second->waitUntilIdle());
    EXPECT_TRUE(files("multipartmime").empty());

    std::vector<std::vector<std::string>> sent;
    std::optional<std::vector<Line>> crash;
    for (const auto& package : uploadedPackages()) {
        sent.push_back(names(package));
        if (package.size() == 2 && package[1].name == "app_crashed")
            crash = package;
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{
                        {"metadata", "app_crashed"},
                        {"metadata", "app_installed"},
                        {"metadata", "app_launched"},
                        {"metadata", "app_launched", "custom"},
                    }));
    // The crash carries its own time and the session of the launch that crashed.
    ASSERT_TRUE(crash.has_value());
    EXPECT_EQ((*crash)[1].timestamp, "1767268812345");
    EXPECT_NE((*crash)[0].payload.find("\"session_id\":\"launch-1\""), std::string::npos);
    EXPECT_NE((*crash)[1].payload.find("\"crash_state\":\"unknown\""), std::string::npos);
}

TEST_F(TLYTallyControllerTest, UploadCarriesItsHeadersAndIsDeletedOn200)
{
    auto controller = launch(true, "launch-1");
    ASSERT_TRUE(controller->waitUntilIdle());
    ASSERT_EQ(files("multipartmime").size(), 1u);
    const std::string packaged = files("multipartmime")[0];
    const std::string boundary = TLYFileUtils::baseName(packaged);
    const std::string length = std::to_string(fs::file_size(packaged));

    controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{}));
    waitForUploads(1);
    ASSERT_TRUE(controller->waitUntilIdle());

    const std::vector<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const Upload& upload = sent[0];
    EXPECT_EQ(upload.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(upload.header("Content-Length"), length);
    EXPECT_EQ(upload.header("User-Agent"), "Tally iOS SDK/1.3.4");
    EXPECT_EQ(upload.header("X-MAYDAY-API-CLIENT-TYPE"), "Tally iOS SDK");
    EXPECT_EQ(upload.header("X-MAYDAY-API-CLIENT-VERSION"), "26");
    EXPECT_EQ(upload.header("X-MAYDAY-API-CLIENT-DISPLAY-VERSION"), "1.3.4");
    EXPECT_EQ(upload.header("X-MAYDAY-API-CLIENT-BUILD-VERSION"), "26");
    EXPECT_EQ(upload.header("X-MAYDAY-API-KEY"), "api-key-1");
    EXPECT_NE(upload.header("X-Mayday-Api-Client-Packaged-Timestamp"), "(missing)");
    ASSERT_EQ(upload.parts.size(), 1u);
    EXPECT_EQ(upload.parts[0].content_type, "application/vnd.mayday.ios.events");
    EXPECT_EQ(upload.parts[0].filename, upload.parts[0].name);
    EXPECT_EQ(TLYFileUtils::pathExtension(upload.parts[0].filename), "gz");
    EXPECT_EQ(names(uploadedPackages()[0]), (std::vector<std::string>{"metadata", "app_installed"}));
    std::lock_guard lock(mutex_);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0], std::make_pair(boundary, true));
    EXPECT_TRUE(files("multipartmime").empty());
}

TEST_F(TLYTallyControllerTest, ServerFailuresAreRetriedWithTheSameRequestAndRefusalsAreNot)
{
    script({{503, nullptr}, {503, "60"}, {200, nullptr}});
    auto controller = launch(true, "launch-1");
    controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{}));
    // The second answer asks for 60 s, but a file's back-off keeps the base it began with: 2^2 s.
    for (const auto& [low, high] : {std::pair{1.8, 2.2}, std::pair{3.6, 4.4}}) {
        ASSERT_TRUE(retryScheduled_.wait(20.0));
        std::function<void()> retry;
        {
            std::lock_guard lock(mutex_);
            EXPECT_GE(retryDelays_.back(), low);
            EXPECT_LT(retryDelays_.back(), high);
            retry = std::move(retries_.back());
        }
        EXPECT_EQ(files("multipartmime").size(), 1u);
        retry();
    }
    waitForUploads(1);
    const std::vector<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 3u);
    for (const Upload& upload : sent) {
        EXPECT_EQ(upload.header("X-Mayday-Api-Client-Packaged-Timestamp"),
            sent[0].header("X-Mayday-Api-Client-Packaged-Timestamp"));
        ASSERT_EQ(upload.parts.size(), 1u);
        EXPECT_EQ(upload.parts[0].content, sent[0].parts[0].content);
    }
    EXPECT_TRUE(files("multipartmime").empty());

    // A refusal for good is not sent again, and the file goes.
    script({{400, nullptr}});
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    waitForUploads(1);
    ASSERT_TRUE(controller->waitUntilIdle());
    EXPECT_EQ(uploads().size(), 4u);
    EXPECT_TRUE(files("multipartmime").empty());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(retries_.size(), 2u);
}

// Every row of the status table, each through the real upload of a real package to a server that
// gives that answer: only a retry keeps the file, every answer the service gave for good deletes it
// (sending it again would only get the same answer, and the next launch would send it once more).
TEST_F(TLYTallyControllerTest, EveryAnswerIsHandledAsTheStatusTableSays)
{
    enum Expect { Deleted, Retried };
    const struct {
        int status;
        Expect expect;
    } rows[] = {
        {200, Deleted}, {201, Deleted}, {202, Deleted}, {204, Deleted}, {304, Deleted}, // success
        {203, Deleted}, {205, Deleted}, {206, Deleted}, {299, Deleted},                  // other 2xx
        {300, Deleted}, {301, Deleted}, {302, Deleted}, {303, Deleted}, {307, Deleted}, {308, Deleted},
        {400, Deleted}, {401, Deleted}, {403, Deleted}, {404, Deleted}, {406, Deleted}, {410, Deleted},
        {411, Deleted}, {413, Deleted}, {419, Deleted}, {422, Deleted}, {431, Deleted}, // client errors
        {402, Deleted}, {405, Deleted}, {409, Deleted}, {418, Deleted},                  // other 4xx
        {408, Retried}, {420, Retried}, {429, Retried}, {500, Retried}, {502, Retried}, {503, Retried},
        {599, Retried}, {600, Deleted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        script({{row.status, nullptr}});
        const std::string root = container_.path() + "/status-" + std::to_string(row.status);
        {
            std::lock_guard lock(mutex_);
            finished_.clear();
            retries_.clear();
            uploads_.clear();
        }
        // A first install leaves "app_installed" packaged, waiting for settings.
        auto controller = launchIn(root, true, "launch-1");
        ASSERT_TRUE(controller->waitUntilIdle());
        const std::vector<std::string> packages = filesIn(root, "multipartmime");
        ASSERT_EQ(packages.size(), 1u);
        controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{}));
        if (row.expect == Retried) {
            ASSERT_TRUE(retryScheduled_.wait(20.0));
        } else {
            waitForUploads(1);
        }
        ASSERT_TRUE(controller->shutdown());
        EXPECT_EQ(uploads().size(), 1u);
        // What the launch leaves waits in the events folder.
        const std::string boundary = TLYFileUtils::baseName(packages[0]);
        const bool kept = fs::exists(root + "/events/" + boundary + ".multipartmime");
        std::lock_guard lock(mutex_);
        if (row.expect == Retried) {
            EXPECT_EQ(retries_.size(), 1u);
            EXPECT_TRUE(finished_.empty());
            EXPECT_TRUE(kept);
        } else {
            EXPECT_TRUE(retries_.empty());
            ASSERT_EQ(finished_.size(), 1u);
            EXPECT_EQ(finished_[0], std::make_pair(boundary, true));
            EXPECT_FALSE(kept);
            EXPECT_TRUE(filesIn(root, "multipartmime").empty());
        }
    }
}

// A package sent while its folder cannot be written (here: a read-only file system) stays on disk.
// The launch says so once and does not send it again; a later launch, able to delete it, sends it.
// A launch on an events folder it cannot write sent the waiting package, could not remove it, and
// the next launch sent it again. It is not sent until a launch can record its sending.
TEST_F(TLYTallyControllerTest, APackageWhoseSendingCannotBeRecordedWaitsForALaunchThatCan)
{
    platform::testing::ScopedRamfsMount disk(root_ + "/events");
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    auto first = launch(true, "launch-1");
    ASSERT_TRUE(first->shutdown());
    ASSERT_EQ(files("multipartmime").size(), 1u);
    ASSERT_EQ(::mount(nullptr, (root_ + "/events").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    {
        std::lock_guard lock(mutex_);
        hostSettings_ = settings(Dictionary{});
    }
    {
        platform::ScopedLogCapture log;
        auto second = launch(false, "launch-2");
        ASSERT_TRUE(second->waitUntilIdle());
        for (int i = 0; i < 3; ++i) {
            // Activity of the launch: rotations, each with a fresh look at the folder.
            platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
            ASSERT_TRUE(second->waitUntilIdle());
        }
        EXPECT_TRUE(uploads().empty()) << "a package was sent that could not be removed";
        EXPECT_EQ(files("multipartmime").size(), 1u);
        // One line for the kit, however many of its writes met the folder.
        std::size_t lines = 0;
        for (const std::string& line : log.sink().lines())
            lines += line.find("the file system is read-only") != std::string::npos;
        EXPECT_EQ(lines, 1u) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("Tally: cannot write")) << ::testing::PrintToString(log.lines());
        ASSERT_TRUE(second->shutdown());
    }

    ASSERT_EQ(::mount(nullptr, (root_ + "/events").c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    platform::StoreFaults::forgetForNextLaunch();
    // The first launch's two files go now, each once: its install package and its log. (A package
    // offered twice may also finish once more as gone.)
    auto third = launch(false, "launch-3");
    for (int finished = 0; finished < 4 && uploads().size() < 2; ++finished)
        waitForUploads(1);
    ASSERT_TRUE(third->waitUntilIdle());
    std::vector<std::vector<std::string>> sent;
    for (const auto& uploaded : uploadedPackages())
        sent.push_back(names(uploaded));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"metadata", "app_installed"}, {"metadata", "app_launched"}}));
}

// Files an earlier launch left that do not read back were sent as they were: the server refused
// them whole (400) and their events were lost with no line. What reads back is sent, once, and each
// damaged file is named in one line.
TEST_F(TLYTallyControllerTest, ADamagedLeftoverSendsWhatReadsBackOnceWithOneLine)
{
    auto first = launch(true, "launch-1");
    first->logEvent(std::make_shared<TLYCustomEvent>("opened", std::nullopt));
    ASSERT_TRUE(first->shutdown());
    ASSERT_EQ(files("multipartmime").size(), 1u);
    ASSERT_EQ(files("log").size(), 1u);
    // The package's framing is flipped, the log filled with zeros.
    const std::string package = files("multipartmime")[0];
    std::string bytes = readFile(package);
    for (std::size_t i = 20; i < 24; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
    const std::string log = files("log")[0];
    const std::size_t size = fs::file_size(log);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(size, '\0');

    // Settings known at start: the waiting packages are offered for upload as the settings are
    // applied, ahead of the start-up clean-up's check, whose chains follow it. The damaged package is
    // set aside by then, and its offer finds nothing to send.
    {
        std::lock_guard lock(mutex_);
        hostSettings_ = settings(Dictionary{});
    }
    platform::ScopedLogCapture said;
    auto second = launch(false, "launch-2");
    // The install event, from what read back of the package; the zeroed log's events are lost.
    waitForUploads(2);
    ASSERT_TRUE(second->waitUntilIdle());
    std::vector<std::vector<std::string>> sent;
    for (const auto& uploaded : uploadedPackages())
        sent.push_back(names(uploaded));
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"metadata", "app_installed"}}));
    const std::vector<std::string> lines = said.lines();
    for (const std::string& damaged : {package, log}) {
        const std::string name = fs::path(damaged).filename().string();
        const auto count = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(name + " is damaged (") != std::string::npos;
        });
        EXPECT_EQ(count, 1) << name << ::testing::PrintToString(lines);
    }
    ASSERT_TRUE(second->shutdown());
    // Kept for whoever wants to look at them, in the events folder; never taken up again.
    EXPECT_EQ(files("damaged").size(), 2u);
}

TEST_F(TLYTallyControllerTest, OfflineEventsWaitOnDisk)
{
    auto controller = launch(true, "launch-1");
    Dictionary offline = settings(Dictionary{});
    // Nothing listens on port 9 of the loopback address: the connection is refused.
    offline.find("analytics")->asDictionary()->set("url", "https://127.0.0.1:9/spi/v2/events");
    controller->initializeSettingsIfNeededWithHarborSettings(offline);
    ASSERT_TRUE(retryScheduled_.wait(20.0));
    ASSERT_TRUE(controller->waitUntilIdle());
    EXPECT_EQ(files("multipartmime").size(), 1u);
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(finished_.empty());
}

// A launch that stays offline rotates again and again; its packages must not grow past the cap
// before the next launch's clean-up.
TEST_F(TLYTallyControllerTest, PackagesThatCannotLeaveAreCappedAtEveryRotation)
{
    auto controller = launch(false, "launch-1");
    Dictionary offline = settings(Dictionary{{"max_pending_send_file_count", 3}});
    offline.find("analytics")->asDictionary()->set("url", "https://127.0.0.1:9/spi/v2/events");
    controller->initializeSettingsIfNeededWithHarborSettings(offline);
    for (int i = 0; i < 8; ++i) {
        controller->logEvent(std::make_shared<TLYCustomEvent>("offline " + std::to_string(i), std::nullopt));
        // Becoming active rotates the log after its line.
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
        ASSERT_TRUE(controller->waitUntilIdle());
        EXPECT_LE(files("multipartmime").size(), 3u) << "after rotation " << i;
    }
    // The newest package, with the last event, is among those kept.
    bool lastKept = false;
    for (const std::string& path : files("multipartmime"))
        for (const Line& line : parsePackage(readFile(path)))
            lastKept = lastKept || line.payload.find("offline 7") != std::string::npos;
    EXPECT_TRUE(lastKept);
}

TEST_F(TLYTallyControllerTest, CollectionOffRemovesEventFilesAndStopsRecording)
{
    auto controller = launch(true, "launch-1");
    ASSERT_TRUE(controller->waitUntilIdle());
    ASSERT_FALSE(files("multipartmime").empty());

    controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{}, false));
    // Settings apply once: a later document that turns collection on changes nothing.
    controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{}, true));
    controller->logEvent(std::make_shared<TLYCustomEvent>("ignored", std::nullopt));
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(controller->waitUntilIdle());
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/events"))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    EXPECT_TRUE(fs::exists(root_ + "/crash_metadata"));
    EXPECT_TRUE(uploads().empty());
}

TEST_F(TLYTallyControllerTest, SampledOutEventsLeaveNoLine)
{
    installID_ = "a"; // hashes odd: sampled out by 2
    auto controller = launch(false, "launch-1");
    controller->initializeSettingsIfNeededWithHarborSettings(settings(Dictionary{{"sampling_rate", 2}}));
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidEnterBackgroundNotification);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    controller->logEvent(std::make_shared<TLYCustomEvent>("kept", std::nullopt));
    ASSERT_TRUE(controller->waitUntilIdle());
    ASSERT_EQ(files("log").size(), 1u);
    // "app_launched" came before the settings; the sampled events left no line and no rotation.
    EXPECT_EQ(names(parseLog(readFile(files("log")[0]))), (std::vector<std::string>{"metadata", "app_launched", "custom"}));
}

TEST_F(TLYTallyControllerTest, FlushTimerRotatesOnlyAFileOverTheLimit)
{
    platform::ScopedManualClock clock;
    auto controller = launch(false, "launch-1");
    ASSERT_TRUE(controller->waitUntilIdle());
    ASSERT_EQ(files("log").size(), 1u);
    const auto size = static_cast<std::int64_t>(fs::file_size(files("log")[0]));

    // Nothing is rotated until the timer fires; then the file, a byte over the limit, leaves.
    controller->initializeSettingsIfNeededWithHarborSettings(
        settings(Dictionary{{"flush_interval_secs", 60}, {"max_byte_size_per_file", size - 1}}));
    ASSERT_TRUE(controller->waitUntilIdle());
    EXPECT_EQ(files("log").size(), 1u);
    EXPECT_TRUE(uploads().empty());
    clock->advance(60);
    waitForUploads(1);
    EXPECT_EQ(names(uploadedPackages().at(0)), (std::vector<std::string>{"metadata", "app_launched"}));
}

TEST_F(TLYTallyControllerTest, ShutdownCancelsTheUploadInFlightAndKeepsItsPackage)
{
    platform::DispatchSemaphore arrived(0), answer(0);
    server_.handle("/spi/v2/held", [&](const httplib::Request&, httplib::Response& response) {
        arrived.signal();
        answer.wait(30.0);
        response.status = 200;
    });
    auto controller = launch(false, "launch-1");
    controller->initializeSettingsIfNeededWithHarborSettings(Dictionary{
        {"features", Dictionary{{"collect_analytics", true}}}, {"analytics", Dictionary{{"url", server_.url("/spi/v2/held")}}}});
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(arrived.wait(20.0));

    ASSERT_TRUE(controller->shutdown());
    answer.signal();
    // The answer finds no one listening: nothing is reported and the package waits for the next launch.
    EXPECT_FALSE(uploadFinished_.wait(1.0));
    EXPECT_EQ(files("multipartmime").size(), 1u);
}

} // namespace
