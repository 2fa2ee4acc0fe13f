#include "services/crash/kit/MDYCrashReportingController.h"

#include "services/crash/MDYException.h"
#include "services/crash/MDYSignal.h"
#include "services/crash/MDYUserLogging.h"
#include "services/crash/MDYUtilities.h"
#include "services/crash/kit/MDYApplicationFacts.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRNetworkOperation.h"
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/core/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/URLError.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/Orientation.h"

#include <fcntl.h>
#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

void crashCallback(void* target)
{
    static_cast<MDYCrashReportingController*>(target)->deliverCrashDelegateCallback();
}

void recordElapsed(const char* suffix, uint64_t mark)
{
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(suffix).c_str(), std::to_string(MDYElapsedMilliseconds(mark)));
}

} // namespace

std::shared_ptr<MDYCrashReportingController> MDYCrashReportingController::create(std::shared_ptr<MDYFileManager> fileManager,
    std::weak_ptr<MDYCrashReportingControllerDelegate> delegate)
{
    std::shared_ptr<MDYCrashReportingController> controller(
        new MDYCrashReportingController(std::move(fileManager), std::move(delegate)));
    controller->networkClient_ = MDYNetworkClient::create(controller->operationQueue_, controller->fileManager_,
        std::static_pointer_cast<MDYNetworkClientDelegate>(controller));
    return controller;
}

MDYCrashReportingController::MDYCrashReportingController(std::shared_ptr<MDYFileManager> fileManager,
    std::weak_ptr<MDYCrashReportingControllerDelegate> delegate)
    : fileManager_(std::move(fileManager)),
      delegate_(std::move(delegate)),
      operationQueue_(platform::OperationQueue::create(std::string(kMDYKitIdentifier) + ".work-queue")),
      launchMarker_(fileManager_->structurePath() + "/launchmarker")
{
    operationQueue_->setMaxConcurrentOperationCount(1);
}

MDYCrashReportingController::~MDYCrashReportingController()
{
    shutdown();
}

void MDYCrashReportingController::applicationWillEnd()
{
    networkClient_->reconnectNow();
}

void MDYCrashReportingController::shutdown()
{
    shuttingDown_ = true;
    {
        std::lock_guard lock(mutex_);
        observers_.clear();
    }
    operationQueue_->waitUntilAllOperationsAreFinished();
    if (networkClient_)
        networkClient_->invalidate();
    operationQueue_->waitUntilAllOperationsAreFinished();
}

std::optional<std::string> MDYCrashReportingController::APIKey()
{
    const auto d = delegate();
    return d ? d->APIKeyForCrashReportingController(*this) : std::nullopt;
}

std::string MDYCrashReportingController::installIdentifier()
{
    const auto d = delegate();
    return d ? d->installIDForCrashReportingController(*this) : std::string();
}

bool MDYCrashReportingController::firstInstall()
{
    const auto d = delegate();
    return d && d->isFirstInstallForCrashReportingController(*this);
}

std::shared_ptr<MDYSettings> MDYCrashReportingController::settings()
{
    std::lock_guard lock(mutex_);
    if (!settings_) {
        const auto d = delegate_.lock();
        settings_ = d ? d->settingsForCrashReportingController(*this) : nullptr;
        if (!settings_)
            settings_ = std::make_shared<MDYSettings>(std::nullopt);
    }
    return settings_;
}

std::string MDYCrashReportingController::bundleIdentifier()
{
    return HBREscapedBundleIdentifier();
}

bool MDYCrashReportingController::delegateNeedsToBeInformedOfReports()
{
    const auto d = delegate();
    return d && d->reportingControllerMustInformDelegateOfReports(*this);
}

bool MDYCrashReportingController::needsToPrompt()
{
    return settings()->userPromptEnabled();
}

bool MDYCrashReportingController::canProcessUrgentReports()
{
    return settings()->canProcessUrgentReports() && !needsToPrompt() && !delegateNeedsToBeInformedOfReports();
}

std::shared_ptr<MDYReportsController> MDYCrashReportingController::reportsController()
{
    std::lock_guard lock(mutex_);
    if (!reportsController_) {
        reportsController_ = std::make_shared<MDYReportsController>(operationQueue_,
            std::static_pointer_cast<MDYReportsControllerDelegate>(shared_from_this()), networkClient_, fileManager_, claims_);
    }
    return reportsController_;
}

