#include "services/events/TLYTallyController.h"

#include "services/events/TLYActivity.h"
#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogOperations.h"
#include "services/events/TLYLogger.h"
#include "services/events/TLYWriteEventOperation.h"

#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBRSettingsOnboardingManager.h"
#include "services/kithost/MDYUserDefaults.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UUID.h"
#include "platform/ui/application/Application.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr std::uint64_t kRecordOptions = 0xC000;
constexpr std::uint64_t kRotateOptions = 0xC0FF;

std::string prefixed(const char* suffix)
{
    return std::string(kTLYEventReverseDomainPrefix) + suffix;
}

TLYLogger& logger()
{
    return TLYLogger::sharedLogger();
}

void removeFileQuietly(const std::string& path)
{
    (void)platform::Container::removeItem(path);
}

} // namespace

std::shared_ptr<TLYTallyController> TLYTallyController::create(std::optional<std::string> betaToken,
    std::string rootDirectory, TLYHostFacts host, Options options)
{
    std::shared_ptr<TLYTallyController> controller(
        new TLYTallyController(std::move(betaToken), std::move(rootDirectory), std::move(host), std::move(options)));
    controller->start();
    return controller;
}

TLYTallyController::TLYTallyController(std::optional<std::string> betaToken, std::string rootDirectory,
    TLYHostFacts host, Options options)
    : betaToken_(std::move(betaToken)),
      rootDirectory_(std::move(rootDirectory)),
      host_(std::move(host)),
      options_(std::move(options)),
      eventQueue_(platform::OperationQueue::create(prefixed(".EventQueue"))),
      rootEventDirectory_(eventDirectoryForRootDirectory(rootDirectory_)),
      workDirectory_(rootEventDirectory_)
{
    eventQueue_->setMaxConcurrentOperationCount(1);
    if (!options_.pinner) {
        const HBRPinnedCertificateList& pinned = HBRPinnedCertificates();
        options_.pinner = std::make_shared<HBRCertificatePinner>(pinned.certificates, pinned.anchorsFile);
    }
}

TLYTallyController::~TLYTallyController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::string TLYTallyController::rootDirectory()
{
    return platform::Container::cachesPath() + "/" + kMDYReverseDomainPrefix + ".data/" + HBREscapedBundleIdentifier() +
        "/analytics/v2";
}

void TLYTallyController::start()
{
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    // First on the serial queue, so it runs before any other work of the kit.
    eventQueue_->addOperationWithBlock([weak] {
        if (auto self = weak.lock())
            self->setUp();
    });
    registerForApplicationLifecycleEvents();
    platform::NotificationCenter::defaultCenter().addObserver(shared_from_this(),
        &TLYTallyController::harborSettingsDidBecomeAvailable, kHBRSettingsAvailableNotification);
    if (host_.isFirstInstall)
        enqueueEvent(TLYLifecycleEvent::installEvent());
    enqueueEvent(TLYLifecycleEvent::appLaunchedEvent());
    initializeSettingsIfNeededWithHarborSettings(host_.settings ? host_.settings() : std::nullopt);
    if (host_.setAdvertisingToken)
        host_.setAdvertisingToken(TLYMetadata::identifierForAdvertising());
}

void TLYTallyController::setUp()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    (void)platform::FileManager::defaultManager()->createDirectoryAtPath(rootEventDirectory_,
        platform::IntermediateDirectories::Create);
    // What waits in the events folder becomes this launch's before anything is done with it: another
    // process on the same container must not send it too.
    launchDirectory_ = TLYLaunchDirectory::create(rootEventDirectory_);
    if (launchDirectory_) {
        workDirectory_ = launchDirectory_->path();
        launchDirectory_->adoptLeftovers();
    }
    currentLogPath_ = generateNewLogPath();
    // What was sent is written beside the events folder too, put back with it.
    logMarks_ = std::make_shared<TLYLogMarks>(rootEventDirectory_ + "-settled");
    settings_.emplace();
    metadata_ = std::make_shared<TLYMetadata>(host_, betaToken_);
    TLYRotateCrashMetadataOperation rotation(crashMetadataPathForRootDirectory(rootDirectory_), *metadata_);
    rotation.main();
    previousExecutionMetadata_ = rotation.crashMetadata();
    networkRetryHandler_ = std::make_unique<TLYNetworkRetryHandler>(options_.retryScheduler);
    uploader_ = TLYUploader::create(eventQueue_, weak_from_this(), options_.pinner);
    uploader_->setDelivered([marks = logMarks_](const std::string& path) { marks->sent(path); });
    cleanupAndProcessExistingFiles();
}

