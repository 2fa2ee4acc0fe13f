#include "services/crash/kit/MDYCrashReportingController.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/crash/kit/MDYPackageReader.h"
#include "services/crash/kit/MDYPackageReportOperation.h"
#include "services/crash/kit/MDYRunLock.h"
#include "services/crash/kit/Mayday.h"
#include "services/crash/MDYUserLogging.h"
#include "services/crash/MDYUtilities.h"
#include "services/events/TLYTallyClass.h"
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/URLError.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/Orientation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The kit object's answers, with a record of what the controller asked and told.
class KitAnswers final : public MDYCrashReportingControllerDelegate {
public:
    bool shouldInstallCrashCallback() override { return false; }
    void detectedCrash() override {}
    bool reportingControllerCanUseBackgroundSessions(MDYCrashReportingController&) override { return true; }
    bool reportingControllerMustInformDelegateOfReports(MDYCrashReportingController&) override { return decision.has_value(); }
    void reportingControllerDidDetectReportForLastExecution(MDYCrashReportingController&,
        const std::shared_ptr<MDYInternalReport>& report, std::function<void(bool)> completion) override
    {
        asked.push_back(report->identifier());
        completion(decision.value_or(true));
    }
    void reportingControllerInternalDidDetectReportForLastExecution(MDYCrashReportingController&,
        const std::shared_ptr<MDYInternalReport>& report) override
    {
        noticed.push_back(report->identifier());
    }
    bool reportingControllerEnsureDeliveryOfUnixSignal(MDYCrashReportingController&, int signal) override
    {
        return signal == SIGABRT || signal == SIGSEGV;
    }
    std::optional<std::string> APIKeyForCrashReportingController(MDYCrashReportingController&) override { return "k123"; }
    std::string installIDForCrashReportingController(MDYCrashReportingController&) override { return "install"; }
    bool isFirstInstallForCrashReportingController(MDYCrashReportingController&) override { return false; }
    std::string executionIdentifierForCrashReportingController(MDYCrashReportingController&) override { return "current"; }
    std::shared_ptr<MDYSettings> settingsForCrashReportingController(MDYCrashReportingController&) override
    {
        return std::make_shared<MDYSettings>(settings);
    }

    std::optional<bool> decision;
    platform::Dictionary settings;
    std::vector<std::string> asked, noticed;
};

class MDYCrashReportingControllerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (controller_)
            controller_->shutdown();
        MDYContextResetForTesting();
    }
    std::shared_ptr<MDYCrashReportingController> make()
    {
        controller_ = MDYCrashReportingController::create(files_, answers_);
        controller_->setInstallsCrashHandlers(false);
        return controller_;
    }
    void oldRun(const std::string& identifier, const std::vector<std::pair<std::string, std::string>>& records)
    {
        const std::string path = files_->activePath() + "/" + identifier;
        mdykit::writeFile(path + "/metadata.mdyrecord", mdykit::metadataRecord(identifier));
        for (const auto& [name, text] : records)
            mdykit::writeFile(path + "/" + name, text);
    }

    KitHostTestBundle bundle_{mdykit::bundleInfo()};
    std::shared_ptr<MDYFileManager> files_ = std::make_shared<MDYFileManager>();
    std::shared_ptr<KitAnswers> answers_ = std::make_shared<KitAnswers>();
    std::shared_ptr<MDYCrashReportingController> controller_;
};

TEST_F(MDYCrashReportingControllerTest, CollectionSwitchedOffDeletesEverythingAndInstallsNothing)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    oldRun("old", {{"signal.mdyrecord", "{\"signal\":{}}\n"}});
    mdykit::writeFile(files_->preparedPath() + "/p.multipartmime", "x");
    mdykit::writeFile(MDYNetworkClient::stagingDirectory(*files_) + "/1.task", "{}");
    answers_->settings = platform::Dictionary{{"features", platform::Dictionary{{"collect_reports", false}}}};
    platform::ScopedLogCapture log;
    EXPECT_FALSE(make()->startWithProfilingMark(0, std::nullopt));
    EXPECT_TRUE(log.contains("[Mayday:Crash] Reporting is disabled"));
    EXPECT_EQ(files_->activePathContents(), std::vector<std::string>{});
    EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(MDYNetworkClient::stagingDirectory(*files_)));
    EXPECT_FALSE(fs::exists(controller_->launchFailureMarkerPath()));
    EXPECT_FALSE(MDYContextIsInitialized());
}

// The marker is made at every start; a link planted at its name must not have the kit empty the
// file it points to.
TEST_F(MDYCrashReportingControllerTest, ALinkPlantedAtTheLaunchMarkerEmptiesNothing)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    const std::string precious = bundle_.containerPath() + "/precious";
    mdykit::writeFile(precious, "keep me");
    fs::create_symlink(precious, files_->structurePath() + "/launchmarker");
    EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
    controller_->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(mdykit::readFile(precious), "keep me");
    EXPECT_FALSE(fs::is_symlink(controller_->launchFailureMarkerPath()));
    EXPECT_TRUE(fs::is_regular_file(controller_->launchFailureMarkerPath()));
}

