#include "services/crash/kit/MDYPackageReportOperation.h"
#include "services/crash/kit/MDYReportsController.h"
#include "services/crash/MDYUserLogging.h"
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBROutputStream.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/support/SandboxPeerServer.h"
#include "tools/sandbox/PeerSupport.h"
#include "tools/sandbox/peers/CrashPeer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"

#include <condition_variable>
#include <set>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The crash reporting controller's part: settings, key and bundle identifier for the reports
// controller, the upload client's answers, and a record of finished uploads.
class Host final : public MDYReportsControllerDelegate, public MDYNetworkClientDelegate {
public:
    std::shared_ptr<MDYSettings> settingsForReportsController(MDYReportsController&) override
    {
        return std::make_shared<MDYSettings>(std::nullopt);
    }
    std::optional<std::string> APIKeyForReportsController(MDYReportsController&) override { return "k123"; }
    std::string bundleIdentifierForReportsController(MDYReportsController&) override { return bundleIdentifier; }
    void reportsControllerDidCompletePackageSubmission(MDYReportsController&, const std::string& path,
        const std::optional<platform::Error>& error) override
    {
        std::lock_guard lock(mutex);
        finished.emplace_back(path, error);
        changed.notify_all();
    }
    bool networkClientCanUseBackgroundSessions(MDYNetworkClient&) override { return background; }
    void networkClientDidFinishUploadWithPath(MDYNetworkClient&, const std::string& path,
        const std::optional<platform::Error>& error) override
    {
        if (auto controller = reports.lock())
            controller->reportUploadAtPath(path, error);
    }
    bool waitForFinished(size_t count, double seconds = 20)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished.size() >= count; });
    }

    std::string bundleIdentifier = "com.example/weather";
    bool background = true;
    std::weak_ptr<MDYReportsController> reports;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::optional<platform::Error>>> finished;
};

class MDYReportsControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue_->setMaxConcurrentOperationCount(1);
        ASSERT_TRUE(files_->prepareForNewLaunch());
    }
    void TearDown() override
    {
        queue_->waitUntilAllOperationsAreFinished();
        if (client_)
            client_->invalidate();
    }

    std::shared_ptr<MDYReportsController> make(bool background = true)
    {
        host_->background = background;
        client_ = MDYNetworkClient::create(queue_, files_, host_);
        controller_ = std::make_shared<MDYReportsController>(queue_, host_, client_, files_);
        host_->reports = controller_;
        return controller_;
    }
    std::shared_ptr<MDYInternalReport> activeReport(const std::string& identifier)
    {
        const std::string path = files_->activePath() + "/" + identifier;
        mdykit::writeFile(path + "/metadata.mdyrecord", mdykit::metadataRecord(identifier));
        mdykit::writeFile(path + "/signal.mdyrecord", "{\"signal\":{\"number\":11,\"name\":\"SIGSEGV\",\"time\":1765600100}}\n"
                                                      "{\"threads\":[{\"stacktrace\":[1,2],\"crashed\":true}]}\n");
        mdykit::writeFile(path + "/binary_images.mdyrecord", "{\"load\":{\"path\":\"/x\",\"uuid\":\"00\",\"base\":4096,\"size\":4096}}\n");
        return MDYInternalReport::reportWithPath(path);
    }

    KitHostTestBundle bundle_{mdykit::bundleInfo("com.example/weather")};
    platform::testing::SandboxPeerServer sandbox_;
    std::shared_ptr<MDYFileManager> files_ = std::make_shared<MDYFileManager>();
    std::shared_ptr<platform::OperationQueue> queue_ = platform::OperationQueue::create("test.work-queue");
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
    std::shared_ptr<MDYNetworkClient> client_;
    std::shared_ptr<MDYReportsController> controller_;
};