void TLYTallyController::registerForApplicationLifecycleEvents()
{
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {platform::kApplicationWillTerminateNotification,
             platform::kApplicationDidReceiveMemoryWarningNotification, platform::kApplicationDidEnterBackgroundNotification,
             platform::kApplicationWillEnterForegroundNotification, platform::kApplicationWillResignActiveNotification,
             platform::kApplicationDidBecomeActiveNotification})
        center.addObserver(shared_from_this(), &TLYTallyController::applicationLifecycleEvent, name);
}

void TLYTallyController::applicationLifecycleEvent(const platform::Notification& notification)
{
    enqueueEvent(TLYLifecycleEvent::eventWithNotification(notification));
}

void TLYTallyController::harborSettingsDidBecomeAvailable(const platform::Notification&)
{
    initializeSettingsIfNeededWithHarborSettings(host_.settings ? host_.settings() : std::nullopt);
}

void TLYTallyController::initializeSettingsIfNeededWithHarborSettings(std::optional<platform::Dictionary> dictionary)
{
    // Events logged from now on are recorded under the settings, as they would be one by one.
    closePendingEvents();
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    eventQueue_->addOperationWithBlock([weak, dictionary = std::move(dictionary)] {
        std::shared_ptr<TLYTallyController> self = weak.lock();
        if (!self || !dictionary || (self->settings_ && self->settings_->valid()))
            return;
        self->settings_.emplace(*dictionary);
        if (self->settings_->shouldCollectAnalytics()) {
            const platform::Value* analytics = dictionary->find("analytics");
            logger().log("Tally enabled with settings: " + (analytics ? analytics->debugDescription() : std::string("(null)")));
            logger().log("Logging events to " + self->rootEventDirectory_);
            self->setupFlushTimer();
            self->uploader_->setDefaultUploadTimeout(self->settings_->defaultUploadTimeout());
            self->uploader_->setLowPowerUploadTimeout(self->settings_->lowPowerUploadTimeout());
            self->uploadAllMultipartFiles();
        } else {
            logger().log("Tally is disabled. Cleaning up.");
            self->removeAllLogs();
        }
    });
}

bool TLYTallyController::shouldLogEvent() const
{
    if (!settings_)
        return false;
    return !settings_->valid() || settings_->shouldCollectAnalytics();
}

bool TLYTallyController::shouldSubmitLogAtURL(const std::string& path) const
{
    const std::int64_t limit = settings_ ? settings_->maximumPayloadSize() : 8000;
    return limit < 0 || TLYFileUtils::fileSizeAtURL(path) > static_cast<std::uint64_t>(limit);
}

std::string TLYTallyController::generateNewLogPath() const
{
    return workDirectory_ + "/" + platform::UUID().UUIDString() + "." + kTLYLogExtension;
}

std::string TLYTallyController::multipartMimeURLWithBoundary(const std::string& boundary) const
{
    return workDirectory_ + "/" + boundary + "." + kTLYPackagedExtension;
}

std::optional<std::string> TLYTallyController::boundaryFromURL(const std::string& path)
{
    if (path.empty() || TLYFileUtils::pathExtension(path) != kTLYPackagedExtension)
        return std::nullopt;
    return TLYFileUtils::baseName(path);
}

void TLYTallyController::addOperations(const std::vector<std::shared_ptr<platform::Operation>>& operations)
{
    for (const auto& operation : operations)
        eventQueue_->addOperation(operation);
}

void TLYTallyController::logEvent(std::shared_ptr<const TLYEvent> event)
{
    if (!event)
        return;
    if (logger().debugMode())
        logger().log("Logging Tally event: " + event->description());
    enqueueEvent(std::move(event));
}