TEST_F(MDYCrashReportingControllerTest, EarlierRunsAreRoutedByWhatTheyHoldAndTheDelegatesAnswer)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    oldRun("metadata-only", {});
    oldRun("declined", {{"signal.mdyrecord", "{\"signal\":{\"time\":5}}\n"}});
    oldRun("errors-only", {{"errors_a.mdyrecord", "{\"error\":{}}\n"}});
    answers_->decision = false;
    EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
    controller_->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(answers_->asked, (std::vector<std::string>{"declined", "errors-only"}));
    EXPECT_EQ(answers_->noticed, (std::vector<std::string>{"declined", "errors-only"}));
    EXPECT_EQ(files_->activePathContents(), std::vector<std::string>{files_->activePath() + "/current"});
    EXPECT_TRUE(MDYContextIsInitialized());
    EXPECT_TRUE(fs::exists(controller_->launchFailureMarkerPath()));
    // The first turn of the main run loop counts the launch as survived.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !fs::exists(controller_->launchFailureMarkerPath()); }, 10));
    EXPECT_EQ(controller_->machExceptionMask(), 1024u | 2u);
}

// A run that left nothing to send is removed without its other records being read; what stands at
// one of their names and is no file of the kit's is named once all the same, and never followed.
TEST_F(MDYCrashReportingControllerTest, WhatIsNoRecordOfTheKitsInARunWithoutAReportIsNamedBeforeItGoes)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    oldRun("quiet", {});
    const std::string run = files_->activePath() + "/quiet";
    const std::string precious = bundle_.containerPath() + "/precious";
    mdykit::writeFile(precious, "keep me");
    fs::create_symlink(precious, run + "/binary_images.mdyrecord");
    ASSERT_EQ(::mkfifo((run + "/internal_incremental_kv.mdyrecord").c_str(), 0600), 0);

    platform::ScopedLogCapture log;
    EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
    controller_->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(mdykit::readFile(precious), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
    const std::vector<std::string> lines = log.lines();
    for (const std::string name : {"binary_images.mdyrecord", "internal_incremental_kv.mdyrecord"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.find(run + "/" + name + " is damaged (") != std::string::npos; }),
            1)
            << name << testing::PrintToString(lines);
}

// The launch before died early (its marker is left): its report is packaged and handed to the upload
// on the start thread, before the start returns, so an application that dies as early again still
// gets it out. The older reports of a crash loop wait for the work queue, as after a normal launch.
TEST_F(MDYCrashReportingControllerTest, ALeftoverMarkerSendsTheLastLaunchsReportBeforeTheStartReturns)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    mdykit::writeFile(files_->structurePath() + "/launchmarker", "");
    const std::string crash = "{\"signal\":{\"time\":5}}\n";
    // Listed by name, the last launch is not the last: it is the one that started last.
    for (const auto& [run, startedAt] : {std::pair("c-older", 1765600000), {"a-last", 1765600200}, {"b-old", 1765600100}}) {
        const std::string path = files_->activePath() + "/" + run;
        mdykit::writeFile(path + "/metadata.mdyrecord", mdykit::metadataRecord(run, startedAt));
        mdykit::writeFile(path + "/signal.mdyrecord", crash);
    }
    platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
    make();
    // The work queue is held busy: the start must not wait for it.
    std::promise<void> goOn;
    controller_->operationQueue()->addOperationWithBlock([going = goOn.get_future().share()] { going.wait(); });
    EXPECT_TRUE(controller_->startWithProfilingMark(0, std::nullopt));
    ASSERT_EQ(files_->preparedPathContents().size(), 1u) << "the last launch's report, packaged by the start";
    EXPECT_EQ(MDYPackageReader::read(files_->preparedPathContents()[0])->reportIdentifier, "a-last");
    EXPECT_EQ(files_->activePathContents(),
        (std::vector<std::string>{files_->activePath() + "/b-old", files_->activePath() + "/c-older",
            files_->activePath() + "/current"}));
    // The urgent report is sent without asking; the event kit hears of each.
    EXPECT_EQ(answers_->asked, (std::vector<std::string>{"b-old", "c-older"}));
    EXPECT_EQ(answers_->noticed, (std::vector<std::string>{"a-last", "b-old", "c-older"}));
    goOn.set_value();
    controller_->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(files_->preparedPathContents().size(), 3u);
}

