#include "services/crash/kit/MDYNetworkClient.h"

#include "platform/foundation/FileManager.h"

#include "services/crash/MDYContext.h"
#include "services/crash/kit/MDYApplicationFacts.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/kithost/HBRCertificatePinner.h"
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unistd.h>
#include <utility>

namespace {

bool holdsMDYSession(const MDYAnySession& session)
{
    return std::visit([](const auto& held) { return held != nullptr; }, session);
}

} // namespace

// Hears both kinds of session: the client makes upload tasks only, and every one carries its
// package's path relative to the crash root as its description.
class MDYNetworkClient::SessionDelegate final : public MDYURLSessionDelegate {
public:
    explicit SessionDelegate(std::weak_ptr<MDYNetworkClient> client) : client_(std::move(client)) {}

    void URLSessionTaskDidCompleteWithError(platform::URLSession&, platform::URLSessionTask& task,
        const std::optional<platform::Error>& error) override
    {
        if (const std::shared_ptr<MDYNetworkClient> client = client_.lock())
            client->taskDidComplete(task.response(), task.originalRequest(), task.taskDescription(), error);
    }
    void URLSessionTaskDidCompleteWithError(MDYURLSession&, MDYURLSessionTask& task,
        const std::optional<platform::Error>& error) override
    {
        const auto* upload = dynamic_cast<const MDYURLSessionDataTask*>(&task);
        if (const std::shared_ptr<MDYNetworkClient> client = client_.lock())
            client->taskDidComplete(task.response(), task.originalRequest(),
                upload ? upload->taskDescription() : std::string(), error);
    }
    void URLSessionDidBecomeInvalidWithError(platform::URLSession&, const std::optional<platform::Error>& error) override
    {
        if (error)
            MDYConsoleDebugLog("[Mayday:Crash:Client] session became invalid: " + error->description());
    }
    void URLSessionDidFinishEventsForBackgroundURLSession(platform::URLSession&) override
    {
        // No part of this system hands the client a completion handler for background events.
        MDYConsoleDebugLog("[Mayday:Crash:Client] background callback is nil?");
    }

private:
    const std::weak_ptr<MDYNetworkClient> client_;
};

std::shared_ptr<MDYNetworkClient> MDYNetworkClient::create(std::shared_ptr<platform::OperationQueue> queue,
    std::shared_ptr<const MDYFileManager> fileManager, std::weak_ptr<MDYNetworkClientDelegate> delegate)
{
    std::shared_ptr<MDYNetworkClient> client(new MDYNetworkClient(std::move(queue), std::move(fileManager), delegate));
    if (const std::shared_ptr<MDYNetworkClientDelegate> strong = delegate.lock())
        client->canUseBackgroundSession_ = strong->networkClientCanUseBackgroundSessions(*client);
    if (!client->supportsBackgroundRequests())
        MDYConsoleDebugLog("[Mayday:Crash:Client] Background session uploading not supported, asynchronous uploading will be used");
    return client;
}

MDYNetworkClient::MDYNetworkClient(std::shared_ptr<platform::OperationQueue> queue,
    std::shared_ptr<const MDYFileManager> fileManager, std::weak_ptr<MDYNetworkClientDelegate> delegate)
    : operationQueue_(std::move(queue)), fileManager_(std::move(fileManager)), delegate_(std::move(delegate))
{
}

MDYNetworkClient::~MDYNetworkClient()
{
    invalidate();
}

void MDYNetworkClient::invalidate()
{
    MDYAnySession session;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        session = std::exchange(session_, MDYAnySession());
        // What was staged stays staged for the next launch.
        staged_.reset();
    }
    std::visit(
        [](const auto& held) {
            if (held)
                held->invalidateAndCancel();
        },
        session);
}

bool MDYNetworkClient::supportsBackgroundRequests() const
{
    return !MDYApplicationIsExtension() && NSURLSessionAvailable() && canUseBackgroundSession_;
}