bool MDYCrashReportingController::startWithProfilingMark(uint64_t mark, const std::optional<std::string>& betaToken)
{
    if (!checkPreconditions())
        return false;
    if (!settings()->crashReportingEnabled()) {
        MDYConsoleLog("[Mayday:Crash] Reporting is disabled");
        fileManager_->removeContentsOfAllPaths();
        // Uploads an earlier launch left staged would otherwise go out when a session is next made.
        if (platform::FileManager::defaultManager()->fileExistsAtPath(MDYNetworkClient::stagingDirectory(*fileManager_)))
            fileManager_->removeItemAtPath(MDYNetworkClient::stagingDirectory(*fileManager_));
        return false;
    }
    if (!prepareForNewLaunch())
        return false;
    const bool urgent = checkForAndCreateLaunchMarker();
    std::vector<std::string> earlierReports = fileManager_->activePathContents();
    // A run of another process still going is no earlier run.
    std::erase_if(earlierReports, [](const std::string& path) { return MDYRunLock::isHeldByARun(path); });
    {
        std::lock_guard lock(mutex_);
        earlierRuns_ = earlierReports;
    }
    const std::shared_ptr<MDYInternalReport> report = setupCurrentReport();
    const bool started = startCrashReporter(APIKey(), betaToken, mark, report);
    if (!started && !platform::StoreFaults::hasFailed("Mayday"))
        MDYConsoleLog("[Mayday:Crash] Unable to start crash reporter");
    // In a container that cannot be written nothing can be packaged, nor a sent package removed (it
    // would go again): the earlier reports wait, untouched, for a launch that can write.
    if (!platform::StoreFaults::containerFault()) {
        processExistingReportPaths(earlierReports, urgent);
        handleContentsInOtherReportingDirectories();
    }
    recordElapsed(".kit-start-time", mark);
    return report && started;
}

bool MDYCrashReportingController::checkPreconditions()
{
    const std::optional<std::string> identifier = platform::Bundle::mainBundle()->bundleIdentifier();
    if (!identifier || identifier->empty()) {
        MDYConsoleLog("[Mayday] An application must have a valid bundle idenifier in its Info.plist");
        return false;
    }
    return true;
}

bool MDYCrashReportingController::prepareForNewLaunch()
{
    // The legacy removal may wipe the whole root, so it runs before this run's directories exist.
    fileManager_->removeLegacyDirectories();
    const bool prepared = fileManager_->prepareForNewLaunch();
    // The upload session keeps its staged uploads there: never in a folder a link leads to (one in
    // its place is set aside; the session makes the folder anew).
    if (prepared) {
        (void)platform::Container::checkFolder(MDYNetworkClient::stagingDirectory(*fileManager_));
        MDYReportsController::checkStagedUploads(*fileManager_);
    }
    return prepared;
}

bool MDYCrashReportingController::checkForAndCreateLaunchMarker()
{
    std::optional<bool> leftBehind = launchMarker_.acquire();
    if (launchMarker_.heldElsewhere())
        MDYConsoleLog("[Mayday:Crash] " + platform::heldElsewhere(launchMarker_.path())
            + "; this launch goes on without its launch marker, and a crash early in it is not told by the next");
    if (!leftBehind) {
        // No marker could be held (a file system without locks): the plain file, as it was.
        leftBehind = launchFailureMarkerPresent();
        if (!*leftBehind)
            createLaunchFailureMarker();
    }
    if (*leftBehind)
        MDYConsoleDebugLog("[Mayday:Crash] Last launch failed: this may indicate a crash shortly after app launch.");
    return *leftBehind;
}

std::shared_ptr<MDYInternalReport> MDYCrashReportingController::setupCurrentReport()
{
    // The marker this launch holds (made or joined) stands as it is; without one it is made here,
    // unless another process keeps it locked.
    if (!launchMarker_.held() && !launchMarker_.heldElsewhere())
        createLaunchFailureMarker();
    const auto d = delegate();
    const std::string identifier = d ? d->executionIdentifierForCrashReportingController(*this) : std::string();
    std::shared_ptr<MDYInternalReport> report;
    if (const std::optional<std::string> path = fileManager_->setupNewPathForExecutionIdentifier(identifier)) {
        // Held before anything is written into it: other processes leave a running run's folder alone.
        runLock_ = MDYRunLock(*path);
        report = MDYInternalReport::initWithPath(*path, identifier);
    }
    if (!report && !platform::StoreFaults::hasFailed("Mayday"))
        MDYConsoleLog("[Mayday:Crash] Unable to setup a new report");
    return report;
}

