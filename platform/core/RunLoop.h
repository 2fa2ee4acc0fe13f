#pragma once
// RunLoop: the event loop of one thread. It runs, in this order on each turn, the file-descriptor
// callbacks that are ready, the tasks posted since the previous turn (FIFO), and the delayed calls
// and timers that are due. Work added during a turn runs on the next one, so a zero-interval
// repeating timer fires once per turn and never starves the rest.
//
// The main run loop belongs to the process's main thread, the application's thread; every other
// thread gets its own loop the first time it asks for RunLoop::current().
//
// Time: every delay reads Clock::current().monotonicSeconds(). Under a manual clock the loop never
// sleeps on real time for a timer; the clock's change listener wakes it, so timers fire on the first
// turn after ManualClock::advance(). runUntil's time-out is always real time.
//
// Thread: run(), runUntil() and runUntilIdle() only on the loop's own thread; posting, delayed calls,
// cancelling, timers, fd watches and stop() from any thread. Callbacks run on the loop's thread.
//
// Usage:
//   RunLoop& loop = RunLoop::current();
//   loop.post([] { ... });
//   RunLoop::TaskToken t = loop.postDelayed(2.0, [] { ... });
//   loop.cancel(t);
//   bool done = loop.runUntil([&] { return finished; }, 5.0);

#include "platform/core/Result.h"
#include "platform/core/ThreadAnnotations.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class Clock;
class RunLoop;
class RunLoopBackend;

// What a file-descriptor watch waits for, and what was found ready. Error covers hang-up too.
enum class FdEvents : unsigned { None = 0, Read = 1, Write = 2, Error = 4 };
constexpr FdEvents operator|(FdEvents a, FdEvents b) { return FdEvents(unsigned(a) | unsigned(b)); }
constexpr FdEvents operator&(FdEvents a, FdEvents b) { return FdEvents(unsigned(a) & unsigned(b)); }
constexpr bool any(FdEvents e) { return e != FdEvents::None; }

// A one-shot or repeating timer on a run loop. Keep it as a member of the object it calls: destroying
// it (or invalidate()) cancels it, so the callback never runs after its owner is gone.
//
// Life cycle: 1. Idle (built, or fired once, or invalidated)  2. Scheduled (after start()).
// Thread: start() and invalidate() from any thread; the callback runs on the loop's thread. Destroy the
// timer on the loop's thread when its callback touches the owner (the callback may be running).
class Timer {
public:
    enum class Repeats { No, Yes };

