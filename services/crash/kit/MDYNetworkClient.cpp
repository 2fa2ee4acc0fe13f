#include "services/crash/kit/MDYNetworkClient.h"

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
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/net/URLSessionConfiguration.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

class MDYNetworkClient::SessionDelegate final : public platform::URLSessionDelegate {
public:
    explicit SessionDelegate(std::weak_ptr<MDYNetworkClient> client) : client_(std::move(client)) {}

    void URLSessionTaskDidCompleteWithError(platform::URLSession&, platform::URLSessionTask& task,
        const std::optional<platform::Error>& error) override
    {
        if (const std::shared_ptr<MDYNetworkClient> client = client_.lock())
            client->taskDidComplete(task.shared_from_this(), error);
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
    std::shared_ptr<platform::URLSession> session;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        session = std::move(session_);
    }
    if (session)
        session->invalidateAndCancel();
}

bool MDYNetworkClient::supportsBackgroundRequests() const
{
    return !MDYApplicationIsExtension() && canUseBackgroundSession_;
}

std::string MDYNetworkClient::backgroundSessionIdentifier()
{
    return std::string(kMDYKitIdentifier) + ".crash.background-session";
}

std::shared_ptr<platform::URLSession> MDYNetworkClient::session()
{
    std::lock_guard lock(mutex_);
    if (session_ || invalidated_)
        return session_;
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::defaultSessionConfiguration();
    if (supportsBackgroundRequests()) {
        configuration = platform::URLSessionConfiguration::backgroundSessionConfiguration(backgroundSessionIdentifier());
        configuration.sessionSendsLaunchEvents = false;
        configuration.backgroundStagingDirectory = stagingDirectory(*fileManager_);
    }
    // Read when the session is made (once per client) rather than once per process, so a client
    // follows the roots configured when it starts.
    const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    const HBRPinnedCertificateList pinned = HBRPinnedCertificatesFromConfiguration(bundle->infoDictionary(), bundle->bundlePath());
    const HBRCertificatePinner pinner(pinned.certificates, pinned.anchorsFile);
    configuration.trust = pinner.trustSettings(configuration.trust);
    // Answers to report uploads and update checks: a few lines of JSON.
    configuration.maximumBodySize = platform::kSettingsMaximumBodySize;
    session_ = platform::URLSession::make(std::move(configuration), std::make_shared<SessionDelegate>(weak_from_this()),
        platform::DispatchQueue::create(std::string(kMDYKitIdentifier) + ".crash.session"));
    if (!session_)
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

void MDYNetworkClient::startUploadRequest(const platform::URLRequest& request, const std::string& filePath, bool immediately)
{
    if (immediately) {
        startImmediateUploadRequest(request, filePath);
        return;
    }
    const std::string description = relativeTaskPathForAbsolutePath(filePath).value_or(std::string());
    std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
    operationQueue_->addOperationWithBlock([weak, request, filePath, description] {
        const std::shared_ptr<MDYNetworkClient> self = weak.lock();
        if (!self)
            return;
        const std::shared_ptr<platform::URLSession> session = self->session();
        if (!session)
            return;
        // The session answers on its own queue; this work queue waits for the answer so that the
        // next decision sees the task it may have started.
        auto done = std::make_shared<platform::DispatchSemaphore>(0);
        auto exists = std::make_shared<bool>(false);
        session->getTasksWithCompletionHandler([done, exists, description](auto dataTasks, auto uploadTasks, auto downloadTasks) {
            const auto matches = [&](const auto& tasks) {
                return std::any_of(tasks.begin(), tasks.end(),
                    [&](const auto& task) { return !description.empty() && task->taskDescription() == description; });
            };
            *exists = matches(uploadTasks) || matches(dataTasks) || matches(downloadTasks);
            done->signal();
        });
        done->wait();
        if (*exists) {
            MDYConsoleDebugLog("[Mayday:Crash:Client] A task currently exists for this upload, skipping");
            return;
        }
        self->startNewUploadRequest(request, filePath);
    });
}

void MDYNetworkClient::startImmediateUploadRequest(const platform::URLRequest& request, const std::string& filePath)
{
    if (supportsBackgroundRequests()) {
        startNewUploadRequest(request, filePath);
        return;
    }
    if (::access(filePath.c_str(), R_OK) != 0) {
        MDYLog(MDYLogLevelWarn, "Error: file unreadable\n");
        return;
    }
    const std::shared_ptr<platform::URLSession> session = this->session();
    if (!session)
        return;
    // Sent on the calling thread: the start thread waits for the answer (its time-out is short).
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    auto succeeded = std::make_shared<bool>(false);
    const std::shared_ptr<platform::URLSessionUploadTask> task = session->uploadTaskWithRequest(request, filePath,
        [done, succeeded, request](const platform::Data&, const std::optional<platform::HTTPURLResponse>& response,
            const std::optional<platform::Error>& error) {
            if (!error) {
                HBRNetworkResponseHandler::handleCompletedResponse(response, request, std::nullopt,
                    [&](bool, const std::optional<platform::Error>& failure) { *succeeded = !failure; },
                    kRetryPolicy.statusRules);
            }
            done->signal();
        });
    if (!task)
        return;
    task->resume();
    done->wait();
    if (*succeeded)
        finish(filePath, std::nullopt);
}

void MDYNetworkClient::startNewUploadRequest(const platform::URLRequest& request, const std::string& filePath)
{
    if (::access(filePath.c_str(), R_OK) != 0) {
        std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
        operationQueue_->addOperationWithBlock([weak, filePath] {
            if (const std::shared_ptr<MDYNetworkClient> self = weak.lock()) {
                self->finish(filePath, platform::Error(kMDYNetworkErrorDomain, kMDYNetworkErrorUnreadableFile,
                                           platform::Dictionary{{"path", filePath}}));
            }
        });
        return;
    }
    const std::shared_ptr<platform::URLSession> session = this->session();
    if (!session)
        return;
    const std::shared_ptr<platform::URLSessionUploadTask> task = session->uploadTaskWithRequest(request, filePath);
    if (!task)
        return;
    task->setTaskDescription(relativeTaskPathForAbsolutePath(filePath).value_or(std::string()));
    task->resume();
}

void MDYNetworkClient::taskDidComplete(const std::shared_ptr<platform::URLSessionTask>& task,
    const std::optional<platform::Error>& error)
{
    const std::optional<platform::HTTPURLResponse> response = task->response();
    const platform::URLRequest request = task->originalRequest();
    const std::string description = task->taskDescription();
    std::weak_ptr<MDYNetworkClient> weak = weak_from_this();
    operationQueue_->addOperationWithBlock([weak, response, request, description, error] {
        const std::shared_ptr<MDYNetworkClient> self = weak.lock();
        if (!self)
            return;
        const std::string path = self->absolutePathForRelativeTaskPath(description);
        HBRNetworkResponseHandler::handleCompletedResponse(response, request, error,
            [&](bool retry, const std::optional<platform::Error>& failure) {
                unsigned attempt = 0;
                {
                    std::lock_guard lock(self->mutex_);
                    attempt = retry ? ++self->attempts_[description] : 0;
                    if (!retry || attempt > kMaximumRetries)
                        self->attempts_.erase(description);
                }
                if (retry && attempt <= kMaximumRetries) {
                    self->restartTask(request, path, response);
                    return;
                }
                self->finish(path, failure);
            },
            kRetryPolicy.statusRules);
    });
}

void MDYNetworkClient::restartTask(const platform::URLRequest& request, const std::string& filePath,
    const std::optional<platform::HTTPURLResponse>& response)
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
    platform::DispatchQueue::global()->after(delay, [weak, queue, request, filePath] {
        queue->addOperationWithBlock([weak, request, filePath] {
            if (const std::shared_ptr<MDYNetworkClient> self = weak.lock())
                self->startNewUploadRequest(request, filePath);
        });
    });
}

void MDYNetworkClient::finish(const std::string& path, const std::optional<platform::Error>& error)
{
    if (const std::shared_ptr<MDYNetworkClientDelegate> delegate = delegate_.lock())
        delegate->networkClientDidFinishUploadWithPath(*this, path, error);
}

void MDYNetworkClient::attemptToReconnectBackgroundSessionWithCompletionBlock(std::function<void()> block)
{
    if (!supportsBackgroundRequests()) {
        block();
        return;
    }
    // Making the session brings back the tasks an earlier process staged.
    session();
    platform::OperationQueue::mainQueue()->addOperationWithBlock(std::move(block));
}