bool MDYCrashReportingController::hasReportsToSend()
{
    // A report is packaged into the container before it is sent: in one that cannot be written
    // nothing can go, and the next launch with a writable one sends what is there.
    if (platform::StoreFaults::containerFault())
        return false;
    // What another live process holds is that process's to send: this one does not wait for it.
    const auto waiting = [this](const std::string& path) { return !claims_->heldElsewhere(path); };
    // Nor is a report folder the kit does not trust ever sent.
    const auto own = [](const std::string& path) {
        return MDYFileManager::reportFolderAt(path) == MDYFileManager::ReportFolder::Own;
    };
    // A package whose upload failed in this launch waits for a later try (the next launch, or a
    // retry long after the ending), and its report with it: neither is waited for.
    std::set<std::string> parked;
    {
        std::lock_guard lock(mutex_);
        parked = parked_;
    }
    // An empty package is never sent: it is removed, not waited for.
    const std::vector<std::string> prepared = fileManager_->preparedPathContents();
    if (std::any_of(prepared.begin(), prepared.end(), [&](const std::string& package) {
            const platform::Result<platform::FileAttributes> standing =
                platform::FileManager::defaultManager()->attributesOfItemAtPath(package);
            return standing && standing->size > 0 && !parked.contains(package) && waiting(package);
        }))
        return true;
    // A folder without its metadata can never be sent: it is removed, not waited for. (One whose
    // package is gone is removed at the start too; while a report is packaged its folder names the
    // package a moment before the package takes its name, so that is no sign here.)
    const platform::FileManager& files = *platform::FileManager::defaultManager();
    const std::vector<std::string> processing = fileManager_->processingPathContents();
    const auto parkedWithItsPackage = [&](const std::string& report) {
        const std::optional<std::string> package = MDYReportsController::packageNamedByReport(report);
        return package && parked.contains(fileManager_->preparedPath() + "/" + *package);
    };
    if (std::any_of(processing.begin(), processing.end(), [&](const std::string& report) {
            return own(report) && files.fileExistsAtPath(report + "/metadata.mdyrecord") && !parkedWithItsPackage(report)
                && waiting(report);
        }))
        return true;
    std::lock_guard lock(mutex_);
    return std::any_of(earlierRuns_.begin(), earlierRuns_.end(),
        [&](const std::string& run) { return own(run) && waiting(run); });
}

uint32_t MDYCrashReportingController::machExceptionMask()
{
    // The exception types whose signals the delegate wants delivered as signals stay out of the
    // exception handler.
    const struct {
        int signal;
        uint32_t mask;
    } table[] = {{SIGABRT, 1024}, {SIGBUS, 2}, {SIGFPE, 8}, {SIGILL, 4}, {SIGSEGV, 2}, {SIGSYS, 1024}, {SIGTRAP, 64}};
    uint32_t mask = 0;
    const auto d = delegate();
    for (const auto& entry : table) {
        if (d && d->reportingControllerEnsureDeliveryOfUnixSignal(*this, entry.signal))
            mask |= entry.mask;
    }
    return mask;
}

