#include "platform/watch/WatchSession.h"

#include <utility>

namespace platform {
namespace {
std::unique_ptr<WatchSession>& current()
{
    static std::unique_ptr<WatchSession> session;
    return session;
}
} // namespace

bool WatchSession::isSupported() { return defaultSession().state_.supported; }

WatchSession& WatchSession::defaultSession()
{
    std::unique_ptr<WatchSession>& session = current();
    if (!session)
        session.reset(new WatchSession(State{}));
    return *session;
}

ScopedWatchSessionDouble::ScopedWatchSessionDouble(WatchSession::State state)
    : previous_(std::exchange(current(), std::unique_ptr<WatchSession>(new WatchSession(state))))
{
}

ScopedWatchSessionDouble::~ScopedWatchSessionDouble() { current() = std::move(previous_); }

} // namespace platform
