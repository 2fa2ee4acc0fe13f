#pragma once
// WatchSession: this system's stand-in for the paired-watch link. Linux has no paired watch, so the
// default session is not supported and reports no watch; tests install a session that says a watch
// is paired (and whether the watch app is installed) to reach the code that serves one.
//
//   if (WatchSession::isSupported()) {
//       WatchSession& session = WatchSession::defaultSession();
//       session.setDelegate(appDelegate);
//       session.activate();   // later, on the main run loop: activationDidComplete(Activated)
//   }
//
// Activation, as on the platform, completes asynchronously: activate() posts the outcome to the main
// run loop, where the delegate hears activationDidCompleteWithState. A supported session activates
// (state Activated); an unsupported one fails with kWatchSessionErrorNotSupported and stays
// NotActivated. The delegate is held weakly.
//
// Thread: main thread.

#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"

#include <memory>
#include <optional>

namespace platform {

class WatchSession;

enum class WatchSessionActivationState { NotActivated = 0, Inactive = 1, Activated = 2 };

inline constexpr const char* kWatchSessionErrorDomain = "WCErrorDomain";
inline constexpr std::int64_t kWatchSessionErrorNotSupported = 7001;

class WatchSessionDelegate {
public:
    virtual ~WatchSessionDelegate() = default;
    virtual void activationDidCompleteWithState(WatchSession& /*session*/, WatchSessionActivationState /*state*/,
                                                const std::optional<Error>& /*error*/) {}
    virtual void sessionDidBecomeInactive(WatchSession& /*session*/) {}
    virtual void sessionDidDeactivate(WatchSession& /*session*/) {}
};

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
    // A session that reports `state`; the default session reports a device that cannot pair.
    static std::unique_ptr<WatchSession> make(State state);
    // Puts `session` in place of the default session and returns the one it replaced (null when none
    // was made yet). Stand-ins for a paired watch come in through here (tests/support).
    static std::unique_ptr<WatchSession> exchangeDefaultSession(std::unique_ptr<WatchSession> session);

    std::shared_ptr<WatchSessionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WatchSessionDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isPaired() const { return state_.paired; }
    bool isWatchAppInstalled() const { return state_.watchAppInstalled; }
    WatchSessionActivationState activationState() const { return activationState_; }
    // Whether activate() was called.
    bool isActivated() const { return activated_; }
    // Starts activation; the outcome reaches the delegate from the main run loop (see above).
    void activate();

private:
    explicit WatchSession(State state);
    void completeActivation();

    State state_;
    bool activated_ = false;
    WatchSessionActivationState activationState_ = WatchSessionActivationState::NotActivated;
    std::weak_ptr<WatchSessionDelegate> delegate_;
    // Lets a posted completion see that its session was replaced (by a test double ending).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Debug builds check that the object is used on the thread that made it.
    ThreadChecker threadChecker_;
};


} // namespace platform