bool MDYCrashReportingController::startCrashReporter(const std::optional<std::string>& APIKey,
    const std::optional<std::string>& betaToken, uint64_t profilingMark, const std::shared_ptr<MDYInternalReport>& report)
{
    if (!report)
        return false;
    const std::shared_ptr<MDYSettings> configuration = settings();
    const auto d = delegate();
    const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    initStrings_ = InitStrings{APIKey.value_or(""), report->path() + "/", report->identifier(), installIdentifier(),
        betaToken.value_or(""), bundle->bundleIdentifier().value_or(""), HBRBundleVersion().value_or(""),
        HBRBundleShortVersionString().value_or(""), HBRNetworkOperation::localeIdentifier()};
    const auto optionalText = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };

    MDYContextInitData data{};
    data.apiKey = optionalText(initStrings_.apiKey);
    data.firstInstall = firstInstall();
    if (d && d->shouldInstallCrashCallback()) {
        data.crashCallback = crashCallback;
        data.crashCallbackTarget = this;
    }
    data.reportPath = initStrings_.reportPath.c_str();
    // Reached beneath the container's root without following a link: the records of a crash are
    // written from this folder's descriptor.
    if (platform::Result<platform::FileDescriptor> folder = platform::Container::openFolder(report->path(), O_PATH))
        data.reportFolder = folder->release();
    data.sessionIdentifier = initStrings_.sessionIdentifier.c_str();
    data.installIdentifier = optionalText(initStrings_.installIdentifier);
    data.betaToken = optionalText(initStrings_.betaToken);
    data.machExceptionMask = machExceptionMask();
    data.operatingSystemMajorVersion = static_cast<uint32_t>(std::max(0, platform::DeviceProfile::current().systemMajorVersion()));
    data.errorReportingEnabled = configuration->errorReportingEnabled();
    data.customExceptionsEnabled = configuration->customExceptionsEnabled();
    data.maxCustomExceptions = configuration->maxCustomExceptions();
    data.errorLogBufferSize = configuration->errorLogBufferSize();
    data.logBufferSize = configuration->logBufferSize();
    data.maxCustomKeys = configuration->maxCustomKeys();
    data.bundleIdentifier = optionalText(initStrings_.bundleIdentifier);
    data.buildVersion = optionalText(initStrings_.buildVersion);
    data.displayVersion = optionalText(initStrings_.displayVersion);
    data.locale = optionalText(initStrings_.locale);
    data.installCrashHandlersForTesting = installsCrashHandlers_;
    if (!MDYContextInitialize(&data))
        return false;
    setupStateNotifications();
    crashReportingSetupCompleted(profilingMark);
    return true;
}

void MDYCrashReportingController::setupStateNotifications()
{
    captureInitialNotificationStates();
    const auto record = [](const char* suffix, std::function<std::string()> value) {
        return [suffix, value = std::move(value)](const platform::Notification&) {
            MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(suffix).c_str(), value());
        };
    };
    const auto constant = [](const char* text) { return [text] { return std::string(text); }; };
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    std::lock_guard lock(mutex_);
    observers_.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr, nullptr,
        record(".in-background", constant("0"))));
    observers_.push_back(center.addObserver(platform::kApplicationDidEnterBackgroundNotification, nullptr, nullptr,
        record(".in-background", constant("1"))));
    observers_.push_back(center.addObserver(platform::kDeviceOrientationDidChangeNotification, nullptr, nullptr,
        record(".device-orientation", [] { return std::to_string(deviceOrientation()); })));
    observers_.push_back(center.addObserver(platform::kApplicationDidChangeStatusBarOrientationNotification, nullptr,
        nullptr, record(".ui-orientation", [] { return std::to_string(interfaceOrientation()); })));
}

void MDYCrashReportingController::captureInitialNotificationStates()
{
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".in-background").c_str(), std::string("0"));
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".device-orientation").c_str(), std::to_string(deviceOrientation()));
    MDYUserLoggingRecordInternalKeyValue(MDYInternalKey(".ui-orientation").c_str(), std::to_string(interfaceOrientation()));
}

int MDYCrashReportingController::deviceOrientation()
{
    return static_cast<int>(platform::Device::orientation());
}

int MDYCrashReportingController::interfaceOrientation()
{
    // An extension has no status bar; neither has a process without an application object.
    const platform::Application* application = platform::Application::shared();
    if (!application || MDYApplicationIsExtension())
        return 0;
    return static_cast<int>(application->statusBarOrientation());
}

void MDYCrashReportingController::crashReportingSetupCompleted(uint64_t mark)
{
    std::weak_ptr<MDYCrashReportingController> weak = weak_from_this();
    platform::DispatchQueue::main()->after(2.0, [weak] {
        MDYExceptionCheckHandlers();
        MDYSignalCheckHandlers();
        if (const auto self = weak.lock())
            self->checkForUserPromptSetting();
    });
    // Runs at the first turn of the main run loop: from then on the launch counts as survived.
    platform::DispatchQueue::main()->async([weak, mark] {
        if (const auto self = weak.lock())
            self->removeLaunchFailureMarker();
        recordElapsed(".first-run-loop-time", mark);
    });
}