bool MDYNetworkClient::NSURLSessionAvailable()
{
    return NSURLSessionShouldBeUsed();
}

std::string MDYNetworkClient::backgroundSessionIdentifier()
{
    return std::string(kMDYKitIdentifier) + ".crash.background-session";
}

MDYAnySession MDYNetworkClient::session()
{
    std::lock_guard lock(mutex_);
    if (holdsMDYSession(session_) || invalidated_)
        return session_;
    // The uploads staged at the start are let go, so the session takes them up with the others.
    staged_.reset();
    std::optional<platform::URLSessionConfiguration> background;
    if (supportsBackgroundRequests())
        background = MDYURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(backgroundSessionIdentifier());
    MDYAnySessionConfiguration configuration =
        background ? MDYAnySessionConfiguration(std::move(*background)) : MDYURLSessionConfiguration::defaultSessionConfiguration();
    // Read when the session is made (once per client) rather than once per process, so a client
    // follows the roots configured when it starts.
    const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    const HBRPinnedCertificateList pinned = HBRPinnedCertificatesFromConfiguration(bundle->infoDictionary(), bundle->bundlePath());
    const HBRCertificatePinner pinner(pinned.certificates, pinned.anchorsFile);
    if (auto* platformConfiguration = std::get_if<platform::URLSessionConfiguration>(&configuration)) {
        if (platformConfiguration->isBackground()) {
            platformConfiguration->sessionSendsLaunchEvents = false;
            platformConfiguration->backgroundStagingDirectory = stagingDirectory(*fileManager_);
        }
        platformConfiguration->trust = pinner.trustSettings(platformConfiguration->trust);
        // Answers to report uploads and update checks: a few lines of JSON.
        platformConfiguration->maximumBodySize = platform::kSettingsMaximumBodySize;
    } else {
        auto& compatibility = *std::get<std::shared_ptr<MDYURLSessionConfiguration>>(configuration);
        compatibility.trust = pinner.trustSettings(compatibility.trust);
        compatibility.maximumBodySize = platform::kSettingsMaximumBodySize;
    }
    sessionMadeAt_ = platform::Clock::current().monotonicSeconds();
    session_ = MDYURLSession::sessionWithConfiguration(configuration, std::make_shared<SessionDelegate>(weak_from_this()),
        platform::DispatchQueue::create(std::string(kMDYKitIdentifier) + ".crash.session"));
    if (!holdsMDYSession(session_))
        MDYConsoleLog("[Mayday:Crash:Client] Failed to initialize");
    return session_;
}

std::string MDYNetworkClient::absolutePathForRelativeTaskPath(const std::string& relativePath) const
{
    return rootPath() + "/" + relativePath;
}

std::optional<std::string> MDYNetworkClient::relativeTaskPathForAbsolutePath(const std::string& absolutePath) const
{
    const std::string prefix = rootPath() + "/";
    if (!absolutePath.starts_with(prefix)) {
        MDYLog(MDYLogLevelError, "Error: path '%s' is not at the root '%s'\n", absolutePath.c_str(), rootPath().c_str());
        return std::nullopt;
    }
    return absolutePath.substr(prefix.size());
}

bool MDYNetworkClient::isRefusedForGood(const std::optional<platform::Error>& error)
{
    return HBRNetworkResponseHandler::refusesBody(error);
}

bool MDYNetworkClient::mayStillBeAnswered(const std::optional<platform::Error>& error)
{
    return error && platform::isURLError(*error, platform::URLErrorCode::TimedOut);
}

double MDYNetworkClient::retryDelay(double retryAfter, unsigned attempt)
{
    const platform::Backoff backoff(kRetryPolicy.backoff.withRetryAfter(retryAfter));
    return backoff.delayForExponent(attempt > 0 ? attempt - 1 : 0);
}