// A launch that crashed after its start (its marker gone) has its report sent before the start
// returns too, once the delegate, asked as for any report, has said yes at once; a delegate that
// decides for itself keeps the report to the usual way. Only the crashed launch's report: a run
// that left only logged errors waits for the work queue.
TEST_F(MDYCrashReportingControllerTest, TheReportOfALaunchThatCrashedIsSentBeforeTheStartReturns)
{
    const struct {
        const char* name;
        std::optional<bool> decision;
        size_t packagedByTheStart;
    } cases[] = {{"the kit decides", std::nullopt, 1}, {"the delegate decides", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(files_->rootPath());
        ASSERT_TRUE(files_->prepareForNewLaunch());
        for (const auto& [run, startedAt, record] :
            {std::tuple("crashed", 1765600200, "signal.mdyrecord"), {"errors", 1765600100, "errors_a.mdyrecord"}}) {
            const std::string path = files_->activePath() + "/" + run;
            mdykit::writeFile(path + "/metadata.mdyrecord", mdykit::metadataRecord(run, startedAt));
            mdykit::writeFile(path + "/" + record, "{\"signal\":{\"time\":5}}\n");
        }
        answers_->decision = c.decision;
        answers_->asked.clear();
        platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
        make();
        std::promise<void> goOn;
        controller_->operationQueue()->addOperationWithBlock([going = goOn.get_future().share()] { going.wait(); });
        EXPECT_TRUE(controller_->startWithProfilingMark(0, std::nullopt));
        EXPECT_EQ(files_->preparedPathContents().size(), c.packagedByTheStart);
        EXPECT_EQ(answers_->asked, (std::vector<std::string>{"crashed", "errors"}));
        goOn.set_value();
        controller_->shutdown();
        controller_.reset();
        MDYContextResetForTesting();
        EXPECT_EQ(files_->preparedPathContents().size(), 2u);
    }
}

// What lies outside the kit's tree, listed with each item's kind, mode and contents, to compare
// before and after.
std::string treeOf(const std::string& folder)
{
    std::string listed;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        listed += entry.path().string() + " " + std::to_string(status.st_mode) + " "
            + (fs::is_regular_file(entry.symlink_status()) ? mdykit::readFile(entry.path().string()) : "") + "\n";
    }
    struct stat status {};
    ::lstat(folder.c_str(), &status);
    return listed + "mode " + std::to_string(status.st_mode);
}

// A folder of the kit's tree replaced by a link to a folder elsewhere: the kit never follows it
// (nothing is written, removed or re-permissioned there), sets the link aside with one line, makes
// the folder anew and works in it; the next start is quiet. The same for the folder of staged
// uploads.
TEST_F(MDYCrashReportingControllerTest, AFolderOfTheKitThatIsALinkIsSetAsideNotFollowed)
{
    const std::string data = bundle_.containerPath() + "/Application/Library/Caches/com.harborkit.mayday.data";
    const std::string folders[] = {data, files_->rootPath(), files_->structurePath(), files_->activePath(),
        files_->processingPath(), files_->preparedPath(), MDYNetworkClient::stagingDirectory(*files_)};
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        fs::remove_all(data);
        const std::string outside = bundle_.containerPath() + "/outside";
        fs::remove_all(outside);
        // An earlier run's report, of which something must be sent, and a package.
        oldRun("earlier", {{"signal.mdyrecord", "{\"signal\":{\"time\":5}}\n"}});
        mdykit::writeFile(outside + "/kept", "not the kit's");
        ::chmod(outside.c_str(), 0755);
        if (fs::exists(folder))
            fs::rename(folder, outside + "/moved");
        fs::create_directories(fs::path(folder).parent_path());
        fs::create_directory_symlink(outside, folder);
        const std::string before = treeOf(outside);

        platform::ScopedLogCapture log;
        EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(treeOf(outside), before);
        EXPECT_TRUE(fs::is_symlink(folder + ".damaged"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.find(folder + " is damaged (it is a symbolic link") != std::string::npos; }),
            1)
            << testing::PrintToString(lines);
        EXPECT_TRUE(fs::is_directory(files_->activePath() + "/current"));
        TearDown();
        controller_.reset();

        platform::ScopedLogCapture again;
        EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_FALSE(again.contains("damaged")) << testing::PrintToString(again.lines());
        TearDown();
        controller_.reset();
    }
}