void TLYTallyController::writeEvent(const std::shared_ptr<const TLYEvent>& event,
    std::shared_ptr<const TLYMetadataSerializable> metadata, const std::shared_ptr<TLYActivity>& activity)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    auto write = std::make_shared<TLYWriteEventOperation>(event, std::move(metadata), currentLogPath_);
    currentLogHasWrites_ = true;
    // Counted in the marks once the line is in the file, never before: a launch killed in between
    // would leave marks ahead of the log, read as a loss.
    std::weak_ptr<TLYWriteEventOperation> weakWrite = write;
    write->setCompletionBlock([activity, weakWrite, marks = logMarks_] {
        if (auto done = weakWrite.lock(); done && done->success() && marks)
            marks->appended(done->logFilePath());
    });
    eventQueue_->addOperation(write);
}

void TLYTallyController::enqueueEvent(std::shared_ptr<const TLYEvent> event)
{
    if (!event)
        return;
    // Events logged while a batch waits for the queue join it: the caller pays a lock and an append,
    // not an operation, an activity and a queue hand-over per event.
    std::shared_ptr<PendingEvents> batch;
    {
        std::lock_guard lock(pendingMutex_);
        if (pendingEvents_) {
            pendingEvents_->events.push_back(std::move(event));
            return;
        }
        pendingEvents_ = batch = std::make_shared<PendingEvents>();
        batch->events.push_back(std::move(event));
    }
    batch->activity = TLYActivity::beginActivity(prefixed(".RecordEvent"), kRecordOptions);
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    eventQueue_->addOperation(platform::BlockOperation::create([weak, batch] {
        if (std::shared_ptr<TLYTallyController> self = weak.lock())
            self->recordEvents(*batch);
    }));
}

void TLYTallyController::closePendingEvents()
{
    std::lock_guard lock(pendingMutex_);
    pendingEvents_.reset();
}

void TLYTallyController::recordEvents(PendingEvents& batch)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    std::vector<std::shared_ptr<const TLYEvent>> events;
    {
        std::lock_guard lock(pendingMutex_);
        if (pendingEvents_.get() == &batch)
            pendingEvents_.reset();
        events.swap(batch.events);
    }
    for (const std::shared_ptr<const TLYEvent>& event : events)
        recordEvent(event, batch.activity);
}

void TLYTallyController::recordEvent(const std::shared_ptr<const TLYEvent>& event, const std::shared_ptr<TLYActivity>& activity)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    if (!shouldLogEvent())
        return;
    if (eventFilter_.shouldDiscardEvent(event.get(), metadata_->betaToken(), metadata_->installationId(),
            settings_->samplingRate())) {
        logger().log("Application is enabled for sampling, skipping " + event->description());
        return;
    }
    // The size is taken before this event's line is written; the line still goes into the file
    // that is then rotated, as its write is queued ahead of the rotation.
    const bool rotate = shouldSubmitLogAtURL(currentLogPath_) || event->triggersFlush();
    writeEvent(event, metadata_, activity);
    if (rotate)
        rotateAndSubmitCurrentLog();
}

void TLYTallyController::logCrashEvent(std::shared_ptr<const TLYCrashEvent> event)
{
    if (!event)
        return;
    std::shared_ptr<TLYActivity> activity = TLYActivity::beginActivity(prefixed(".RecordCrashEvent"), kRecordOptions);
    closePendingEvents();
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    auto block = platform::BlockOperation::create([weak, event, activity] {
        std::shared_ptr<TLYTallyController> self = weak.lock();
        if (!self)
            return;
        logger().log("Attempting to log " + event->name());
        if (!self->shouldLogEvent())
            return;
        if (self->eventFilter_.shouldDiscardEvent(event.get(), self->metadata_->betaToken(),
                self->metadata_->installationId(), self->settings_->samplingRate())) {
            logger().log("Application is enabled for sampling, skipping " + event->description());
            return;
        }
        // Lines already queued for the current file count as written: otherwise the crash would
        // join them, headed by this launch's session instead of the one that crashed.
        if (self->currentLogHasWrites_
            || platform::FileManager::defaultManager()->checkAccessToItemAtPath(self->currentLogPath_, platform::FileManager::Access::Read))
            self->rotateAndSubmitCurrentLog();
        // The crash belongs to the launch before: its session heads the line. When that session
        // could not be read back, this launch's metadata heads it, so the crash is never lost.
        std::shared_ptr<const TLYMetadataSerializable> metadata = self->metadata_;
        if (self->previousExecutionMetadata_ && self->previousExecutionMetadata_->isUsable())
            metadata = self->previousExecutionMetadata_;
        self->writeEvent(event, std::move(metadata), activity);
        self->rotateAndSubmitCurrentLog();
    });
    eventQueue_->addOperation(block);
}