double MDYNetworkClient::retryAfterForResponse(const std::optional<platform::HTTPURLResponse>& response)
{
    const std::optional<std::string> header = HBRNetworkResponseHandler::headerForResponse(response, "Retry-After");
    if (header) {
        const platform::DateFormatter httpDate(
            "EEE, dd MMM yyyy HH:mm:ss 'GMT'", platform::TimeZone::GMT(), platform::Locale::POSIXLocale());
        if (const std::optional<platform::Date> date = httpDate.dateFromString(*header)) {
            const double wait = date->timeIntervalSinceDate(platform::Clock::current().now());
            return std::clamp(wait, 0.0, HBRNetworkResponseHandler::kMaximumRetryAfterSeconds);
        }
    }
    return HBRNetworkResponseHandler::retryValueForResponse(response);
}

bool MDYNetworkClient::postedWithoutAnswer(const std::string& filePath)
{
    const std::optional<std::string> description = relativeTaskPathForAbsolutePath(filePath);
    std::lock_guard lock(mutex_);
    return description && unanswered_.contains(*description);
}

void MDYNetworkClient::giveOneTryToKeptPackages(const std::vector<std::string>& filePaths)
{
    std::lock_guard lock(mutex_);
    for (const std::string& filePath : filePaths)
        if (const std::optional<std::string> description = relativeTaskPathForAbsolutePath(filePath))
            kept_.insert(*description);
}

void MDYNetworkClient::packagedInThisLaunch(const std::string& filePath)
{
    std::lock_guard lock(mutex_);
    if (const std::optional<std::string> description = relativeTaskPathForAbsolutePath(filePath))
        fresh_.insert(*description);
}

platform::UploadOutcome MDYNetworkClient::outcomeOfUpload(const std::optional<platform::HTTPURLResponse>& response,
    const platform::URLRequest& request, const std::optional<platform::Error>& error)
{
    platform::UploadOutcome outcome = HBRNetworkResponseHandler::outcomeForResponse(
        response, request, platform::failureOfAnswer(response, error), kRetryPolicy.statusRules);
    // Nothing of the answer's body is read: an empty one, or one of another type than asked for,
    // takes nothing from the status that says the package was taken.
    if (outcome.sent())
        outcome.error.reset();
    return outcome;
}

void MDYNetworkClient::startUploadRequest(const platform::URLRequest& request, const std::string& filePath, bool immediately)
{
    // The server may still be working on an earlier post of it: a copy now would reach it twice.
    if (postedWithoutAnswer(filePath)) {
        MDYConsoleDebugLog("[Mayday:Crash:Client] An earlier upload of this package was not answered in time, skipping");
        return;
    }
    if (immediately) {
        startImmediateUploadRequest(request, filePath);
        return;
    }
    // Looked up and started on the calling thread (the work queue), so a package goes out as soon as
    // it is handed over, not after the work already queued behind it.
    if (!holdsMDYSession(session()))
        return;
    if (isUnderWay(filePath)) {
        MDYConsoleDebugLog("[Mayday:Crash:Client] A task currently exists for this upload, skipping");
        return;
    }
    startNewUploadRequest(request, filePath);
}

bool MDYNetworkClient::isUnderWay(const std::string& filePath)
{
    const std::string description = relativeTaskPathForAbsolutePath(filePath).value_or(std::string());
    const MDYAnySession session = this->session();
    if (!holdsMDYSession(session) || description.empty())
        return false;
    // The session answers on its own queue, where task completions are heard too: a task that has
    // just ended is still counted (its outcome not yet handled), so a package is never sent again
    // while its reply is on its way to the work queue.
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    auto exists = std::make_shared<bool>(false);
    std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
    std::visit(
        [&](const auto& held) {
            held->getTasksWithCompletionHandler(
                [weak, done, exists, description](auto dataTasks, auto uploadTasks, auto downloadTasks) {
                    const auto matches = [&](const auto& tasks) {
                        return std::any_of(tasks.begin(), tasks.end(), [&](const auto& task) {
                            return !description.empty() && task->taskDescription() == description;
                        });
                    };
                    *exists = matches(uploadTasks) || matches(dataTasks) || matches(downloadTasks);
                    if (const std::shared_ptr<MDYNetworkClient> self = weak.lock(); self && !description.empty()) {
                        std::lock_guard lock(self->mutex_);
                        *exists = *exists || self->ended_.contains(description);
                    }
                    done->signal();
                });
        },
        session);
    done->wait();
    return *exists;
}