// An earlier run's report folder is read and sent only when it is a folder of this user's that no
// one else may write to. A link in its place (to another report) is set aside and said to be one; a
// folder others may write to, or of another user, is left alone with one line; none is waited for.
TEST_F(MDYCrashReportingControllerTest, OnlyReportFoldersOfThisUsersOwnAreTaken)
{
    const std::string outside = bundle_.containerPath() + "/outside-report";
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* line;
        bool setAside;
    } cases[] = {
        {"link",
            [&](const std::string& path) {
                fs::rename(path, outside);
                fs::create_directory_symlink(outside, path);
            },
            " is damaged (it is a link or a file where a crash report folder belongs)", true},
        {"writable-by-others", [](const std::string& path) { ::chmod(path.c_str(), 0777); },
            "[Mayday:Crash] Leaving alone a report folder this user does not hold alone (owner ", false},
        {"another-users",
            [](const std::string& path) {
                if (::chown(path.c_str(), 65534, 65534) != 0)
                    std::printf("cannot give the folder away: %s\n", std::strerror(errno));
            },
            "[Mayday:Crash] Leaving alone a report folder this user does not hold alone (owner 65534", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another-users" && ::geteuid() != 0)
            continue; // only a privileged user can give a folder to another
        fs::remove_all(files_->rootPath());
        fs::remove_all(outside);
        ASSERT_TRUE(files_->prepareForNewLaunch());
        oldRun(c.name, {{"signal.mdyrecord", "{\"signal\":{\"time\":5}}\n"}});
        const std::string path = files_->activePath() + "/" + c.name;
        c.plant(path);
        platform::ScopedLogCapture log;
        EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_FALSE(controller_->hasReportsToSend());
        EXPECT_TRUE(answers_->noticed.empty()) << "taken for a report";
        EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
        EXPECT_FALSE(log.contains("another process is sending"));
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(c.line) != std::string::npos; }),
            1)
            << testing::PrintToString(lines);
        EXPECT_EQ(fs::is_symlink(path + ".damaged"), c.setAside);
        if (!c.setAside) {
            EXPECT_TRUE(fs::is_directory(path)) << "left where it is";
        } else {
            EXPECT_TRUE(fs::exists(outside + "/signal.mdyrecord")) << "what the link led to is left alone";
        }
        TearDown();
        controller_.reset();
    }
}

// A container that cannot be written is said once for the whole run by the application: the kit
// says nothing more of it, and leaves an earlier run's report and a waiting package as they are
// (nothing can be packaged there, and a package sent could not be removed, so it would go again),
// waiting for nothing. The next launch that can write takes them.
TEST_F(MDYCrashReportingControllerTest, AContainerThatCannotBeWrittenLeavesTheReportsAsTheyAreWithoutALine)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    oldRun("crashed", {{"signal.mdyrecord", "{\"signal\":{\"time\":5}}\n"}});
    const std::string package = files_->preparedPath() + "/P.multipartmime";
    mdykit::writeFile(package, "MIME-Version: 1.0\r\n--P--\r\n");
    {
        platform::testing::ScopedReadOnlyFolder readOnly(bundle_.containerPath() + "/Application");
        if (!readOnly.mounted())
            GTEST_SKIP() << "no read-only container can be made here: " << readOnly.reason();
        platform::StoreFaults::containerFailed("the file system is read-only");
        platform::ScopedLogCapture log;
        EXPECT_FALSE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        platform::RunLoop::main().runUntil([] { return false; }, 0.2);
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
        EXPECT_FALSE(controller_->hasReportsToSend());
        EXPECT_TRUE(answers_->noticed.empty());
        TearDown();
        controller_.reset();
    }
    platform::StoreFaults::forgetForNextLaunch();
    EXPECT_TRUE(fs::exists(files_->activePath() + "/crashed/signal.mdyrecord"));
    EXPECT_TRUE(fs::exists(package));
}

// A folder left half removed in "processing" is never waited for, so the application's ending does
// not wait either: without its metadata it can never be sent; with its package gone from "prepared"
// the server took it (packages are removed after their upload) and the removal was cut short. Each
// is removed, with one line, and is not sent (again). What stands among its files that is no file of
// the kit's goes with it, named by a line of its own.
TEST_F(MDYCrashReportingControllerTest, HalfRemovedReportsInProcessingAreRemovedAndNotWaitedFor)
{
    const struct {
        const char* name;
        // With its metadata, and the name of its package (gone).
        bool metadata;
        const char* line;
    } cases[] = {{"no-metadata", false, "[Mayday:Crash] Removing an unreadable report at "},
        {"package-gone", true, "[Mayday:Crash] Removing the rest of a sent report at "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        files_->removeContentsOfAllPaths();
        ASSERT_TRUE(files_->prepareForNewLaunch());
        const std::string half = files_->processingPath() + "/" + c.name;
        mdykit::writeFile(half + "/signal.mdyrecord", "{\"signal\":{\"time\":5}}\n");
        if (c.metadata) {
            mdykit::writeFile(half + "/metadata.mdyrecord", mdykit::metadataRecord(c.name));
            mdykit::writeFile(half + "/" + kMDYPackageMarkerName, "gone.multipartmime");
        }
        const std::string planted = half + "/log_a.mdyrecord";
        ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        platform::ScopedLogCapture log;
        EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_FALSE(controller_->hasReportsToSend());
        EXPECT_FALSE(fs::exists(half));
        EXPECT_EQ(files_->preparedPathContents(), std::vector<std::string>{});
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.find(c.line + half) != std::string::npos; }),
            1);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.find(planted + " is damaged (it is a named pipe") != std::string::npos; }),
            1);
        EXPECT_FALSE(log.contains("Unable to read identifier"));
        controller_->shutdown();
        controller_.reset();
    }
}