TEST_F(MDYReportsControllerTest, RequestCarriesTheFixedHeadersAndTheUrgentTimeOut)
{
    host_->bundleIdentifier = "a/b";
    auto controller = make(false);
    mdykit::writeFile(files_->preparedPath() + "/B0UNDARY.multipartmime", "0123456789");
    const auto request = controller->requestForPackageAtPath(files_->preparedPath() + "/B0UNDARY.multipartmime", true);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->url().ends_with("/sdk-api/v1/platforms/ios/apps/a_b/reports")) << request->url();
    EXPECT_EQ(request->HTTPMethod(), "POST");
    EXPECT_EQ(request->timeoutInterval(), 2.0);
    EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), "Mayday iOS SDK/3.8.4");
    EXPECT_EQ(request->valueForHTTPHeaderField("Accept"), "application/json");
    EXPECT_EQ(request->valueForHTTPHeaderField("X-Mayday-API-Key"), "k123");
    EXPECT_EQ(request->valueForHTTPHeaderField("X-Mayday-API-Client-Id"), "com.harborkit.mayday.ios");
    EXPECT_EQ(request->valueForHTTPHeaderField("X-Mayday-API-Client-Build-Version"), "121");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=B0UNDARY");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), "10");
    EXPECT_EQ(controller->requestForPackageAtPath(files_->preparedPath() + "/B0UNDARY.multipartmime", false)->timeoutInterval(), 10.0);
    EXPECT_EQ(make(true)->requestForPackageAtPath(files_->preparedPath() + "/B0UNDARY.multipartmime", true)->timeoutInterval(), 10.0);
    EXPECT_FALSE(controller->requestForPackageAtPath(files_->preparedPath() + "/missing.multipartmime", true));
}

TEST_F(MDYReportsControllerTest, AReportGoesFromActiveToTheServerAndIsRemovedOnlyOnceAccepted)
{
    auto controller = make();
    const auto report = activeReport("run-1");
    ASSERT_TRUE(controller->prepareAndSubmitReport(report, false, true));
    EXPECT_EQ(report->path(), files_->processingPath() + "/run-1");
    ASSERT_TRUE(host_->waitForFinished(1));
    EXPECT_FALSE(host_->finished[0].second) << host_->finished[0].second->description();
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, "/sdk-api/v1/platforms/ios/apps/com.example_weather/reports");
    EXPECT_EQ(uploads[0].record["reportId"], platform::Value("run-1"));
    EXPECT_EQ(uploads[0].record["crash"], platform::Value("signal.mdyrecord"));
    EXPECT_EQ(uploads[0].record["userAgent"], platform::Value("Mayday iOS SDK/3.8.4"));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
    EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
    EXPECT_EQ(files_->activePathContents(), std::vector<std::string>{});
}

TEST_F(MDYReportsControllerTest, AFailedUploadKeepsBothPackageAndReport)
{
    auto controller = make();
    sandbox_.setFault("/sdk-api/v1/platforms/ios/apps/com.example_weather/reports=dropx1");
    ASSERT_TRUE(controller->prepareAndSubmitReport(activeReport("run-2"), false, true));
    ASSERT_TRUE(host_->waitForFinished(1));
    EXPECT_TRUE(host_->finished[0].second);
    ASSERT_EQ(files_->preparedPathContents().size(), 1u);
    EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{files_->processingPath() + "/run-2"});
    EXPECT_TRUE(MDYReportsController::packageOfReportIsWaiting(files_->processingPath() + "/run-2", *files_));

    // The next attempt goes through; then both go.
    ASSERT_TRUE(controller->uploadPackagedReportAtPath(files_->preparedPathContents()[0], false));
    ASSERT_TRUE(host_->waitForFinished(2));
    EXPECT_FALSE(host_->finished[1].second);
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
    EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
}

