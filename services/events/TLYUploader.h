#pragma once
// Sending packaged event files.
//
// TLYUploadOperation builds the POST for one packaged file (its body is the file) and hands it to
// TLYUploader, which owns the URL session, refuses a second task for a file already on its way,
// and passes each finished task to its delegate (the controller). The delegate decides on a retry
// (TLYNetworkRetryHandler); a retry sends the same request again, timestamp and length included.
//
// A packaged file is named by its multipart boundary; that boundary is the upload's unique name,
// the key of its back-off and the way back from a finished task to its file.
//
// The session comes from the kit host's URL-session layer (MDYURLSession): the platform's session
// where the system has that interface, else a compatibility session. Either way it trusts only the
// kit host's pinned roots, and no debug switch changes that.
//
// Each upload in flight holds a background task from its start until its reply is in (not through
// a retry's wait): an application that goes to the background gives the server's answer time to
// come, so a file the server took is removed rather than left for the next launch to send again.
//
// Thread: everything of the uploader runs on the controller's event queue (debug builds assert it);
// the session's callbacks are moved onto it, and the delegate is held weakly.

#include "services/events/TLYActivity.h"
#include "services/events/TLYNetworkRetryHandler.h"

#include "services/kithost/HBRCertificatePinner.h"
#include "services/kithost/MDYURLSession.h"

#include "platform/core/OperationQueue.h"

#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kTLYUploaderUniqueNameKey = "TLYUploaderUniqueName";

enum TLYUploaderErrorCode : std::int64_t {
    TLYUploaderErrorInvalidArguments = -2,
    TLYUploaderErrorFileNotReadable = -8,
};

class TLYUploader;

class TLYUploaderDelegate {
public:
    virtual ~TLYUploaderDelegate() = default;
    virtual std::string uploaderFilePathForUniqueName(TLYUploader& uploader, const std::string& uniqueName) = 0;
    virtual void uploaderCompletedRequest(TLYUploader& uploader, const platform::URLRequest& request,
        const std::optional<platform::HTTPURLResponse>& response, const std::string& uniqueName,
        const std::optional<platform::Error>& error, TLYNetworkRetryHandler::Completion completion) = 0;
    // The upload is over: `deleteFile` says whether the file was sent or refused for good.
    virtual void uploaderDidFinishUpload(TLYUploader& uploader, const std::string& uniqueName,
        const std::optional<platform::Error>& error, bool deleteFile) = 0;
};

class TLYUploader : public std::enable_shared_from_this<TLYUploader> {
public:
    // The same defaults as the settings' "upload_timeout_secs" and "low_power_upload_timeout_secs".
    static constexpr double kDefaultUploadTimeout = 21600.0;
    static constexpr double kDefaultLowPowerUploadTimeout = 3600.0;

    static std::shared_ptr<TLYUploader> create(std::shared_ptr<platform::OperationQueue> operationQueue,
        std::weak_ptr<TLYUploaderDelegate> delegate, std::shared_ptr<HBRCertificatePinner> pinner);

    // Starts the upload unless a task of that name is on its way (then logged and skipped).
    void startUploadRequest(const platform::URLRequest& request, const std::string& filePath,
        const std::string& uniqueName);
    // Each retires the session, so the next upload uses the new value. Uploads in flight finish in
    // the retired session under the timeout they began with (none is cut and lost); invalidate()
    // still cancels them.
    void setDefaultUploadTimeout(double seconds);
    void setLowPowerUploadTimeout(double seconds);
    // Told of each file the server took, before it is removed (on the session's queue).
    void setDelivered(std::function<void(const std::string& filePath)> delivered) { delivered_ = std::move(delivered); }
    double defaultUploadTimeout() const { return defaultUploadTimeout_; }
    double lowPowerUploadTimeout() const { return lowPowerUploadTimeout_; }
    // This system has no low-power mode: always false.
    static bool lowPowerMode() { return false; }
    bool hasTaskNamed(const std::string& uniqueName) const { return names_.count(uniqueName) != 0; }
    // Cancels the uploads in flight (they report nothing, and their background tasks end) and starts
    // no more: their files stay on disk for the next launch. For shutdown, on the operation queue.
    void invalidate();

    static platform::Error errorWithCode(std::int64_t code, const std::string& filePath, const std::string& uniqueName);

private:
    TLYUploader(std::shared_ptr<platform::OperationQueue> operationQueue, std::weak_ptr<TLYUploaderDelegate> delegate,
        std::shared_ptr<HBRCertificatePinner> pinner);

    // The session, made on first use after creation or after a retirement.
    MDYAnySession& session();
    void retireSession();
    void startNewUploadRequest(const platform::URLRequest& request, const std::string& filePath,
        const std::string& uniqueName);
    void taskCompleted(const platform::URLRequest& request, const std::optional<platform::HTTPURLResponse>& response,
        const std::string& uniqueName, const std::optional<platform::Error>& error);
    void restartTask(const platform::URLRequest& request, const std::string& uniqueName);
    void finish(const std::string& uniqueName, const std::optional<platform::Error>& error, bool deleteFile);

    std::function<void(const std::string& filePath)> delivered_;

    const std::shared_ptr<platform::OperationQueue> operationQueue_;
    const std::weak_ptr<TLYUploaderDelegate> delegate_;
    const std::shared_ptr<HBRCertificatePinner> pinner_;
    // Holds no session (a null one) until the first upload.
    MDYAnySession session_;
    // Sessions retired by a timeout change. A platform session is kept alive by its running tasks, so
    // it is held weakly and forgotten once they end; a compatibility session lives only while it is
    // held, so it is held until invalidate() can cancel its tasks.
    using RetiredSession = std::variant<std::weak_ptr<platform::URLSession>, std::shared_ptr<MDYURLSession>>;
    std::vector<RetiredSession> retiredSessions_;
    bool invalidated_ = false;
    double defaultUploadTimeout_ = kDefaultUploadTimeout;
    double lowPowerUploadTimeout_ = kDefaultLowPowerUploadTimeout;
    // Uploads begun and not yet over, waiting for a retry included.
    std::set<std::string> names_;
    // The background task of each upload whose request is on its way, by unique name.
    std::map<std::string, std::unique_ptr<TLYActivity>> awaitingReply_;
};

class TLYUploadOperation final : public platform::Operation {
public:
    // The kit's name as the server knows it; "<type>/<display version>" is the user agent.
    static constexpr const char* kClientType = "Tally iOS SDK";

    TLYUploadOperation(std::shared_ptr<TLYUploader> uploader, std::string tallyURL, std::optional<std::string> apiKey,
        std::string multipartURL, std::string multipartMimeBoundary);

    // The request with every header; the developer token only when one is configured.
    platform::URLRequest request() const;
    static std::string currentTimestampString();
    void main() override;

    const std::string& tallyURL() const { return tallyURL_; }
    // The packaged file's path.
    const std::string& multipartURL() const { return multipartPath_; }
    const std::string& multipartMimeBoundary() const { return multipartMimeBoundary_; }

private:
    const std::shared_ptr<TLYUploader> uploader_;
    const std::string tallyURL_;
    const std::optional<std::string> apiKey_;
    const std::string multipartPath_;
    const std::string multipartMimeBoundary_;
};