    Timer() = default;
    ~Timer() { invalidate(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Schedules `callback` `intervalSeconds` from now on `loop`, and every interval after that when
    // repeating. A timer already scheduled is replaced. Requires: intervalSeconds >= 0.
    void start(double intervalSeconds, Repeats repeats, std::function<void()> callback, RunLoop& loop);
    void start(double intervalSeconds, Repeats repeats, std::function<void()> callback);
    // Cancels the timer; a callback that has not started yet will not run. Safe from the callback.
    void invalidate();
    // True from start() until a one-shot timer has fired or the timer was invalidated.
    bool isValid() const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<RunLoop> loop_ GUARDED_BY(mutex_);
    std::uint64_t token_ GUARDED_BY(mutex_) = 0;
};

// A file-descriptor watch; destroying it (or reset()) ends the watch. Destroy it before closing the fd.
// Thread: any.
class FdWatch {
public:
    FdWatch() = default;
    ~FdWatch() { reset(); }
    FdWatch(FdWatch&& other) noexcept;
    FdWatch& operator=(FdWatch&& other) noexcept;

    bool isActive() const { return id_ != 0; }
    void reset();

private:
    friend class RunLoop;
    FdWatch(std::weak_ptr<RunLoop> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}
    std::weak_ptr<RunLoop> loop_;
    std::uint64_t id_ = 0;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Task = std::function<void()>;
    // Identifies a delayed call or timer; never 0.
    using TaskToken = std::uint64_t;

    // The calling thread's loop, made on first use. On the main thread this is main().
    static RunLoop& current();
    static std::shared_ptr<RunLoop> currentShared();
    // The main thread's loop; may be asked for from any thread.
    static RunLoop& main();
    static std::shared_ptr<RunLoop> mainShared();
    static bool isMainThread();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Whether the calling thread is this loop's thread.
    bool isCurrent() const;

    // Runs `task` on a later turn. Tasks posted from one thread run in the order they were posted.
    void post(Task task);

    // Runs `task` `delaySeconds` from now (clock time). Returns its token for cancel().
    TaskToken postDelayed(double delaySeconds, Task task);
    // Cancels a delayed call or timer. Returns false when it already ran or was never there.
    bool cancel(TaskToken token);

    // A delayed call on `target`, held weakly: when the target is gone by then, nothing runs; else the
    // target is kept alive for the call. Cancellable with cancelPreviousPerformRequests(target, action).
    template <typename T>
    TaskToken performAfterDelay(const std::shared_ptr<T>& target, std::string action, double delaySeconds,
        std::function<void(T&)> call)
    {
        std::weak_ptr<T> weak = target;
        return scheduleDelayed(delaySeconds, 0.0, false, target.get(), std::move(action),
            [weak = std::move(weak), call = std::move(call)] {
                if (std::shared_ptr<T> protector = weak.lock())
                    call(*protector);
            });
    }
    // Cancels the pending delayed calls made by performAfterDelay for `target` (and `action`).
    // Returns how many were cancelled.
    std::size_t cancelPreviousPerformRequests(const void* target, std::string_view action);
    std::size_t cancelPreviousPerformRequests(const void* target);

    // Calls `callback` on this loop whenever `fd` is ready for `events` (level-triggered).
    // Fails when the fd cannot be watched (bad fd, or already watched by this loop).
    Result<FdWatch> watchFd(int fd, FdEvents events, std::function<void(FdEvents ready)> callback);

    // Runs turns until stop() is called. Requires: isCurrent().
    void run();
    // Makes the innermost run() return after its current turn. Any thread.
    void stop();
    // Runs turns until `predicate` holds or `timeoutSeconds` of real time passed. Returns whether the
    // predicate held. Requires: isCurrent().
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);
    // Runs turns for `seconds` of real time (a thread that serves its loop in slices). Requires: isCurrent().
    void runFor(double seconds);
    // Runs turns without waiting while any work is ready now. Requires: isCurrent(), and no zero-interval
    // repeating timer (it is always ready).
    void runUntilIdle();

private:
    friend class Timer;
    friend class FdWatch;
    struct Delayed {
        TaskToken token = 0;
        double interval = 0;
        bool repeats = false;
        const void* target = nullptr;
        std::string action;
        std::shared_ptr<Task> task;
    };
    // Ordered by due time, then by insertion sequence, so equal times keep their order.
    using DelayedKey = std::pair<double, std::uint64_t>;
    struct Watch {
        int fd = -1;
        std::shared_ptr<std::function<void(FdEvents)>> callback;
    };

    RunLoop(bool isMain, std::thread::id owner);
    static std::shared_ptr<RunLoop> make(bool isMain, std::thread::id owner);

    TaskToken scheduleDelayed(double delaySeconds, double interval, bool repeats, const void* target,
        std::string action, Task task);
    bool isScheduled(TaskToken token) const;
    void removeWatch(std::uint64_t id);
    // One turn: waits at most `maxWaitSeconds` (real time; negative: no limit) unless work is ready,
    // then runs what is ready. Returns whether anything ran.
    bool runOneTurn(double maxWaitSeconds);
    bool runDueTimers();
    void followCurrentClock();

    const bool isMain_;
    const std::thread::id owner_;
    const std::shared_ptr<RunLoopBackend> backend_;
    bool stopRequested_ = false; // loop thread only, set through a posted task

    Clock* listenedClock_ = nullptr; // loop thread only
    int clockListenerToken_ = 0;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::deque<Task> posted_ GUARDED_BY(mutex_);
    std::map<DelayedKey, Delayed> delayed_ GUARDED_BY(mutex_);
    std::uint64_t nextSequence_ GUARDED_BY(mutex_) = 1;
    TaskToken firingToken_ GUARDED_BY(mutex_) = 0;
    bool firingCancelled_ GUARDED_BY(mutex_) = false;
    std::map<std::uint64_t, Watch> watches_ GUARDED_BY(mutex_);
    std::uint64_t nextWatchId_ GUARDED_BY(mutex_) = 1;
};

} // namespace platform
