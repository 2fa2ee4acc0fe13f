#pragma once
// MDYURLSession: the one place the kits make URL sessions. On a system with the platform's session
// interface (NSURLSessionShouldBeUsed) the factories hand out the platform's own sessions and
// configurations; on an older one they hand out this compatibility session, whose tasks
// (MDYURLSessionTask.h) load through platform URLConnections on the main run loop.
//
// A compatibility session:
//   - adds its configuration's headers to every request, appending to a header the request already
//     has rather than replacing it;
//   - keeps the set of live tasks (made and not yet completed or cancelled) on its serial queue
//     "<kMDYReverseDomainPrefix>.URLSession", and reports them from getTasksWithCompletionHandler;
//   - forwards the callbacks of tasks without a completion handler to its delegate on the delegate
//     queue (one at a time, in order): response, data, download location (the file is removed when
//     the delegate returns), completion (then the task leaves the live set);
//   - verifies servers with its configuration's trust, so a pinned configuration pins this path too,
//     and caps replies at its configuration's body cap;
//   - has connections of its own, as a platform session has: at most
//     platform::kDefaultMaximumConnectionsPerHost of its tasks run at once to one server, and its held
//     or slow tasks never keep other sessions' tasks or the process's URLConnections from one.
// After invalidateAndCancel() or finishTasksAndInvalidate() it has no delegate: tasks still running
// after finishTasksAndInvalidate() go on, and their callbacks reach no one.
//
// Thread: every method may be called from any thread. Delegate calls run on the delegate queue;
// a task's completion handler runs on the task's own queue.

#include "services/kithost/MDYURLSessionConfiguration.h"
#include "services/kithost/MDYURLSessionTask.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLSession.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

class MDYURLSession;

// Whether the platform's session interface is to be used: the device runs system version 8 or later
// (platform::DeviceProfile::current().systemMajorVersion(); tests set the profile to choose).
bool NSURLSessionShouldBeUsed();

// What the session factories hand out: a platform session or a compatibility session. The
// compatibility alternative is null when no session could be made (a null configuration).
using MDYAnySession = std::variant<std::shared_ptr<platform::URLSession>, std::shared_ptr<MDYURLSession>>;

// A session's owner hears the platform's callbacks from a platform session, and the same callbacks
// with the compatibility types from a compatibility session; one object serves both.
class MDYURLSessionDelegate : public platform::URLSessionDelegate {
public:
    using platform::URLSessionDelegate::URLSessionDataTaskDidReceiveData;
    using platform::URLSessionDelegate::URLSessionDataTaskDidReceiveResponse;
    using platform::URLSessionDelegate::URLSessionDownloadTaskDidFinishDownloadingToURL;
    using platform::URLSessionDelegate::URLSessionTaskDidCompleteWithError;

    // The load goes on whatever the delegate does.
    virtual void URLSessionDataTaskDidReceiveResponse(MDYURLSession&, MDYURLSessionDataTask&,
        const platform::HTTPURLResponse&)
    {
    }
    virtual void URLSessionDataTaskDidReceiveData(MDYURLSession&, MDYURLSessionDataTask&, const platform::Data&) {}
    // `location` is removed when this returns.
    virtual void URLSessionDownloadTaskDidFinishDownloadingToURL(MDYURLSession&, MDYURLSessionDownloadTask&,
        const std::string& /*location*/)
    {
    }
    virtual void URLSessionTaskDidCompleteWithError(MDYURLSession&, MDYURLSessionTask&,
        const std::optional<platform::Error>&)
    {
    }
};