namespace {

// When a run started: its metadata's start time, then, between runs of the same second, when its
// metadata was written. Nothing for a folder without readable metadata.
std::optional<std::pair<double, double>> runStart(const std::string& path)
{
    const std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(path, false);
    if (!report)
        return std::nullopt;
    const std::optional<platform::Date> started = report->dateCreated();
    const platform::Result<platform::FileAttributes> metadata =
        platform::FileManager::defaultManager()->attributesOfItemAtPath(report->metadataPath());
    const double written = metadata ? metadata->modificationDate.timeIntervalSince1970() : 0;
    return std::pair(started ? started->timeIntervalSince1970() : 0.0, written);
}

} // namespace

std::optional<std::string> MDYCrashReportingController::lastLaunchPath(const std::vector<std::string>& paths)
{
    std::optional<std::string> last;
    std::optional<std::pair<double, double>> lastStart;
    for (const std::string& path : paths) {
        if (MDYFileManager::reportFolderAt(path) != MDYFileManager::ReportFolder::Own)
            continue;
        const std::optional<std::pair<double, double>> start = runStart(path);
        if (start && (!lastStart || *start > *lastStart)) {
            last = path;
            lastStart = start;
        }
    }
    return last;
}

void MDYCrashReportingController::processExistingReportPaths(const std::vector<std::string>& paths, bool asUrgent)
{
    // The report of the launch before this one goes out on the start thread when that launch died
    // early (its marker was left) or crashed: the application may die again as soon, and the report
    // would then never leave. Any others (older launches of a crash loop whose own urgent send did
    // not get through) wait for the work queue, where they share one symbol resolver, so that a
    // launch after many crashes does not start late.
    std::optional<std::string> urgent;
    if (canProcessUrgentReports()) {
        urgent = lastLaunchPath(paths);
        const std::shared_ptr<MDYInternalReport> last = urgent ? MDYInternalReport::reportWithPath(*urgent, false) : nullptr;
        if (!last || !(asUrgent ? last->needsToBeSubmitted() : last->isCrash()))
            urgent.reset();
    }
    if (urgent)
        processExistingActiveReportPath(*urgent, asUrgent ? Urgency::DiedEarly : Urgency::Crashed);
    for (const std::string& path : paths) {
        if (path != urgent)
            processExistingActiveReportPath(path, false);
    }
}

void MDYCrashReportingController::processExistingActiveReportPath(const std::string& path, bool asUrgent)
{
    processExistingActiveReportPath(path, asUrgent ? Urgency::DiedEarly : Urgency::None);
}

void MDYCrashReportingController::processExistingActiveReportPath(const std::string& path, Urgency urgency)
{
    // A folder is removed only if no run has taken it since the list was made: a process starting
    // beside this one holds its new folder a moment after making it.
    const auto removeUnlessRunning = [this, &path] {
        operationQueue_->addOperationWithBlock([files = fileManager_, path] {
            if (MDYRunLock::isHeldByARun(path))
                return;
            MDYFileManager::setAsideStrangersIn(path);
            files->removeItemAtPath(path);
        });
    };
    // A link, or a folder someone else could have written, is no report of this application's.
    if (!MDYFileManager::takeReportFolder(path)) {
        std::lock_guard lock(mutex_);
        std::erase(earlierRuns_, path);
        return;
    }
    std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(path);
    // One holding a file this process may not read stays as it is (said by reportWithPath).
    if (!report && !MDYInternalReport::unreadableFilesIn(path).empty()) {
        std::lock_guard lock(mutex_);
        std::erase(earlierRuns_, path);
        return;
    }
    if (!report || !report->needsToBeSubmitted()) {
        // A run that died before its metadata was written, or that left nothing worth sending: no
        // report to wait for, even where its folder cannot be removed.
        {
            std::lock_guard lock(mutex_);
            std::erase(earlierRuns_, path);
        }
        removeUnlessRunning();
        return;
    }
    // Held from here until it is sent or removed: a process that started beside this one and found
    // the same report leaves it, as it leaves one whose sending that process has begun.
    if (!claims_->claim(path)) {
        MDYConsoleLog("[Mayday:Crash] Leaving a report another process is sending at " + path);
        return;
    }
    if (const auto d = delegate())
        d->reportingControllerInternalDidDetectReportForLastExecution(*this, report);
    if (urgency == Urgency::DiedEarly) {
        // Processed, packaged and handed to the upload on this thread, before the start returns: a
        // launch that dies as early as the last one still leaves its report staged for upload.
        reportsController()->prepareAndSubmitReport(report, true, true);
        return;
    }
    // The delegate is asked; for the report of a launch that crashed, an answer it gives before
    // the question returns (as it does when it does not decide) has the report sent urgently.
    struct Answer {
        std::mutex mutex;
        bool asking = true;
        std::optional<bool> atOnce;
    };
    const auto answer = std::make_shared<Answer>();
    std::weak_ptr<MDYCrashReportingController> weak = weak_from_this();
    auto completion = [weak, report, answer, urgent = urgency == Urgency::Crashed](bool submit) {
        if (urgent) {
            std::lock_guard lock(answer->mutex);
            if (answer->asking) {
                answer->atOnce = submit;
                return;
            }
        }
        if (const auto self = weak.lock())
            self->handleDelegateCompletionForReport(report, submit);
    };
    if (const auto d = delegate())
        d->reportingControllerDidDetectReportForLastExecution(*this, report, completion);
    else
        completion(true);
    std::optional<bool> atOnce;
    {
        std::lock_guard lock(answer->mutex);
        answer->asking = false;
        atOnce = answer->atOnce;
    }
    if (atOnce && *atOnce)
        reportsController()->prepareAndSubmitReport(report, true, true);
    else if (atOnce)
        handleDelegateCompletionForReport(report, false);
}

