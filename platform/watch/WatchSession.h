#pragma once
// WatchSession: this system's stand-in for the paired-watch link. Linux has no paired watch, so the
// default session is not supported and reports no watch; tests install a session that says a watch
// is paired (and whether the watch app is installed) to reach the code that serves one.
//
//   if (WatchSession::isSupported()) { auto& session = WatchSession::defaultSession(); ... }
//
// Thread: main thread.

#include <memory>

namespace platform {

class WatchSession {
public:
    struct State {
        bool supported = false;
        bool paired = false;
        bool watchAppInstalled = false;
    };

    // Whether this device can talk to a watch at all (false on Linux unless a test says otherwise).
    static bool isSupported();
    static WatchSession& defaultSession();

    bool isPaired() const { return state_.paired; }
    bool isWatchAppInstalled() const { return state_.watchAppInstalled; }
    // Whether activate() was called.
    bool isActivated() const { return activated_; }
    void activate() { activated_ = true; }

private:
    friend class ScopedWatchSessionDouble;
    explicit WatchSession(State state) : state_(state) {}
    State state_;
    bool activated_ = false;
};

// Test double: while it lives, the default session reports `state`.
class ScopedWatchSessionDouble {
public:
    explicit ScopedWatchSessionDouble(WatchSession::State state);
    ~ScopedWatchSessionDouble();
    ScopedWatchSessionDouble(const ScopedWatchSessionDouble&) = delete;
    ScopedWatchSessionDouble& operator=(const ScopedWatchSessionDouble&) = delete;

private:
    std::unique_ptr<WatchSession> previous_;
};

} // namespace platform
