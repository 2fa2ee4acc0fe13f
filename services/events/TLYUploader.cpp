/*
 * Sends packaged event files one request each and reports how each attempt ended, with every state
 * change made on one operation queue. An upload operation builds the POST and hands it over with
 * the file's path and name; the uploader records the name, starts a task in a lazily made session
 * and holds an activity until the reply. The session's callback removes a file the server took,
 * then queues the result, which goes to the delegate for a decision: restart under the same name,
 * or finish. The set of names spans retries, while activities cover only the time a request is
 * under way. After invalidation nothing new starts.
 */
#include "services/events/TLYUploader.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"
#include "services/events/TLYTallyController.h"
#include "services/events/Tally.h"

#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBRNetworkOperation.h"
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/URLSession.h"

#include <cassert>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {

// What the application lists for an upload's background task, followed by its unique name.
const std::string kUploadActivityName = std::string(kTLYEventReverseDomainPrefix) + ".Upload";

// The variant holds one of two kinds of shared pointer, and either can be null, so the test has to
// look inside whichever alternative is present.
bool holdsTLYSession(const MDYAnySession& session)
{
    return std::visit([](const auto& held) { return held != nullptr; }, session);
}

// Removes the file the server has just taken. A failure is left to the delegate's own removal,
// which says it once and keeps the file from being sent again by this launch.
void removeDeliveredFile(const std::string& filePath, const std::string& uniqueName)
{
    if (platform::Container::removeItem(filePath) == 0)
        TLYLogger::sharedLogger().log("Removed the events the server took for '" + uniqueName + "'.");
}

} // namespace

std::shared_ptr<TLYUploader> TLYUploader::create(std::shared_ptr<platform::OperationQueue> operationQueue,
    std::weak_ptr<TLYUploaderDelegate> delegate, std::shared_ptr<HBRCertificatePinner> pinner)
{
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr because uploads take weak_from_this() for their callbacks.
    return std::shared_ptr<TLYUploader>(new TLYUploader(std::move(operationQueue), std::move(delegate), std::move(pinner)));
}

TLYUploader::TLYUploader(std::shared_ptr<platform::OperationQueue> operationQueue,
    std::weak_ptr<TLYUploaderDelegate> delegate, std::shared_ptr<HBRCertificatePinner> pinner)
    : operationQueue_(std::move(operationQueue)), delegate_(std::move(delegate)), pinner_(std::move(pinner))
{
}

platform::Error TLYUploader::errorWithCode(std::int64_t code, const std::string& filePath, const std::string& uniqueName)
{
    // Both entries are present in the error's dictionary whatever the input: an empty path or name
    // is written as "(null)", so the log shows which argument was missing.
    return HBRNetworkResponseHandler::errorForCode(code,
        platform::Dictionary{{"NSFilePath", filePath.empty() ? "(null)" : filePath},
            {kTLYUploaderUniqueNameKey, uniqueName.empty() ? "(null)" : uniqueName}});
}

void TLYUploader::setDefaultUploadTimeout(double seconds)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    defaultUploadTimeout_ = seconds;
    // The timeout is read only while a session is being built, so a live session has to be given
    // up for the new value to count.
    retireSession();
}

void TLYUploader::setLowPowerUploadTimeout(double seconds)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    lowPowerUploadTimeout_ = seconds;
    retireSession();
}

void TLYUploader::retireSession()
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    // With no session the stored timeout is enough. When both timeouts are set in a row, the first
    // call retires the session and the second returns here, so one session is retired, not two.
    if (!holdsTLYSession(session_))
        return;
    // Letting the running uploads finish keeps them from being cut (a cut one would only report
    // nothing and sit on disk until the next launch); the session goes once they end.
    std::visit([](const auto& session) { session->finishTasksAndInvalidate(); }, session_);
    // Drops platform sessions whose tasks have ended, which keeps repeated timeout changes from
    // growing the list. Compatibility sessions are held strongly and never match, so they stay
    // until invalidate().
    std::erase_if(retiredSessions_, [](const RetiredSession& retired) {
        const auto* weak = std::get_if<std::weak_ptr<platform::URLSession>>(&retired);
        return weak && weak->expired();
    });
    // The element type picks the ownership: a platform session converts to a weak pointer, a
    // compatibility session is kept as a shared one. This has to come before session_ is reset, or
    // the compatibility session would lose its owner here.
    std::visit([this](const auto& session) { retiredSessions_.emplace_back(session); }, session_);
    session_ = MDYAnySession();
}

