/*
 * Keeps one task's state behind a mutex while callers and the session use it from different
 * threads. resume() and cancel() pass the task to its session, which drives it through the private
 * methods. Cancelling and completing compete for the mutex, and whichever sets Completed first
 * decides the outcome. The mutex is released before the engine or session is called, so either may
 * call back into the task without deadlock.
 */
#include "platform/net/URLSessionTask.h"

#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

namespace platform {

URLSessionTask::URLSessionTask(URLSessionTaskPassKey, std::weak_ptr<URLSession> session, std::uint64_t identifier,
    URLSessionTaskKind kind, URLRequest request)
    : session_(std::move(session)), identifier_(identifier), kind_(kind), request_(std::move(request))
{
}

URLSessionTaskState URLSessionTask::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<HTTPURLResponse> URLSessionTask::response() const
{
    std::lock_guard lock(mutex_);
    return response_;
}

std::optional<Error> URLSessionTask::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

std::string URLSessionTask::taskDescription() const
{
    std::lock_guard lock(mutex_);
    return description_;
}

void URLSessionTask::setTaskDescription(std::string description)
{
    std::lock_guard lock(mutex_);
    description_ = std::move(description);
}

std::int64_t URLSessionTask::countOfBytesReceived() const
{
    std::lock_guard lock(mutex_);
    return bytesReceived_;
}

std::int64_t URLSessionTask::countOfBytesSent() const
{
    std::lock_guard lock(mutex_);
    return bytesSent_;
}

std::int64_t URLSessionTask::countOfBytesExpectedToSend() const
{
    std::lock_guard lock(mutex_);
    return bytesExpectedToSend_;
}

void URLSessionTask::resume()
{
    // The state is not changed here but in markRunning(). Once the session is gone, this does
    // nothing and a suspended task stays suspended.
    if (auto session = session_.lock())
        session->taskDidResume(shared_from_this());
}

void URLSessionTask::cancel()
{
    std::optional<NetworkEngine::TransferID> transfer;
    {
        std::lock_guard lock(mutex_);
        // A late or repeated cancel keeps the outcome already recorded, so a task that succeeded
        // still has no error.
        if (state_ == URLSessionTaskState::Completed)
            return;
        // Completed alone cannot tell a cancelled task from a delivered one; completeForDelivery()
        // relies on this flag.
        cancelled_ = true;
        state_ = URLSessionTaskState::Completed;
        error_ = makeURLError(URLErrorCode::Cancelled, request_.url());
        transfer = transfer_;
    }
    // Empty if setTransfer() has not run, as for a task never resumed.
    if (transfer)
        NetworkEngine::shared().cancel(*transfer);
    if (auto session = session_.lock())
        session->taskDidCancel(shared_from_this());
}

bool URLSessionTask::markRunning()
{
    std::lock_guard lock(mutex_);
    // Of two racing resumes only one gets true, and a task cancelled while suspended can never
    // start.
    if (state_ != URLSessionTaskState::Suspended)
        return false;
    state_ = URLSessionTaskState::Running;
    return true;
}

void URLSessionTask::setTransfer(NetworkEngine::TransferID transfer)
{
    std::lock_guard lock(mutex_);
    transfer_ = transfer;
}

bool URLSessionTask::completeForDelivery(const std::optional<Error>& error)
{
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return false;
    state_ = URLSessionTaskState::Completed;
    error_ = error;
    return true;
}

bool URLSessionTask::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void URLSessionTask::recordResponse(const HTTPURLResponse& response)
{
    std::lock_guard lock(mutex_);
    response_ = response;
}

void URLSessionTask::recordBytesReceived(std::int64_t bytes)
{
    std::lock_guard lock(mutex_);
    // Adds an increment: 100 then 50 gives 150.
    bytesReceived_ += bytes;
}

void URLSessionTask::recordBytesSent(std::int64_t totalSent, std::int64_t totalExpected)
{
    std::lock_guard lock(mutex_);
    // Replaces running totals instead: 100 then 150 leaves 150.
    bytesSent_ = totalSent;
    bytesExpectedToSend_ = totalExpected;
}

} // namespace platform
