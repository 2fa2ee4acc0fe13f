/*
 * Carries a load between two threads of control. resume() goes through the task's queue to the
 * main run loop, where the connection is made; each connection callback goes back through
 * onQueue(), which drops it once the task is cancelled or completed. Data tasks gather chunks in
 * memory and download tasks write them to a file. Either way complete() passes markCompleted()
 * once, reports, and ends the self-reference taken at resume.
 */
#include "services/kithost/MDYURLSessionTask.h"

#include "services/kithost/MDYUserDefaults.h"

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StoreFaults.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kURLSessionTaskLog = "MDYURLSession";

std::shared_ptr<platform::DispatchQueue> makeTaskQueue()
{
    return platform::DispatchQueue::create(std::string(kMDYReverseDomainPrefix) + ".URLSessionTask");
}

} // namespace

// ---- MDYURLSessionTask

MDYURLSessionTask::MDYURLSessionTask() : queue_(makeTaskQueue()) {}

// Writes without a lock, so it must run before resume(), whose blocks read these fields on other
// threads. The delegate is held weakly: once the session is gone delegate() gives null, which is
// why callers test it.
void MDYURLSessionTask::attach(std::weak_ptr<MDYURLSessionTaskDelegate> delegate, platform::URLRequest request,
    platform::TransferOptions options)
{
    delegate_ = std::move(delegate);
    originalRequest_ = std::move(request);
    options_ = std::move(options);
}

std::optional<platform::HTTPURLResponse> MDYURLSessionTask::response() const
{
    std::lock_guard lock(mutex_);
    return response_;
}

std::optional<platform::Error> MDYURLSessionTask::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void MDYURLSessionTask::setResponse(const platform::HTTPURLResponse& response)
{
    std::lock_guard lock(mutex_);
    response_ = response;
}

// The first error wins, so a later failure while the task is ending cannot hide the original
// cause.
void MDYURLSessionTask::setErrorIfNone(const platform::Error& error)
{
    std::lock_guard lock(mutex_);
    if (!error_)
        error_ = error;
}

// ---- MDYURLSessionDataTask

std::shared_ptr<MDYURLSessionDataTask> MDYURLSessionDataTask::task()
{
    // The constructor is protected, so std::make_shared could not call it; plain new inside a
    // member can.
    return std::shared_ptr<MDYURLSessionDataTask>(new MDYURLSessionDataTask());
}

std::shared_ptr<MDYURLSessionDataTask> MDYURLSessionDataTask::self()
{
    return std::static_pointer_cast<MDYURLSessionDataTask>(shared_from_this());
}

// Unguarded like attach(), so it belongs before resume().
void MDYURLSessionDataTask::setCompletionHandler(CompletionHandler handler)
{
    completionHandler_ = std::move(handler);
    invokesDelegate_ = false;
}

std::string MDYURLSessionDataTask::taskDescription() const
{
    std::lock_guard lock(stateMutex_);
    return taskDescription_;
}

void MDYURLSessionDataTask::setTaskDescription(std::string description)
{
    std::lock_guard lock(stateMutex_);
    taskDescription_ = std::move(description);
}

void MDYURLSessionDataTask::resume()
{
    queue_->async([task = self()] {
        // The check runs on the serial queue, so two quick resume() calls still make one
        // connection, and a task cancelled beforehand never retains itself.
        if (task->resumed_ || task->cancelled_)
            return;
        task->resumed_ = true;
        {
            // A running task lives until it completes or is cancelled, whoever else lets it go.
            std::lock_guard lock(task->stateMutex_);
            task->keepAlive_ = task;
        }
        // A connection reports on the run loop of the thread that made it: the main one.
        platform::RunLoop::main().post([task] {
            // cancel() may have run since the block was posted. It sets the flag before posting
            // its stop, so either this test sees the flag or the later stop finds the connection
            // made below.
            if (task->cancelled_)
                return;
            std::weak_ptr<platform::URLConnectionDelegate> delegate =
                std::static_pointer_cast<platform::URLConnectionDelegate>(task);
            task->connection_ = platform::URLConnection::make(task->originalRequest_, delegate,
                platform::StartImmediately::No, task->options_);
            task->connection_->start();
        });
    });
}