void TLYTallyController::rotateAndSubmitCurrentLog()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    std::shared_ptr<TLYActivity> activity = TLYActivity::beginActivity(prefixed(".RotateAndSubmit"), kRotateOptions);
    const std::string previous = currentLogPath_;
    currentLogPath_ = generateNewLogPath();
    currentLogHasWrites_ = false;
    std::vector<std::shared_ptr<platform::Operation>> operations = operationsForUncompressedLog(previous);
    // The chain runs in order: the activity lasts until its last step has run.
    operations.back()->setCompletionBlock([activity] {});
    addOperations(operations);
}

std::vector<std::shared_ptr<platform::Operation>> TLYTallyController::operationsForUncompressedLog(const std::string& path)
{
    const std::string extension = TLYFileUtils::pathExtension(path);
    if (extension != kTLYLogExtension)
        logger().log("Error: attempted to submit file with invalid extension " + extension + ", should be " +
            kTLYLogExtension);
    const std::string compressedPath = TLYCompressLogOperation::compressedURLForUncompressedURL(path);
    auto compress = std::make_shared<TLYCompressLogOperation>(path, compressedPath);
    std::weak_ptr<TLYCompressLogOperation> weakCompress = compress;
    std::vector<std::shared_ptr<platform::Operation>> operations = operationsForCompressedLog(compressedPath);
    std::vector<std::weak_ptr<platform::Operation>> following(operations.begin(), operations.end());
    // A log is deleted only once its gzip file is whole; otherwise the next launch compresses it again.
    // An empty one is gone with nothing to send: the steps after it are called off. The completion
    // runs before the serial queue can start them.
    compress->setCompletionBlock([weakCompress, path, following, marks = logMarks_] {
        auto done = weakCompress.lock();
        // Marked taken up once it is gone: a launch killed before the removal compresses it again.
        if (done && done->success() && platform::Container::removeItem(path) == 0 && marks)
            marks->takenUp(path);
        if (done && done->removedEmptyLog()) {
            if (marks) {
                if (const TLYLogMarks::Judgement judged = marks->judge(path, 0); judged.standing == TLYLogMarks::Standing::Behind)
                    TLYLogMarks::say(path, judged);
                marks->dropped(path);
            }
            for (const std::weak_ptr<platform::Operation>& step : following)
                if (std::shared_ptr<platform::Operation> operation = step.lock())
                    operation->cancel();
        }
    });
    operations.front()->addDependency(compress);
    operations.insert(operations.begin(), compress);
    return operations;
}

std::vector<std::shared_ptr<platform::Operation>> TLYTallyController::operationsForCompressedLog(const std::string& path)
{
    const std::string extension = TLYFileUtils::pathExtension(path);
    if (extension != kTLYCompressedExtension)
        logger().log("Error: attempted to submit file with invalid extension " + extension + ", should be " +
            kTLYCompressedExtension);
    const std::string boundary = HBRMultipartMimeStreamEncoder::generateBoundary();
    const std::string packagedPath = multipartMimeURLWithBoundary(boundary);
    if (logMarks_)
        logMarks_->packaged(packagedPath, TLYLogMarks::logNameOf(path));
    auto package = std::make_shared<TLYPackageLogOperation>(path, packagedPath, boundary);
    std::weak_ptr<TLYPackageLogOperation> weakPackage = package;
    package->setCompletionBlock([weakPackage, path] {
        if (auto done = weakPackage.lock(); done && done->success())
            removeFileQuietly(path);
    });
    // Packages that cannot leave (offline, a server that keeps failing) pile up at every rotation, not
    // only across launches: the cap is applied as each new one is made.
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    auto trim = platform::BlockOperation::create([weak] {
        if (auto self = weak.lock())
            self->removeSurplusPackages();
    });
    trim->addDependency(package);
    std::shared_ptr<platform::Operation> upload = uploadOperationForFileAtURL(packagedPath, boundary);
    upload->addDependency(trim);
    return {package, trim, upload};
}