TEST_F(MDYReportsControllerTest, RetryableAnswersAreRetriedAfterTheirWaitThenReportedAsFailures)
{
    platform::ScopedManualClock clock;
    auto controller = make();
    const std::string path = "/sdk-api/v1/platforms/ios/apps/com.example_weather/reports";
    sandbox_.setFault(path + "=503x2");
    ASSERT_TRUE(controller->prepareAndSubmitReport(activeReport("run-3"), false, true));
    // Each retry waits on the clock: step it until the third attempt was accepted. The clock also
    // times requests out (after 10 s), so it moves only while no request is on its way and the work
    // queue has handled every answer (a retry is waiting), a second at a time.
    const auto stepWhileWaiting = [&](double seconds) {
        queue_->waitUntilAllOperationsAreFinished();
        if (mdykit::runningTasks(*client_) == 0)
            clock->advance(seconds);
    };
    for (int i = 0; i < 400 && !host_->waitForFinished(1, 0.05); ++i)
        stepWhileWaiting(1.0);
    ASSERT_EQ(host_->finished.size(), 1u);
    EXPECT_FALSE(host_->finished[0].second);
    EXPECT_EQ(sandbox_.records("crash").size(), 1u);

    sandbox_.setFault(path + "=503x100");
    ASSERT_TRUE(controller->prepareAndSubmitReport(activeReport("run-4"), false, true));
    for (int i = 0; i < 40000 && !host_->waitForFinished(2, 0.01); ++i)
        stepWhileWaiting(1.0);
    ASSERT_EQ(host_->finished.size(), 2u);
    ASSERT_TRUE(host_->finished[1].second);
    EXPECT_EQ(files_->preparedPathContents().size(), 1u);
}

TEST_F(MDYReportsControllerTest, SwitchesStopThePipelineWithoutLosingTheReport)
{
    auto controller = make();
    {
        platform::testing::ScopedEnvironmentVariable off("MaydayPackageReports", "NO");
        platform::ScopedLogCapture log;
        EXPECT_FALSE(controller->prepareAndSubmitReport(activeReport("run-5"), false, true));
        EXPECT_TRUE(log.contains("[Mayday:Crash:Reports] Report packaging disabled"));
        EXPECT_TRUE(fs::exists(files_->processingPath() + "/run-5/signal.mdyrecord.symbolicated"));
        EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
    }
    platform::testing::ScopedEnvironmentVariable off("MaydaySubmitReports", "NO");
    platform::ScopedLogCapture log;
    EXPECT_FALSE(controller->prepareAndSubmitReport(MDYInternalReport::reportWithPath(files_->processingPath() + "/run-5"), false, false));
    EXPECT_FALSE(controller->prepareAndSubmitReport(activeReport("run-6"), false, true));
    EXPECT_TRUE(log.contains("[Mayday:Crash:Reports] Submission disabled"));
    EXPECT_EQ(files_->preparedPathContents().size(), 2u);
    EXPECT_EQ(sandbox_.records("crash").size(), 0u);
}

size_t countLogLines(const platform::ScopedLogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A run's metadata copied in from another run names that run: the crash of this one would go under
// the other's report id and with its details. It is set aside with one line, and the run goes under
// its own name.
TEST_F(MDYReportsControllerTest, MetadataNamingAnotherRunIsSetAsideAndTheRunGoesUnderItsOwnName)
{
    auto controller = make();
    activeReport("run-c");
    mdykit::writeFile(files_->activePath() + "/run-c/metadata.mdyrecord", mdykit::metadataRecord("run-d"));
    platform::ScopedLogCapture log;
    ASSERT_TRUE(controller->prepareAndSubmitReport(MDYInternalReport::reportWithPath(files_->activePath() + "/run-c"), false, true));
    ASSERT_TRUE(host_->waitForFinished(1));
    queue_->waitUntilAllOperationsAreFinished();
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].record["reportId"], platform::Value("run-c"));
    EXPECT_EQ(countLogLines(log, "run-d"), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
}