MDYAnySession& TLYUploader::session()
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    if (holdsTLYSession(session_))
        return session_;
    MDYAnySessionConfiguration configuration = MDYURLSessionConfiguration::defaultSessionConfiguration();
    // With no pinner there are no pinned roots, and nothing is trusted.
    const HBRCertificatePinner refuseAll({});
    // The fallback is a named local because this is a reference: it must live until trustSettings
    // has been called in either branch below.
    const HBRCertificatePinner& pinner = pinner_ ? *pinner_ : refuseAll;
    if (auto* platformConfiguration = std::get_if<platform::URLSessionConfiguration>(&configuration)) {
        const double timeout = lowPowerMode() ? lowPowerUploadTimeout_ : defaultUploadTimeout_;
        // A zero, negative, infinite or NaN timeout is ignored and the configuration keeps the
        // limit it came with; 3600 would be taken as it is.
        if (std::isfinite(timeout) && timeout > 0)
            platformConfiguration->timeoutIntervalForResource = timeout;
        platformConfiguration->trust = pinner.trustSettings(platformConfiguration->trust);
        platformConfiguration->maximumBodySize = platform::kAcknowledgementMaximumBodySize;
    } else {
        // A compatibility configuration has no limit on a whole task: each request keeps its own
        // idle time-out.
        auto& compatibility = *std::get<std::shared_ptr<MDYURLSessionConfiguration>>(configuration);
        compatibility.trust = pinner.trustSettings(compatibility.trust);
        compatibility.maximumBodySize = platform::kAcknowledgementMaximumBodySize;
    }
    session_ = MDYURLSession::sessionWithConfiguration(configuration);
    return session_;
}

void TLYUploader::startUploadRequest(const platform::URLRequest& request, const std::string& filePath,
    const std::string& uniqueName)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    // A name stays in the set while its retry waits, so a file handed over again during the
    // back-off is skipped too. An empty name passes this test on purpose: the next step reports it
    // as an invalid argument.
    if (!uniqueName.empty() && names_.count(uniqueName)) {
        TLYLogger::sharedLogger().logWithLabel("TLYUploader", "A task currently exists for '" + uniqueName + "', skipping");
        return;
    }
    startNewUploadRequest(request, filePath, uniqueName);
}

void TLYUploader::invalidate()
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    // Retries and replies may already be queued behind this call. The flag makes a later restart
    // return before it touches the file or builds a fresh session.
    invalidated_ = true;
    names_.clear();
    // Destroying the activities ends them, so cancelled uploads no longer hold the process.
    awaitingReply_.clear();
    if (holdsTLYSession(session_))
        std::visit([](const auto& session) { session->invalidateAndCancel(); }, session_);
    session_ = MDYAnySession();
    // Retired sessions may still be running uploads under their old timeout, so cancelling the
    // current session alone would leave those going. A weak pointer that no longer locks belongs
    // to a session already gone.
    for (const RetiredSession& retired : retiredSessions_) {
        if (const auto* weak = std::get_if<std::weak_ptr<platform::URLSession>>(&retired)) {
            if (const std::shared_ptr<platform::URLSession> session = weak->lock())
                session->invalidateAndCancel();
        } else {
            std::get<std::shared_ptr<MDYURLSession>>(retired)->invalidateAndCancel();
        }
    }
    retiredSessions_.clear();
}

