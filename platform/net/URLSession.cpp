/*
 * Runs URL tasks for one configuration: it numbers them, starts their transfers on the network
 * engine and brings each outcome to a completion handler or the delegate. The table tasks_,
 * guarded by mutex_, holds a task's record from its making or restoring until forgetTask() erases
 * it. Resuming a task stages it first in a background session, then starts a transfer with a
 * TaskObserver, which posts network events to the delegate queue, where the deliver methods run.
 * Those copy what they need under mutex_ and call out without it. Invalidation ends once the table
 * is empty.
 */
#include "platform/net/URLSession.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/URLError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {

constexpr const char* kURLSessionLog = "URLSession";

// Drops the result of fclose(), so it suits abandoned streams only; transferDidComplete() closes
// the stream itself to see whether the last bytes were written.
struct SessionFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Null means that nothing is staged: the session is not a background one, or its identifier cannot
// name a folder. An explicit staging directory is used as it stands, without checking the
// identifier, which is then no part of the path. Otherwise the identifier "sync" gives
// <application support>/URLSessions/sync.
std::unique_ptr<BackgroundTaskStore> storeFor(const URLSessionConfiguration& configuration)
{
    if (!configuration.isBackground())
        return nullptr;
    if (!configuration.backgroundStagingDirectory.empty())
        return std::make_unique<BackgroundTaskStore>(configuration.backgroundStagingDirectory);
    // The identifier becomes a folder name: one that could leave the folder gets no staging.
    if (!Container::isSafePathComponent(*configuration.identifier)) {
        Log::error(kURLSessionLog, strCat("Background session identifier '", *configuration.identifier,
            "' is not a safe folder name; its tasks are not staged"));
        return nullptr;
    }
    return std::make_unique<BackgroundTaskStore>(
        Container::applicationSupportPath() + "/URLSessions/" + *configuration.identifier);
}

using SessionFile = std::unique_ptr<std::FILE, SessionFileCloser>;

// A download's file: new, empty, of mode 0600, and open for writing.
struct DownloadFile {
    // Kept in the task's record, so that the callback can be told the location and forgetTask()
    // can remove the file.
    std::string path;
    // Handed to the task's TaskObserver, which writes to it and closes it.
    SessionFile stream;
};

// A new download file; nothing when none can be made. The bytes go through the descriptor the file
// was created with: opened again by its name, the name could lead somewhere else by then (a link
// put in its place in the shared temporary folder).
std::optional<DownloadFile> makeDownloadFile()
{
    Result<TemporaryFile> file = TemporaryFile::createIn(Container::temporaryPath(), "URLSessionDownload");
    if (!file.ok())
        return std::nullopt;
    // The stream needs a descriptor of its own: fclose() closes the one it wraps, while `file`
    // still holds the first. The copy is close-on-exec, so a program started meanwhile does not
    // inherit it.
    const int descriptor = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    // fdopen() takes over the descriptor only when it succeeds; on failure it must be closed by
    // hand.
    SessionFile stream(::fdopen(descriptor, "wb"));
    if (!stream) {
        ::close(descriptor);
        return std::nullopt;
    }
    // Copied before release(), so that the file can still be removed by name when release() fails.
    std::string path = file->path();
    if (!file->release().ok()) {
        (void)FileManager::defaultManager()->removeItemAtPath(path);
        return std::nullopt;
    }
    return DownloadFile{std::move(path), std::move(stream)};
}

} // namespace

// Carries one task's network-thread events to the delegate queue; writes a download's bytes to its
// file on the way. Holds the session and the task until the transfer ends.
class URLSession::TaskObserver final : public TransferObserver {
public:
    // `downloadFile`: where a download task's bytes go; null for the other tasks.
    TaskObserver(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task, SessionFile downloadFile)
        : session_(std::move(session)), task_(std::move(task)), file_(std::move(downloadFile))
    {
        isDownload_ = file_ != nullptr;
    }

    void transferDidReceiveResponse(const HTTPURLResponse& response) override
    {
        // Remembered here because the progress events of later chunks carry it along.
        expectedLength_ = response.expectedContentLength();
        post([response](URLSession& s, const std::shared_ptr<URLSessionTask>& t) { s.deliverResponse(t, response); });
    }