// A package an earlier launch kept can be another's under its name: a copy of one report's package
// over the next one's, rewritten with that name's boundary, reads back whole. Sent, it gives the
// server the first report twice, and the report whose name it took is removed as sent without ever
// going. Such a package is set aside with one line, and each report reaches the server once: the
// one it holds from its own package, the one it displaced packaged again from its records.
TEST_F(MDYReportsControllerTest, APackageHoldingAnotherReportUnderItsNameIsNotSent)
{
    auto earlier = make();
    {
        platform::testing::ScopedEnvironmentVariable off("MaydaySubmitReports", "NO");
        EXPECT_FALSE(earlier->prepareAndSubmitReport(activeReport("run-a"), false, true));
        EXPECT_FALSE(earlier->prepareAndSubmitReport(activeReport("run-b"), false, true));
    }
    const auto packageOf = [&](const std::string& run) {
        const std::optional<std::string> name = MDYReportsController::packageNamedByReport(files_->processingPath() + "/" + run);
        return name ? files_->preparedPath() + "/" + *name : std::string();
    };
    const std::string a = packageOf("run-a"), b = packageOf("run-b");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const auto boundaryOf = [](const std::string& path) { return fs::path(path).stem().string(); };
    std::string copy = mdykit::readFile(a);
    for (size_t at = copy.find(boundaryOf(a)); at != std::string::npos; at = copy.find(boundaryOf(a), at))
        copy.replace(at, boundaryOf(a).size(), boundaryOf(b));
    mdykit::writeFile(b, copy);

    // The next launch sends what the earlier one kept.
    auto later = make();
    platform::ScopedLogCapture log;
    EXPECT_TRUE(later->uploadPackagedReportAtPath(a, false));
    EXPECT_FALSE(later->uploadPackagedReportAtPath(b, false));
    ASSERT_TRUE(host_->waitForFinished(2));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(countLogLines(log, fs::path(b).filename().string()), 1u) << ::testing::PrintToString(log.lines());
    std::multiset<std::string> sent;
    for (const auto& upload : sandbox_.records("crash")) {
        const std::string* identifier = upload.record["reportId"].asString();
        sent.insert(identifier ? *identifier : "");
    }
    EXPECT_EQ(sent, (std::multiset<std::string>{"run-a", "run-b"}));
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
    EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
}

