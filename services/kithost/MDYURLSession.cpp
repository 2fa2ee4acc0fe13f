/*
 * Chooses between the platform's session and the compatibility session, and implements the latter.
 * A factory method makes a task, and configureTask() enters it in the live set, completes its
 * request and attaches the session as its delegate. Task callbacks then come back to the session,
 * which passes them through forward() to the owner's delegate on the delegate queue. The live set
 * belongs to the private queue and the delegate pointer to the mutex, so neither may be touched
 * outside its guard. A task leaves the live set after its completion has been delivered, or
 * directly when there is nobody to tell or it was cancelled.
 */
#include "services/kithost/MDYURLSession.h"

#include "services/kithost/MDYUserDefaults.h"

#include "platform/foundation/DeviceProfile.h"

#include <cstdio>
#include <typeinfo>

// Only the major number is compared: 7 gives false, 8 and above give true.
bool NSURLSessionShouldBeUsed()
{
    // The session interface arrived with system version 8; the device profile says which one runs.
    return platform::DeviceProfile::current().systemMajorVersion() >= 8;
}

MDYAnySession MDYURLSession::sessionWithConfiguration(const MDYAnySessionConfiguration& configuration,
    std::shared_ptr<MDYURLSessionDelegate> delegate, std::shared_ptr<platform::DispatchQueue> delegateQueue)
{
    // A null delegate queue is passed on as it is here; the default queue below is made only for a
    // compatibility session.
    if (const auto* platformConfiguration = std::get_if<platform::URLSessionConfiguration>(&configuration))
        return platform::URLSession::make(*platformConfiguration, std::move(delegate), std::move(delegateQueue));
    const auto& compatibility = std::get<std::shared_ptr<MDYURLSessionConfiguration>>(configuration);
    if (!compatibility)
        return std::shared_ptr<MDYURLSession>();
    if (!delegateQueue)
        delegateQueue = newDefaultDelegateQueue();
    // The session keeps its own copy, so headers, trust or body cap changed later on the caller's
    // object do not reach it. The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<MDYURLSession>(new MDYURLSession(compatibility->copy(), std::move(delegate),
        std::move(delegateQueue)));
}

std::shared_ptr<platform::DispatchQueue> MDYURLSession::newDefaultDelegateQueue()
{
    // With a 64-bit address the text is about 32 characters ("MDYURLSession " is 14, the pointer
    // up to 18), well inside the buffer; snprintf would cut a longer one.
    char label[64];
    std::snprintf(label, sizeof label, "MDYURLSession %p", static_cast<const void*>(&typeid(MDYURLSession)));
    return platform::DispatchQueue::create(label);
}

// The private queue must stay distinct from the delegate queue: getTasksWithCompletionHandler()
// waits on the private one from a block running on the delegate queue, and would wait for itself
// if they were the same serial queue.
MDYURLSession::MDYURLSession(std::shared_ptr<MDYURLSessionConfiguration> configuration,
    std::shared_ptr<MDYURLSessionDelegate> delegate, std::shared_ptr<platform::DispatchQueue> delegateQueue)
    : configuration_(std::move(configuration))
    , delegateQueue_(std::move(delegateQueue))
    , queue_(platform::DispatchQueue::create(std::string(kMDYReverseDomainPrefix) + ".URLSession"))
    , delegate_(std::move(delegate))
{
}

MDYURLSession::~MDYURLSession() = default;

// Hands out a shared copy, so the caller can use the delegate without holding the lock and it
// stays alive even if the session drops it meanwhile.
std::shared_ptr<MDYURLSessionDelegate> MDYURLSession::delegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_;
}

std::string MDYURLSession::sessionDescription() const
{
    std::lock_guard lock(mutex_);
    return sessionDescription_;
}

void MDYURLSession::setSessionDescription(std::string description)
{
    std::lock_guard lock(mutex_);
    sessionDescription_ = std::move(description);
}

