#pragma once
// MDYCrashReportingController: the crash kit's start-up at each launch and the hand-over from one run
// to the next.
//
// Start sequence (startWithProfilingMark, once, on the start thread):
//   1. a bundle identifier is required; with "collect_reports" off every stored report is deleted
//      and nothing is installed;
//   2. the legacy tree is removed, then active/processing/prepared are made;
//   3. the launch marker: found → the previous launch died before its first run-loop turn, so its
//      report goes out urgently (without asking the delegate) when settings allow; so does the
//      report of a previous launch that crashed later, once the delegate, asked as for any report,
//      has said yes before its answer returns;
//      in a container that cannot be written, steps 5 and 6 are left out (the reports wait);
//   4. earlier runs' directories in "active" are listed, this run's directory is made and the
//      capture layer is initialised into it (handlers installed);
//   5. each earlier report that needs submitting tells the delegate (the event kit's crash notice)
//      and is submitted: urgently, or after the delegate's decision; the others are deleted. The
//      urgent one, the report of the launch before this one (the newest run), is processed,
//      packaged and handed to the upload on the start thread before the start returns, so an
//      application that dies as early at every launch still gets its reports out: its background
//      upload is staged on disk, started once the launch has outlived its start (MDYNetworkClient)
//      and otherwise resumed by the next launch. Every other report is processed on the work queue,
//      so a launch after many crashes is not held up by them; each package is handed to the upload
//      as soon as it is made;
//   6. leftovers of "processing" are packaged and sent, packages of "prepared" sent again.
// The marker is removed at the first turn of the main run loop.
//
// Several processes may run on one container at once. Each holds its own report folder and, until
// its first run-loop turn, the launch marker under advisory locks (MDYRunLock.h): a marker held by
// a launch still under way is no sign of a crash, and the folder of a run still going is neither
// handled as an earlier run's report nor counted as waiting to be sent. An earlier run's report and
// its package are claimed the same way by the process that takes them (MDYReportClaims) until they
// are sent or removed: of processes starting together one alone sends a report, the others leave it
// and do not wait for it, and what a process that died held goes at the next launch.
//
// Every report decision, removal and submission but the urgent one runs on the work queue, one at a
// time. A failed upload is tried again 600 s later (injectable clock), for as long as the run lasts.
//
// Thread: the start sequence on the calling thread; everything else on the work queue or, where
// said, the main queue. shutdown() waits for the work queue.

#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYNetworkClient.h"
#include "services/crash/kit/MDYReport.h"
#include "services/crash/kit/MDYReportsController.h"
#include "services/crash/kit/MDYRunLock.h"
#include "services/crash/kit/MDYSettings.h"

#include "services/crash/MDYContext.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/OperationQueue.h"
#include "platform/ui/controls/AlertView.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MDYCrashReportingController;

class MDYCrashReportingControllerDelegate {
public:
    virtual ~MDYCrashReportingControllerDelegate() = default;
    virtual bool shouldInstallCrashCallback() = 0;
    // Called at crash time on the recording thread: must not block.
    virtual void detectedCrash() = 0;
    virtual bool reportingControllerCanUseBackgroundSessions(MDYCrashReportingController& controller) = 0;
    virtual bool reportingControllerMustInformDelegateOfReports(MDYCrashReportingController& controller) = 0;
    // `completion` must be called exactly once, from any thread, with whether to submit.
    virtual void reportingControllerDidDetectReportForLastExecution(MDYCrashReportingController& controller,
        const std::shared_ptr<MDYInternalReport>& report, std::function<void(bool submit)> completion) = 0;
    virtual void reportingControllerInternalDidDetectReportForLastExecution(MDYCrashReportingController& controller,
        const std::shared_ptr<MDYInternalReport>& report) = 0;
    virtual bool reportingControllerEnsureDeliveryOfUnixSignal(MDYCrashReportingController& controller, int signal) = 0;
    virtual std::optional<std::string> APIKeyForCrashReportingController(MDYCrashReportingController& controller) = 0;
    virtual std::string installIDForCrashReportingController(MDYCrashReportingController& controller) = 0;
    virtual bool isFirstInstallForCrashReportingController(MDYCrashReportingController& controller) = 0;
    virtual std::string executionIdentifierForCrashReportingController(MDYCrashReportingController& controller) = 0;
    virtual std::shared_ptr<MDYSettings> settingsForCrashReportingController(MDYCrashReportingController& controller) = 0;
};

