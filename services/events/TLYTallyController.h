#pragma once
// TLYTallyController: the event kit at work. It owns the serial event queue on which every file
// step runs, one at a time and in the order asked:
//
//   event -> gate (settings) -> sampling -> append to the current log -> rotate when the log is
//   over the size limit or the event asks for it -> compress -> package -> keep at most the
//   settings' number of pending packages (the oldest go) -> upload (with retries)
//
// Every launch writes to a new log; what earlier launches left (logs, gzip files, packages) is
// resumed at start-up. Settings from the kit host are applied once per process, from the first
// document that arrives: with collection off every file of the events folder is removed and
// nothing more is recorded; until then events are recorded under the defaults and packages wait on
// disk for the settings that let them leave.
//
// A crash of the previous launch (logCrashEvent) goes out in a file of its own, headed by the
// previous launch's session metadata from "crash_metadata".
//
// Folders: <root>/events holds every log, gzip and package file; <root>/crash_metadata the last
// launch's metadata. The root is <Caches>/<crash kit prefix>.data/<bundle id>/analytics/v2.
// Processes running at once on one container share the events folder: each launch works in a locked
// folder of its own inside it (TLYLaunchDirectory), takes the files waiting there into it before it
// resumes them, and gives back what is left when it ends, so every file is sent by one process
// only. Where no such folder can be made the launch works in the events folder itself.
//
// A package that was sent but cannot be deleted (a folder that cannot be written) is not sent again
// in the same launch; one line says so whatever the debug mode.
//
// Each piece of work holds a TLYActivity (keeping the process from being ended) until the work has
// run: events until their lines are written, a rotation until its upload has started. The activities
// travel with the operations rather than waiting on the queue as operations of their own. Events
// logged while earlier ones still wait for the queue join them in one operation, so a burst of
// events costs its callers little and never leaves the serial queue a long row of operations.
//
// Thread: public methods may be called from any thread. Every field is read and written on the
// event queue only, after the constructor; debug builds assert it in the steps that run there.

#include "services/events/TLYActivity.h"
#include "services/events/TLYEvent.h"
#include "services/events/TLYEventFilter.h"
#include "services/events/TLYHostFacts.h"
#include "services/events/TLYLaunchDirectory.h"
#include "services/events/TLYLogMarks.h"
#include "services/events/TLYMetadata.h"
#include "services/events/TLYNetworkRetryHandler.h"
#include "services/events/TLYSettings.h"
#include "services/events/TLYUploader.h"

#include "services/kithost/HBRCertificatePinner.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/ThreadAnnotations.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kTLYEventReverseDomainPrefix = "com.harborkit.tally";

class TLYTallyController final : public TLYUploaderDelegate, public std::enable_shared_from_this<TLYTallyController> {
public:
    struct Options {
        // The roots uploads trust; by default the kit host's pinned certificates.
        std::shared_ptr<HBRCertificatePinner> pinner;
        // Where delayed retries wait; by default the global queue on the injectable clock.
        TLYBackoffTimer::Scheduler retryScheduler;
        // Told on the event queue when an upload is over, and whether its file was deleted.
        std::function<void(const std::string& uniqueName, bool fileDeleted)> uploadFinished;
    };

    // Starts the kit: queues the set-up, observes the application and the kit host, and records
    // "app_installed" (first install) and "app_launched".
    static std::shared_ptr<TLYTallyController> create(std::optional<std::string> betaToken, std::string rootDirectory,
        TLYHostFacts host, Options options = {});
    ~TLYTallyController() override;

    static std::string rootDirectory();
    static std::string eventDirectoryForRootDirectory(const std::string& root) { return root + "/events"; }
    static std::string crashMetadataPathForRootDirectory(const std::string& root) { return root + "/crash_metadata"; }

    void logEvent(std::shared_ptr<const TLYEvent> event);
    void enqueueEvent(std::shared_ptr<const TLYEvent> event);
    void logCrashEvent(std::shared_ptr<const TLYCrashEvent> event);
    void applicationLifecycleEvent(const platform::Notification& notification);
    void harborSettingsDidBecomeAvailable(const platform::Notification& notification);
    void initializeSettingsIfNeededWithHarborSettings(std::optional<platform::Dictionary> settings);

    // Stops observing, stops the flush timer and waits (at most `timeoutSeconds` of real time) for
    // the queued work. Uploads in flight and waiting retries are dropped; their files stay on disk
    // for the next launch. Returns whether the queue drained.
    bool shutdown(double timeoutSeconds = 30);
    // Waits for the work queued so far (tests, benchmarks).
    bool waitUntilIdle(double timeoutSeconds = 30);