void MDYURLSession::configureTask(const std::shared_ptr<MDYURLSessionTask>& task, platform::URLRequest request,
    const std::function<void(platform::URLRequest&, platform::TransferOptions&)>& adjust)
{
    // Waits for the block, since it changes the local request by reference and the headers must be
    // in place before the task gets it. Must not be called from a block on this same queue, which
    // would then wait for itself.
    queue_->sync([&] {
        liveTasks_.insert(task);
        for (const auto& [name, value] : configuration_->HTTPAdditionalHeaders.fields())
            request.addValue(value, name);
    });
    platform::TransferOptions options = platform::NetworkEngine::defaultTransferOptions();
    options.trust = configuration_->trust;
    options.maximumBodySize = configuration_->maximumBodySize;
    options.connectionPool = connectionPool_;
    // Every request of the kits carries the application's key and token.
    options.followsRedirectsToOtherHosts = false;
    // Runs after the headers and the session's options are set, so what it changes wins.
    if (adjust)
        adjust(request, options);
    // The session inherits from two task delegate interfaces; going through one of them first
    // gives a single path to the common base.
    std::shared_ptr<MDYURLSessionDownloadDelegate> self = shared_from_this();
    task->attach(std::static_pointer_cast<MDYURLSessionTaskDelegate>(self), std::move(request), std::move(options));
}

std::shared_ptr<MDYURLSessionDataTask> MDYURLSession::dataTaskWithRequest(const platform::URLRequest& request,
    MDYURLSessionDataTask::CompletionHandler completionHandler)
{
    auto task = MDYURLSessionDataTask::task();
    if (completionHandler)
        task->setCompletionHandler(std::move(completionHandler));
    configureTask(task, request);
    return task;
}

std::shared_ptr<MDYURLSessionUploadTask> MDYURLSession::uploadTaskWithRequest(const platform::URLRequest& request,
    const std::string& fileURL, MDYURLSessionDataTask::CompletionHandler completionHandler)
{
    auto task = MDYURLSessionUploadTask::task();
    if (completionHandler)
        task->setCompletionHandler(std::move(completionHandler));
    // The body is emptied so that the file is its only source. Capturing fileURL by reference is
    // sound because configureTask() calls this before it returns.
    configureTask(task, request, [&](platform::URLRequest& copy, platform::TransferOptions& options) {
        copy.setHTTPBody({});
        options.bodyFilePath = fileURL;
    });
    return task;
}

std::shared_ptr<MDYURLSessionDownloadTask> MDYURLSession::downloadTaskWithRequest(const platform::URLRequest& request,
    MDYURLSessionDownloadTask::DownloadCompletionHandler completionHandler)
{
    auto task = MDYURLSessionDownloadTask::task();
    if (completionHandler)
        task->setDownloadCompletionHandler(std::move(completionHandler));
    configureTask(task, request);
    return task;
}

std::shared_ptr<MDYURLSessionDownloadTask> MDYURLSession::downloadTaskWithURL(const std::string& url)
{
    return downloadTaskWithRequest(platform::URLRequest(url));
}

void MDYURLSession::invalidateAndCancel()
{
    std::set<std::shared_ptr<MDYURLSessionTask>> cancelled;
    // Takes the whole set in one step and cancels outside the queue. The local set keeps the tasks
    // alive meanwhile, and the removal each cancellation may request finds nothing left to erase.
    queue_->sync([&] { cancelled.swap(liveTasks_); });
    // Cancelled tasks report nothing, so they are no longer live.
    for (const auto& task : cancelled)
        task->cancel();
    std::lock_guard lock(mutex_);
    delegate_.reset();
}

void MDYURLSession::finishTasksAndInvalidate()
{
    std::lock_guard lock(mutex_);
    delegate_.reset();
}

void MDYURLSession::getTasksWithCompletionHandler(TasksCompletion completion)
{
    // The set is read when this block runs, not when the method is called, so tasks made or
    // finished in between are reflected.
    delegateQueue_->async([self = shared_from_this(), completion = std::move(completion)] {
        std::vector<std::shared_ptr<MDYURLSessionDataTask>> dataTasks;
        std::vector<std::shared_ptr<MDYURLSessionUploadTask>> uploadTasks;
        std::vector<std::shared_ptr<MDYURLSessionDownloadTask>> downloadTasks;
        self->queue_->sync([&] {
            for (const auto& task : self->liveTasks_) {
                // Upload is tested before data, so a task that is both kinds is listed once, as an
                // upload.
                if (auto upload = std::dynamic_pointer_cast<MDYURLSessionUploadTask>(task))
                    uploadTasks.push_back(std::move(upload));
                else if (auto download = std::dynamic_pointer_cast<MDYURLSessionDownloadTask>(task))
                    downloadTasks.push_back(std::move(download));
                else if (auto data = std::dynamic_pointer_cast<MDYURLSessionDataTask>(task))
                    dataTasks.push_back(std::move(data));
            }
        });
        // Called after the private queue is released, so the handler may create tasks on this
        // session, which waits on that queue.
        completion(std::move(dataTasks), std::move(uploadTasks), std::move(downloadTasks));
    });
}