class MDYCrashReportingController final : public MDYReportsControllerDelegate,
                                          public MDYNetworkClientDelegate,
                                          public platform::AlertViewDelegate,
                                          public std::enable_shared_from_this<MDYCrashReportingController> {
public:
    static constexpr double kRetryDelaySeconds = 600.0;

    static std::shared_ptr<MDYCrashReportingController> create(std::shared_ptr<MDYFileManager> fileManager,
        std::weak_ptr<MDYCrashReportingControllerDelegate> delegate);
    ~MDYCrashReportingController() override;

    bool startWithProfilingMark(uint64_t mark, const std::optional<std::string>& betaToken);
    // Ends the run's background work: waits for the work queue, stops the upload client. An upload
    // still out is cut short without a line of the kit's: its package stays for the next launch,
    // as whoever ends the kit says.
    void shutdown();
    // The application ends in order: the packages kept from earlier launches, which wait for the
    // upload session's reconnection (a while after the start, MDYNetworkClient), go now, so the
    // ending can hear their answers. Main thread.
    void applicationWillEnd();
    // For test programs that run the start sequence in-process: the capture layer is initialised
    // without taking over the fatal signals and the terminate handler (the program's own sanitizers
    // and test framework keep them).
    void setInstallsCrashHandlers(bool installs) { installsCrashHandlers_ = installs; }

    bool checkPreconditions();
    bool prepareForNewLaunch();
    // True when a marker was there that no launch under way holds: the previous launch died early.
    bool checkForAndCreateLaunchMarker();
    std::shared_ptr<MDYInternalReport> setupCurrentReport();
    bool startCrashReporter(const std::optional<std::string>& APIKey, const std::optional<std::string>& betaToken,
        uint64_t profilingMark, const std::shared_ptr<MDYInternalReport>& report);
    void crashReportingSetupCompleted(uint64_t mark);
    uint32_t machExceptionMask();

    // When urgent reports are allowed, the newest run's report goes urgently if that launch died
    // early (`asUrgent`: its marker was left) or crashed; every other report as after a normal
    // launch.
    void processExistingReportPaths(const std::vector<std::string>& paths, bool asUrgent);
    // The folder of the newest run among `paths` (by its start) that the kit trusts.
    static std::optional<std::string> lastLaunchPath(const std::vector<std::string>& paths);
    void processExistingActiveReportPath(const std::string& path, bool asUrgent);
    // How the report of an earlier run is taken: as any (the delegate decides, the work queue
    // sends), urgently because its launch died early (sent at once on this thread, the delegate not
    // asked, as the launch marker says), or urgently because its launch crashed later (the delegate
    // is asked as for any report; when it answers at once, sent at once on this thread).
    enum class Urgency { None, DiedEarly, Crashed };
    void processExistingActiveReportPath(const std::string& path, Urgency urgency);
    void handleDelegateCompletionForReport(const std::shared_ptr<MDYInternalReport>& report, bool submit);
    void removeReport(const std::shared_ptr<MDYInternalReport>& report);
    void handleContentsInOtherReportingDirectories();
    void handleExistingFilesInProcessing();
    void handleExistingFilesInPrepared();
    void uploadPreexistingFiles(const std::vector<std::string>& paths);
    void retryUploadForReportAtPath(const std::string& path);
    void deliverCrashDelegateCallback();
    // Whether an earlier run's report has not been handed to the server yet: a folder of a run this
    // launch took on at its start and has not processed, or a report being processed or waiting to
    // be sent. This run's own folder does not count, nor one of a process that ended after this
    // launch started: this launch never takes that one on, the next launch does. Nor does what
    // another live process holds: that process sends it. Nor does a run that left nothing worth
    // sending, nor anything in a container that cannot be written (platform::StoreFaults), nor a
    // package (with its report) whose upload failed in this launch: it waits for a later try, as a
    // console line says.
    bool hasReportsToSend();

    bool needsToPrompt();
    void checkForUserPromptSetting();
    void displayPermissionAlertForReport(const std::shared_ptr<MDYInternalReport>& report);
    void clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override;

    std::string launchFailureMarkerPath() const { return fileManager_->structurePath() + "/launchmarker"; }
    bool createLaunchFailureMarker();
    bool launchFailureMarkerPresent() const;
    bool removeLaunchFailureMarker();

    std::optional<std::string> APIKey();
    std::string installIdentifier();
    bool firstInstall();
    std::shared_ptr<MDYSettings> settings();
    static std::string bundleIdentifier();
    bool packagingEnabled() { return settings()->shouldPackageReports(); }
    bool canProcessUrgentReports();
    bool delegateNeedsToBeInformedOfReports();

    // MDYReportsControllerDelegate
    std::shared_ptr<MDYSettings> settingsForReportsController(MDYReportsController&) override { return settings(); }
    std::optional<std::string> APIKeyForReportsController(MDYReportsController&) override { return APIKey(); }
    std::string bundleIdentifierForReportsController(MDYReportsController&) override { return bundleIdentifier(); }
    void reportsControllerDidCompletePackageSubmission(MDYReportsController& controller, const std::string& path,
        const std::optional<platform::Error>& error) override;
    void reportsControllerDidCompleteAllSubmissions(MDYReportsController& controller) override;
    // MDYNetworkClientDelegate
    bool networkClientCanUseBackgroundSessions(MDYNetworkClient& client) override;
    void networkClientDidFinishUploadWithPath(MDYNetworkClient& client, const std::string& path,
        const std::optional<platform::Error>& error) override;
    void networkClientDidDeliverUploadWithPath(MDYNetworkClient& client, const std::string& path) override;

    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<MDYNetworkClient>& networkClient() const { return networkClient_; }
    const std::shared_ptr<MDYFileManager>& fileManager() const { return fileManager_; }
    std::shared_ptr<MDYReportsController> reportsController();
    const std::shared_ptr<platform::AlertView>& crashReportSubmissionAlert() const { return crashReportSubmissionAlert_; }

private:
    MDYCrashReportingController(std::shared_ptr<MDYFileManager> fileManager,
        std::weak_ptr<MDYCrashReportingControllerDelegate> delegate);
    std::shared_ptr<MDYCrashReportingControllerDelegate> delegate() const { return delegate_.lock(); }
    void submit(const std::shared_ptr<MDYInternalReport>& report);
    // Records ".in-background", ".device-orientation" and ".ui-orientation" now and on every change,
    // so a report tells in what state the application crashed. Orientations are the platform's numbers.
    void setupStateNotifications();
    void captureInitialNotificationStates();
    static int deviceOrientation();
    static int interfaceOrientation();

    const std::shared_ptr<MDYFileManager> fileManager_;
    const std::weak_ptr<MDYCrashReportingControllerDelegate> delegate_;
    const std::shared_ptr<platform::OperationQueue> operationQueue_;
    std::shared_ptr<MDYNetworkClient> networkClient_;
    bool installsCrashHandlers_ = true;
    // Made or joined at start, released at the first run-loop turn (start thread, then main queue).
    MDYLaunchMarker launchMarker_;
    // This run's own report folder, held for the controller's life.
    MDYRunLock runLock_;
    // The earlier runs' reports and packages this process is sending (any thread).
    const std::shared_ptr<MDYReportClaims> claims_ = std::make_shared<MDYReportClaims>();
    // The folders of ended runs this launch took on at its start (start thread, then read on the
    // main thread at the ending; under mutex_).
    std::vector<std::string> earlierRuns_;
    // Packages whose upload failed and that wait for a later try: the next launch, or the retry
    // after kRetryDelaySeconds (under mutex_).
    std::set<std::string> parked_;

    std::mutex mutex_;
    std::shared_ptr<MDYReportsController> reportsController_;
    std::shared_ptr<MDYSettings> settings_;
    std::shared_ptr<MDYInternalReport> promptedReport_;
    std::shared_ptr<platform::AlertView> crashReportSubmissionAlert_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> observers_;
    // Set by shutdown(): what ends an upload from then on is the kit's own ending.
    std::atomic<bool> shuttingDown_{false};

    // The strings handed to the capture layer stay alive until it has copied them.
    struct InitStrings {
        std::string apiKey, reportPath, sessionIdentifier, installIdentifier, betaToken, bundleIdentifier,
            buildVersion, displayVersion, locale;
    } initStrings_;
};