    void transferDidReceiveData(const std::uint8_t* bytes, std::size_t length) override
    {
        if (!isDownload_) {
            // The event runs later on another queue, so it carries its own copy of the bytes.
            post([data = Data(bytes, bytes + length)](URLSession& s, const std::shared_ptr<URLSessionTask>& t) {
                s.deliverData(t, data);
            });
            return;
        }
        // A short write does not stop the transfer. It is only noted, and transferDidComplete()
        // turns it into the task's error.
        if (!file_ || std::fwrite(bytes, 1, length, file_.get()) != length)
            writeFailed_ = true;
        written_ += static_cast<std::int64_t>(length);
        auto chunk = static_cast<std::int64_t>(length);
        // The totals are captured by value, so each event keeps the figures of its own moment.
        // With 1500 bytes expected, chunks of 1000 and 500 post (1000, 1000, 1500) and then (500,
        // 1500, 1500).
        post([chunk, total = written_, expected = expectedLength_](URLSession& s, const std::shared_ptr<URLSessionTask>& t) {
            s.deliverDownloadProgress(t, chunk, total, expected);
        });
    }

    void transferDidSendBodyData(std::int64_t totalSent, std::int64_t totalExpected) override
    {
        post([=](URLSession& s, const std::shared_ptr<URLSessionTask>& t) { s.deliverBodyProgress(t, totalSent, totalExpected); });
    }

    void transferDidComplete(const std::optional<Error>& error) override
    {
        std::optional<Error> outcome = error;
        // fclose() writes out what stdio still buffers, so a full disk may show up only here. It
        // must come before the completion is posted, or the callback could read an incomplete
        // file. release() keeps the closer from closing the stream a second time.
        if (file_ && std::fclose(file_.release()) != 0)
            writeFailed_ = true;
        // An error of the transfer itself wins over a failed write.
        if (!outcome && isDownload_ && writeFailed_)
            outcome = makeURLError(URLErrorCode::CannotWriteToFile, task_->originalRequest().url());
        post([outcome](URLSession& s, const std::shared_ptr<URLSessionTask>& t) { s.deliverCompletion(t, outcome); });
    }

private:
    // Each event holds the session and the task, so both outlive the observer until the event has
    // run. The outer lambda is not mutable, so `event` must be callable as const.
    template <typename F>
    void post(F event)
    {
        session_->delegateQueue_->async([session = session_, task = task_, event = std::move(event)] { event(*session, task); });
    }

    std::shared_ptr<URLSession> session_;
    std::shared_ptr<URLSessionTask> task_;
    SessionFile file_;
    // Fixed at construction, since file_ is empty again once transferDidComplete() has closed it.
    bool isDownload_ = false;
    bool writeFailed_ = false;
    std::int64_t written_ = 0;
    // -1 until a response has arrived.
    std::int64_t expectedLength_ = -1;
};

std::shared_ptr<URLSession> URLSession::sharedSession()
{
    static SharedDefault<URLSession> session([] { return make(URLSessionConfiguration::defaultSessionConfiguration()); },
                                             OnResetAll::KeepFirstMade);
    return session.get();
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
    std::shared_ptr<URLSessionDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue)
{
    if (!delegateQueue)
        delegateQueue = DispatchQueue::create("URLSession delegate queue");
    std::shared_ptr<URLSession> session(new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue)));
    // Not done in the constructor: weak_from_this() is empty until a shared_ptr owns the session,
    // and the restored tasks are given that weak reference.
    session->restoreStagedTasks();
    return session;
}

// store_ is built from the member configuration_, as the parameter has been moved from by then.
// This relies on configuration_ being declared before store_ in the class.
URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
    std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(std::move(configuration)), delegateQueue_(std::move(delegateQueue)), store_(storeFor(configuration_)),
      delegate_(std::move(delegate))
{
}

// Defined here, where BackgroundTaskStore is complete; the header only declares it, and the
// unique_ptr needs the full type to delete it.
URLSession::~URLSession() = default;

URLRequest URLSession::preparedRequest(URLRequest request) const
{
    // Configured headers only fill gaps. Names match in any letter case, so a request's own
    // "accept" keeps out a configured "Accept".
    for (const auto& [name, value] : configuration_.HTTPAdditionalHeaders.fields())
        if (!request.valueForHTTPHeaderField(name))
            request.setValue(value, name);
    // A time-out equal to the default counts as not set: 60 becomes the configuration's value,
    // while 30 stays 30.
    if (request.timeoutInterval() == kDefaultURLRequestTimeoutInterval)
        request.setTimeoutInterval(configuration_.timeoutIntervalForRequest);
    return request;
}

