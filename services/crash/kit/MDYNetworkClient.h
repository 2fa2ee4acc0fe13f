#pragma once
// MDYNetworkClient: sends finished report packages to the reports endpoint. The request (URL,
// headers) comes from the reports controller; this client attaches the package file as the body,
// sends, retries and reports the outcome to its delegate.
//
// Uploads run in a background session where the delegate allows it: its tasks are staged on disk
// (a hidden folder of the crash tree) and come back when the next launch makes the session again,
// so an upload cut short by the process's end is finished later. The session is made on the main
// queue 2 s after the start (attemptToReconnectBackgroundSessionWithCompletionBlock), or when a
// package is sent from the work queue; an urgent upload handed over before that (during the start)
// is staged without it and taken up when it is made. So a launch that dies soon after its start (a
// crash loop) has no upload under way whose reply it never hears: the next launch that lives long
// enough sends each staged package once. A launch that ends in order before the delay is over has
// not died early: reconnectNow() makes the session then. Each task is described by the
// package's path relative to the crash root, so a package whose task already exists (a restored
// one) is not sent twice. Without background support an urgent upload is sent synchronously on the
// calling thread.
//
// Each post has the request's time-out (10 s of silence, the reports controller's). Retries follow
// kRetryPolicy; the waits run on the injectable clock. Retry-After is read as seconds or as an HTTP
// date. A post that timed out is the exception: the server may have taken the package and still be
// working on it, so this client never posts that package again (a copy would reach a slow server
// twice); it stays for the next launch. An answer whose status came whole is judged by it, though
// its body is empty, of another type or cut short (outcomeOfUpload).
//
// The session comes from the kit host's URL-session layer (MDYURLSession): the platform's session
// where the system has that interface, else a compatibility session, which has no background
// configuration (so no background support either) and loads on the main run loop. Server trust goes
// through the kit host's pinned roots whatever the debug switch says.
//
// Thread: any caller but the session's queue (in the kit, the work queue, which also keeps two
// uploads of one package from being started at once); session callbacks and follow-up work run on
// the given operation queue (the crash kit's work queue), the delegate is called there (or on the
// calling thread for a synchronous upload). A synchronous upload through a compatibility session from the main thread runs the main
// run loop while it waits, since that loop carries the upload.

#include "services/crash/kit/MDYFileManager.h"
#include "services/kithost/HBRNetworkResponseHandler.h"
#include "services/kithost/MDYURLSession.h"

#include "platform/core/Error.h"
#include "platform/core/OperationQueue.h"
#include "platform/net/UploadOutcome.h"
#include "platform/net/URLRequest.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kMDYNetworkErrorDomain = "MDYNetworkError";
inline constexpr int64_t kMDYNetworkErrorUnreadableFile = -2;

namespace platform {
class BackgroundTaskStore;
}

class MDYNetworkClient;

class MDYNetworkClientDelegate {
public:
    virtual ~MDYNetworkClientDelegate() = default;
    virtual bool networkClientCanUseBackgroundSessions(MDYNetworkClient& client) = 0;
    virtual void networkClientDidFinishUploadWithPath(MDYNetworkClient& client, const std::string& path,
        const std::optional<platform::Error>& error) = 0;
    // The server took the upload of `path`: heard at once on the session's queue, before
    // networkClientDidFinishUploadWithPath reaches the work queue (which may be busy for a while),
    // so that a process ending meanwhile does not leave the package to be sent again.
    virtual void networkClientDidDeliverUploadWithPath(MDYNetworkClient&, const std::string& /*path*/) {}
};

// The crash upload's statuses: the kit host's row groups (HBRNetworkResponseHandler.h), read by its
// response handler for this client as for its own.
inline constexpr auto kMDYNetworkStatusRules = hbrStatusRules(kHBRAnsweredRows, kHBRRefusedRows, kHBRRetriedRows);