// A report is claimed by the package its folder names. A copy of that package under a name listed
// before it, read and sent first, once made the report's own package look like the copy: it was set
// aside and the report packaged again, so the report went twice. The copy is set aside, whatever
// the order: one rewritten with its own name's boundary (it reads back whole), and an exact byte
// copy (it does not, and its line once said that the report it holds is lost). The report goes once.
TEST_F(MDYReportsControllerTest, ACopyOfAPackageListedBeforeItIsSetAsideAndTheReportGoesOnce)
{
    auto earlier = make();
    {
        platform::testing::ScopedEnvironmentVariable off("MaydaySubmitReports", "NO");
        EXPECT_FALSE(earlier->prepareAndSubmitReport(activeReport("run-a"), false, true));
    }
    const std::optional<std::string> name = MDYReportsController::packageNamedByReport(files_->processingPath() + "/run-a");
    ASSERT_TRUE(name);
    const std::string own = files_->preparedPath() + "/" + *name;
    const std::string boundary = fs::path(own).stem().string();
    const std::string rewritten = files_->preparedPath() + "/00000000-0000-0000-0000-000000000000.multipartmime";
    const std::string byteCopy = files_->preparedPath() + "/00000000-0000-0000-0000-000000000001.multipartmime";
    std::string copy = mdykit::readFile(own);
    mdykit::writeFile(byteCopy, copy);
    for (size_t at = copy.find(boundary); at != std::string::npos; at = copy.find(boundary, at))
        copy.replace(at, boundary.size(), fs::path(rewritten).stem().string());
    mdykit::writeFile(rewritten, copy);
    ASSERT_EQ(files_->preparedPathContents(), (std::vector<std::string>{rewritten, byteCopy, own}));

    // The next launch sends what the earlier one kept, in the order it lists it.
    auto later = make();
    platform::ScopedLogCapture log;
    EXPECT_FALSE(later->uploadPackagedReportAtPath(rewritten, false));
    EXPECT_FALSE(later->uploadPackagedReportAtPath(byteCopy, false));
    EXPECT_TRUE(later->uploadPackagedReportAtPath(own, false));
    ASSERT_TRUE(host_->waitForFinished(1));
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(countLogLines(log, fs::path(rewritten).filename().string() + " is damaged (it holds report run-a, whose own package is " + *name + ")"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(countLogLines(log, fs::path(byteCopy).filename().string() + " is damaged (it is a copy of " + *name + ", which holds report run-a)"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(countLogLines(log, "lost"), 0u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(countLogLines(log, "packaged again"), 0u) << ::testing::PrintToString(log.lines());
    const auto uploads = sandbox_.records("crash");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].record["reportId"], platform::Value("run-a"));
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
    EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
}

// What the server will never take goes at once with one console line, not at every launch: an
// empty package, and a package the server refused for good (with its report). A report directory
// naming an empty package is packaged again and sent.
TEST_F(MDYReportsControllerTest, WhatCanNeverBeSentIsRemovedWithOneLine)
{
    auto controller = make();
    const std::string empty = files_->preparedPath() + "/empty.multipartmime";
    {
        platform::ScopedLogCapture log;
        mdykit::writeFile(empty, "");
        EXPECT_FALSE(controller->uploadPackagedReportAtPath(empty, false));
        EXPECT_FALSE(fs::exists(empty));
        EXPECT_EQ(countLogLines(log, "[Mayday:Crash:Reports] Removing an empty report package: " + empty), 1u);
    }
    {
        // Packaged earlier; its package lost its bytes.
        const auto report = activeReport("run-empty");
        fs::create_directories(files_->processingPath());
        fs::rename(report->path(), files_->processingPath() + "/run-empty");
        mdykit::writeFile(files_->processingPath() + "/run-empty/.package", "empty.multipartmime");
        mdykit::writeFile(empty, "");
        EXPECT_FALSE(controller->uploadPackagedReportAtPath(empty, false));
        ASSERT_TRUE(host_->waitForFinished(1));
        EXPECT_FALSE(host_->finished[0].second);
        ASSERT_EQ(sandbox_.records("crash").size(), 1u);
        EXPECT_EQ(sandbox_.records("crash")[0].record["reportId"], platform::Value("run-empty"));
        queue_->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
        EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
    }

    EXPECT_EQ(sandbox_.records("crash").size(), 1u);
}

// A damaged file of a report is either set aside with one line and left out of the package, or sent
// as it is: a crash or error record holding no whole line (its run died writing it, or the file was
// emptied) is set aside, the report going without it; a record with a whole line, however cut after
// it, and any other kind of file are sent as they are (an empty one has nothing to send). The binary
// image list is read before the package is made, for the symbols: damaged, it is named once.
TEST_F(MDYReportsControllerTest, ADamagedRecordIsSetAsideWithOneLineOrSentAsItIs)
{
    const std::string signalLine = "{\"signal\":{\"number\":11,\"name\":\"SIGSEGV\",\"time\":1765600100}}\n";
    const std::string noSymbols = "[Mayday:Crash:SymbolResolver] failed to read binary image file ";
    const struct {
        const char* name;
        const char* file;
        std::optional<std::string> bytes; // nothing: a named pipe stands there
        std::optional<std::string> line; // the one line naming the file, after its path
        std::vector<std::string> parts;
        bool symbolsLost;
    } cases[] = {
        {"crash-emptied", "signal.mdyrecord", "", " is damaged (it is empty); its report is sent without the crash it recorded",
            {"binary_images.mdyrecord", "metadata.mdyrecord"}, false},
        {"crash-zeroed", "signal.mdyrecord", std::string(60, '\0'),
            " is damaged (it holds no whole record); its report is sent without the crash it recorded",
            {"binary_images.mdyrecord", "metadata.mdyrecord"}, false},
        {"crash-cut-after-a-line", "signal.mdyrecord", signalLine + "{\"threads\":[{\"stacktrace\":[1,2", std::nullopt,
            {"binary_images.mdyrecord", "metadata.mdyrecord", "signal.mdyrecord"}, false},
        {"errors-cut-in-the-first-line", "errors_a.mdyrecord", "{\"error\":{\"dom",
            " is damaged (it holds no whole record); its report is sent without the errors it recorded",
            {"binary_images.mdyrecord", "metadata.mdyrecord", "signal.mdyrecord", "signal.mdyrecord.symbolicated"}, false},
        {"keys-emptied", "user_compacted_kv.mdyrecord", "", std::nullopt,
            {"binary_images.mdyrecord", "metadata.mdyrecord", "signal.mdyrecord", "signal.mdyrecord.symbolicated"}, false},
        {"keys-zeroed", "user_incremental_kv.mdyrecord", std::string(60, '\0'), std::nullopt,
            {"binary_images.mdyrecord", "metadata.mdyrecord", "signal.mdyrecord", "signal.mdyrecord.symbolicated",
                "user_incremental_kv.mdyrecord"},
            false},
        {"images-zeroed", "binary_images.mdyrecord", std::string(60, '\0'), std::nullopt,
            {"binary_images.mdyrecord", "metadata.mdyrecord", "signal.mdyrecord"}, true},
        {"images-a-pipe", "binary_images.mdyrecord", std::nullopt,
            " is damaged (it is a named pipe, not a regular file); its report's stacks go without symbols",
            {"metadata.mdyrecord", "signal.mdyrecord"}, false},
    };
    auto controller = make();
    int uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = activeReport(c.name);
        const std::string path = report->path() + "/" + c.file;
        if (c.bytes) {
            mdykit::writeFile(path, *c.bytes);
        } else {
            fs::remove(path);
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        platform::ScopedLogCapture log;
        ASSERT_TRUE(controller->prepareAndSubmitReport(report, false, true));
        ASSERT_TRUE(host_->waitForFinished(size_t(++uploads)));
        EXPECT_FALSE(host_->finished.back().second);
        const std::string moved = files_->processingPath() + "/" + c.name + "/" + c.file;
        EXPECT_EQ(countLogLines(log, " is damaged ("), c.line ? 1u : 0u) << testing::PrintToString(log.lines());
        if (c.line) {
            EXPECT_EQ(countLogLines(log, moved + *c.line + "; it is kept as " + moved + ".damaged"), 1u)
                << testing::PrintToString(log.lines());
        }
        EXPECT_EQ(countLogLines(log, noSymbols), c.symbolsLost ? 1u : 0u) << testing::PrintToString(log.lines());

        const auto records = sandbox_.records("crash");
        ASSERT_EQ(records.size(), size_t(uploads));
        EXPECT_EQ(records.back().record["reportId"], platform::Value(c.name));
        std::vector<std::string> parts;
        if (const platform::Array* listed = records.back().record["parts"].asArray())
            for (const platform::Value& part : *listed)
                parts.push_back(part["name"].asString() ? *part["name"].asString() : "");
        EXPECT_EQ(parts, c.parts);
    }
}

// What is left of a report once its package went (the server took it) is removed unread; whatever
// stands among its files that is no file of the kit's goes with it, named by one line.
TEST_F(MDYReportsControllerTest, WhatStandsAmongASentReportsFilesIsNamedOnceAsItGoes)
{
    const auto report = activeReport("run-sent");
    const std::string folder = files_->processingPath() + "/run-sent";
    fs::rename(report->path(), folder);
    report->setPath(folder);
    auto package = std::make_shared<MDYPackageReportOperation>(report, files_);
    package->start();
    ASSERT_TRUE(package->finalPath());
    // Planted after the package was made: nothing reads the records again.
    const std::string pipe = folder + "/log_a.mdyrecord";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string outside = files_->rootPath() + "/outside";
    mdykit::writeFile(outside, "outside");
    fs::create_symlink(outside, folder + "/sdk.log");

    auto controller = make();
    platform::ScopedLogCapture log;
    ASSERT_TRUE(controller->uploadPackagedReportAtPath(*package->finalPath(), false));
    ASSERT_TRUE(host_->waitForFinished(1));
    EXPECT_FALSE(host_->finished[0].second);
    queue_->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(countLogLines(log, " is damaged ("), 2u) << testing::PrintToString(log.lines());
    EXPECT_EQ(countLogLines(log, pipe + " is damaged (it is a named pipe"), 1u);
    EXPECT_EQ(countLogLines(log, folder + "/sdk.log is damaged (it is a symbolic link"), 1u);
    EXPECT_EQ(mdykit::readFile(outside), "outside");
}

// A refusal of the package itself (malformed, too large, not understood) removes it and its report:
// sent again it would be refused again. Any other refusal says the request was wrong, not the
// package (a key the server does not know, an address with nothing behind it, a proxy wanting
// credentials): package and report stay for a later try.
TEST_F(MDYReportsControllerTest, OnlyARefusalOfThePackageItselfRemovesIt)
{
    auto controller = make();
    const std::string reportsPath = "/sdk-api/v1/platforms/ios/apps/com.example_weather/reports";
    const struct {
        int status;
        bool removed;
    } refusals[] = {{400, true}, {413, true}, {422, true}, {401, false}, {403, false}, {404, false}, {407, false},
        {406, false}, {410, false}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.status);
        const size_t finished = host_->finished.size();
        sandbox_.setFault(reportsPath + "=" + std::to_string(refusal.status) + "x1");
        platform::ScopedLogCapture log;
        const std::string run = "run-" + std::to_string(refusal.status);
        ASSERT_TRUE(controller->prepareAndSubmitReport(activeReport(run), false, true));
        ASSERT_TRUE(host_->waitForFinished(finished + 1));
        EXPECT_EQ(MDYNetworkClient::isRefusedForGood(host_->finished.back().second), refusal.removed);
        queue_->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(countLogLines(log, "[Mayday:Crash:Reports] Removing a report the server refused (status "
                                         + std::to_string(refusal.status) + ")"),
            refusal.removed ? 1u : 0u)
            << testing::PrintToString(log.lines());
        EXPECT_EQ(files_->preparedPathContents().size(), refusal.removed ? 0u : 1u);
        EXPECT_EQ(fs::exists(files_->processingPath() + "/" + run), !refusal.removed);
        // What was kept is sent once the server takes it.
        if (!refusal.removed) {
            ASSERT_TRUE(controller->uploadPackagedReportAtPath(files_->preparedPathContents()[0], false));
            ASSERT_TRUE(host_->waitForFinished(finished + 2));
            EXPECT_FALSE(host_->finished.back().second);
            queue_->waitUntilAllOperationsAreFinished();
            EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
            EXPECT_EQ(files_->processingPathContents(), std::vector<std::string>{});
        }
    }
    size_t kept = 0;
    for (const auto& refusal : refusals)
        kept += refusal.removed ? 0 : 1;
    EXPECT_EQ(sandbox_.records("crash").size(), kept);
}

TEST_F(MDYReportsControllerTest, UrgentWithoutBackgroundSessionsSendsOnTheCallingThread)
{
    auto controller = make(false);
    ASSERT_TRUE(controller->prepareAndSubmitReport(activeReport("run-7"), true, true));
    // Synchronous: done when the call returns.
    ASSERT_EQ(host_->finished.size(), 1u);
    EXPECT_FALSE(host_->finished[0].second);
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
}

// Parses a package file as the server does.
std::vector<sandbox::MultipartPart> packageParts(const std::string& path)
{
    const std::string text = mdykit::readFile(path);
    const std::string boundary = fs::path(path).stem().string();
    auto parts = sandbox::parseMultipart(std::string_view(text).substr(std::string("MIME-Version: 1.0\r\n").size()), boundary);
    EXPECT_TRUE(parts.ok());
    return parts.ok() ? *parts : std::vector<sandbox::MultipartPart>{};
}

TEST_F(MDYReportsControllerTest, PackageHoldsTheKeyTheIdentifierAndEveryFileCompressed)
{
    const auto report = activeReport("run-8");
    mdykit::writeFile(report->path() + "/errors_a.mdyrecord", "{\"error\":{}}\n");
    mdykit::writeFile(report->path() + "/log_a.mdyrecord", "");
    mdykit::writeFile(report->path() + "/.hidden", "secret");
    // A key-value compaction cut short by the process being killed leaves its temporary behind.
    mdykit::writeFile(MDYUserLoggingKVTemporaryPath(report->path() + "/user_compacted_kv.mdyrecord"), "{\"kv\":{\"key\":\"6b\"");
    auto package = std::make_shared<MDYPackageReportOperation>(report, files_);
    package->start();
    ASSERT_TRUE(package->finalPath());
    const std::vector<sandbox::MultipartPart> parts = packageParts(*package->finalPath());
    std::vector<std::string> names;
    for (const auto& part : parts)
        names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"api_key", "report_id", "binary_images.mdyrecord", "errors_a.mdyrecord",
                         "metadata.mdyrecord", "signal.mdyrecord"}));
    EXPECT_EQ(parts[0].body, "k123");
    EXPECT_EQ(parts[1].body, "run-8");
    for (size_t i = 2; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].filename, parts[i].name + ".gz");
        EXPECT_EQ(parts[i].contentType, "application/x-gzip");
        const auto inflated = sandbox::gunzip(parts[i].body);
        ASSERT_TRUE(inflated.ok());
        EXPECT_EQ(*inflated, mdykit::readFile(report->path() + "/" + parts[i].name)) << parts[i].name;
    }
    EXPECT_EQ(mdykit::permissions(*package->finalPath()), 0600u);

    // A second package of the same directory does not compress the copies again, and a report
    // without a key has no key part.
    mdykit::writeFile(report->path() + "/metadata.mdyrecord", mdykit::metadataRecord("run-8").substr(0, 0)
        + "{\"identity\":{\"session_id\":\"run-8\"}}\n");
    auto again = std::make_shared<MDYPackageReportOperation>(MDYInternalReport::reportWithPath(report->path()), files_);
    again->start();
    ASSERT_TRUE(again->finalPath());
    const auto second = packageParts(*again->finalPath());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].name, "report_id");
    EXPECT_EQ(second.size(), parts.size() - 1);
}