void TLYUploader::startNewUploadRequest(const platform::URLRequest& request, const std::string& filePath,
    const std::string& uniqueName)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    // Returns without telling the delegate, so the file is left where it is.
    if (invalidated_)
        return;
    // Reported with deleteFile false. A retry can end here as well, when the delegate has no path
    // for the name and returns an empty one.
    if (request.url().empty() || filePath.empty() || uniqueName.empty()) {
        finish(uniqueName, errorWithCode(TLYUploaderErrorInvalidArguments, filePath, uniqueName), false);
        return;
    }
    // Checked on each attempt, since the file may have gone during a retry's wait. Unlike the
    // invalid-argument case, this one passes deleteFile as true.
    if (!platform::FileManager::defaultManager()->checkAccessToItemAtPath(filePath, platform::FileManager::Access::Read)) {
        finish(uniqueName, errorWithCode(TLYUploaderErrorFileNotReadable, filePath, uniqueName), true);
        return;
    }
    // Recorded before the task exists; if none can be made, finish() below takes the name out
    // again.
    names_.insert(uniqueName);
    // The session keeps the callback and the uploader keeps the session, so a strong pointer in
    // the callback would make a cycle.
    std::weak_ptr<TLYUploader> weak = weak_from_this();
    // The body (nothing or a few words) is not read: the status decides.
    const auto completion = [weak, request, uniqueName, filePath](const auto& /*body*/,
                                const std::optional<platform::HTTPURLResponse>& response,
                                const std::optional<platform::Error>& error) {
        // Runs on the session's queue, so it may touch only what needs no queue: the operation
        // queue pointer, which is const, and delivered_, which is read without a lock and so must
        // be set before the first upload.
        std::shared_ptr<TLYUploader> self = weak.lock();
        if (!self)
            return;
        // A file the server took goes here, on the session's queue, the moment its answer is in:
        // the event queue may be busy for a while, and a launch that dies meanwhile (a crash loop)
        // would leave it for the next launch to send again. The delegate's removal then finds it
        // gone.
        if (TLYNetworkRetryHandler::outcomeForUpload(request, response, error).result == platform::UploadResult::Sent) {
            // Marked sent first: a launch killed before the removal finds an older copy, not a loss.
            if (self->delivered_)
                self->delivered_(filePath);
            removeDeliveredFile(filePath, uniqueName);
        }
        // The result is queued whether or not the file was removed above, since names_, the
        // activity and the delegate still need their turn. The block holds the uploader weakly, so
        // waiting work does not prolong its life.
        self->operationQueue_->addOperationWithBlock([weak, request, uniqueName, response, error] {
            if (std::shared_ptr<TLYUploader> strong = weak.lock())
                strong->taskCompleted(request, response, uniqueName, error);
        });
    };
    // One generic lambda serves both session kinds. A null session or a null task gives false, and
    // nothing has been sent in that case.
    const bool started = std::visit(
        [&](const auto& session) {
            auto task = session ? session->uploadTaskWithRequest(request, filePath, completion) : nullptr;
            if (!task)
                return false;
            task->resume();
            return true;
        },
        session());
    if (!started) {
        finish(uniqueName, errorWithCode(TLYUploaderErrorInvalidArguments, filePath, uniqueName), false);
        return;
    }
    // Storing the activity after resume() is sound even if the reply is immediate: taskCompleted
    // is queued on this same serial queue and cannot run until this function has returned.
    awaitingReply_[uniqueName] = TLYActivity::beginActivity(kUploadActivityName + " " + uniqueName,
        TLYActivity::kSuddenTerminationDisabled | TLYActivity::kAutomaticTerminationDisabled);
}

void TLYUploader::taskCompleted(const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response, const std::string& uniqueName,
    const std::optional<platform::Error>& error)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    // The reply is in. Its background task ends once the delegate has had it, so the file's removal
    // (or a retry's wait) is queued before an application that waited on the task goes on to end.
    std::unique_ptr<TLYActivity> replyActivity;
    // Moved into a local so that it lasts until this function returns, after the delegate's call.
    // The entry is erased now because a retry stores a new activity under the same name.
    if (auto awaiting = awaitingReply_.find(uniqueName); awaiting != awaitingReply_.end()) {
        replyActivity = std::move(awaiting->second);
        awaitingReply_.erase(awaiting);
    }
    std::shared_ptr<TLYUploaderDelegate> delegate = delegate_.lock();
    if (!delegate)
        return;
    std::weak_ptr<TLYUploader> weak = weak_from_this();
    // The delegate may answer at once or after a back-off; both ways go through the queue again,
    // so a restart never runs inside this call.
    delegate->uploaderCompletedRequest(*this, request, response, uniqueName, error,
        [weak, request, uniqueName](const TLYRetryDecision& decision) {
            std::shared_ptr<TLYUploader> self = weak.lock();
            if (!self)
                return;
            // A delayed answer arrives on another queue: the uploader's state lives on its own.
            self->operationQueue_->addOperationWithBlock([weak, request, uniqueName, decision] {
                std::shared_ptr<TLYUploader> strong = weak.lock();
                if (!strong)
                    return;
                if (decision.retry) {
                    TLYLogger::sharedLogger().log("Retrying task with name " + uniqueName);
                    strong->restartTask(request, uniqueName);
                } else {
                    strong->finish(uniqueName, decision.error, decision.deleteFile);
                }
            });
        });
}