class MDYNetworkClient : public std::enable_shared_from_this<MDYNetworkClient> {
public:
    // The crash upload's rule. A retryable answer is sent again after the server's Retry-After,
    // doubling with each further attempt up to an hour, at most 4 times; then the failure goes to
    // the delegate, whose own schedule takes over. A time-out is not sent again (above). A retry never comes sooner than
    // the 2 s used without the header, so a server answering "0" or a date already past is not hit
    // again at once.
    static constexpr HBRRetryPolicy kRetryPolicy{
        .statusRules = kMDYNetworkStatusRules,
        .otherwise = HBRNetworkResponseType::Other,
        .backoff = {.initialDelay = HBRNetworkResponseHandler::kDefaultRetryAfterSeconds,
            .factor = 2.0,
            .maximumDelay = 3600.0,
            .retryAfter = platform::BackoffPolicy::RetryAfter::Initial},
        .retryLimit = 4,
    };
    static constexpr unsigned kMaximumRetries = kRetryPolicy.retryLimit;
    static constexpr double kMaximumRetryDelaySeconds = kRetryPolicy.backoff.maximumDelay;

    static std::shared_ptr<MDYNetworkClient> create(std::shared_ptr<platform::OperationQueue> queue,
        std::shared_ptr<const MDYFileManager> fileManager, std::weak_ptr<MDYNetworkClientDelegate> delegate);
    ~MDYNetworkClient();

    void startUploadRequest(const platform::URLRequest& request, const std::string& filePath, bool immediately);
    // How long after the start the background session is made and its staged tasks resumed.
    static constexpr double kReconnectDelaySeconds = 2.0;
    // Brings back the background session's staged tasks kReconnectDelaySeconds after the call, then
    // runs `block` on the main queue, with background support; without, runs `block` at once.
    void attemptToReconnectBackgroundSessionWithCompletionBlock(std::function<void()> block);
    // The application ends in order: it did not die early, so the delay the reconnection waits out
    // has nothing left to guard. The session is made now and the reconnection's block queued on the
    // main queue, as when the delay ends. Nothing when no reconnection waits. Main thread.
    void reconnectNow();

    // False in an application extension and without the platform's session interface; otherwise
    // what the delegate answered at creation.
    bool supportsBackgroundRequests() const;
    // Whether the system offers the platform's session interface (NSURLSessionShouldBeUsed).
    static bool NSURLSessionAvailable();
    // Made on first use; a null session once invalidated or when none could be made.
    MDYAnySession session();
    // Stops the session and its tasks (staged tasks stay staged for the next launch).
    void invalidate();

    std::string rootPath() const { return fileManager_->rootPath(); }
    std::string absolutePathForRelativeTaskPath(const std::string& relativePath) const;
    std::optional<std::string> relativeTaskPathForAbsolutePath(const std::string& absolutePath) const;
    static std::string backgroundSessionIdentifier();
    // Where the background session stages its uploads: hidden, so the tree's directory operations
    // never list or remove them.
    static std::string stagingDirectory(const MDYFileManager& fileManager) { return fileManager.rootPath() + "/.upload-staging"; }

