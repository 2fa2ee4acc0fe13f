/*
 * Runs an HTTP request in a platform session: a POST or GET builds the session and task, start()
 * registers the object and resumes the task, and completed() cleans up and hands the outcome to
 * the handler. A second path serves background sessions after a relaunch: the system's handler is
 * stored by identifier, the session is rebuilt without a request handler, and the system's handler
 * is called once its tasks are done. Both paths share a mutex-guarded table of running sessions,
 * which also tells the sweep of staged files what to leave alone. Identifier, handler and session
 * are single fields, so an object can carry one request at a time.
 */
#include "services/core/ZVRNetworkURLSession.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/UUID.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionTask.h"

#include "platform/core/Log.h"

#include <cmath>
#include <map>
#include <mutex>

namespace zvr {

namespace {

// The entries are weak, so the table keeps no object alive; an entry whose object has gone counts
// as not running. Hold the mutex whenever the map is read or changed.
struct ClassState {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<ZVRNetworkURLSession>, std::less<>> sessions;
};

ClassState& classState()
{
    static ClassState state;
    return state;
}

ZVRMutableDictionary<std::string, std::function<void()>>& systemCompletionHandlers()
{
    static ZVRMutableDictionary<std::string, std::function<void()>> handlers;
    return handlers;
}

// The identifier must be longer than the prefix: the prefix alone is refused, while the prefix
// followed by "-" and a UUID, as make() builds it, passes.
bool hasBackgroundPrefix(std::string_view identifier)
{
    return identifier.size() > kZVRNetworkBackgroundUploadPrefix.size()
        && identifier.substr(0, kZVRNetworkBackgroundUploadPrefix.size()) == kZVRNetworkBackgroundUploadPrefix;
}

// Takes the class mutex, which is not recursive, so this must not be called with that mutex held.
bool isRunningSession(const std::string& identifier)
{
    ClassState& state = classState();
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(identifier);
    return it != state.sessions.end() && !it->second.expired();
}

constexpr std::string_view kUploadFilePrefix = "ZVRUpload_temp_";

// Redirects with these statuses end the task with the redirect's own response; any other is
// followed (to https only, as every transfer of the platform).
bool followsRedirect(int status) { return status != 300 && status != 301 && status != 302 && status != 307; }

// The largest reply taken: the services here upload, or fetch a configuration. What they upload
// goes to the server it was addressed to and to no other, whatever the redirect's status.
platform::URLSessionConfiguration capped(platform::URLSessionConfiguration configuration)
{
    configuration.maximumBodySize = platform::kSettingsMaximumBodySize;
    configuration.followsRedirectsToOtherHosts = false;
    return configuration;
}

// A configuration carrying the request's settings: its time-out for each request and for the whole
// task, its cache policy, and the redirect policy above.
platform::URLSessionConfiguration populateSessionConfig(
    platform::URLSessionConfiguration configuration, const platform::URLRequest& request)
{
    configuration = capped(std::move(configuration));
    configuration.timeoutIntervalForRequest = request.timeoutInterval();
    // The same number bounds both: a request with a 60-second time-out also has 60 seconds for the
    // whole transfer, however steadily the data moves.
    configuration.timeoutIntervalForResource = request.timeoutInterval();
    configuration.requestCachePolicy = request.cachePolicy();
    configuration.followsRedirect = followsRedirect;
    return configuration;
}

} // namespace

// The constructor is private, so make_shared cannot reach it. The object has to be owned by a
// shared_ptr before a request starts, because weak_from_this() would otherwise be empty and the
// result would be dropped.
std::shared_ptr<ZVRNetworkURLSession> ZVRNetworkURLSession::make(std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate)
{
    std::shared_ptr<ZVRNetworkURLSession> session(new ZVRNetworkURLSession());
    session->sessionID_ = std::string(kZVRNetworkBackgroundUploadPrefix) + "-" + platform::UUID().UUIDString();
    session->loggerDelegate_ = std::move(loggerDelegate);
    return session;
}

std::string ZVRNetworkURLSession::networkDirectoryPath()
{
    return platform::Container::applicationSupportPath() + "/Zevurivi/Network/ZVRNetworkTemporaryDirectory";
}

std::string ZVRNetworkURLSession::uploadFilePath() const
{
    return networkDirectoryPath() + "/" + std::string(kUploadFilePrefix) + sessionID_;
}

// The line is dropped when the delegate is gone or was never set, as in a session created by
// fetcherWithSessionIdentifier().
void ZVRNetworkURLSession::log(ZVRNetworkLogLevel level, std::string_view message, std::vector<std::string> contexts) const
{
    if (auto logger = loggerDelegate_.lock())
        logger->zvrNetwork_logWithLevel(level, message, contexts);
}

// An existing folder is accepted at once, without its mode or backup flag being set again; those
// are applied just when the folder is made here.
bool ZVRNetworkURLSession::ensureTemporaryDirectoryExists(const std::string& directory) const
{
    auto files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    if (files->fileExistsAtPath(directory, &isDirectory) && isDirectory)
        return true;
    // A folder simply not made yet is the usual case; anything else in the way is worth a line.
    if (auto reachable = files->attributesOfItemAtPath(directory); !reachable && reachable.error().code() != platform::kFileReadNoSuchFileError)
        log(ZVRNetworkLogLevel::Warning, "Error while trying to access Network temp folder. Error", {reachable.error().localizedDescription()});
    if (auto created = files->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create, 0700); !created) {
        log(ZVRNetworkLogLevel::Error, "Cannot create temporary directory. Error", {created.error().localizedDescription()});
        return false;
    }
    // Staging works without the backup flag, so a failure here is logged and the folder is still
    // used.
    if (auto excluded = files->setExcludedFromBackup(directory, true); !excluded)
        log(ZVRNetworkLogLevel::Error, "Cannot exclude temporary folder from iTunes backup", {excluded.error().localizedDescription()});
    return true;
}