    const std::shared_ptr<platform::OperationQueue>& eventQueue() const { return eventQueue_; }
    const std::string& rootEventDirectory() const { return rootEventDirectory_; }
    // Where this launch's files are: its launch folder, or the events folder. Event queue only.
    const std::string& workDirectory() const { return workDirectory_; }

    // Uploader delegate (event queue).
    std::string uploaderFilePathForUniqueName(TLYUploader& uploader, const std::string& uniqueName) override;
    void uploaderCompletedRequest(TLYUploader& uploader, const platform::URLRequest& request,
        const std::optional<platform::HTTPURLResponse>& response, const std::string& uniqueName,
        const std::optional<platform::Error>& error, TLYNetworkRetryHandler::Completion completion) override;
    void uploaderDidFinishUpload(TLYUploader& uploader, const std::string& uniqueName,
        const std::optional<platform::Error>& error, bool deleteFile) override;

private:
    TLYTallyController(std::optional<std::string> betaToken, std::string rootDirectory, TLYHostFacts host, Options options);
    void start();
    void setUp();
    void registerForApplicationLifecycleEvents();

    bool shouldLogEvent() const;
    bool shouldSubmitLogAtURL(const std::string& path) const;
    std::string generateNewLogPath() const;
    std::string multipartMimeURLWithBoundary(const std::string& boundary) const;
    static std::optional<std::string> boundaryFromURL(const std::string& path);
    void addOperations(const std::vector<std::shared_ptr<platform::Operation>>& operations);

    void rotateAndSubmitCurrentLog();
    std::vector<std::shared_ptr<platform::Operation>> operationsForUncompressedLog(const std::string& path);
    std::vector<std::shared_ptr<platform::Operation>> operationsForCompressedLog(const std::string& path);
    std::shared_ptr<platform::Operation> uploadOperationForFileAtURL(const std::string& path, const std::string& boundary);
    // Deletes the oldest packages beyond the settings' maximum of pending ones.
    void removeSurplusPackages();
    void uploadAllMultipartFiles();
    void uploadMultipartFiles(const std::set<std::string>& paths);
    void cleanupAndProcessExistingFiles();
    void removeAllLogs();
    void setupFlushTimer();
    void flushTimerFired();
    // Events handed over together: one queue operation records them all, in order, and one activity
    // lasts until the last of their lines is written.
    struct PendingEvents {
        std::vector<std::shared_ptr<const TLYEvent>> events;
        std::shared_ptr<TLYActivity> activity;
    };
    // Makes the next event start a new batch, queued behind whatever the caller queues next.
    void closePendingEvents();
    void recordEvents(PendingEvents& batch);
    void recordEvent(const std::shared_ptr<const TLYEvent>& event, const std::shared_ptr<TLYActivity>& activity);
    // The write holds `activity` until it has run.
    void writeEvent(const std::shared_ptr<const TLYEvent>& event, std::shared_ptr<const TLYMetadataSerializable> metadata,
        const std::shared_ptr<TLYActivity>& activity);

    const std::optional<std::string> betaToken_;
    const std::string rootDirectory_;
    const TLYHostFacts host_;
    Options options_;
    std::shared_ptr<platform::OperationQueue> eventQueue_;

    // Event queue only, from the set-up on.
    std::string rootEventDirectory_;
    std::unique_ptr<TLYLaunchDirectory> launchDirectory_;
    // What the marks remember of the logs; shared with the steps that write and take up logs.
    std::shared_ptr<TLYLogMarks> logMarks_;
    std::string workDirectory_;
    // Packages sent whose file could not be deleted: never sent again by this launch.
    std::set<std::string> sentButKept_;
    std::shared_ptr<const TLYMetadata> metadata_;
    std::shared_ptr<const TLYCrashMetadata> previousExecutionMetadata_;
    std::shared_ptr<TLYUploader> uploader_;
    std::unique_ptr<TLYNetworkRetryHandler> networkRetryHandler_;
    std::string currentLogPath_;
    // Whether a line was queued for currentLogPath_ (it may not be on disk yet).
    bool currentLogHasWrites_ = false;
    TLYEventFilter eventFilter_;
    std::optional<TLYSettings> settings_;
    std::unique_ptr<TLYTimer> flushTimer_;

    // The batch still open to new events (any thread).
    std::mutex pendingMutex_;
    std::shared_ptr<PendingEvents> pendingEvents_ GUARDED_BY(pendingMutex_);
};