    // Whether the server refused the package itself (400, 413, 422: kHBRBodyRefusedStatuses): sent
    // again, it would be refused again. Any other refusal (a key refused, a wrong address) keeps
    // the package for a later try.
    static bool isRefusedForGood(const std::optional<platform::Error>& error);
    // Whether an upload ended without an answer in time (a time-out): the server may have taken
    // the package, and may still answer, so it is not posted again before the next launch.
    static bool mayStillBeAnswered(const std::optional<platform::Error>& error);
    // What an upload came to, by the kit's table (kMDYNetworkStatusRules). The server's status
    // decides once it has been said, as for every uploader (platform::failureOfAnswer): a connection
    // lost in the middle of the answer's body leaves it standing (a 202 is a package taken, a 503 one
    // to try again). This client reads nothing of the body, so a Success status is a package taken
    // whatever its body: an empty one, or one of another type than the request asked for. Its error,
    // nothing once sent, is the one the delegate hears.
    static platform::UploadOutcome outcomeOfUpload(const std::optional<platform::HTTPURLResponse>& response,
        const platform::URLRequest& request, const std::optional<platform::Error>& error);
    // Whether a post of the package at `filePath` timed out in this process: it is not posted again.
    bool postedWithoutAnswer(const std::string& filePath);
    // The packages at `filePaths` are kept from an earlier launch, which could not send them: each
    // gets one try in this launch, with the upload's own time-out (the request's), and is not
    // retried here, so that a server that refuses it again does not hold the launch's ending with
    // retries; the outcome goes to the delegate at once, and a package not taken stays for later.
    // A package made in this launch (packagedInThisLaunch) is never kept, though the list was taken
    // after it was made: it gets its retries as every new report does.
    void giveOneTryToKeptPackages(const std::vector<std::string>& filePaths);
    // The package at `filePath` was made in this launch (from an earlier run's report).
    void packagedInThisLaunch(const std::string& filePath);
    // Whether the session has a task for the package at `filePath` (one restored from an earlier
    // launch included), or one that ended and whose outcome is not handled yet. Not on the
    // session's queue.
    bool isUnderWay(const std::string& filePath);
    // When every post under way has had its whole time-out, on the clock's monotonic seconds: the
    // latest of each one's start (when this client started it, or when the session that resumed a
    // staged one was made) plus its request's time-out. Nothing when no post is under way, or no
    // session was made. Not on the session's queue.
    std::optional<double> postsTimeOutBy();
    // Seconds before retry `attempt` (1 for the first) of an answer that says `retryAfter`.
    static double retryDelay(double retryAfter, unsigned attempt);
    // The wait the response's Retry-After asks for: delay-seconds as the kit host reads them, or an
    // HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") counted from the clock's now, at most
    // an hour. 2 s without the header.
    static double retryAfterForResponse(const std::optional<platform::HTTPURLResponse>& response);

private:
    class SessionDelegate;
    MDYNetworkClient(std::shared_ptr<platform::OperationQueue> queue, std::shared_ptr<const MDYFileManager> fileManager,
        std::weak_ptr<MDYNetworkClientDelegate> delegate);

    void startImmediateUploadRequest(const platform::URLRequest& request, const std::string& filePath);
    // Before the background session is made: stages the upload for the session to take up when it is
    // made (at the first turn of the main run loop, or at the next launch). False when the session
    // exists already or the upload could not be staged.
    bool stageUploadRequest(const platform::URLRequest& request, const std::string& filePath);
    void startNewUploadRequest(const platform::URLRequest& request, const std::string& filePath);
    // A task of either kind of session completed: its response, the request as first sent, its
    // description and its error.
    void taskDidComplete(const std::optional<platform::HTTPURLResponse>& response, const platform::URLRequest& request,
        const std::string& description, const std::optional<platform::Error>& error);
    void restartTask(const platform::URLRequest& request, const std::string& filePath,
        const std::optional<platform::HTTPURLResponse>& response, const std::string& description);
    // The outcome of a task that ended with `description` has been handled.
    void handled(const std::string& description);
    void finish(const std::string& path, const std::optional<platform::Error>& error);

    const std::shared_ptr<platform::OperationQueue> operationQueue_;
    const std::shared_ptr<const MDYFileManager> fileManager_;
    const std::weak_ptr<MDYNetworkClientDelegate> delegate_;
    bool canUseBackgroundSession_ = false;

    std::mutex mutex_;
    MDYAnySession session_;
    // Holds the uploads staged before the session was made, until the session takes them up.
    std::unique_ptr<platform::BackgroundTaskStore> staged_;
    bool invalidated_ = false;
    // Packages whose post timed out this launch, by task description: never posted again by this
    // client (the server may have taken them and may still answer).
    std::set<std::string> unanswered_;
    // Retries so far, by task description.
    std::map<std::string, unsigned> attempts_;
    // Packages kept from an earlier launch, by task description: one try each (above).
    std::set<std::string> kept_;
    // Packages made in this launch, by task description: never kept.
    std::set<std::string> fresh_;
    // The reconnection waiting out kReconnectDelaySeconds, until it has run.
    struct Reconnection;
    std::shared_ptr<Reconnection> reconnection_;
    // Tasks that ended and whose outcome the work queue has not handled yet, by description: the
    // session no longer lists them, but their package is not to be sent again.
    std::map<std::string, unsigned> ended_;
    // When the time-out of the latest post this client started of each package ends (monotonic
    // seconds), by task description.
    std::map<std::string, double> timesOutBy_;
    // When the session was made, on the clock's monotonic seconds: the start of the staged posts it
    // resumed.
    double sessionMadeAt_ = 0;
};