// The validity check, the numbering and the insertion share one lock. So a task is either refused
// or already in tasks_ when invalidation looks there; otherwise a session could become invalid
// with a task still to come.
template <typename Task>
std::shared_ptr<Task> URLSession::addTask(URLSessionTaskKind kind, URLRequest request, TaskRecord record)
{
    std::lock_guard lock(mutex_);
    if (validity_ != Validity::Valid) {
        Log::error(kURLSessionLog, "Task requested from an invalidated session");
        return nullptr;
    }
    std::uint64_t identifier = nextIdentifier_++;
    auto task = std::make_shared<Task>(URLSessionTaskPassKey(), weak_from_this(), identifier, kind, preparedRequest(std::move(request)));
    // The table holds the task strongly, so it lives on until forgetTask() even if the caller
    // drops it. The task refers back only weakly, which avoids a cycle.
    record.task = task;
    tasks_.emplace(identifier, std::move(record));
    return task;
}

// Whether `completion` is empty decides the route for good: with a handler the body is collected
// in the record, without one the delegate gets each chunk.
std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(URLRequest request, DataCompletion completion)
{
    TaskRecord record;
    record.dataCompletion = std::move(completion);
    return addTask<URLSessionDataTask>(URLSessionTaskKind::Data, std::move(request), std::move(record));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithURL(std::string url, DataCompletion completion)
{
    return dataTaskWithRequest(URLRequest(std::move(url)), std::move(completion));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithRequest(URLRequest request, std::string fileURL, DataCompletion completion)
{
    TaskRecord record;
    record.dataCompletion = std::move(completion);
    // Only the path is kept now. The file is first needed when the task is resumed, so it must
    // still be there then.
    record.bodyFile = std::move(fileURL);
    return addTask<URLSessionUploadTask>(URLSessionTaskKind::Upload, std::move(request), std::move(record));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithRequestFromData(URLRequest request, Data body, DataCompletion completion)
{
    TaskRecord record;
    record.dataCompletion = std::move(completion);
    // Replaces a body the request already had. No bodyFile is set, so the body travels in the
    // request unless staging moves it to a file.
    request.setHTTPBody(std::move(body));
    return addTask<URLSessionUploadTask>(URLSessionTaskKind::Upload, std::move(request), std::move(record));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(URLRequest request, DownloadCompletion completion)
{
    TaskRecord record;
    record.downloadCompletion = std::move(completion);
    return addTask<URLSessionDownloadTask>(URLSessionTaskKind::Download, std::move(request), std::move(record));
}

// Rebuilds the tasks under their staged identifiers. Completion handlers cannot be staged, so the
// events of these tasks go to the delegate.
void URLSession::restoreStagedTasks()
{
    if (!store_)
        return;
    std::vector<std::shared_ptr<URLSessionTask>> restored;
    {
        std::lock_guard lock(mutex_);
        for (StagedTask& staged : store_->load()) {
            std::shared_ptr<URLSessionTask> task;
            URLSessionTaskPassKey key;
            switch (staged.kind) {
            case URLSessionTaskKind::Data:
                // The staged request is passed on as it is: addTask() had already applied
                // preparedRequest() before the task was staged.
                task = std::make_shared<URLSessionDataTask>(key, weak_from_this(), staged.identifier, staged.kind, staged.request);
                break;
            case URLSessionTaskKind::Upload:
                task = std::make_shared<URLSessionUploadTask>(key, weak_from_this(), staged.identifier, staged.kind, staged.request);
                break;
            case URLSessionTaskKind::Download:
                task = std::make_shared<URLSessionDownloadTask>(key, weak_from_this(), staged.identifier, staged.kind, staged.request);
                break;
            }
            task->setTaskDescription(staged.taskDescription);
            TaskRecord record;
            record.task = task;
            record.bodyFile = staged.bodyFile;
            record.restored = true;
            // Keeps taskDidResume() from staging the task a second time.
            record.staged = true;
            record.stagedAs = staged.identifier;
            tasks_.emplace(staged.identifier, std::move(record));
            // New tasks must not reuse a staged number: after restoring 3 and 7, the next
            // identifier is 8.
            nextIdentifier_ = std::max(nextIdentifier_, staged.identifier + 1);
            // Counted down in forgetTask(); reaching zero triggers the delegate's
            // background-events call.
            ++restoredRunning_;
            restored.push_back(std::move(task));
        }
        // Numbered after the tasks other processes still run too.
        for (std::uint64_t identifier : store_->stagedIdentifiers())
            nextIdentifier_ = std::max(nextIdentifier_, identifier + 1);
    }
    if (!restored.empty())
        Log::info(kURLSessionLog, strCat("Resuming ", restored.size(), " staged tasks of background session ", *configuration_.identifier));
    // Resumed only after the lock is released, since taskDidResume() takes mutex_, and after all
    // identifiers are settled.
    for (const auto& task : restored)
        task->resume();
}

// Starts the transfer, at most once for each time markRunning() returns true. The order matters:
// staging may replace the body file, and only then are the request and the options final.
void URLSession::taskDidResume(const std::shared_ptr<URLSessionTask>& task)
{
    if (!task->markRunning())
        return;
    TransferOptions options;
    options.trust = configuration_.trust;
    options.maximumBodySize = configuration_.maximumBodySize;
    options.followsRedirect = configuration_.followsRedirect;
    options.followsRedirectsToOtherHosts = configuration_.followsRedirectsToOtherHosts;
    options.resourceTimeout = configuration_.timeoutIntervalForResource;
    options.connectionPool = connectionPool_;
    options.maximumConnectionsPerHost = configuration_.HTTPMaximumConnectionsPerHost;
    // A local copy: removing the body from it below leaves the task's own request alone.
    URLRequest request = task->currentRequest();
    std::optional<DownloadFile> downloadFile;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(task->taskIdentifier());
        // No record means that the task was already forgotten, for example by a cancel; nothing is
        // started.
        if (it == tasks_.end())
            return;
        TaskRecord& record = it->second;
        if (store_ && !record.staged) {
            StagedTask staged{task->taskIdentifier(), task->kind(), request, task->taskDescription(), {}};
            // The body is passed to stage() separately, so the staged request itself goes without
            // it.
            staged.request.setHTTPBody({});
            // stage() may change `staged`: the identifier and the body file are read back from it
            // afterwards. A failure is only logged; the task still runs, but a later session
            // cannot restore it.
            if (Result<void> done = store_->stage(staged, record.bodyFile, request.HTTPBody()); done.ok()) {
                record.staged = true;
                record.stagedAs = staged.identifier;
                // The staged copy is what survives a restart, so that is what is sent.
                if (!staged.bodyFile.empty())
                    record.bodyFile = staged.bodyFile;
            } else {
                Log::error(kURLSessionLog, strCat("Cannot stage task ", task->taskIdentifier(), ": ", done.error().description()));
            }
        }
        // A body file takes precedence, so the body never has two sources.
        if (!record.bodyFile.empty())
            request.setHTTPBody({});
        options.bodyFilePath = record.bodyFile;
        if (task->kind() == URLSessionTaskKind::Download) {
            // Made while the record is known to exist, so the path is noted at once and
            // forgetTask() can remove the file. A restored download also gets a new, empty file.
            downloadFile = makeDownloadFile();
            if (downloadFile)
                record.downloadFile = downloadFile->path;
        }
    }
    if (task->kind() == URLSessionTaskKind::Download && !downloadFile) {
        // Reported through the queue rather than directly, so the handler does not run inside the
        // caller's resume().
        delegateQueue_->async([session = shared_from_this(), task] {
            session->deliverCompletion(task, makeURLError(URLErrorCode::CannotCreateFile, task->originalRequest().url()));
        });
        return;
    }
    auto observer = std::make_shared<TaskObserver>(shared_from_this(), task, downloadFile ? std::move(downloadFile->stream) : SessionFile());
    task->setTransfer(NetworkEngine::shared().start(std::move(request), std::move(options), std::move(observer)));
}

// Erasing the record also drops the staged copy and a partial download, and may complete an
// invalidation.
void URLSession::taskDidCancel(const std::shared_ptr<URLSessionTask>& task)
{
    forgetTask(task->taskIdentifier());
}

void URLSession::deliverResponse(const std::shared_ptr<URLSessionTask>& task, const HTTPURLResponse& response)
{
    if (task->isCancelled())
        return;
    // Recorded before the check for a handler, because deliverCompletion() passes this response to
    // the handler.
    task->recordResponse(response);
    // The delegate is copied under the lock and called after it is released. mutex_ is not
    // recursive, so a delegate that called back into the session would otherwise deadlock. The
    // other deliver methods do the same.
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(task->taskIdentifier());
        if (it == tasks_.end() || it->second.dataCompletion || it->second.downloadCompletion)
            return;
        delegate = delegate_;
    }
    // For a task that is not a URLSessionDataTask the cast gives null: its response stays
    // recorded, but the delegate is not told.
    auto* dataTask = dynamic_cast<URLSessionDataTask*>(task.get());
    if (delegate && dataTask)
        delegate->URLSessionDataTaskDidReceiveResponse(*this, *dataTask, response);
}

void URLSession::deliverData(const std::shared_ptr<URLSessionTask>& task, const Data& data)
{
    if (task->isCancelled())
        return;
    task->recordBytesReceived(static_cast<std::int64_t>(data.size()));
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(task->taskIdentifier());
        if (it == tasks_.end())
            return;
        if (it->second.dataCompletion) {
            // Collected for the handler, which gets the whole body at the end: chunks of 3 and 4
            // bytes give it 7.
            it->second.body.insert(it->second.body.end(), data.begin(), data.end());
            return;
        }
        delegate = delegate_;
    }
    // The static cast holds because TaskObserver sends a download's bytes through
    // deliverDownloadProgress() instead.
    if (delegate)
        delegate->URLSessionDataTaskDidReceiveData(*this, static_cast<URLSessionDataTask&>(*task), data);
}

void URLSession::deliverDownloadProgress(const std::shared_ptr<URLSessionTask>& task, std::int64_t written,
    std::int64_t total, std::int64_t expected)
{
    if (task->isCancelled())
        return;
    // Counted even when a handler keeps the progress from the delegate.
    task->recordBytesReceived(written);
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(task->taskIdentifier());
        if (it == tasks_.end() || it->second.downloadCompletion)
            return;
        delegate = delegate_;
    }
    if (delegate)
        delegate->URLSessionDownloadTaskDidWriteData(*this, static_cast<URLSessionDownloadTask&>(*task), written, total, expected);
}