TEST_F(MDYReportsControllerTest, ACancelledOrFailedPackageLeavesNothingBehind)
{
    const auto report = activeReport("run-9");
    auto cancelled = std::make_shared<MDYPackageReportOperation>(report, files_);
    cancelled->cancel();
    cancelled->main();
    EXPECT_FALSE(cancelled->finalPath());
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});

    fs::remove_all(files_->preparedPath());
    auto failed = std::make_shared<MDYPackageReportOperation>(report, files_);
    failed->start();
    EXPECT_FALSE(failed->finalPath());
    EXPECT_FALSE(fs::exists(report->path() + "/.package"));
    EXPECT_TRUE(fs::exists(report->path() + "/signal.mdyrecord"));
}

TEST_F(MDYReportsControllerTest, AFileThatCannotBeCompressedIsSentAsItIsAndNotNamedGz)
{
    const auto report = activeReport("run-10");
    auto stream = std::make_shared<HBRMemoryOutputStream>();
    auto encoder = HBRMultipartMimeStreamEncoder::encoderWithStream(stream, std::string("BB"));
    MDYPackageReportOperation package(report, files_);
    // Nothing to compress: the part falls back to the file itself.
    ASSERT_TRUE(encoder->encode([&] { package.encode(*encoder, {}, report->path() + "/signal.mdyrecord"); }));
    const std::string body(stream->data().begin(), stream->data().end());
    auto parts = sandbox::parseMultipart(std::string_view(body).substr(std::string("MIME-Version: 1.0\r\n").size()), "BB");
    ASSERT_TRUE(parts.ok());
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].filename, "signal.mdyrecord");
    EXPECT_EQ((*parts)[0].contentType, "text/plain");
    EXPECT_EQ((*parts)[0].body, mdykit::readFile(report->path() + "/signal.mdyrecord"));
    EXPECT_FALSE(fs::exists(report->path() + "/signal.mdyrecord.gz"));
}

TEST(CrashPeerTest, MalformedPackagesAreRefusedWithTheirStatus)
{
    const std::string boundary = "BB";
    const auto part = [&](const std::string& name, const std::string& body, const std::string& extra = {}) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" + body + "\r\n";
    };
    const std::string end = "--" + boundary + "--\r\n";
    const std::string file = "; filename=\"signal.mdyrecord.gz\"\r\nContent-Type: application/x-gzip";
    const struct {
        const char* name;
        std::string body;
        int64_t status;
    } cases[] = {
        {"no delimiter", "garbage", 400},
        {"no report id", part("api_key", "k") + part("signal.mdyrecord", "x", file) + end, 422},
        {"no files", part("api_key", "k") + part("report_id", "r") + end, 422},
        {"gzip that does not inflate", part("api_key", "k") + part("report_id", "r") + part("signal.mdyrecord", "notgzip", file) + end, 400},
    };
    for (const auto& c : cases) {
        const auto record = sandbox::crashReportRecord(c.body, boundary);
        ASSERT_FALSE(record.ok()) << c.name;
        EXPECT_EQ(record.error().code(), c.status) << c.name;
    }
}

} // namespace
