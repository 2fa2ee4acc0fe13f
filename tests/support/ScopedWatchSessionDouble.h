#pragma once
// ScopedWatchSessionDouble: while it lives, the default watch session reports `state` (a paired
// watch, an installed watch app); the session it replaced comes back when it goes.
//
// Thread: the test's main thread, as the session's.

#include "platform/watch/WatchSession.h"

#include <memory>

namespace platform::testing {

class ScopedWatchSessionDouble {
public:
    explicit ScopedWatchSessionDouble(WatchSession::State state)
        : previous_(WatchSession::exchangeDefaultSession(WatchSession::make(state)))
    {
    }
    ~ScopedWatchSessionDouble() { WatchSession::exchangeDefaultSession(std::move(previous_)); }
    ScopedWatchSessionDouble(const ScopedWatchSessionDouble&) = delete;
    ScopedWatchSessionDouble& operator=(const ScopedWatchSessionDouble&) = delete;

private:
    std::unique_ptr<WatchSession> previous_;
};

} // namespace platform::testing