// A second process's run that ends while this one runs leaves its folder, unheld, for the next
// launch: this launch took on only the runs that had ended when it started, and its ending waited
// out its whole deadline for one it would never send.
TEST_F(MDYCrashReportingControllerTest, ARunThatEndsBesideThisLaunchIsLeftToTheNextOne)
{
    EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
    controller_->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(controller_->hasReportsToSend());
    const std::string beside = files_->activePath() + "/ended-beside";
    mdykit::writeFile(beside + "/metadata.mdyrecord", mdykit::metadataRecord("ended-beside"));
    EXPECT_FALSE(controller_->hasReportsToSend());
    EXPECT_TRUE(fs::exists(beside)) << "a folder this launch did not take on was touched";
}

// What another live process holds, a report it is packaging in "processing" or a package it is
// sending from "prepared", is left to it: this launch neither packages nor sends it, and its ending
// does not wait for it. Once that process has let it go (ended), the next launch takes it.
TEST_F(MDYCrashReportingControllerTest, WhatAnotherLiveProcessHoldsIsLeftToItAndTakenOnceItIsGone)
{
    platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
    const struct {
        const char* name;
        // Makes the held item; answers its path.
        std::function<std::string()> make;
        // The line that shows this launch took it.
        const char* taken;
        // Packages in "prepared" while it is held.
        size_t prepared;
    } cases[] = {{"a report in processing",
                     [this] {
                         const std::string path = files_->processingPath() + "/held";
                         mdykit::writeFile(path + "/metadata.mdyrecord", mdykit::metadataRecord("held"));
                         mdykit::writeFile(path + "/signal.mdyrecord", "{\"signal\":{\"time\":5}}\n");
                         return path;
                     },
                     "[Mayday:Crash:Reports] Packaged report with id 'held' for submission", 0},
        {"a package in prepared",
            [this] {
                const std::string path = files_->preparedPath() + "/B0.multipartmime";
                mdykit::writeFile(path, "package");
                return path;
            },
            "[Mayday:Crash:Reports] Submission disabled", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        files_->removeContentsOfAllPaths();
        ASSERT_TRUE(files_->prepareForNewLaunch());
        const std::string path = c.make();
        {
            // Another process's claim: a lock of another descriptor is as exclusive as one of another process.
            MDYRunLock elsewhere = MDYRunLock::tryHold(path);
            ASSERT_TRUE(elsewhere.held());
            platform::ScopedLogCapture log;
            EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
            controller_->operationQueue()->waitUntilAllOperationsAreFinished();
            ASSERT_TRUE(platform::RunLoop::main().runUntil(
                [&] { return log.contains(c.taken) || log.contains("another process is sending at " + path); }, 10))
                << testing::PrintToString(log.lines());
            controller_->operationQueue()->waitUntilAllOperationsAreFinished();
            EXPECT_FALSE(log.contains(c.taken));
            EXPECT_TRUE(fs::exists(path));
            EXPECT_EQ(files_->preparedPathContents().size(), c.prepared);
            EXPECT_FALSE(controller_->hasReportsToSend()) << "waits for what another process sends";
            controller_->shutdown();
            controller_.reset();
            MDYContextResetForTesting();
        }
        platform::ScopedLogCapture log;
        EXPECT_TRUE(make()->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt));
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return log.contains(c.taken); }, 10));
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_TRUE(controller_->hasReportsToSend()) << "its own unsent package not counted";
        controller_->shutdown();
        controller_.reset();
    }
}

// The pass over "processing" may list a report this process moved there and is sending (its
// package made and on its way): it keeps its claim, so another process neither counts the report
// as waiting nor takes it. One it finds and does not hold is left to its waiting package, unclaimed.
TEST_F(MDYCrashReportingControllerTest, TheProcessingPassKeepsTheClaimOnAReportThisProcessIsSending)
{
    ASSERT_TRUE(files_->prepareForNewLaunch());
    const struct {
        const char* name;
        bool sending;
    } cases[] = {{"sending", true}, {"left", false}};
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = files_->processingPath() + "/" + c.name;
        const std::string package = std::string(c.name) + ".multipartmime";
        mdykit::writeFile(path + "/metadata.mdyrecord", mdykit::metadataRecord(c.name));
        mdykit::writeFile(path + "/" + kMDYPackageMarkerName, package);
        mdykit::writeFile(files_->preparedPath() + "/" + package, "package");
        if (c.sending) {
            ASSERT_TRUE(controller_->reportsController()->claims()->claim(path));
        }
        controller_->handleExistingFilesInProcessing();
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        // Another process's look: a lock of another descriptor is as exclusive as one of another process.
        EXPECT_EQ(MDYRunLock::isHeldByARun(path), c.sending);
        EXPECT_EQ(MDYRunLock::tryHold(path).held(), !c.sending);
    }
}