void MDYURLSessionDataTask::cancel()
{
    // The exchange lets one caller through, so concurrent cancels tell the delegate once.
    if (cancelled_.exchange(true))
        return;
    stopConnection();
    if (auto delegate = this->delegate())
        delegate->taskDidCancel(*this);
    releaseSelf();
}

void MDYURLSessionDataTask::stopConnection()
{
    // Posted rather than called directly because connection_ belongs to the main thread. The block
    // holds the task, so releasing the self-reference right after is fine.
    platform::RunLoop::main().post([task = self()] {
        if (task->connection_)
            task->connection_->cancel();
    });
}

// The reference is moved out under the lock but dropped after it is released; otherwise the last
// reference could destroy stateMutex_ while it is held. A second call moves out an empty pointer
// and does nothing.
void MDYURLSessionDataTask::releaseSelf()
{
    std::shared_ptr<MDYURLSessionDataTask> keepAlive;
    {
        std::lock_guard lock(stateMutex_);
        keepAlive = std::move(keepAlive_);
    }
    // `keepAlive` may be the last reference: nothing of this object is touched after this point.
}

bool MDYURLSessionDataTask::markCompleted()
{
    if (completed_)
        return false;
    completed_ = true;
    return true;
}

// The flags are tested when the step runs, not when it is queued, so a chunk already waiting when
// cancel() is called is discarded.
void MDYURLSessionDataTask::onQueue(std::function<void(MDYURLSessionDataTask&)> step)
{
    queue_->async([task = self(), step = std::move(step)] {
        if (!task->cancelled_ && !task->completed_)
            step(*task);
    });
}

void MDYURLSessionDataTask::connectionDidReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response)
{
    onQueue([response](MDYURLSessionDataTask& task) {
        // The delegate hears of the response before it is stored, so it should use the argument
        // rather than task.response().
        if (auto delegate = std::dynamic_pointer_cast<MDYURLSessionDataDelegate>(task.delegate()))
            delegate->taskDidReceiveResponse(task, response);
        task.setResponse(response);
    });
}

void MDYURLSessionDataTask::connectionDidReceiveData(platform::URLConnection&, const platform::Data& data)
{
    onQueue([data](MDYURLSessionDataTask& task) { task.didReceiveChunk(data); });
}

void MDYURLSessionDataTask::connectionDidFailWithError(platform::URLConnection&, const platform::Error& error)
{
    onQueue([error](MDYURLSessionDataTask& task) {
        task.setErrorIfNone(error);
        task.complete();
    });
}

void MDYURLSessionDataTask::connectionDidFinishLoading(platform::URLConnection&)
{
    onQueue([](MDYURLSessionDataTask& task) { task.complete(); });
}

// Chunks are appended in order, so 3 bytes and then 5 leave 8 for the completion handler. The
// delegate gets just the new chunk.
void MDYURLSessionDataTask::didReceiveChunk(const platform::Data& data)
{
    if (!received_)
        received_.emplace();
    received_->insert(received_->end(), data.begin(), data.end());
    if (auto delegate = std::dynamic_pointer_cast<MDYURLSessionDataDelegate>(this->delegate()))
        delegate->taskDidReceiveData(*this, data);
}

// The delegate is told even when a completion handler has run. Releasing comes last because it may
// drop the task's own hold on itself.
void MDYURLSessionDataTask::complete()
{
    if (!markCompleted())
        return;
    if (completionHandler_)
        completionHandler_(received_, response(), error());
    if (auto delegate = this->delegate())
        delegate->taskDidCompleteWithError(*this, error());
    releaseSelf();
}

// ---- MDYURLSessionUploadTask

std::shared_ptr<MDYURLSessionUploadTask> MDYURLSessionUploadTask::task()
{
    return std::shared_ptr<MDYURLSessionUploadTask>(new MDYURLSessionUploadTask());
}

