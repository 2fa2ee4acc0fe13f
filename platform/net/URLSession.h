#pragma once
// URLSession: makes data, upload and download tasks from one configuration and reports them to one
// delegate on one delegate queue (a serial DispatchQueue; the session makes its own when given none).
//
// Life cycle:
//   1. Valid: tasks can be made; the session holds its delegate strongly, as the platform does.
//   2. Invalidating: after finishTasksAndInvalidate() (running tasks go on) or invalidateAndCancel()
//      (they are cancelled); no new tasks.
//   3. Invalid: the last task ended; the delegate heard URLSessionDidBecomeInvalidWithError and is
//      released.
// Dropping the last reference to a session does not stop its running tasks: a running task keeps it.
//
// A task made with a completion handler reports through that handler alone (upload progress still
// goes to the delegate); otherwise the delegate hears the response, data or download location, then
// URLSessionTaskDidCompleteWithError. HTTP error statuses are responses, not failures. Cancelled
// tasks deliver nothing. A download's file exists during its callback only; move it to keep it.
//
// Server trust is decided during the TLS handshake on the network thread by the configuration's
// TLSTrustSettings (anchors and evaluator), not by a delegate call on the delegate queue.
//
//   auto session = URLSession::make(URLSessionConfiguration::defaultSessionConfiguration(), nullptr,
//                                    DispatchQueue::main());
//   session->dataTaskWithRequest(URLRequest(url), [](const Data& body, auto response, auto error) {
//       ...
//   })->resume();
//
// Thread: every method may be called from any thread; delegate calls and completion handlers run on
// the delegate queue, one at a time, in the order the events happened.

#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionTask.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class DispatchQueue;
class URLSession;
class BackgroundTaskStore;

class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    virtual void URLSessionDidBecomeInvalidWithError(URLSession&, const std::optional<Error>&) {}
    // Every task restored from a background session's staging area has ended.
    virtual void URLSessionDidFinishEventsForBackgroundURLSession(URLSession&) {}
    virtual void URLSessionTaskDidSendBodyData(URLSession&, URLSessionTask&, std::int64_t /*bytesSent*/,
        std::int64_t /*totalBytesSent*/, std::int64_t /*totalBytesExpectedToSend*/)
    {
    }
    virtual void URLSessionTaskDidCompleteWithError(URLSession&, URLSessionTask&, const std::optional<Error>&) {}
    virtual void URLSessionDataTaskDidReceiveResponse(URLSession&, URLSessionDataTask&, const HTTPURLResponse&) {}
    virtual void URLSessionDataTaskDidReceiveData(URLSession&, URLSessionDataTask&, const Data&) {}
    virtual void URLSessionDownloadTaskDidWriteData(URLSession&, URLSessionDownloadTask&, std::int64_t /*bytesWritten*/,
        std::int64_t /*totalBytesWritten*/, std::int64_t /*totalBytesExpectedToWrite*/)
    {
    }
    // `location` is a file that is removed when this returns.
    virtual void URLSessionDownloadTaskDidFinishDownloadingToURL(URLSession&, URLSessionDownloadTask&, const std::string& /*location*/) {}
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    using DataCompletion =
        std::function<void(const Data& body, const std::optional<HTTPURLResponse>& response, const std::optional<Error>& error)>;
    // `location` is set on success; the file is removed when the handler returns.
    using DownloadCompletion = std::function<void(const std::optional<std::string>& location,
        const std::optional<HTTPURLResponse>& response, const std::optional<Error>& error)>;
    using TasksCompletion = std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>> dataTasks,
        std::vector<std::shared_ptr<URLSessionUploadTask>> uploadTasks,
        std::vector<std::shared_ptr<URLSessionDownloadTask>> downloadTasks)>;

    // The process's session with the default configuration, no delegate, and its own queue.
    static std::shared_ptr<URLSession> sharedSession();
    // A session reporting to `delegate` on `delegateQueue` (serial; nullptr: a new serial queue). A
    // background configuration brings back the tasks staged by an earlier session of its identifier
    // and resumes them, except those another live process is running (BackgroundTaskStore.h).
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration,
        std::shared_ptr<URLSessionDelegate> delegate = nullptr, std::shared_ptr<DispatchQueue> delegateQueue = nullptr);
    ~URLSession();

    const URLSessionConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

    // New suspended tasks. Return nullptr once the session is invalidating or invalid (logged).
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(URLRequest request, DataCompletion completion = nullptr);
    std::shared_ptr<URLSessionDataTask> dataTaskWithURL(std::string url, DataCompletion completion = nullptr);
    // The body streams from `fileURL` (a path); a background session stages a copy of the file.
    std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequest(URLRequest request, std::string fileURL,
        DataCompletion completion = nullptr);
    std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequestFromData(URLRequest request, Data body,
        DataCompletion completion = nullptr);
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(URLRequest request, DownloadCompletion completion = nullptr);

    // Calls `completion` on the delegate queue with the tasks not yet completed.
    void getTasksWithCompletionHandler(TasksCompletion completion);
    void finishTasksAndInvalidate();
    void invalidateAndCancel();