void ZVRNetworkURLSession::removeTemporaryItem(const std::string& path) const
{
    if (path.empty())
        return;
    auto removed = platform::FileManager::defaultManager()->removeItemAtPath(path);
    if (!removed && removed.error().code() != platform::kFileNoSuchFileError)
        log(ZVRNetworkLogLevel::Error, "Failed to remove temporary uploading data file. Error", {removed.error().localizedDescription()});
}

void ZVRNetworkURLSession::maybeRemoveTempFiles(const std::string& directory, double expiry) const
{
    if (directory.empty())
        return;
    auto files = platform::FileManager::defaultManager();
    auto names = files->contentsOfDirectoryAtPath(directory);
    if (!names) {
        if (names.error().code() != platform::kFileReadNoSuchFileError)
            log(ZVRNetworkLogLevel::Debug, "Cannot get files from the temporary network folder. Error", {names.error().localizedDescription()});
        return;
    }
    platform::Date now = platform::Clock::current().now();
    for (const std::string& name : *names) {
        // A staged body of a session still running is in use, however old.
        if (name.rfind(kUploadFilePrefix, 0) == 0 && isRunningSession(name.substr(kUploadFilePrefix.size())))
            continue;
        std::string path = directory + "/" + name;
        auto attributes = files->attributesOfItemAtPath(path);
        // Without attributes the age is unknown, so the file is left for a later sweep. It may
        // also have been removed since the folder was listed.
        if (!attributes)
            continue;
        // The distance counts in both directions, so a clock set back does not shield files dated
        // in the future: with an expiry of 3600, a file dated 7200 seconds ahead is removed, while
        // one exactly 3600 seconds old stays.
        if (std::abs(now.timeIntervalSinceDate(attributes->modificationDate)) > expiry)
            removeTemporaryItem(path);
    }
}

// Tries a background upload from a staged file when that is enabled, and falls back to uploading
// from memory in a default session if the folder, the write or the background task fails. The
// identifier returned is the same on both routes.
std::optional<std::string> ZVRNetworkURLSession::sessionIDFromAsyncPOSTRequest(
    const platform::URLRequest& request, CompletionHandler handler)
{
    handler_ = std::move(handler);
    std::string directory = networkDirectoryPath();
    maybeRemoveTempFiles(directory, kZVRNetworkTempFileExpiry);

    std::shared_ptr<platform::URLSession> session;
    std::shared_ptr<platform::URLSessionTask> task;
    // Held weakly, so the caller must keep this object until the handler runs: the table is weak
    // too and the session is given no delegate. Once the object is gone, the result is dropped.
    auto weak = weak_from_this();
    auto completion = [weak](const platform::Data&, const std::optional<platform::HTTPURLResponse>& response,
                          const std::optional<platform::Error>& error) {
        if (auto self = weak.lock())
            self->completed(response, std::nullopt, error);
    };
    platform::URLRequest settings = request;
    // The body is given to the upload task separately, as a file or as data, so this copy of the
    // request carries just the remaining settings.
    settings.setHTTPBody({});
    if (backgroundNetworkEnabled_ && ensureTemporaryDirectoryExists(directory)) {
        std::string path = uploadFilePath();
        auto written = platform::FileManager::defaultManager()->writeFileAtomically(path, request.HTTPBody(), 0600);
        if (!written) {
            log(ZVRNetworkLogLevel::Error, "Failed to write request data to file", {written.error().localizedDescription()});
        } else {
            (void)platform::FileManager::defaultManager()->setExcludedFromBackup(path, true);
            // Recorded before the task is made, so completed() removes the file even when the
            // background task cannot be made and the upload from memory takes over.
            uploadingFile_ = path;
            session = platform::URLSession::make(
                populateSessionConfig(platform::URLSessionConfiguration::backgroundSessionConfiguration(sessionID_), request),
                nullptr, platform::DispatchQueue::main());
            task = session ? session->uploadTaskWithRequest(settings, path, completion) : nullptr;
        }
    }
    if (!task) {
        session = platform::URLSession::make(
            populateSessionConfig(platform::URLSessionConfiguration::defaultSessionConfiguration(), request), nullptr,
            platform::DispatchQueue::main());
        task = session ? session->uploadTaskWithRequestFromData(settings, request.HTTPBody(), completion) : nullptr;
    }
    return start(session, task);
}