void MDYCrashReportingController::handleDelegateCompletionForReport(const std::shared_ptr<MDYInternalReport>& report, bool submit)
{
    operationQueue_->addOperationWithBlock([weak = weak_from_this(), report, submit] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (!submit) {
            MDYConsoleDebugLog("[Mayday:Crash] Removing report at request of delegate");
            self->removeReport(report);
        } else if (self->needsToPrompt()) {
            self->displayPermissionAlertForReport(report);
        } else {
            self->submit(report);
        }
    });
}

void MDYCrashReportingController::submit(const std::shared_ptr<MDYInternalReport>& report)
{
    reportsController()->prepareAndSubmitReport(report, false, true);
}

void MDYCrashReportingController::removeReport(const std::shared_ptr<MDYInternalReport>& report)
{
    fileManager_->removeItemAtPath(report->path());
    claims_->releaseRemoved();
}

void MDYCrashReportingController::handleContentsInOtherReportingDirectories()
{
    handleExistingFilesInProcessing();
    handleExistingFilesInPrepared();
}

void MDYCrashReportingController::handleExistingFilesInProcessing()
{
    const std::vector<std::string> paths = fileManager_->processingPathContents();
    operationQueue_->addOperationWithBlock([weak = weak_from_this(), paths] {
        const auto self = weak.lock();
        if (!self)
            return;
        for (const std::string& path : paths) {
            if (!MDYFileManager::takeReportFolder(path))
                continue;
            // This process may be sending it already: it moved the report here after the list was
            // made. Its claim then stays, or another process would take the report for one
            // nobody is sending.
            const bool alreadyHeld = self->claims_->holds(path);
            // Left to the live process that is sending it (or that moved it here from "active").
            if (!self->claims_->claim(path)) {
                MDYConsoleLog("[Mayday:Crash] Leaving a report another process is sending at " + path);
                continue;
            }
            MDYReportsController::recoverPackageMarker(path, *self->fileManager_);
            // A report whose package is still waiting in "prepared" goes out with it.
            if (MDYReportsController::packageOfReportIsWaiting(path, *self->fileManager_)) {
                if (!alreadyHeld)
                    self->claims_->release(path);
                continue;
            }
            // Its package gone, the server took it and the removal of the folder was cut short.
            if (MDYReportsController::packageOfReportWasSent(path, *self->fileManager_)) {
                MDYConsoleLog("[Mayday:Crash] Removing the rest of a sent report at " + path);
                MDYFileManager::setAsideStrangersIn(path);
                self->fileManager_->removeItemAtPath(path);
                continue;
            }
            std::shared_ptr<MDYInternalReport> report = MDYInternalReport::reportWithPath(path, false);
            if (!report) {
                // Half removed (its metadata gone): it can never be sent, and kept it would be
                // found again at every launch.
                MDYConsoleLog("[Mayday:Crash] Removing an unreadable report at " + path);
                MDYFileManager::setAsideStrangersIn(path);
                self->fileManager_->removeItemAtPath(path);
                continue;
            }
            // Processing includes symbolication when the launch that moved it here ended first.
            self->reportsController()->prepareAndSubmitReport(report, false, false);
        }
    });
}

