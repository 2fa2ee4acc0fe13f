#pragma once
// ZVRDiaglogLogger: a small store-and-forward uploader of diagnostic events.
//
// Each event is appended, length-prefixed (base-128 varint), to a file of an on-disk queue:
// "<Caches>/ZVRDiaglogLogger/<account, escaped>/<log source>/<time in ms>[-n]", mode 0600 in 0700
// folders. A file is closed once it passes maxRequestNumBytes (1 MiB), so the next event starts a new
// one. Files are sent one at a time, the newest first, as a ZVR_DIAGLOGLogRequest whose one
// serialized-events element is the file's contents, by gzip'd POST to the event-log endpoint: every
// 15 minutes, when the application enters the background and when a caller flushes. Status 200
// removes a file; so do 400 and 413, with which the server refuses the file's contents for good.
// Other outcomes keep it and try again after the send delay, until six posts in a row have failed.
//
// Nothing is posted until a server address is set (setServerURL), which the app registry does when
// it is configured from an options file.
//
// A write that fails part-way is cut back to the last whole record. Each record carries a check of
// its own: the event is stored with one more field, a CRC-32 of its bytes under a field number the
// schema leaves unnamed, which the sender checks and takes off again, so the server gets the events
// exactly as they were logged. A file read back for sending keeps only the records that read back as
// the events written (a record of an earlier version, without the check, when it parses whole as an
// event this logger writes); a file holding anything else (cut short, zeroed, overwritten) is sent
// with its readable events and then set aside with one line (platform::DamagedFiles), so no broken or
// empty event ever reaches the server and nothing is lost in silence.
//
// Nothing is sent from a queue folder that cannot be written (a read-only container): a file sent
// there could not be removed, and would go again at every launch.
//
// Several processes of the application may share the queue (two launches at once). Each file is
// locked (an advisory flock) by the writer appending to it for as long as it is open, and by the
// sender posting it until its answer has removed or kept it; a sender passes over a file it cannot
// lock, so no process sends a file another is still writing (whose later events would then go with
// the deleted file) and no file is sent by two. The locks end with their process, so the files of a
// killed one go at the next attempt. A flush's completion is always called: with true once the queue has been emptied, false
// when this attempt stopped (upload failed, another upload under way, retries used up). An attempt
// holds a background task of the application from its start until it ends.
//
// At exit, shutdown() ends it in order: no send starts afterwards, a post under way is waited for
// (so its answer still removes or keeps its file), the open files are closed and the queue runs dry.
//
// Thread: any caller; writes, flushes and scheduled sends run on the serial queue "diaglog", post
// completions on a background-priority global queue.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Result.h"
#include "platform/foundation/FileMarks.h"
#include "platform/net/RetryPolicy.h"
#include "platform/net/UploadOutcome.h"
#include "services/core/ZVRNetwork.h"
#include "services/core/proto/zvr_diaglog.pb.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvr {

using zvr::diaglog::ZVR_DIAGLOGLogEvent;
using zvr::diaglog::ZVR_DIAGLOGLogRequest;

inline constexpr std::string_view kZVRDiaglogEndpointKey = "core.diagnosticLog";
inline constexpr std::string_view kZVRDiaglogDefaultEndpoint = "https://diaglog.ze-weather.example/log";

// The varint length prefix of one record.
void ZVRDiaglogAppendVarint(std::string& out, std::uint64_t value);
// How many leading bytes of `bytes` are whole records; `events` (when given) receives each record.
std::size_t ZVRDiaglogCompleteRecordsPrefix(std::string_view bytes, std::vector<std::string>* events = nullptr);
// How many whole records lead `bytes`.
std::size_t ZVRDiaglogRecordCount(std::string_view bytes);

// A serialized event as a queue file stores it: followed by its check field (see the header comment).
std::string ZVRDiaglogSealEvent(std::string serializedEvent);
// The event a stored record holds, its check taken off; nothing when the record does not read back
// as an event this logger wrote.
std::optional<std::string> ZVRDiaglogUnsealEvent(std::string_view record);

// A queue file read back for sending.
struct ZVRDiaglogReadBack {
    // The readable events, each length-prefixed as in the file, without their checks: what a log
    // request carries.
    std::string events;
    std::size_t eventCount = 0;
    // Bytes of the file that do not read back as events (0 for a sound file).
    std::size_t unreadableBytes = 0;
};
ZVRDiaglogReadBack ZVRDiaglogReadQueueFile(std::string_view contents);
// The folder name for an account: everything but letters, digits, '-' and '_' percent-escaped, so a
// name can never leave the queue folder.
std::string ZVRDiaglogEscapeAccount(std::string_view account);
std::optional<std::string> ZVRDiaglogUnescapeAccount(std::string_view folder);
// Milliseconds since boot.
std::int64_t ZVRDiaglogUptimeMillis();