private:
    class TaskObserver;
    struct TaskRecord {
        std::shared_ptr<URLSessionTask> task;
        DataCompletion dataCompletion;
        DownloadCompletion downloadCompletion;
        std::string bodyFile;     // upload body streamed from this file
        std::string downloadFile; // download written here
        Data body;                // data received for a data completion
        bool restored = false;    // brought back from the background staging area
        bool staged = false;      // its record is in the background staging area
        std::uint64_t stagedAs = 0; // the identifier it is staged under (another process may have had its own)
    };
    enum class Validity { Valid, Invalidating, Invalid };

    URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
        std::shared_ptr<DispatchQueue> delegateQueue);

    friend class URLSessionTask;
    void taskDidResume(const std::shared_ptr<URLSessionTask>& task);
    void taskDidCancel(const std::shared_ptr<URLSessionTask>& task);

    template <typename Task>
    std::shared_ptr<Task> addTask(URLSessionTaskKind kind, URLRequest request, TaskRecord record);
    URLRequest preparedRequest(URLRequest request) const;
    void restoreStagedTasks();

    // Delivery on the delegate queue.
    void deliverResponse(const std::shared_ptr<URLSessionTask>& task, const HTTPURLResponse& response);
    void deliverData(const std::shared_ptr<URLSessionTask>& task, const Data& data);
    void deliverDownloadProgress(const std::shared_ptr<URLSessionTask>& task, std::int64_t written, std::int64_t total,
        std::int64_t expected);
    void deliverBodyProgress(const std::shared_ptr<URLSessionTask>& task, std::int64_t sent, std::int64_t expected);
    void deliverCompletion(const std::shared_ptr<URLSessionTask>& task, const std::optional<Error>& error);
    // Drops the task's record and staging; finishes invalidation when it was the last.
    void forgetTask(std::uint64_t identifier);

    const URLSessionConfiguration configuration_;
    // The session's own connections: its tasks count against its per-host limit alone.
    const ConnectionPoolID connectionPool_ = NetworkEngine::makeConnectionPool();
    const std::shared_ptr<DispatchQueue> delegateQueue_;
    const std::unique_ptr<BackgroundTaskStore> store_; // background sessions only

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::shared_ptr<URLSessionDelegate> delegate_ GUARDED_BY(mutex_);
    std::map<std::uint64_t, TaskRecord> tasks_ GUARDED_BY(mutex_);
    std::uint64_t nextIdentifier_ GUARDED_BY(mutex_) = 1;
    Validity validity_ GUARDED_BY(mutex_) = Validity::Valid;
    int restoredRunning_ GUARDED_BY(mutex_) = 0;
};

} // namespace platform