class MDYURLSession final : public MDYURLSessionDataDelegate,
                            public MDYURLSessionDownloadDelegate,
                            public std::enable_shared_from_this<MDYURLSession> {
public:
    using TasksCompletion = std::function<void(std::vector<std::shared_ptr<MDYURLSessionDataTask>> dataTasks,
        std::vector<std::shared_ptr<MDYURLSessionUploadTask>> uploadTasks,
        std::vector<std::shared_ptr<MDYURLSessionDownloadTask>> downloadTasks)>;

    // With a platform configuration: the platform's session with the same arguments. With a
    // compatibility configuration: a new session on a copy of it, reporting to `delegate` on
    // `delegateQueue` (a delegate without a queue gets newDefaultDelegateQueue()); nothing when the
    // configuration is null.
    static MDYAnySession sessionWithConfiguration(const MDYAnySessionConfiguration& configuration,
        std::shared_ptr<MDYURLSessionDelegate> delegate = nullptr,
        std::shared_ptr<platform::DispatchQueue> delegateQueue = nullptr);
    // A new serial queue labelled "MDYURLSession <address>".
    static std::shared_ptr<platform::DispatchQueue> newDefaultDelegateQueue();

    ~MDYURLSession() override;

    const MDYURLSessionConfiguration& configuration() const { return *configuration_; }
    const std::shared_ptr<platform::DispatchQueue>& delegateQueue() const { return delegateQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    std::shared_ptr<MDYURLSessionDelegate> delegate() const;

    // Kept for the caller; the session does not read it.
    std::string sessionDescription() const;
    void setSessionDescription(std::string description);

    // New suspended tasks.
    std::shared_ptr<MDYURLSessionDataTask> dataTaskWithRequest(const platform::URLRequest& request,
        MDYURLSessionDataTask::CompletionHandler completionHandler = nullptr);
    // The body streams from the file at `fileURL` (a path).
    std::shared_ptr<MDYURLSessionUploadTask> uploadTaskWithRequest(const platform::URLRequest& request,
        const std::string& fileURL, MDYURLSessionDataTask::CompletionHandler completionHandler = nullptr);
    std::shared_ptr<MDYURLSessionDownloadTask> downloadTaskWithRequest(const platform::URLRequest& request,
        MDYURLSessionDownloadTask::DownloadCompletionHandler completionHandler = nullptr);
    std::shared_ptr<MDYURLSessionDownloadTask> downloadTaskWithURL(const std::string& url);

    // Cancels every live task (they report nothing), then drops the delegate.
    void invalidateAndCancel();
    // Drops the delegate; running tasks go on, reporting to no one.
    void finishTasksAndInvalidate();
    // On the delegate queue: `completion` with the live tasks by kind.
    void getTasksWithCompletionHandler(TasksCompletion completion);

private:
    MDYURLSession(std::shared_ptr<MDYURLSessionConfiguration> configuration,
        std::shared_ptr<MDYURLSessionDelegate> delegate, std::shared_ptr<platform::DispatchQueue> delegateQueue);

    // The set-up every factory shares: joins the live set, gets the headers, is given its request
    // (after `adjust`) and this session as its delegate.
    void configureTask(const std::shared_ptr<MDYURLSessionTask>& task, platform::URLRequest request,
        const std::function<void(platform::URLRequest&, platform::TransferOptions&)>& adjust = nullptr);

    // Task callbacks.
    void taskDidReceiveResponse(MDYURLSessionDataTask& task, const platform::HTTPURLResponse& response) override;
    void taskDidReceiveData(MDYURLSessionDataTask& task, const platform::Data& data) override;
    void downloadTaskDidFinishDownloadingToURL(MDYURLSessionDownloadTask& task, const std::string& location) override;
    void taskDidCompleteWithError(MDYURLSessionTask& task, const std::optional<platform::Error>& error) override;
    void taskDidCancel(MDYURLSessionTask& task) override;

    // Runs `call` on the delegate queue, then `afterwards`, when the task reports to the delegate and
    // there is one; returns false (running nothing) otherwise.
    bool forward(MDYURLSessionTask& task, std::function<void(MDYURLSessionDelegate&, MDYURLSession&)> call,
        std::function<void()> afterwards = nullptr);
    void removeLiveTask(const std::shared_ptr<MDYURLSessionTask>& task);

    const std::shared_ptr<MDYURLSessionConfiguration> configuration_;
    const std::shared_ptr<platform::DispatchQueue> delegateQueue_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    // The pool whose per-host limit this session's tasks count against, and theirs alone.
    const platform::ConnectionPoolID connectionPool_ = platform::NetworkEngine::makeConnectionPool();
    // Touched on queue_ only.
    std::set<std::shared_ptr<MDYURLSessionTask>> liveTasks_;

    mutable std::mutex mutex_;
    std::shared_ptr<MDYURLSessionDelegate> delegate_ GUARDED_BY(mutex_);
    std::string sessionDescription_ GUARDED_BY(mutex_);
};
