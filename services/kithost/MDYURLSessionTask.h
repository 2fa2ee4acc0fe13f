#pragma once
// MDYURLSessionTask and its kinds: one load of a compatibility session (MDYURLSession), carried by a
// platform URLConnection on the main run loop. The main run loop must be pumped for any task to
// progress.
//
// Life cycle: made suspended by the session -> running after resume() (the connection is made and
// started on the main run loop; the task keeps itself alive) -> completed (its completion handler, or
// the session, told once) or silently stopped by cancel(), after which nothing is reported.
//
// Every connection callback is moved from the main thread onto the task's own serial queue, in
// arrival order, so the task's state and its completion handler live on that queue. A task made with
// a completion handler reports only to it (invokesDelegate() is false); otherwise it tells its
// session, which forwards to the session's delegate.
//
// Download tasks write each chunk to a new 0600 file in the container's temporary folder as it
// arrives; a failed write ends the task with MDYURLSessionDownloadTaskError -1. The file is removed
// once the completion handler or the delegate has returned, and in any case when the task goes.
//
// Thread: resume() and cancel() from any thread; the callbacks above run on queue().

#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class MDYURLSessionTask;
class MDYURLSessionDataTask;
class MDYURLSessionDownloadTask;

inline constexpr const char* kMDYURLSessionDownloadTaskErrorDomain = "MDYURLSessionDownloadTaskError";
inline constexpr std::int64_t kMDYURLSessionDownloadTaskStreamError = -1;

// What a task tells the session that made it. Called on the task's queue.
class MDYURLSessionTaskDelegate {
public:
    virtual ~MDYURLSessionTaskDelegate() = default;
    virtual void taskDidCompleteWithError(MDYURLSessionTask& task, const std::optional<platform::Error>& error) = 0;
    // The task was cancelled and will report nothing more. Called on the cancelling thread.
    virtual void taskDidCancel(MDYURLSessionTask& task) = 0;
};

class MDYURLSessionDataDelegate : public virtual MDYURLSessionTaskDelegate {
public:
    virtual void taskDidReceiveResponse(MDYURLSessionDataTask& task, const platform::HTTPURLResponse& response) = 0;
    virtual void taskDidReceiveData(MDYURLSessionDataTask& task, const platform::Data& data) = 0;
};

class MDYURLSessionDownloadDelegate : public virtual MDYURLSessionTaskDelegate {
public:
    // `location` exists until the task's cleanup().
    virtual void downloadTaskDidFinishDownloadingToURL(MDYURLSessionDownloadTask& task, const std::string& location) = 0;
};

class MDYURLSessionTask : public std::enable_shared_from_this<MDYURLSessionTask> {
public:
    virtual ~MDYURLSessionTask() = default;
    MDYURLSessionTask(const MDYURLSessionTask&) = delete;
    MDYURLSessionTask& operator=(const MDYURLSessionTask&) = delete;

    // The request as sent: the caller's with the session's additional headers.
    const platform::URLRequest& originalRequest() const { return originalRequest_; }
    std::optional<platform::HTTPURLResponse> response() const;
    std::optional<platform::Error> error() const;
    // Whether the task reports to its session (false when it has a completion handler).
    bool invokesDelegate() const { return invokesDelegate_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    // Nothing happens at this level; the kinds below load.
    virtual void resume() {}
    virtual void cancel() {}
    virtual void cleanup() {}

protected:
    MDYURLSessionTask();

    // Set by the session before it hands the task out.
    friend class MDYURLSession;
    void attach(std::weak_ptr<MDYURLSessionTaskDelegate> delegate, platform::URLRequest request,
        platform::TransferOptions options);
    std::shared_ptr<MDYURLSessionTaskDelegate> delegate() const { return delegate_.lock(); }

    void setResponse(const platform::HTTPURLResponse& response);
    // Keeps `error` unless one is already set.
    void setErrorIfNone(const platform::Error& error);

    const std::shared_ptr<platform::DispatchQueue> queue_;
    bool invokesDelegate_ = true;
    platform::URLRequest originalRequest_;
    platform::TransferOptions options_;

private:
    std::weak_ptr<MDYURLSessionTaskDelegate> delegate_;
    mutable std::mutex mutex_;
    std::optional<platform::HTTPURLResponse> response_ GUARDED_BY(mutex_);
    std::optional<platform::Error> error_ GUARDED_BY(mutex_);
};

class MDYURLSessionDataTask : public MDYURLSessionTask, public platform::URLConnectionDelegate {
public:
    // `data` is nothing when no byte arrived.
    using CompletionHandler = std::function<void(const std::optional<platform::Data>& data,
        const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)>;

    static std::shared_ptr<MDYURLSessionDataTask> task();

    // Starts the load on the main run loop; later calls do nothing.
    void resume() override;
    // Stops the load; nothing is reported for the task from now on.
    void cancel() override;

    std::string taskDescription() const;
    void setTaskDescription(std::string description);

protected:
    MDYURLSessionDataTask() = default;

    friend class MDYURLSession;
    void setCompletionHandler(CompletionHandler handler);
    bool isCancelled() const { return cancelled_; }

    // On queue(): what the task does with a chunk, and how it completes.
    virtual void didReceiveChunk(const platform::Data& data);
    virtual void complete();
    // On queue(): stops the connection without reporting anything, for a task ending on its own.
    void stopConnection();
    // Ends the task's self-retention (taken at resume).
    void releaseSelf();
    // Marks the task completed; false when it already was.
    bool markCompleted();

private:
    // Connection callbacks arrive on the main thread and are moved onto queue().
    void connectionDidReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response) override;
    void connectionDidReceiveData(platform::URLConnection&, const platform::Data& data) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;
    void onQueue(std::function<void(MDYURLSessionDataTask&)> step);
    std::shared_ptr<MDYURLSessionDataTask> self();

    CompletionHandler completionHandler_;
    std::atomic<bool> cancelled_{false};
    // Touched on queue() only.
    bool resumed_ = false;
    bool completed_ = false;
    std::optional<platform::Data> received_;
    // Touched on the main thread only.
    std::shared_ptr<platform::URLConnection> connection_;

    mutable std::mutex stateMutex_;
    std::string taskDescription_ GUARDED_BY(stateMutex_);
    std::shared_ptr<MDYURLSessionDataTask> keepAlive_ GUARDED_BY(stateMutex_);
};

// Its body streams from a file (the request carries no body data).
class MDYURLSessionUploadTask final : public MDYURLSessionDataTask {
public:
    static std::shared_ptr<MDYURLSessionUploadTask> task();

private:
    MDYURLSessionUploadTask() = default;
};

class MDYURLSessionDownloadTask final : public MDYURLSessionDataTask {
public:
    // `location` is set on success only; the file is removed when the handler returns.
    using DownloadCompletionHandler = std::function<void(const std::optional<std::string>& location,
        const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)>;

    static std::shared_ptr<MDYURLSessionDownloadTask> task();
    ~MDYURLSessionDownloadTask() override;

    // Where the body is written; fixed at creation.
    const std::string& location() const { return location_; }
    // Removes the file, ignoring any error.
    void cleanup() override;

private:
    MDYURLSessionDownloadTask();

    friend class MDYURLSession;
    void setDownloadCompletionHandler(DownloadCompletionHandler handler);

    void didReceiveChunk(const platform::Data& data) override;
    void complete() override;
    // A write failed: close the file, stop the load and end with the stream error.
    void failForStream();

    DownloadCompletionHandler downloadCompletionHandler_;
    std::string location_;
    // Touched on queue() only; empty when no file could be made or once closed.
    std::optional<platform::TemporaryFile> file_;
};
