#pragma once
// URLSessionTask and its kinds: one load made by a URLSession. A task is made suspended; resume()
// starts it; it ends Completed after its delegate callbacks or completion handler ran, or at once
// when cancelled.
//
// Life cycle (state()):
//   1. Suspended: made, not yet resumed.
//   2. Running: resumed; the session keeps the task (and itself) alive until it ends.
//   3. Completed: the outcome was delivered, or the task was cancelled. A cancelled task reports
//      error() "cancelled" (-999) but delivers nothing: no delegate call and no completion handler
//      run once cancel() has returned.
//
// Thread: every method may be called from any thread. Callbacks arrive on the session's delegate queue.

#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class URLSession;

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class URLSessionTaskKind { Data, Upload, Download };

// Only URLSession makes tasks.
class URLSessionTaskPassKey {
    friend class URLSession;
    URLSessionTaskPassKey() = default;
};

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    URLSessionTask(URLSessionTaskPassKey, std::weak_ptr<URLSession> session, std::uint64_t identifier,
        URLSessionTaskKind kind, URLRequest request);
    virtual ~URLSessionTask() = default;
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    std::uint64_t taskIdentifier() const { return identifier_; }
    URLSessionTaskKind kind() const { return kind_; }
    const URLRequest& originalRequest() const { return request_; }
    // The request as sent: the original with the session's additional headers and time-out.
    const URLRequest& currentRequest() const { return request_; }

    URLSessionTaskState state() const;
    // The final response head, once it arrived.
    std::optional<HTTPURLResponse> response() const;
    // The failure once completed with one (cancelled included).
    std::optional<Error> error() const;
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    std::int64_t countOfBytesReceived() const;
    std::int64_t countOfBytesSent() const;
    std::int64_t countOfBytesExpectedToSend() const;

    // Starts a suspended task; ignored in any other state.
    void resume();
    // Stops the task; from the return on nothing more is delivered for it.
    void cancel();

private:
    // The session's bookkeeping.
    friend class URLSession;
    // Marks the task completed unless it was cancelled; returns whether the outcome is to be delivered.
    bool completeForDelivery(const std::optional<Error>& error);
    bool isCancelled() const;
    void recordResponse(const HTTPURLResponse& response);
    void recordBytesReceived(std::int64_t bytes);
    void recordBytesSent(std::int64_t totalSent, std::int64_t totalExpected);
    // Moves a suspended task to running; returns false in any other state.
    bool markRunning();
    void setTransfer(NetworkEngine::TransferID transfer);

    const std::weak_ptr<URLSession> session_;
    const std::uint64_t identifier_;
    const URLSessionTaskKind kind_;
    const URLRequest request_;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    URLSessionTaskState state_ GUARDED_BY(mutex_) = URLSessionTaskState::Suspended;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    std::optional<HTTPURLResponse> response_ GUARDED_BY(mutex_);
    std::optional<Error> error_ GUARDED_BY(mutex_);
    std::string description_ GUARDED_BY(mutex_);
    std::int64_t bytesReceived_ GUARDED_BY(mutex_) = 0;
    std::int64_t bytesSent_ GUARDED_BY(mutex_) = 0;
    std::int64_t bytesExpectedToSend_ GUARDED_BY(mutex_) = 0;
    std::optional<NetworkEngine::TransferID> transfer_ GUARDED_BY(mutex_);
};

class URLSessionDataTask : public URLSessionTask {
    using URLSessionTask::URLSessionTask;
};

class URLSessionUploadTask final : public URLSessionDataTask {
    using URLSessionDataTask::URLSessionDataTask;
};

class URLSessionDownloadTask final : public URLSessionTask {
    using URLSessionTask::URLSessionTask;
};

} // namespace platform