std::optional<double> MDYNetworkClient::postsTimeOutBy()
{
    MDYAnySession session;
    double sessionMadeAt = 0;
    std::map<std::string, double> started;
    {
        std::lock_guard lock(mutex_);
        session = session_;
        sessionMadeAt = sessionMadeAt_;
        started = timesOutBy_;
    }
    if (!holdsMDYSession(session))
        return std::nullopt;
    // The session lists its tasks on its own queue, where completions are heard: a post it lists
    // has not been answered.
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    auto latest = std::make_shared<std::optional<double>>();
    std::visit(
        [&](const auto& held) {
            held->getTasksWithCompletionHandler([done, latest, started = std::move(started), sessionMadeAt](
                                                    auto dataTasks, auto uploadTasks, auto /*downloadTasks*/) {
                // A compatibility session lists its uploads among its data tasks.
                const auto take = [&](const auto& tasks) {
                    for (const auto& task : tasks) {
                        const auto found = started.find(task->taskDescription());
                        const double by = found != started.end() ? found->second : sessionMadeAt + task->originalRequest().timeoutInterval();
                        *latest = std::max(latest->value_or(by), by);
                    }
                };
                take(uploadTasks);
                take(dataTasks);
                done->signal();
            });
        },
        session);
    done->wait();
    return *latest;
}

void MDYNetworkClient::startImmediateUploadRequest(const platform::URLRequest& request, const std::string& filePath)
{
    if (supportsBackgroundRequests()) {
        if (!stageUploadRequest(request, filePath))
            startNewUploadRequest(request, filePath);
        return;
    }
    if (!platform::FileManager::defaultManager()->checkAccessToItemAtPath(filePath, platform::FileManager::Access::Read)) {
        MDYLog(MDYLogLevelWarn, "Error: file unreadable\n");
        return;
    }
    const MDYAnySession session = this->session();
    if (!holdsMDYSession(session))
        return;
    // Sent on the calling thread: the start thread waits for the answer (its time-out is short).
    struct Outcome {
        platform::DispatchSemaphore done{0};
        std::atomic<bool> finished{false};
        bool succeeded = false; // written before `finished`
        std::optional<platform::Error> refusal; // a refusal for good; written before `finished`
        bool unanswered = false; // timed out; written before `finished`
    };
    auto outcome = std::make_shared<Outcome>();
    const auto completion = [outcome, request](const auto& /*body*/,
                                const std::optional<platform::HTTPURLResponse>& response,
                                const std::optional<platform::Error>& error) {
        outcome->unanswered = mayStillBeAnswered(error);
        const platform::UploadOutcome judged = outcomeOfUpload(response, request, error);
        outcome->succeeded = judged.sent();
        if (isRefusedForGood(judged.error))
            outcome->refusal = judged.error;
        outcome->finished = true;
        outcome->done.signal();
    };
    const bool started = std::visit(
        [&](const auto& held) {
            const auto task = held->uploadTaskWithRequest(request, filePath, completion);
            if (!task)
                return false;
            task->resume();
            return true;
        },
        session);
    if (!started)
        return;
    if (std::holds_alternative<std::shared_ptr<MDYURLSession>>(session) && platform::RunLoop::isMainThread()) {
        // A compatibility session loads on the main run loop: waiting on this thread without
        // running it would wait for ever.
        while (!platform::RunLoop::current().runUntil([&] { return outcome->finished.load(); }, 60.0)) {
        }
    } else {
        outcome->done.wait();
    }
    if (outcome->unanswered) {
        std::lock_guard lock(mutex_);
        unanswered_.insert(relativeTaskPathForAbsolutePath(filePath).value_or(filePath));
    }
    // Only the server's taking it and its refusing it for good are reported: any other outcome
    // leaves the package for a later launch.
    if (outcome->succeeded)
        finish(filePath, std::nullopt);
    else if (outcome->refusal)
        finish(filePath, outcome->refusal);
}