bool MDYURLSession::forward(MDYURLSessionTask& task, std::function<void(MDYURLSessionDelegate&, MDYURLSession&)> call,
    std::function<void()> afterwards)
{
    if (!task.invokesDelegate())
        return false;
    std::shared_ptr<MDYURLSessionDelegate> delegate = this->delegate();
    if (!delegate)
        return false;
    // The block holds the session, the task and the delegate seen now, so a call already queued is
    // still delivered if the session is invalidated before it runs.
    delegateQueue_->async([self = shared_from_this(), task = task.shared_from_this(), delegate, call = std::move(call),
                              afterwards = std::move(afterwards)] {
        call(*delegate, *self);
        if (afterwards)
            afterwards();
    });
    return true;
}

void MDYURLSession::removeLiveTask(const std::shared_ptr<MDYURLSessionTask>& task)
{
    // Does not wait, so it can be called from any queue. On the serial queue a later read of the
    // set comes after this erase; erasing an absent task does nothing.
    queue_->async([self = shared_from_this(), task] { self->liveTasks_.erase(task); });
}

void MDYURLSession::taskDidReceiveResponse(MDYURLSessionDataTask& task, const platform::HTTPURLResponse& response)
{
    auto dataTask = std::static_pointer_cast<MDYURLSessionDataTask>(task.shared_from_this());
    // The response is captured by value because the delegate call runs later, when the reference
    // passed in may be gone.
    forward(task, [dataTask, response](MDYURLSessionDelegate& delegate, MDYURLSession& session) {
        delegate.URLSessionDataTaskDidReceiveResponse(session, *dataTask, response);
    });
}

void MDYURLSession::taskDidReceiveData(MDYURLSessionDataTask& task, const platform::Data& data)
{
    auto dataTask = std::static_pointer_cast<MDYURLSessionDataTask>(task.shared_from_this());
    forward(task, [dataTask, data](MDYURLSessionDelegate& delegate, MDYURLSession& session) {
        delegate.URLSessionDataTaskDidReceiveData(session, *dataTask, data);
    });
}

void MDYURLSession::downloadTaskDidFinishDownloadingToURL(MDYURLSessionDownloadTask& task, const std::string& location)
{
    auto downloadTask = std::static_pointer_cast<MDYURLSessionDownloadTask>(task.shared_from_this());
    // The file must outlive the queued delegate call, so cleanup is tied to the end of that call.
    // When nothing was queued, it happens at once below; one of the two always applies.
    bool forwarded = forward(
        task,
        [downloadTask, location](MDYURLSessionDelegate& delegate, MDYURLSession& session) {
            delegate.URLSessionDownloadTaskDidFinishDownloadingToURL(session, *downloadTask, location);
        },
        [downloadTask] { downloadTask->cleanup(); });
    if (!forwarded)
        downloadTask->cleanup();
}

void MDYURLSession::taskDidCompleteWithError(MDYURLSessionTask& task, const std::optional<platform::Error>& error)
{
    auto shared = task.shared_from_this();
    // The task stays live until the delegate has heard of its completion. A task that does not
    // report to the delegate, or whose session has none, is removed directly instead, so it cannot
    // linger in the set.
    bool forwarded = forward(
        task,
        [shared, error](MDYURLSessionDelegate& delegate, MDYURLSession& session) {
            delegate.URLSessionTaskDidCompleteWithError(session, *shared, error);
        },
        [self = shared_from_this(), shared] { self->removeLiveTask(shared); });
    if (!forwarded)
        removeLiveTask(shared);
}

void MDYURLSession::taskDidCancel(MDYURLSessionTask& task)
{
    removeLiveTask(task.shared_from_this());
}