void TLYTallyController::removeSurplusPackages()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    (void)TLYCleanupFilesOperation::URLsByRemovingOldFiles(
        TLYFileUtils::filesWithExtension(kTLYPackagedExtension, workDirectory_), settings_->maxPendingSendFiles(),
        [marks = logMarks_](const std::string& path) {
            // Dropped for room on purpose: no loss of the marks' to say when it is found gone.
            if (marks)
                marks->dropped(path);
        });
}

std::shared_ptr<platform::Operation> TLYTallyController::uploadOperationForFileAtURL(const std::string& path,
    const std::string& boundary)
{
    // Nothing leaves before settings allow it; the package then waits on disk for
    // uploadAllMultipartFiles. Whether they allow it is asked when the upload's turn comes, not
    // when the chain is made, so a file rotated just before the settings arrived is not held back
    // until the next launch.
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    return platform::BlockOperation::create([weak, path, boundary] {
        std::shared_ptr<TLYTallyController> self = weak.lock();
        if (!self || !self->settings_ || !self->settings_->valid() || !self->settings_->shouldCollectAnalytics() ||
            self->sentButKept_.count(boundary))
            return;
        // A package sent from a folder that cannot be written could not be removed: it would go
        // again at every launch. It waits for one that can record its sending.
        if (!platform::FileManager::defaultManager()->checkAccessToItemAtPath(self->workDirectory_, platform::FileManager::Access::Write))
            return;
        TLYUploadOperation(self->uploader_, self->settings_->tallyURL(), self->metadata_->APIKey(), path, boundary).main();
    });
}

void TLYTallyController::uploadAllMultipartFiles()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    uploadMultipartFiles(TLYFileUtils::filesWithExtension(kTLYPackagedExtension, workDirectory_));
}

void TLYTallyController::uploadMultipartFiles(const std::set<std::string>& paths)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    for (const std::string& path : paths)
        if (const std::optional<std::string> boundary = boundaryFromURL(path))
            eventQueue_->addOperation(uploadOperationForFileAtURL(path, *boundary));
}

void TLYTallyController::cleanupAndProcessExistingFiles()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    auto cleanup = std::make_shared<TLYCleanupFilesOperation>(workDirectory_, settings_->maxPendingSendFiles(), rootEventDirectory_);
    cleanup->setLogMarks(logMarks_);
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    cleanup->setSuccessBlock([weak](const std::set<std::string>& logs, const std::set<std::string>& compressed,
                                 const std::set<std::string>& packaged) {
        std::shared_ptr<TLYTallyController> self = weak.lock();
        if (!self)
            return;
        for (const std::string& path : logs)
            self->addOperations(self->operationsForUncompressedLog(path));
        for (const std::string& path : compressed)
            self->addOperations(self->operationsForCompressedLog(path));
        self->uploadMultipartFiles(packaged);
    });
    eventQueue_->addOperation(cleanup);
}

void TLYTallyController::removeAllLogs()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    // Everything waiting, but not the folders of launches still at work.
    if (launchDirectory_)
        launchDirectory_->adoptLeftovers();
    for (const std::string& path : TLYFileUtils::allFilesInDirectory(workDirectory_)) {
        if (logMarks_)
            logMarks_->dropped(path);
        (void)platform::Container::removeItem(path);
    }
}

void TLYTallyController::setupFlushTimer()
{
    const double interval = settings_->flushInterval();
    if (!(interval > 0)) {
        flushTimer_.reset();
        return;
    }
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    flushTimer_ = std::make_unique<TLYTimer>(interval, eventQueue_, prefixed(".TimedEventsFlush"), [weak] {
        if (auto self = weak.lock())
            self->flushTimerFired();
    });
}

