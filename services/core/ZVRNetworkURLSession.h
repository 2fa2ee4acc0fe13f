#pragma once
// ZVRNetworkURLSession: runs one HTTP request in a URL session of its own, in the foreground or as a
// background session whose upload body is staged as a file, and reports the outcome once.
//
// Staged bodies live in "<Application Support>/Zevurivi/Network/ZVRNetworkTemporaryDirectory" as
// "ZVRUpload_temp_<session id>", mode 0600; files there older than an hour are swept, except those
// of sessions still running. Redirects with status 300, 301, 302 or 307 are not followed (the
// handler gets the redirect's response); others are, to https only. A failure is always reported as an error, also when a response head had
// arrived before it; an upload's handler never receives a body.
//
// Class-wide state: session identifier -> running object (weak), and session identifier -> the
// system's completion handler for background events.
//
// Thread: start a request from any thread; the handler runs on the main queue.

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"
#include "services/core/ZVRNetworkTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zvr {

inline constexpr std::string_view kZVRNetworkBackgroundUploadPrefix = "no.ze.weather.services.core.network.upload";
inline constexpr double kZVRNetworkTempFileExpiry = 3600;

class ZVRNetworkURLSession : public platform::URLSessionDelegate, public std::enable_shared_from_this<ZVRNetworkURLSession> {
public:
    using CompletionHandler = std::function<void(const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Data>& data, const std::string& sessionID, const std::optional<platform::Error>& error)>;

    static std::shared_ptr<ZVRNetworkURLSession> make(std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate);

    const std::string& sessionID() const { return sessionID_; }
    bool backgroundNetworkEnabled() const { return backgroundNetworkEnabled_; }
    void setBackgroundNetworkEnabled(bool enabled) { backgroundNetworkEnabled_ = enabled; }

    // Start the request and return the session identifier, or call the handler with error 2 and
    // return nothing.
    std::optional<std::string> sessionIDFromAsyncPOSTRequest(const platform::URLRequest& request, CompletionHandler handler);
    std::optional<std::string> sessionIDFromAsyncGETRequest(const platform::URLRequest& request, CompletionHandler handler);

    // Keeps the system's completion handler for a background session of ours; it runs when that
    // session's events are finished. After a relaunch the session is taken up again: the uploads an
    // earlier run staged go on, and the handler runs once they have all ended.
    static void handleEventsForBackgroundURLSessionID(const std::string& identifier, std::function<void()> completionHandler);
    // The object running the session; for a background identifier of ours that none runs, a new one
    // (no handler, no logger) that takes the platform's background session up again.
    static std::shared_ptr<ZVRNetworkURLSession> fetcherWithSessionIdentifier(const std::string& identifier);
    static void addSystemCompletionHandler(std::function<void()> handler, const std::string& identifier);
    static void callSystemCompletionHandler(const std::string& identifier);

    // The folder staged uploads go to.
    static std::string networkDirectoryPath();
    // Removes files older than `expiry` seconds from `directory`, keeping the staged bodies of running
    // sessions. A folder that cannot be listed (other than a missing one) and a file that cannot be
    // removed are told to the logger delegate.
    void maybeRemoveTempFiles(const std::string& directory, double expiry) const;

    // The session's staged tasks have all ended (a session taken up after a relaunch).
    void URLSessionDidFinishEventsForBackgroundURLSession(platform::URLSession& session) override;

private:
    ZVRNetworkURLSession() = default;
    void resumeBackgroundSession();
    // Takes this session out of the running ones.
    void stopRunning();
    std::string uploadFilePath() const;
    // Whether `directory` is there or could be made (private, excluded from backup); what stood in the
    // way is told to the logger delegate.
    bool ensureTemporaryDirectoryExists(const std::string& directory) const;
    // Removes a staged or swept file; a failure other than its being gone already is logged.
    void removeTemporaryItem(const std::string& path) const;
    // Keeps the session, maps the identifier to this object and resumes the task; without a session
    // or task, calls the handler with error 2 instead.
    std::optional<std::string> start(
        const std::shared_ptr<platform::URLSession>& session, const std::shared_ptr<platform::URLSessionTask>& task);
    void completed(const std::optional<platform::HTTPURLResponse>& response, std::optional<platform::Data> data,
        const std::optional<platform::Error>& error);
    void log(ZVRNetworkLogLevel level, std::string_view message, std::vector<std::string> contexts = {}) const;

    std::string sessionID_;
    bool backgroundNetworkEnabled_ = false;
    std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate_;
    CompletionHandler handler_;
    std::optional<std::string> uploadingFile_;
    std::shared_ptr<platform::URLSession> session_;
};

} // namespace zvr
