#pragma once
// EndingDeadline: the one deadline the services share when ze-weather ends. Every wait of the
// ending takes remaining() as its time-out; when the deadline passes, or a stop signal cuts the
// ending short, `onExpiry` runs once (the application makes the network fail every transfer then,
// so a service still waiting on its server hears the failure at once, keeps what it did not send
// for the next launch, and ends).
//
//   EndingDeadline ending(10, [] { NetworkEngine::shared().failAllTransfers("ending"); });
//   ending.begin();                                         // main thread, as the ending starts
//   driver.runUntil(sent, ending.remaining());
//   ending.interrupt();                                     // from the signal watch, any thread
//
// A stop signal before the ending only asks for one (the application skips the rest of its steps):
// the first is not counted against the services, so what they hold can still go. A signal while
// ending, or a second one at any time, ends the waiting at once.
//
// A service whose upload, under way as its time runs out, must have its whole time-out (the crash
// kit's post: cut short, one a slow server took goes again at every launch) holds the deadline
// back for it (holdFor); nothing else moves it.
//
// Life cycle: 1. Made (no deadline; remaining() is the whole time)  2. Begun  3. Expired, for good.
// Thread: begin() on one thread; remaining() and interrupt() from any thread. `onExpiry` runs on a
// thread of the deadline's own, or on the caller's of interrupt().

#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadAnnotations.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace weather {

class EndingDeadline {
public:
    // `seconds`: the time the services get in all.
    EndingDeadline(double seconds, std::function<void()> onExpiry);
    ~EndingDeadline();
    EndingDeadline(const EndingDeadline&) = delete;
    EndingDeadline& operator=(const EndingDeadline&) = delete;

    // Starts the count down (once; nothing after it expired).
    void begin();
    // Seconds left for the ending's waits: the whole time before begin(), none once expired.
    double remaining() const;
    // Keeps the deadline at least `seconds` away from now; never brings it nearer. False once expired
    // (a stop signal, or the time was up), when nothing is held; before begin() nothing needs holding.
    bool holdFor(double seconds);
    bool expired() const;
    // A stop signal came (see above).
    void interrupt();

private:
    struct State {
        std::mutex mutex;
        std::function<void()> onExpiry;
        // State below is protected by mutex.
        std::optional<double> deadline GUARDED_BY(mutex);
        int interruptions GUARDED_BY(mutex) = 0;
        bool expired GUARDED_BY(mutex) = false;

        // Runs onExpiry the first time only.
        void expire();
        // Expires once the deadline has passed; until then looks again when it is due (it may have
        // been held back meanwhile), on `loop`.
        static void expireWhenDue(const std::shared_ptr<State>& state, const std::shared_ptr<platform::RunLoop>& loop);
    };

    double seconds_;
    std::shared_ptr<State> state_;
    // Keeps the time once begun; it ends (and its timer with it) with this object.
    std::shared_ptr<platform::Thread> timer_;
};

} // namespace weather