void TLYTallyController::flushTimerFired()
{
    assert(eventQueue_->isCurrent() && "event queue only");
    if (!(settings_->flushInterval() > 0)) {
        flushTimer_.reset();
        return;
    }
    if (shouldSubmitLogAtURL(currentLogPath_))
        rotateAndSubmitCurrentLog();
}

std::string TLYTallyController::uploaderFilePathForUniqueName(TLYUploader&, const std::string& uniqueName)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    return multipartMimeURLWithBoundary(uniqueName);
}

void TLYTallyController::uploaderCompletedRequest(TLYUploader&, const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::string& uniqueName,
    const std::optional<platform::Error>& error, TLYNetworkRetryHandler::Completion completion)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    networkRetryHandler_->handleCompletedRequest(request, response, uniqueName, error,
        [uniqueName, error, completion = std::move(completion)](const TLYRetryDecision& decision) {
            if (error)
                logger().log("Error transmitting '" + uniqueName + "': " + error->description());
            if (decision.retry)
                logger().log("Scheduling retry for '" + uniqueName + "'.");
            completion(decision);
        });
}

void TLYTallyController::uploaderDidFinishUpload(TLYUploader&, const std::string& uniqueName,
    const std::optional<platform::Error>& error, bool deleteFile)
{
    assert(eventQueue_->isCurrent() && "event queue only");
    if (error)
        logger().log("Failed to upload '" + uniqueName + "': " + error->description());
    logger().log("Finished transmission of '" + uniqueName + "'.");
    networkRetryHandler_->finishedIdentifier(uniqueName);
    if (deleteFile) {
        const std::string path = multipartMimeURLWithBoundary(uniqueName);
        // Sent, or refused for good: settled either way before it goes.
        if (logMarks_)
            logMarks_->dropped(path);
        const int removed = platform::Container::removeItem(path);
        const std::error_code failure(removed, std::generic_category());
        if (removed != 0 && removed != ENOENT && platform::FileManager::defaultManager()->attributesOfItemAtPath(path)
            && !platform::StoreFaults::containerAtFault(platform::Error(platform::kPOSIXErrorDomain, removed))) {
            // Sent again, it would only stay again; the next launch tries once more.
            logger().logFailure("Failed to remove the sent events '" + uniqueName + "' (" + failure.message() +
                "): they are not sent again by this launch");
            sentButKept_.insert(uniqueName);
        }
    }
    if (options_.uploadFinished)
        options_.uploadFinished(uniqueName, deleteFile);
}

bool TLYTallyController::waitUntilIdle(double timeoutSeconds)
{
    return eventQueue_->waitUntilAllOperationsAreFinished(timeoutSeconds);
}

bool TLYTallyController::shutdown(double timeoutSeconds)
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    closePendingEvents();
    std::weak_ptr<TLYTallyController> weak = weak_from_this();
    eventQueue_->addOperationWithBlock([weak] {
        if (auto self = weak.lock()) {
            self->flushTimer_.reset();
            // An upload left running would report into the kit after the application has let it go.
            if (self->uploader_)
                self->uploader_->invalidate();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    if (!waitUntilIdle(timeoutSeconds))
        return false;
    // Nothing of this launch runs any more: what it leaves waits in the events folder for the next.
    // Work still asked for afterwards is done there.
    eventQueue_->addOperationWithBlock([weak] {
        std::shared_ptr<TLYTallyController> self = weak.lock();
        if (!self || !self->launchDirectory_)
            return;
        self->launchDirectory_->release();
        self->launchDirectory_.reset();
        self->workDirectory_ = self->rootEventDirectory_;
        self->currentLogPath_ = self->generateNewLogPath();
    });
    // One deadline for the whole ending; handing back takes a few renames, given a moment even
    // when the queue took all of it.
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return waitUntilIdle(timeoutSeconds < 0 ? timeoutSeconds : std::max(0.2, timeoutSeconds - spent));
}