void MDYCrashReportingController::handleExistingFilesInPrepared()
{
    const std::vector<std::string> paths = fileManager_->preparedPathContents();
    // Packaged by an earlier launch that could not send them: a server that refused them then may
    // refuse again, and must not hold this launch's ending with its retries.
    networkClient_->giveOneTryToKeptPackages(paths);
    networkClient_->attemptToReconnectBackgroundSessionWithCompletionBlock([weak = weak_from_this(), paths] {
        if (const auto self = weak.lock()) {
            self->operationQueue_->addOperationWithBlock([weak, paths] {
                if (const auto self = weak.lock())
                    self->uploadPreexistingFiles(paths);
            });
        }
    });
}

void MDYCrashReportingController::uploadPreexistingFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (!platform::FileManager::defaultManager()->fileExistsAtPath(path))
            continue;
        // Its upload failed in this launch already: a package made at the start (listed here too),
        // whose post was answered before the list came to it. It waits for its retry; posted now,
        // the server had it twice and the launch said twice that it was not sent.
        {
            std::lock_guard lock(mutex_);
            if (parked_.contains(path))
                continue;
        }
        // Held until its reply is handled: a live process sending it already keeps it.
        if (!claims_->claim(path)) {
            MDYConsoleLog("[Mayday:Crash] Leaving a package another process is sending at " + path);
            continue;
        }
        reportsController()->uploadPackagedReportAtPath(path, false);
    }
}

void MDYCrashReportingController::reportsControllerDidCompletePackageSubmission(MDYReportsController&,
    const std::string& path, const std::optional<platform::Error>& error)
{
    if (!error) {
        MDYConsoleDebugLog("[Mayday:Crash] report submission successful");
        return;
    }
    MDYConsoleDebugLog("[Mayday:Crash] report submission failed with error " + error->description());
    MDYLog(MDYLogLevelWarn, "Error: failed to submit report '%s'\n", error->description().c_str());
    // A package the server refused for good is gone: there is nothing to try again.
    if (MDYNetworkClient::isRefusedForGood(error))
        return;
    // Cut short by the kit's ending: kept for the next launch, which the ending says in its line.
    if (shuttingDown_ && platform::isURLError(*error, platform::URLErrorCode::Cancelled))
        return;
    // Kept: nothing more happens to it before the ending, which does not wait for it.
    {
        std::lock_guard lock(mutex_);
        parked_.insert(path);
    }
    if (MDYNetworkClient::mayStillBeAnswered(error)) {
        MDYConsoleLog("[Mayday:Crash] The server did not answer a report in time; it may have taken it, so it is "
                      "not sent again before the next launch: " + path);
        return;
    }
    const std::optional<int> status = HBRNetworkResponseHandler::statusOfError(*error);
    MDYConsoleLog("[Mayday:Crash] A report was not sent ("
        + (status ? "the server answered " + std::to_string(*status) : error->localizedDescription())
        + "); it is kept, and tried again in 10 minutes and at the next launch: " + path);
    retryUploadForReportAtPath(path);
}

void MDYCrashReportingController::retryUploadForReportAtPath(const std::string& path)
{
    std::weak_ptr<MDYCrashReportingController> weak = weak_from_this();
    platform::DispatchQueue::global()->after(kRetryDelaySeconds, [weak, path] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->operationQueue_->addOperationWithBlock([weak, path] {
            if (const auto self = weak.lock()) {
                {
                    std::lock_guard lock(self->mutex_);
                    self->parked_.erase(path);
                }
                MDYConsoleDebugLog("[Mayday:Crash] re-attempting report submission");
                self->reportsController()->uploadPackagedReportAtPath(path, false);
            }
        });
    });
}

void MDYCrashReportingController::reportsControllerDidCompleteAllSubmissions(MDYReportsController&)
{
    operationQueue_->addOperationWithBlock([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->reportsController_.reset();
            MDYConsoleDebugLog("[Mayday:Crash] report submission complete");
        }
    });
}