// The marker of a launch under way is shared by every launch in that stretch; only one nobody holds
// any more tells of a launch that died early, and its last holder removes it.
TEST(MDYLaunchMarkerTest, AHeldMarkerIsNoCrashAndItsLastHolderRemovesIt)
{
    platform::testing::TemporaryContainer container;
    const std::string path = container.path() + "/launchmarker";
    {
        MDYLaunchMarker first(path), second(path);
        EXPECT_EQ(first.acquire(), false);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(second.acquire(), false) << "a launch under way taken for a crash";
        EXPECT_FALSE(first.release());
        EXPECT_TRUE(fs::exists(path)) << "removed while another launch holds it";
        EXPECT_TRUE(second.release());
        EXPECT_FALSE(fs::exists(path));
    }
    {
        // Ends without clearing it, as a launch that crashed early.
        MDYLaunchMarker crashed(path);
        EXPECT_EQ(crashed.acquire(), false);
    }
    EXPECT_TRUE(fs::exists(path));
    MDYLaunchMarker next(path), beside(path);
    EXPECT_EQ(next.acquire(), true);
    EXPECT_EQ(beside.acquire(), false) << "one crash taken twice";
    // A plain file of an earlier version, never locked, is a crash too.
    MDYLaunchMarker older(container.path() + "/older");
    mdykit::writeFile(container.path() + "/older", "");
    EXPECT_EQ(older.acquire(), true);
}

// A marker another process keeps locked exclusively (a stuck or hostile one) costs one bounded
// wait: no crash is taken from it, it is neither held nor removed, and it stays for the next launch.
TEST(MDYLaunchMarkerTest, AMarkerKeptLockedElsewhereIsWaitedForOnceAndLeftAsItIs)
{
    platform::testing::TemporaryContainer container;
    const std::string path = container.path() + "/launchmarker";
    mdykit::writeFile(path, "");
    const std::chrono::milliseconds previous = platform::setLockWaitForTesting(std::chrono::milliseconds(100));
    // flock belongs to an open file description: another open of the file stands for another process.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    {
        MDYLaunchMarker marker(path);
        EXPECT_EQ(marker.acquire(), false) << "a marker held elsewhere taken for a crash";
        EXPECT_TRUE(marker.heldElsewhere());
        EXPECT_FALSE(marker.held());
        EXPECT_FALSE(marker.release());
    }
    EXPECT_TRUE(fs::exists(path));
    ::close(other);
    platform::setLockWaitForTesting(previous);
    MDYLaunchMarker next(path);
    EXPECT_TRUE(next.acquire().has_value());
    EXPECT_FALSE(next.heldElsewhere());
    EXPECT_TRUE(next.held());
}

// A failed upload keeps its package, says so in one line and is tried again 600 s later; the
// application's ending does not wait for it meanwhile. One whose post timed out (the server may
// have taken it and still be at work on it) waits for the next launch instead.
TEST_F(MDYCrashReportingControllerTest, AFailedUploadIsTriedAgainAfterTenMinutesUnlessItMayStillBeAnswered)
{
    const struct {
        const char* name;
        platform::Error error;
        const char* line;
        bool retried;
    } failures[] = {
        {"a refusal of the request", HBRNetworkResponseHandler::errorForResponse(std::nullopt, HBRNetworkResponseType::ClientError, 401).value(),
            "[Mayday:Crash] A report was not sent (the server answered 401); it is kept", true},
        {"a time-out", platform::makeURLError(platform::URLErrorCode::TimedOut),
            "[Mayday:Crash] The server did not answer a report in time", false},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        platform::ScopedManualClock clock;
        fs::remove_all(files_->rootPath());
        ASSERT_TRUE(files_->prepareForNewLaunch());
        auto controller = make();
        ASSERT_TRUE(controller->startWithProfilingMark(0, std::nullopt));
        controller->operationQueue()->waitUntilAllOperationsAreFinished();
        const std::string package = files_->preparedPath() + "/X.multipartmime";
        mdykit::writeFile(package, "package");
        EXPECT_TRUE(controller->hasReportsToSend());
        platform::testing::ScopedEnvironmentVariable noSubmit("MaydaySubmitReports", "NO");
        platform::ScopedLogCapture log;
        auto reports = controller->reportsController();
        controller->reportsControllerDidCompletePackageSubmission(*reports, package, failure.error);
        EXPECT_TRUE(log.contains(failure.line)) << testing::PrintToString(log.lines());
        EXPECT_FALSE(controller->hasReportsToSend()) << "the ending would wait for it";
        clock->advance(599);
        platform::RunLoop::main().runUntil([] { return false; }, 0.2);
        controller->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_FALSE(log.contains("[Mayday:Crash:Reports] Submission disabled"));
        clock->advance(1);
        EXPECT_EQ(platform::RunLoop::main().runUntil([&] { return log.contains("[Mayday:Crash:Reports] Submission disabled"); },
                      failure.retried ? 10 : 0.5),
            failure.retried);
        EXPECT_TRUE(fs::exists(package));
        controller->shutdown();
        controller_.reset();
        MDYContextResetForTesting();
    }
}