void TLYUploader::restartTask(const platform::URLRequest& request, const std::string& uniqueName)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    std::shared_ptr<TLYUploaderDelegate> delegate = delegate_.lock();
    if (!delegate)
        return;
    // The name is taken out first and put back only if the new attempt gets as far as its task. A
    // restart after invalidate() therefore leaves no name behind.
    names_.erase(uniqueName);
    // The path is asked for again by name, as the completion carries only the request and the
    // name.
    startNewUploadRequest(request, delegate->uploaderFilePathForUniqueName(*this, uniqueName), uniqueName);
}

void TLYUploader::finish(const std::string& uniqueName, const std::optional<platform::Error>& error, bool deleteFile)
{
    assert(operationQueue_->isCurrent() && "the uploader lives on its operation queue");
    // Released before the delegate is told, so the delegate sees the upload as over and can start
    // one of the same name from its callback.
    names_.erase(uniqueName);
    if (std::shared_ptr<TLYUploaderDelegate> delegate = delegate_.lock())
        delegate->uploaderDidFinishUpload(*this, uniqueName, error, deleteFile);
}

TLYUploadOperation::TLYUploadOperation(std::shared_ptr<TLYUploader> uploader, std::string tallyURL,
    std::optional<std::string> apiKey, std::string multipartURL, std::string multipartMimeBoundary)
    : uploader_(std::move(uploader)),
      tallyURL_(std::move(tallyURL)),
      apiKey_(std::move(apiKey)),
      multipartPath_(std::move(multipartURL)),
      multipartMimeBoundary_(std::move(multipartMimeBoundary))
{
}

std::string TLYUploadOperation::currentTimestampString()
{
    const double seconds = platform::Clock::current().now().timeIntervalSince1970();
    // The fraction is cut off, not rounded: 12.9 gives "12". A clock set before 1970 gives "0"
    // rather than a negative number.
    return std::to_string(seconds > 0 ? static_cast<std::int64_t>(seconds) : 0);
}

platform::URLRequest TLYUploadOperation::request() const
{
    platform::URLRequest request(tallyURL_);
    request.setHTTPMethod("POST");
    request.setValue(HBRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(multipartMimeBoundary_),
        "Content-Type");
    // Measured when the request is built, and a retry reuses that request, so the packaged file
    // must not change until its upload is over.
    request.setValue(std::to_string(TLYFileUtils::fileSizeAtURL(multipartPath_)), "Content-Length");
    request.setValue(std::string(kClientType) + "/" + kTallyKitDisplayVersion, "User-Agent");
    if (const std::optional<std::string> token = HBRNetworkOperation::developerToken())
        request.setValue(*token, "X-MAYDAY-DEVELOPER-TOKEN");
    request.setValue(kClientType, "X-MAYDAY-API-CLIENT-TYPE");
    request.setValue(kTallyKitBuildVersion, "X-MAYDAY-API-CLIENT-VERSION");
    request.setValue(kTallyKitDisplayVersion, "X-MAYDAY-API-CLIENT-DISPLAY-VERSION");
    request.setValue(kTallyKitBuildVersion, "X-MAYDAY-API-CLIENT-BUILD-VERSION");
    // Without a key the header is left out altogether rather than sent empty.
    if (apiKey_)
        request.setValue(*apiKey_, "X-MAYDAY-API-KEY");
    request.setValue(currentTimestampString(), "X-Mayday-Api-Client-Packaged-Timestamp");
    return request;
}

void TLYUploadOperation::main()
{
    const std::string uniqueName = TLYFileUtils::baseName(multipartPath_);
    TLYLogger::sharedLogger().log("Transmitting packaged events for '" + uniqueName + "'.");
    // Returns once the task is started or refused, so the operation ends long before the reply and
    // does not hold up the queue. It must run on the uploader's own queue, which
    // startUploadRequest asserts. The request is built here, not in the constructor, so size and
    // timestamp are those of the moment of sending.
    uploader_->startUploadRequest(request(), multipartPath_, uniqueName);
}