// Background mode changes just the configuration here: nothing is staged and there is no fallback
// to a default session, so a task that cannot be made ends in start() with error 2.
std::optional<std::string> ZVRNetworkURLSession::sessionIDFromAsyncGETRequest(
    const platform::URLRequest& request, CompletionHandler handler)
{
    handler_ = std::move(handler);
    auto configuration = backgroundNetworkEnabled_ ? platform::URLSessionConfiguration::backgroundSessionConfiguration(sessionID_)
                                                   : platform::URLSessionConfiguration::defaultSessionConfiguration();
    auto session = platform::URLSession::make(populateSessionConfig(configuration, request), nullptr, platform::DispatchQueue::main());
    auto weak = weak_from_this();
    auto task = session ? session->dataTaskWithRequest(request,
                              [weak](const platform::Data& body, const std::optional<platform::HTTPURLResponse>& response,
                                  const std::optional<platform::Error>& error) {
                                  if (auto self = weak.lock())
                                      self->completed(response, body, error);
                              })
                        : nullptr;
    return start(session, task);
}

std::optional<std::string> ZVRNetworkURLSession::start(
    const std::shared_ptr<platform::URLSession>& session, const std::shared_ptr<platform::URLSessionTask>& task)
{
    if (!session || !task) {
        // The field is cleared after the move because a moved-from std::function is left in an
        // unspecified state. The handler runs before this method returns, so the caller's handler
        // sees the error before the caller sees the empty result.
        CompletionHandler handler = std::move(handler_);
        handler_ = nullptr;
        if (handler)
            handler(std::nullopt, std::nullopt, sessionID_, ZVRNetworkError(ZVRErrorCodeNetworkSessionTaskCreation));
        return std::nullopt;
    }
    session_ = session;
    {
        // Must come before resume(): if the task finished first, completed() would find nothing to
        // erase and this would then add an entry for a finished session. The entry also protects
        // the staged file from sweeps by other sessions.
        ClassState& state = classState();
        std::lock_guard lock(state.mutex);
        state.sessions[sessionID_] = weak_from_this();
    }
    task->resume();
    return sessionID_;
}

void ZVRNetworkURLSession::completed(const std::optional<platform::HTTPURLResponse>& response,
    std::optional<platform::Data> data, const std::optional<platform::Error>& error)
{
    // Taken out of the object first, so a repeated call would find no handler and the outcome is
    // told once.
    CompletionHandler handler = std::move(handler_);
    handler_ = nullptr;
    // A task that failed after its response head arrived (a reset or time-out mid-body) failed:
    // its error is passed on, never hidden behind the response.
    std::optional<platform::Error> reported = error;
    // The HTTP status plays no part: a 404 that comes with a response and no error reaches the
    // handler without an error.
    if (!reported && !response)
        reported = ZVRNetworkError(ZVRErrorCodeNetworkEmptyResponse);
    if (reported)
        log(ZVRNetworkLogLevel::Error, "Encounter network error. Code, error",
            {std::to_string(reported->code()), reported->localizedDescription()});
    {
        // The inner scope releases the mutex before the sweep below, which locks it again through
        // isRunningSession(); holding it across the sweep could deadlock.
        ClassState& state = classState();
        std::lock_guard lock(state.mutex);
        state.sessions.erase(sessionID_);
    }
    if (uploadingFile_) {
        removeTemporaryItem(*uploadingFile_);
        uploadingFile_.reset();
    }
    maybeRemoveTempFiles(networkDirectoryPath(), kZVRNetworkTempFileExpiry);
    if (session_) {
        session_->finishTasksAndInvalidate();
        session_.reset();
    }
    // Runs after the clean-up, so the handler finds the session out of the table and already
    // invalidated. The body is withheld when there is an error, even if part of it had arrived.
    if (handler)
        handler(response, reported ? std::nullopt : data, sessionID_, reported);
    // Comes last so that the request's own handler has returned before the system's is called.
    // With none stored for the identifier, it does nothing.
    callSystemCompletionHandler(sessionID_);
}