void URLSession::deliverBodyProgress(const std::shared_ptr<URLSessionTask>& task, std::int64_t sent, std::int64_t expected)
{
    if (task->isCancelled())
        return;
    // Read before the new total is recorded. The engine reports totals and the delegate also wants
    // the step: 10240 after 4096 is a step of 6144.
    std::int64_t previous = task->countOfBytesSent();
    task->recordBytesSent(sent, expected);
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    if (delegate)
        delegate->URLSessionTaskDidSendBodyData(*this, *task, sent - previous, sent, expected);
}

void URLSession::deliverCompletion(const std::shared_ptr<URLSessionTask>& task, const std::optional<Error>& error)
{
    // False means that this end is not to be delivered, so no callback runs.
    if (!task->completeForDelivery(error))
        return;
    TaskRecord record;
    std::shared_ptr<URLSessionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(task->taskIdentifier());
        if (it == tasks_.end())
            return;
        // The staged record goes before anyone hears of the end: a caller that reacts to the
        // completion (or a restart right after it) must not find the task still pending.
        if (it->second.staged && store_) {
            store_->remove(it->second.stagedAs);
            // Keeps forgetTask() from removing the same staged record again.
            it->second.staged = false;
        }
        // A copy, not a move: the record must stay in the table during the callbacks. It holds off
        // the end of an invalidation, and forgetTask() still needs its file path and its restored
        // flag.
        record = it->second;
        delegate = delegate_;
    }
    std::optional<HTTPURLResponse> response = task->response();
    if (record.dataCompletion) {
        record.dataCompletion(record.body, response, error);
    } else if (record.downloadCompletion) {
        record.downloadCompletion(error ? std::nullopt : std::optional<std::string>(record.downloadFile), response, error);
    } else if (delegate) {
        // On success the delegate hears the location first, then the completion; on failure only
        // the completion.
        if (!error && task->kind() == URLSessionTaskKind::Download)
            delegate->URLSessionDownloadTaskDidFinishDownloadingToURL(*this, static_cast<URLSessionDownloadTask&>(*task), record.downloadFile);
        delegate->URLSessionTaskDidCompleteWithError(*this, *task, error);
    }
    // Must follow the callbacks, as it removes the download file. If a callback has moved the file
    // away, the removal finds nothing and its result is ignored.
    forgetTask(task->taskIdentifier());
}