bool MDYNetworkClient::stageUploadRequest(const platform::URLRequest& request, const std::string& filePath)
{
    std::lock_guard lock(mutex_);
    if (holdsMDYSession(session_) || invalidated_)
        return false;
    if (!staged_)
        staged_ = std::make_unique<platform::BackgroundTaskStore>(stagingDirectory(*fileManager_));
    platform::StagedTask task;
    task.kind = platform::URLSessionTaskKind::Upload;
    task.request = request;
    task.request.setHTTPBody({});
    task.taskDescription = relativeTaskPathForAbsolutePath(filePath).value_or(std::string());
    // Numbered after every task staged so far, as the session numbers its own.
    for (const std::uint64_t identifier : staged_->stagedIdentifiers())
        task.identifier = std::max(task.identifier, identifier + 1);
    const platform::Result<void> done = staged_->stage(task, filePath, {});
    if (!done)
        MDYLog(MDYLogLevelWarn, "Error: unable to stage the upload: %s\n", done.error().description().c_str());
    return done.ok();
}

void MDYNetworkClient::startNewUploadRequest(const platform::URLRequest& request, const std::string& filePath)
{
    if (!platform::FileManager::defaultManager()->checkAccessToItemAtPath(filePath, platform::FileManager::Access::Read)) {
        std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
        operationQueue_->addOperationWithBlock([weak, filePath] {
            if (const std::shared_ptr<MDYNetworkClient> self = weak.lock()) {
                self->finish(filePath, platform::Error(kMDYNetworkErrorDomain, kMDYNetworkErrorUnreadableFile,
                                           platform::Dictionary{{"path", filePath}}));
            }
        });
        return;
    }
    const std::string description = relativeTaskPathForAbsolutePath(filePath).value_or(std::string());
    const MDYAnySession session = this->session();
    std::visit(
        [&](const auto& held) {
            const auto task = held ? held->uploadTaskWithRequest(request, filePath) : nullptr;
            if (!task)
                return;
            task->setTaskDescription(description);
            {
                std::lock_guard lock(mutex_);
                timesOutBy_[description] = platform::Clock::current().monotonicSeconds() + request.timeoutInterval();
            }
            task->resume();
        },
        session);
}

void MDYNetworkClient::taskDidComplete(const std::optional<platform::HTTPURLResponse>& response,
    const platform::URLRequest& request, const std::string& description, const std::optional<platform::Error>& error)
{
    // Heard on the session's queue before the session lets the task go: from here until its outcome
    // is handled (or its retry has started) the upload counts as under way.
    {
        std::lock_guard lock(mutex_);
        ++ended_[description];
    }
    const bool delivered = outcomeOfUpload(response, request, error).sent();
    if (delivered && !description.empty()) {
        if (const std::shared_ptr<MDYNetworkClientDelegate> delegate = delegate_.lock())
            delegate->networkClientDidDeliverUploadWithPath(*this, absolutePathForRelativeTaskPath(description));
    }
    std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
    operationQueue_->addOperationWithBlock([weak, response, request, description, error] {
        const std::shared_ptr<MDYNetworkClient> self = weak.lock();
        if (!self)
            return;
        const std::string path = self->absolutePathForRelativeTaskPath(description);
        const platform::UploadOutcome outcome = outcomeOfUpload(response, request, error);
        bool retry = outcome.retryLater();
        unsigned attempt = 0;
        {
            std::lock_guard lock(self->mutex_);
            // A post that timed out may have reached the server, which may still be working on it:
            // it is not posted again before the next launch.
            if (mayStillBeAnswered(error)) {
                retry = false;
                self->unanswered_.insert(description);
            }
            // A package an earlier launch could not send has had its one try.
            if (self->kept_.contains(description) && !self->fresh_.contains(description))
                retry = false;
            attempt = retry ? ++self->attempts_[description] : 0;
            if (!retry || attempt > kMaximumRetries)
                self->attempts_.erase(description);
        }
        if (retry && attempt <= kMaximumRetries) {
            self->restartTask(request, path, response, description);
            return;
        }
        // Handled from here: the delegate may send the package again (a retry of its own).
        self->handled(description);
        self->finish(path, outcome.error);
    });
}