// One queue file held open and locked (see the header comment); closes when it goes.
class ZVRDiaglogLockedFile {
public:
    ZVRDiaglogLockedFile() = default;
    // Opens the existing file at `path` through the container's gate (no link followed, no wait on
    // a named pipe, one name, at most `maximumSize` bytes) and locks it; nothing when it is gone or
    // another holds its lock; the gate's refusal (DamagedFiles::damageOf says what is wrong) or the
    // open's error otherwise.
    static platform::Result<std::optional<ZVRDiaglogLockedFile>> open(const std::string& path, std::uint64_t maximumSize);
    ZVRDiaglogLockedFile(ZVRDiaglogLockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ZVRDiaglogLockedFile& operator=(ZVRDiaglogLockedFile&& other) noexcept;
    ~ZVRDiaglogLockedFile();
    // The whole file; nothing when it cannot be read.
    std::optional<std::string> contents() const;

private:
    explicit ZVRDiaglogLockedFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

class ZVRDiaglogWriter {
public:
    // Creates the file at `path` (which must not exist) and locks it; isOpen() is false when either
    // failed, another process having taken the new file's lock first among them.
    explicit ZVRDiaglogWriter(std::string path);
    ~ZVRDiaglogWriter();
    ZVRDiaglogWriter(const ZVRDiaglogWriter&) = delete;
    ZVRDiaglogWriter& operator=(const ZVRDiaglogWriter&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    // The errno of a failed creation (EEXIST: the name was taken); 0 when it was made or only its
    // lock was lost.
    int openError() const { return openError_; }
    // The errno of the last write that failed.
    int writeError() const { return writeError_; }
    const std::string& path() const { return path_; }
    std::uint64_t numBytes() const { return numBytes_; }
    // The records this writer wrote whole (all its file holds: it made the file).
    std::int64_t records() const { return records_; }
    // Appends one record; false (the file cut back to its last whole record) when not written whole.
    bool writeLogEvent(const std::string& serializedEvent);
    void close();

private:
    std::string path_;
    int fd_ = -1;
    int openError_ = 0;
    int writeError_ = 0;
    std::uint64_t numBytes_ = 0;
    std::int64_t records_ = 0;
};

// What the queue is called in the one line a launch says when its files cannot be written
// (platform::StoreFaults), after which it stores no more events in that launch, and in the line
// about a file set aside as damaged.
inline constexpr const char* kZVRDiaglogStoreName = "ZVRDiaglogQueue";

// How much the queue may hold on disk: events keep arriving while nothing can be sent (no server
// set, no network, the server refusing), and they must not fill the device.
inline constexpr std::uint64_t kZVRDiaglogDefaultMaxQueueNumBytes = 10 * 0x100000;

// The on-disk queue: one open writer per account and log source, each on a time-named file under
// "<directory>/<account, escaped>/<log source>/". A writer that has passed the size limit is closed,
// so the next event starts a new file. Before a new file is started, the oldest closed files are
// removed until the queue is within maxNumBytes again (the files still open may add up to one file
// size each on top).
//
// The queue knows its own high-water marks (platform::FileMarks, named "diaglog" for the
// application's own queue): for each of its latest files, how many events were written to it and
// whether it was settled (sent, refused, over the queue's limit, set aside). A receipt of what was
// settled is kept beside the queue folder ("<folder>-settled"), so marks put back from an older copy
// say nothing lost of files sent since. At load the queue judges its files by them, before anything is
// sent: a file that holds fewer events than were written to it, or a file the marks know that is
// gone, says once how many events were lost; a file the marks say was settled is an older copy put
// back, and is removed with one line rather than sent again.
//
// A file's count is raised after its events are written, and late: once the queue has written
// what it was given (markWritten; the logger calls it when its queue has no more writes waiting),
// so a burst of events costs one raise; a file's first event is marked at once, so no file a launch
// wrote is unknown to the marks. Marks behind the files are no loss. Processes sharing the
// queue judge it and take files out of it under a lock on its folder, so no process judges a file
// another is taking out; a writer needs no such lock, as only it raises its own file's count.
//
// Thread: one owner at a time (the logger's queue); not synchronised.
class ZVRDiaglogQueue {
public:
    struct File {
        std::int32_t logSource;
        std::string account;
        std::string path;
    };

    // Without marks (keepsMarks false) nothing is judged or marked: the queue's own writing alone,
    // the baseline the marks' cost is measured against.
    explicit ZVRDiaglogQueue(std::string directory, std::uint64_t maxNumBytes = kZVRDiaglogDefaultMaxQueueNumBytes, bool keepsMarks = true);
    ~ZVRDiaglogQueue();
    ZVRDiaglogQueue(const ZVRDiaglogQueue&) = delete;
    ZVRDiaglogQueue& operator=(const ZVRDiaglogQueue&) = delete;
    const std::string& directory() const { return directory_; }
    void setMaxNumBytes(std::uint64_t bytes) { maxNumBytes_ = bytes; }
    std::uint64_t maxNumBytes() const { return maxNumBytes_; }

    // Appends the event to its account's and source's file; false when it was not written whole
    // (logged; that writer is dropped, its file keeps its whole records).
    bool write(const ZVR_DIAGLOGLogEvent& event, std::int32_t logSource, const std::string& account, std::uint64_t maxFileBytes);
    // Raises the marks of the files written since the last time to the events written to them.
    void markWritten();
    // Closes every open file (its marks raised).
    void flushWriters();
    // Every file in the queue, in listing order.
    std::vector<File> files() const;
    // Judges the files by the marks (see above): says once what was lost, and removes with one line
    // the files an older copy put back that were settled already.
    void checkMarks();
    // Marks the file at `path` settled, then runs `takeOut`, which removes it or sets it aside: a
    // launch killed in between finds it settled, never lost.
    void settle(const std::string& path, const std::function<void()>& takeOut);

private:
    struct AccountData {
        std::string directory;
        std::map<std::int32_t, std::unique_ptr<ZVRDiaglogWriter>> writers;
    };
    ZVRDiaglogWriter* writerFor(AccountData& account, std::int32_t logSource);
    // Takes the folder's lock while it settles and removes the oldest files.
    void removeOldestFilesOverLimit();
    // The name the marks know the file at `path` by: its path below the queue folder.
    std::string markedName(const std::string& path) const;

    std::string directory_;
    std::uint64_t maxNumBytes_;
    std::optional<platform::FileMarks> marks_;
    std::map<std::string, AccountData> accounts_;
    // The files written since the marks were last raised, by marked name: their records.
    std::map<std::string, std::int64_t> unmarked_;
};

class ZVRDiaglogLoggerDelegate {
public:
    virtual ~ZVRDiaglogLoggerDelegate() = default;
    virtual void diaglogLoggerWillSendLogs() = 0;
};

class ZVRDiaglogLogger : public ZVRNetworkReachabilityDelegate, public std::enable_shared_from_this<ZVRDiaglogLogger> {
public:
    // The log service's statuses and the posts' retry rule. Anything outside the rows, and any failed
    // transfer, keeps the file for a retry. Retries wait the settings' send delay, never grown, so the
    // policy's back-off is not read; after retryLimit failed posts in a row this logger posts no more,
    // and a sent file gives the whole count back.
    static constexpr platform::UploadStatusRule kPostStatusRules[] = {
        {200, 200, platform::UploadResult::Sent},
        // A malformed or oversized file is refused for good.
        {400, 400, platform::UploadResult::Refused},
        {413, 413, platform::UploadResult::Refused},
    };
    static constexpr platform::RetryPolicy<platform::UploadResult> kRetryPolicy{
        .statusRules = kPostStatusRules,
        .otherwise = platform::UploadResult::RetryLater,
        .backoff = {},
        .retryLimit = 6,
    };

    using Completion = std::function<void(bool emptied)>;

    // The process's logger over "<Caches>/ZVRDiaglogLogger"; made on first use.
    static std::shared_ptr<ZVRDiaglogLogger> sharedInstance();
    // Installs `logger` as the shared one (nullptr: make a new one on next use); returns the previous.
    static std::shared_ptr<ZVRDiaglogLogger> setSharedInstanceForTesting(std::shared_ptr<ZVRDiaglogLogger> logger);
    // A logger over `logDirectory` posting through `network` (tests, tools); without marks, see
    // ZVRDiaglogQueue.
    static std::shared_ptr<ZVRDiaglogLogger> make(std::string logDirectory, std::shared_ptr<ZVRNetwork> network, bool keepsMarks = true);
    ~ZVRDiaglogLogger() override;

    // Stamps the event's time and uptime when it has none, then queues it for writing.
    void logEvent(ZVR_DIAGLOGLogEvent event, std::int32_t logSource, const std::string& account);
    void flushWithCompletionHandler(Completion completion);
    void applicationDidEnterBackground() { flushWithCompletionHandler(nullptr); }
    void reachabilityDidChange() override;

    // The event-log endpoint; nothing posts while unset.
    void setServerURL(std::optional<std::string> url);
    std::optional<std::string> serverURL() const;
    void setApplicationBuild(std::string build);
    void setInstallIdentifier(std::string identifier);
    void setDeviceCookie(std::string cookie);
    void setDelegate(std::weak_ptr<ZVRDiaglogLoggerDelegate> delegate);
    void setSendDelayMillis(std::int64_t millis);
    void setMaxRequestNumBytes(std::uint64_t bytes);
    // The most the on-disk queue keeps (default kZVRDiaglogDefaultMaxQueueNumBytes); the oldest
    // files go first.
    void setMaxQueueNumBytes(std::uint64_t bytes);
    int uploadRetriesRemaining() const;
    bool sendScheduled() const;
    const std::string& logDirectory() const { return queueFiles_.directory(); }
    const std::shared_ptr<ZVRNetwork>& network() const { return network_; }
    // Waits until the work queued so far on "diaglog" has run.
    void drain() const;
    // Ends sending for good (see the header comment), waiting up to `timeoutSeconds` for a post under
    // way; on the main thread its run loop is served meanwhile, since the post reports there. Events
    // logged afterwards are still written, for the next launch. False when the post did not end in time.
    bool shutdown(double timeoutSeconds = 10);

    // The request for one queue file: its readable events (ZVRDiaglogReadQueueFile), checks taken off.
    ZVR_DIAGLOGLogRequest requestForFile(std::int32_t logSource, std::string_view contents) const;
    // The request carrying `events`, a stream of length-prefixed events.
    ZVR_DIAGLOGLogRequest requestForEvents(std::int32_t logSource, std::string_view events) const;
    // That request serialised: the body a send gzips and posts.
    platform::Data requestBodyForEvents(std::int32_t logSource, std::string_view events) const;

private:
    using Request = ZVRDiaglogQueue::File;

    ZVRDiaglogLogger(std::string logDirectory, std::shared_ptr<ZVRNetwork> network, bool keepsMarks);
    void start();
    void sendLogs(Completion completion);
    void sendNextPendingRequest(Completion completion);
    // What the server's answer means for the file posted; postFinished decides what to do with it.
    static platform::UploadOutcome outcomeForPost(const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error);
    void postFinished(const Request& request, const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error, Completion completion);
    void scheduleNextSend();
    struct Damage;
    // Sets the damaged file at `path` aside, saying what was lost.
    void setAsideDamaged(const std::string& path, const Damage& damage);
    // Ends the attempt: gives the background time back and calls the completion.
    void finishAttempt(const Completion& completion, bool emptied);
    void setUploading(bool uploading);

    const std::shared_ptr<ZVRNetwork> network_;
    const std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::create("diaglog");
    std::shared_ptr<void> backgroundObserver_;

    // Settings: set from any thread (callers may hold their own locks, so setters never wait for
    // the queue), read on the queue.
    struct Settings {
        std::int64_t sendDelayMillis = 900000;
        std::uint64_t maxRequestNumBytes = 0x100000;
        std::uint64_t maxQueueNumBytes = kZVRDiaglogDefaultMaxQueueNumBytes;
        std::string applicationBuild = "0";
        std::string installIdentifier;
        std::string deviceCookie;
        std::optional<std::string> serverURL;
        std::weak_ptr<ZVRDiaglogLoggerDelegate> delegate;
    };
    Settings settings() const;
    mutable std::mutex settingsMutex_;
    Settings settings_;

    // State below is touched only on queue_.
    ZVRDiaglogQueue queueFiles_;
    // The application's background task held while an attempt runs (0: none).
    std::uint64_t backgroundTaskId_ = 0;
    std::vector<Request> pendingRequests_;
    // The file being posted, locked until its answer has been handled.
    std::optional<ZVRDiaglogLockedFile> sendingFile_;
    // What is wrong with the file being posted, when it held more than its readable events: its
    // answer sets it aside rather than removing it.
    struct Damage {
        std::string why;
        std::size_t eventsSent = 0;
    };
    std::optional<Damage> sendingDamage_;
    // Events handed to the queue and not yet written: the marks are raised once none wait.
    std::atomic<std::int64_t> writesWaiting_ = 0;
    std::atomic<bool> sendScheduled_ = false;
    std::atomic<bool> stopped_ = false;
    // Whether a post is under way: set when one starts, cleared when its answer has been handled.
    mutable std::mutex uploadMutex_;
    std::condition_variable uploadEnded_;
    bool uploading_ = false;
    std::atomic<int> uploadRetriesRemaining_ = static_cast<int>(kRetryPolicy.retryLimit);
};

} // namespace zvr