// Reached from both cancelling and completing; whichever comes second finds no record and does
// nothing.
void URLSession::forgetTask(std::uint64_t identifier)
{
    bool finishedBackgroundEvents = false;
    bool becameInvalid = false;
    std::string downloadFile;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(identifier);
        if (it == tasks_.end())
            return;
        downloadFile = it->second.downloadFile;
        // With two restored tasks the count goes from 2 to 1 to 0, and only the last sets the
        // flag.
        if (it->second.restored)
            finishedBackgroundEvents = --restoredRunning_ == 0;
        // Still staged here when the task was cancelled; deliverCompletion() has already cleared
        // the flag otherwise.
        if (it->second.staged && store_)
            store_->remove(it->second.stagedAs);
        tasks_.erase(it);
        if (validity_ == Validity::Invalidating && tasks_.empty()) {
            validity_ = Validity::Invalid;
            becameInvalid = true;
        }
    }
    if (!downloadFile.empty())
        (void)FileManager::defaultManager()->removeItemAtPath(downloadFile);
    if (!finishedBackgroundEvents && !becameInvalid)
        return;
    // Queued, so these calls come after the events already waiting there. The lambda holds the
    // session until they are made.
    delegateQueue_->async([session = shared_from_this(), finishedBackgroundEvents, becameInvalid] {
        std::shared_ptr<URLSessionDelegate> delegate;
        {
            std::lock_guard lock(session->mutex_);
            delegate = session->delegate_;
            // The session lets go of its delegate, which also breaks a cycle if the delegate holds
            // the session. The local copy keeps it alive for the calls below.
            if (becameInvalid)
                session->delegate_.reset();
        }
        if (!delegate)
            return;
        if (finishedBackgroundEvents)
            delegate->URLSessionDidFinishEventsForBackgroundURLSession(*session);
        if (becameInvalid)
            delegate->URLSessionDidBecomeInvalidWithError(*session, std::nullopt);
    });
}

