/*
 * Keeps one replaceable default session and completes activation in two steps: activate() posts to
 * the main run loop, and completeActivation() later sets the state and tells the delegate.
 */
#include "platform/watch/WatchSession.h"

#include "platform/core/RunLoop.h"

#include <utility>

namespace platform {
namespace {
std::unique_ptr<WatchSession>& current()
{
    static std::unique_ptr<WatchSession> session;
    return session;
}
} // namespace

WatchSession::WatchSession(State state) : state_(state) {}

bool WatchSession::isSupported() { return defaultSession().state_.supported; }

WatchSession& WatchSession::defaultSession()
{
    // Made on first use, and again after an exchange that left null in its place.
    std::unique_ptr<WatchSession>& session = current();
    if (!session)
        session.reset(new WatchSession(State{}));
    return *session;
}

std::unique_ptr<WatchSession> WatchSession::make(State state) { return std::unique_ptr<WatchSession>(new WatchSession(state)); }

std::unique_ptr<WatchSession> WatchSession::exchangeDefaultSession(std::unique_ptr<WatchSession> session)
{
    return std::exchange(current(), std::move(session));
}

void WatchSession::activate()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    activated_ = true;
    // The posted task holds a bare `this`. The weak pointer expires with the session, so a
    // completion that arrives after its end does nothing.
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().post([this, alive] {
        if (alive.lock())
            completeActivation();
    });
}

void WatchSession::completeActivation()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    std::optional<Error> error;
    if (state_.supported) {
        activationState_ = WatchSessionActivationState::Activated;
    } else {
        activationState_ = WatchSessionActivationState::NotActivated;
        error = Error(kWatchSessionErrorDomain, kWatchSessionErrorNotSupported);
    }
    // The state is set before this call, so the delegate reads the new one.
    if (std::shared_ptr<WatchSessionDelegate> delegate = delegate_.lock())
        delegate->activationDidCompleteWithState(*this, activationState_, error);
}

} // namespace platform