// ---- MDYURLSessionDownloadTask

std::shared_ptr<MDYURLSessionDownloadTask> MDYURLSessionDownloadTask::task()
{
    return std::shared_ptr<MDYURLSessionDownloadTask>(new MDYURLSessionDownloadTask());
}

MDYURLSessionDownloadTask::MDYURLSessionDownloadTask()
{
    // A new file under an unpredictable name, readable by this user only.
    auto file = platform::TemporaryFile::createIn(platform::Container::temporaryPath(), "MDYURLSessionDownload");
    if (file) {
        // Kept apart from file_, since the path is still needed for reporting and removal after
        // the file is closed. It stays empty when no file could be made, which cleanup() checks.
        location_ = file->path();
        file_.emplace(std::move(*file));
    } else if (!platform::StoreFaults::report("[Harbor]", platform::Container::temporaryPath(), file.error())) {
        // A full disk or a read-only container is the kit host's one line of the launch.
        platform::Log::error(kURLSessionTaskLog, "Could not make a download file: " + file.error().description());
    }
}

MDYURLSessionDownloadTask::~MDYURLSessionDownloadTask()
{
    // An open file goes with file_; a closed one that nobody cleaned up (a cancelled or failed task)
    // is removed here.
    if (!file_)
        cleanup();
}

// Download tasks override complete(), so the handler set here is the one called, not the base
// class's.
void MDYURLSessionDownloadTask::setDownloadCompletionHandler(DownloadCompletionHandler handler)
{
    downloadCompletionHandler_ = std::move(handler);
    invokesDelegate_ = false;
}

void MDYURLSessionDownloadTask::cleanup()
{
    if (!location_.empty())
        (void)platform::FileManager::defaultManager()->removeItemAtPath(location_);
}

// Does not call the base version: the body is not gathered in memory and no data callback reaches
// the delegate. A missing file counts as a failed write.
void MDYURLSessionDownloadTask::didReceiveChunk(const platform::Data& data)
{
    if (!file_ || !file_->write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        failForStream();
}

// The error is set and file_ emptied before complete(), which then skips closing and keeps this
// error. Chunks still queued are dropped because the task is completed by then.
void MDYURLSessionDownloadTask::failForStream()
{
    if (file_)
        (void)file_->release();
    file_.reset();
    stopConnection();
    setErrorIfNone(platform::Error::make(kMDYURLSessionDownloadTaskErrorDomain, kMDYURLSessionDownloadTaskStreamError,
        "The download could not be written to its file."));
    complete();
}

void MDYURLSessionDownloadTask::complete()
{
    if (!markCompleted())
        return;
    // Covers a load that ended without a single chunk: no write failed, yet there is no file to
    // hand over.
    if (!file_ && !error())
        setErrorIfNone(platform::Error::make(kMDYURLSessionDownloadTaskErrorDomain, kMDYURLSessionDownloadTaskStreamError,
            "The download had no file to be written to."));
    // Closed before anyone is given the path. A failed close turns a success into an error, so the
    // location is withheld.
    if (file_ && !file_->release())
        setErrorIfNone(platform::Error::make(kMDYURLSessionDownloadTaskErrorDomain, kMDYURLSessionDownloadTaskStreamError,
            "The download file could not be closed."));
    file_.reset();
    std::optional<platform::Error> error = this->error();
    if (downloadCompletionHandler_)
        downloadCompletionHandler_(error ? std::nullopt : std::optional(location_), response(), error);
    auto delegate = this->delegate();
    if (!error) {
        // A download delegate receives the path and the file is left in place for it; with no such
        // delegate the file is removed now, the completion handler having returned.
        if (auto downloadDelegate = std::dynamic_pointer_cast<MDYURLSessionDownloadDelegate>(delegate))
            downloadDelegate->downloadTaskDidFinishDownloadingToURL(*this, location_);
        else
            cleanup();
    } else {
        cleanup();
    }
    if (delegate)
        delegate->taskDidCompleteWithError(*this, error);
    releaseSelf();
}