// The report of the launch that crashed is packaged and its post staged at the start; the packages
// waiting in "prepared", listed after it was made, are sent once the session is made, but it is no
// package kept from an earlier launch. When its post was refused and the refusal heard before the
// list came to it, it was posted a second time: the server had it twice, and the launch said twice
// that it was not sent. It waits for its retry.
TEST_F(MDYCrashReportingControllerTest, AReportRefusedAtOnceIsNotPostedAgainWithTheKeptPackages)
{
    platform::testing::LoopbackHTTPServer server;
    platform::testing::ScopedTrustedCA trust(server.caFile());
    ASSERT_TRUE(platform::ServiceEndpoints::setServer(server.url("")));
    struct ClearServer {
        ~ClearServer() { platform::ServiceEndpoints::clearServer(); }
    } clear;
    server.reply("/sdk-api/v1/platforms/ios/apps/com.example.weather/reports", platform::testing::replyWith(404));
    oldRun("crashed", {{"signal.mdyrecord", "{\"signal\":{\"time\":5}}\n"}});
    platform::ScopedLogCapture log;
    make();
    ASSERT_TRUE(controller_->startWithProfilingMark(0, std::nullopt));
    ASSERT_EQ(files_->preparedPathContents().size(), 1u) << "the report was not packaged at the start";
    // The work queue is held while the staged post is answered, so that its refusal is heard (and
    // queued) before the kept packages are taken up.
    std::promise<void> goOn;
    controller_->operationQueue()->addOperationWithBlock([going = goOn.get_future().share()] { going.wait(); });
    controller_->networkClient()->reconnectNow();
    const auto answered = [&] { return server.requests().size() == 1 && !controller_->networkClient()->postsTimeOutBy(); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answered() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(answered()) << "the staged post was not answered";
    platform::RunLoop::main().runUntilIdle();
    goOn.set_value();
    controller_->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(server.requests().size(), 1u) << "the refused report was posted again";
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("A report was not sent (the server answered 404)") != std::string::npos; }),
        1) << testing::PrintToString(lines);
    EXPECT_EQ(files_->preparedPathContents().size(), 1u) << "the report was not kept";
}

TEST_F(MDYCrashReportingControllerTest, StateKeysFollowTheBackgroundAndOrientationNotifications)
{
    platform::Device::setOrientation(platform::DeviceOrientation::LandscapeLeft);
    ASSERT_TRUE(make()->startWithProfilingMark(0, std::nullopt));
    const auto stateKeys = [] {
        std::map<std::string, std::string> keys;
        for (const auto& [key, value] : MDYUserLoggingGetCompactedKVEntries(MDYUserLoggingKVKind::Internal, true).value_or(MDYKVEntries{})) {
            for (const char* suffix : {".in-background", ".device-orientation", ".ui-orientation"}) {
                if (key == MDYInternalKey(suffix))
                    keys[suffix] = value;
            }
        }
        return keys;
    };
    using Keys = std::map<std::string, std::string>;
    // No application object in this process: no status bar, so no interface orientation.
    EXPECT_EQ(stateKeys(), (Keys{{".in-background", "0"}, {".device-orientation", "3"}, {".ui-orientation", "0"}}));

    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::kApplicationDidEnterBackgroundNotification);
    platform::Device::setOrientation(platform::DeviceOrientation::FaceDown);
    center.post(platform::kDeviceOrientationDidChangeNotification);
    // With an application object the interface is drawn upright (portrait) while it has no window.
    platform::Application application(std::make_shared<platform::ApplicationDelegate>());
    center.post(platform::kApplicationDidChangeStatusBarOrientationNotification);
    EXPECT_EQ(stateKeys(), (Keys{{".in-background", "1"}, {".device-orientation", "6"}, {".ui-orientation", "1"}}));
}

TEST(MaydayTest, OneObjectStartedOnceAndDebugModeMeansWhatItSays)
{
    EXPECT_EQ(Mayday::sharedInstance(), Mayday::sharedInstance());
    EXPECT_EQ(HBRKitClassNamed("Mayday"), Mayday::mayDayKitClass());
    EXPECT_EQ(Mayday::bundleIdentifier(), "com.harborkit.mayday.ios");
    EXPECT_EQ(Mayday::kitDisplayVersion(), "3.8.4");
    EXPECT_EQ(Mayday::kitBuildVersion(), "121");
    Mayday::sharedInstance()->setDebugMode(true);
    EXPECT_TRUE(Mayday::sharedInstance()->debugMode());
    Mayday::sharedInstance()->setDebugMode(false);
    EXPECT_FALSE(Mayday::sharedInstance()->debugMode());
    platform::ScopedLogCapture log;
    EXPECT_EQ(Mayday::sharedInstance()->developmentPlatformName(), std::nullopt);
    EXPECT_TRUE(log.contains("[Mayday] developmentPlatformName is write-only"));
}