bool MDYCrashReportingController::networkClientCanUseBackgroundSessions(MDYNetworkClient&)
{
    const auto d = delegate();
    return d && d->reportingControllerCanUseBackgroundSessions(*this);
}

void MDYCrashReportingController::networkClientDidFinishUploadWithPath(MDYNetworkClient&, const std::string& path,
    const std::optional<platform::Error>& error)
{
    reportsController()->reportUploadAtPath(path, error);
}

void MDYCrashReportingController::networkClientDidDeliverUploadWithPath(MDYNetworkClient&, const std::string& path)
{
    // The package goes the moment the server took it; the rest of the report goes when the work
    // queue hears of it. A launch that ends between the two finds a report naming a package that is
    // gone, which it removes as sent, rather than a package it would send again.
    if (path.starts_with(fileManager_->preparedPath() + "/"))
        (void)platform::FileManager::defaultManager()->removeItemAtPath(path);
}

void MDYCrashReportingController::deliverCrashDelegateCallback()
{
    if (const auto d = delegate_.lock())
        d->detectedCrash();
}

void MDYCrashReportingController::checkForUserPromptSetting()
{
    if (needsToPrompt() && !delegateNeedsToBeInformedOfReports()) {
        MDYConsoleLog("[Mayday:Crash] WARNING: the user prompt feature is enabled. As of Mayday 3.0.0, implementing a "
                      "user prompt is the application's responsibility. See Mayday.h's notes about "
                      "-maydayDidDetectReportForLastExecution:completionHandler:");
    }
}

void MDYCrashReportingController::displayPermissionAlertForReport(const std::shared_ptr<MDYInternalReport>& report)
{
    if (MDYApplicationIsExtension()) {
        operationQueue_->addOperationWithBlock([weak = weak_from_this(), report] {
            if (const auto self = weak.lock())
                self->submit(report);
        });
        return;
    }
    const std::shared_ptr<MDYSettings> texts = settings();
    const std::string title = texts->interactivePromptTitle(), message = texts->interactivePromptMessage(),
                      cancel = texts->interactivePromptCancelTitle(), send = texts->interactivePromptSendTitle(),
                      always = texts->interactivePromptAlwaysSendTitle();
    MDYConsoleDebugLog("[Mayday:Crash] Displaying permission alert");
    platform::DispatchQueue::main()->async([weak = weak_from_this(), report, title, message, cancel, send, always] {
        const auto self = weak.lock();
        if (!self)
            return;
        auto alert = platform::AlertView::make(title, message,
            std::static_pointer_cast<platform::AlertViewDelegate>(self), cancel, {send, always});
        {
            std::lock_guard lock(self->mutex_);
            self->promptedReport_ = report;
            self->crashReportSubmissionAlert_ = alert;
        }
        alert->show();
    });
}

void MDYCrashReportingController::clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex)
{
    std::shared_ptr<MDYInternalReport> report;
    {
        std::lock_guard lock(mutex_);
        if (crashReportSubmissionAlert_.get() != &alert)
            return;
        report = std::move(promptedReport_);
        crashReportSubmissionAlert_.reset();
    }
    if (!report)
        return;
    const bool cancelled = buttonIndex == alert.cancelButtonIndex();
    operationQueue_->addOperationWithBlock([weak = weak_from_this(), report, cancelled] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (cancelled) {
            MDYConsoleDebugLog("[Mayday:Crash] Removing report at request of user");
            self->removeReport(report);
        } else {
            self->submit(report);
        }
    });
}

bool MDYCrashReportingController::createLaunchFailureMarker()
{
    // Made new and renamed into place: a link planted at the marker's name is replaced, never followed.
    return platform::FileManager::defaultManager()->writeFileAtomically(launchFailureMarkerPath(), std::string_view(), 0600).ok();
}

bool MDYCrashReportingController::launchFailureMarkerPresent() const
{
    return platform::FileManager::defaultManager()->fileExistsAtPath(launchFailureMarkerPath());
}

bool MDYCrashReportingController::removeLaunchFailureMarker()
{
    if (launchMarker_.held())
        return launchMarker_.release();
    if (launchMarker_.heldElsewhere())
        return false;
    return fileManager_->removeItemAtPath(launchFailureMarkerPath());
}