void MDYNetworkClient::handled(const std::string& description)
{
    std::lock_guard lock(mutex_);
    if (auto it = ended_.find(description); it != ended_.end() && --it->second == 0)
        ended_.erase(it);
}

void MDYNetworkClient::restartTask(const platform::URLRequest& request, const std::string& filePath,
    const std::optional<platform::HTTPURLResponse>& response, const std::string& description)
{
    unsigned attempt = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = attempts_.find(relativeTaskPathForAbsolutePath(filePath).value_or(std::string()));
        attempt = found == attempts_.end() ? 1 : found->second;
    }
    const double delay = retryDelay(retryAfterForResponse(response), attempt);
    std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
    std::shared_ptr<platform::OperationQueue> queue = operationQueue_;
    platform::DispatchQueue::global()->after(delay, [weak, queue, request, filePath, description] {
        queue->addOperationWithBlock([weak, request, filePath, description] {
            if (const std::shared_ptr<MDYNetworkClient> self = weak.lock()) {
                self->startNewUploadRequest(request, filePath);
                self->handled(description);
            }
        });
    });
}

void MDYNetworkClient::finish(const std::string& path, const std::optional<platform::Error>& error)
{
    if (const std::shared_ptr<MDYNetworkClientDelegate> delegate = delegate_.lock())
        delegate->networkClientDidFinishUploadWithPath(*this, path, error);
}

// A reconnection runs once: when its delay ends, or sooner when the application ends in order.
struct MDYNetworkClient::Reconnection {
    std::weak_ptr<MDYNetworkClient> client;
    std::function<void()> block;
    std::atomic<bool> ran{false};

    void run()
    {
        if (ran.exchange(true))
            return;
        if (const std::shared_ptr<MDYNetworkClient> self = client.lock())
            self->session();
        platform::OperationQueue::mainQueue()->addOperationWithBlock(std::move(block));
    }
};

void MDYNetworkClient::attemptToReconnectBackgroundSessionWithCompletionBlock(std::function<void()> block)
{
    if (!supportsBackgroundRequests()) {
        block();
        return;
    }
    // Making the session brings back the tasks an earlier process staged, and those the start
    // staged: on the main queue once the launch has outlived its start by a while. A launch that
    // dies as soon as the one before has then no upload under way to be cut short after the server
    // took it (and sent again by the next launch).
    auto reconnection = std::make_shared<Reconnection>();
    reconnection->client = weak_from_this();
    reconnection->block = std::move(block);
    {
        std::lock_guard lock(mutex_);
        reconnection_ = reconnection;
    }
    platform::DispatchQueue::main()->after(kReconnectDelaySeconds, [reconnection] { reconnection->run(); });
}

void MDYNetworkClient::reconnectNow()
{
    std::shared_ptr<Reconnection> reconnection;
    {
        std::lock_guard lock(mutex_);
        reconnection = std::exchange(reconnection_, nullptr);
    }
    if (reconnection)
        reconnection->run();
}