void ZVRNetworkURLSession::handleEventsForBackgroundURLSessionID(
    const std::string& identifier, std::function<void()> completionHandler)
{
    if (!hasBackgroundPrefix(identifier))
        return;
    // Stored first: a session taken up again may finish before this returns.
    addSystemCompletionHandler(std::move(completionHandler), identifier);
    if (!fetcherWithSessionIdentifier(identifier)) {
        systemCompletionHandlers().removeObjectForKey(identifier);
        platform::Log::error({}, "<Zevurivi/Analytics/Error> Failed to retrieve background session with ID " + identifier
                + " after app is relaunched");
    }
}

// Lookup, creation and registration happen under one lock, so two callers asking for the same
// identifier get the same object instead of two objects on one background session.
std::shared_ptr<ZVRNetworkURLSession> ZVRNetworkURLSession::fetcherWithSessionIdentifier(const std::string& identifier)
{
    std::shared_ptr<ZVRNetworkURLSession> session;
    {
        ClassState& state = classState();
        std::lock_guard lock(state.mutex);
        auto it = state.sessions.find(identifier);
        if (it != state.sessions.end())
            if (auto existing = it->second.lock())
                return existing;
        if (!hasBackgroundPrefix(identifier))
            return nullptr;
        session.reset(new ZVRNetworkURLSession());
        session->sessionID_ = identifier;
        state.sessions[identifier] = session;
    }
    // Called after the lock is released: if the finishing step ran during this call, it would lock
    // the same mutex and deadlock.
    session->resumeBackgroundSession();
    return session;
}

void ZVRNetworkURLSession::resumeBackgroundSession()
{
    // Making the background session again brings back the tasks an earlier run staged and resumes
    // them; the session holds this object (its delegate) until it is invalidated.
    session_ = platform::URLSession::make(
        capped(platform::URLSessionConfiguration::backgroundSessionConfiguration(sessionID_)), shared_from_this(),
        platform::DispatchQueue::main());
    if (!session_)
        return;
    std::weak_ptr<ZVRNetworkURLSession> weak = weak_from_this();
    // With no task left there may be no event to wait for, so the finishing step is run directly
    // and the system's handler is not left pending. The session_ check skips this when that step
    // has already run.
    session_->getTasksWithCompletionHandler([weak](auto dataTasks, auto uploadTasks, auto downloadTasks) {
        auto self = weak.lock();
        if (self && self->session_ && dataTasks.empty() && uploadTasks.empty() && downloadTasks.empty())
            self->URLSessionDidFinishEventsForBackgroundURLSession(*self->session_);
    });
}

// Reached from the platform's delegate call or from the empty task list above. The first to arrive
// moves session_ out, and the null check turns a later one away.
void ZVRNetworkURLSession::URLSessionDidFinishEventsForBackgroundURLSession(platform::URLSession&)
{
    if (!session_)
        return;
    log(ZVRNetworkLogLevel::Debug, "Background session finished", {sessionID_});
    // uploadingFile_ is not set in an object rebuilt after a relaunch, so the path is derived
    // again from the identifier, which is part of the file name.
    removeTemporaryItem(uploadFilePath());
    {
        ClassState& state = classState();
        std::lock_guard lock(state.mutex);
        state.sessions.erase(sessionID_);
    }
    // The local pointer keeps the platform session alive through the invalidation while the field
    // is already empty.
    std::shared_ptr<platform::URLSession> session = std::move(session_);
    session->finishTasksAndInvalidate();
    callSystemCompletionHandler(sessionID_);
}

void ZVRNetworkURLSession::addSystemCompletionHandler(std::function<void()> handler, const std::string& identifier)
{
    if (!handler) {
        platform::Log::error({}, "Cannot store nil system completion handler in network");
        return;
    }
    if (identifier.empty()) {
        platform::Log::error({}, "Cannot store system completion handler with empty network session identifier");
        return;
    }
    if (systemCompletionHandlers().objectForKey(identifier))
        platform::Log::warning({}, "Got multiple system handlers for a single session ID");
    // A second handler for the same identifier replaces the first, which is then not called.
    systemCompletionHandlers().setObject(std::move(handler), identifier);
}

// The entry is removed under the dictionary's lock and called after that lock is released, so a
// stored handler runs at most once and may itself store a new one.
void ZVRNetworkURLSession::callSystemCompletionHandler(const std::string& identifier)
{
    if (auto handler = systemCompletionHandlers().takeObjectForKey(identifier))
        (*handler)();
}

} // namespace zvr