void URLSession::getTasksWithCompletionHandler(TasksCompletion completion)
{
    // Listed on the delegate queue, where completions are delivered: a task whose end the delegate
    // has heard is never listed, even while the delegate's work on that end goes on elsewhere.
    delegateQueue_->async([session = shared_from_this(), completion = std::move(completion)] {
        std::vector<std::shared_ptr<URLSessionDataTask>> dataTasks;
        std::vector<std::shared_ptr<URLSessionUploadTask>> uploadTasks;
        std::vector<std::shared_ptr<URLSessionDownloadTask>> downloadTasks;
        {
            std::lock_guard lock(session->mutex_);
            // The map is ordered by identifier, so each list is too.
            for (const auto& [identifier, record] : session->tasks_) {
                // Uploads are tested first, so that one which also passes as a URLSessionDataTask
                // is not listed as a data task.
                if (auto upload = std::dynamic_pointer_cast<URLSessionUploadTask>(record.task))
                    uploadTasks.push_back(upload);
                else if (auto data = std::dynamic_pointer_cast<URLSessionDataTask>(record.task))
                    dataTasks.push_back(data);
                else if (auto download = std::dynamic_pointer_cast<URLSessionDownloadTask>(record.task))
                    downloadTasks.push_back(download);
            }
        }
        // Called without the lock, so the handler may use the session.
        completion(dataTasks, uploadTasks, downloadTasks);
    });
}

void URLSession::finishTasksAndInvalidate()
{
    std::vector<std::shared_ptr<URLSessionTask>> suspended;
    bool emptyNow = false;
    {
        std::lock_guard lock(mutex_);
        if (validity_ != Validity::Valid)
            return;
        validity_ = Validity::Invalidating;
        for (const auto& [identifier, record] : tasks_)
            if (record.task->state() == URLSessionTaskState::Suspended)
                suspended.push_back(record.task);
        // With an empty table no forgetTask() will follow to finish the invalidation, so it is
        // finished here.
        emptyNow = tasks_.empty();
        if (emptyNow)
            validity_ = Validity::Invalid;
    }
    // A task never resumed would never end, and the session would never become invalid.
    for (const auto& task : suspended)
        task->cancel();
    if (emptyNow) {
        delegateQueue_->async([session = shared_from_this()] {
            std::shared_ptr<URLSessionDelegate> delegate;
            {
                std::lock_guard lock(session->mutex_);
                delegate = std::move(session->delegate_);
            }
            if (delegate)
                delegate->URLSessionDidBecomeInvalidWithError(*session, std::nullopt);
        });
    }
}

// Also works after finishTasksAndInvalidate(): that call then returns early, and the tasks still
// running are cancelled all the same. The tasks are listed under the lock but cancelled outside
// it, because taskDidCancel() takes mutex_ and erases from tasks_.
void URLSession::invalidateAndCancel()
{
    std::vector<std::shared_ptr<URLSessionTask>> running;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [identifier, record] : tasks_)
            running.push_back(record.task);
    }
    finishTasksAndInvalidate();
    for (const auto& task : running)
        task->cancel();
}

} // namespace platform