// Lets go of a delegate slowly: its destructor waits until told to go on.
struct SlowRelease {
    SlowRelease(std::promise<void>& reached, std::shared_future<void> goOn) : reached(reached), goOn(std::move(goOn)) {}
    SlowRelease(const SlowRelease&) = delete;
    ~SlowRelease()
    {
        reached.set_value();
        goOn.wait();
    }
    std::promise<void>& reached;
    std::shared_future<void> goOn;
};

TEST(MaydayTest, TheCrashCallbackRunsWhileAnotherThreadIsStoppedInsideTheKit)
{
    // At crash time every other thread is stopped wherever it was, inside the kit's own calls too:
    // here one is in the middle of replacing the delegate. The callback is taken once per process,
    // so the crash happens in a copy of this process, which reports what it saw.
    platform::testing::ChildProcess copy([]() -> int {
        const std::shared_ptr<Mayday> mayday = Mayday::sharedInstance();
        const auto crashes = std::make_shared<std::atomic<int>>(0);
        auto first = std::make_shared<MaydayDelegate>();
        first->maydayDidDetectCrash = [crashes](Mayday&) { crashes->fetch_add(1); };
        mayday->setDelegate(first);
        const bool installed = mayday->shouldInstallCrashCallback();

        std::promise<void> reached, goOn;
        auto slow = std::make_shared<MaydayDelegate>();
        slow->maydayCanUseBackgroundSessions = [release = std::make_shared<SlowRelease>(reached, goOn.get_future().share())](
                                                   Mayday&) { return true; };
        mayday->setDelegate(std::exchange(slow, nullptr));
        std::thread replacing([&] { mayday->setDelegate(first); });
        reached.get_future().wait();

        auto crash = std::async(std::launch::async, [&] { mayday->detectedCrash(); });
        const bool delivered = crash.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        goOn.set_value();
        replacing.join();
        crash.wait();
        mayday->setDelegate(nullptr);
        std::printf("installed=%d delivered=%d crashes=%d\n", installed ? 1 : 0, delivered ? 1 : 0, crashes->load());
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(copy.started());
    EXPECT_EQ(copy.readLine(60), std::optional<std::string>("installed=1 delivered=1 crashes=1"));
    const std::optional<int> status = copy.waitForExit(30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

} // namespace

// Stands in for the event kit in the class registry: keeps the custom events it was handed.
class CustomEventWitness final : public TLYTallyClass {
public:
    using Event = std::pair<std::string, std::optional<platform::Dictionary>>;
    explicit CustomEventWitness(std::shared_ptr<std::vector<Event>> events) : events_(std::move(events)) {}
    void startWithBetaToken(const std::optional<std::string>&) override {}
    void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>&) override {}
    void logCustomEventWithName(const std::string& name, const std::optional<platform::Dictionary>& attributes) override
    {
        events_->emplace_back(name, attributes);
    }

private:
    std::shared_ptr<std::vector<Event>> events_;
};

TEST(MaydayTest, CustomEventsGoToTheEventKitInEachForm)
{
    const auto events = std::make_shared<std::vector<CustomEventWitness::Event>>();
    platform::ClassRegistry& classes = platform::ClassRegistry::shared();
    const auto registerWitness = [&](std::set<std::string, std::less<>> capabilities) {
        classes.unregisterClass(kTLYTallyClassName);
        classes.registerClass<TLYTallyClass>(std::string(kTLYTallyClassName),
            [events] { return std::make_shared<CustomEventWitness>(events); }, std::move(capabilities));
    };
    const platform::Dictionary attributes{{"place", "Oslo"}};
    const std::shared_ptr<Mayday> mayday = Mayday::sharedInstance();

    // An event kit that takes no custom events, and none at all: nothing is handed on, nothing fails.
    registerWitness({std::string(kTLYStartWithBetaTokenCapability)});
    mayday->logEvent("ignored");
    classes.unregisterClass(kTLYTallyClassName);
    Mayday::logEventNamed("ignored", attributes);
    EXPECT_TRUE(events->empty());

    registerWitness({std::string(kTLYLogCustomEventCapability)});
    mayday->logEvent("opened");
    mayday->logEvent("searched", attributes);
    Mayday::logEventNamed("shared");
    Mayday::logEventNamed("shared with", attributes);
    classes.unregisterClass(kTLYTallyClassName);
    const std::vector<CustomEventWitness::Event> expected{{"opened", std::nullopt}, {"searched", attributes},
        {"shared", std::nullopt}, {"shared with", attributes}};
    EXPECT_EQ(*events, expected);
}
