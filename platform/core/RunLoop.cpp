/*
 * Drives one thread's event loop: other threads put work in under mutex_, wake the backend, and
 * the loop's thread takes it out in runOneTurn(). A turn works out how long it may sleep, waits in
 * the backend, then runs ready descriptor callbacks, posted tasks and due timers, with the mutex
 * released during the callbacks. run(), runUntil() and runUntilIdle() differ in how long they
 * repeat turns. Timer and FdWatch are handles that hold the loop weakly and a number naming their
 * entry, so they may outlive the loop.
 */
#include "platform/core/RunLoop.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoopBackend.h"
#include "platform/core/SharedDefault.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// ---- Timer

void Timer::start(double intervalSeconds, Repeats repeats, std::function<void()> callback, RunLoop& loop)
{
    assert(intervalSeconds >= 0);
    invalidate();
    // The interval serves as the first delay too, so a repeating timer first fires one interval
    // from now, not at once.
    RunLoop::TaskToken token = loop.scheduleDelayed(intervalSeconds, intervalSeconds, repeats == Repeats::Yes,
        nullptr, {}, std::move(callback));
    std::lock_guard lock(mutex_);
    loop_ = loop.weak_from_this();
    token_ = token;
}

void Timer::start(double intervalSeconds, Repeats repeats, std::function<void()> callback)
{
    start(intervalSeconds, repeats, std::move(callback), RunLoop::current());
}

// Takes the loop and token out under the lock and clears them, so a second call finds nothing to
// cancel. If the loop is already gone, its entries went with it.
void Timer::invalidate()
{
    std::shared_ptr<RunLoop> loop;
    RunLoop::TaskToken token;
    {
        std::lock_guard lock(mutex_);
        loop = loop_.lock();
        token = token_;
        loop_.reset();
        token_ = 0;
    }
    if (loop && token)
        loop->cancel(token);
}

// A one-shot entry leaves the loop's map before its callback runs, so the timer is already invalid
// inside that callback. A repeating one still counts as valid there, through firingToken_.
bool Timer::isValid() const
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<RunLoop> loop = loop_.lock();
    return loop && token_ && loop->isScheduled(token_);
}

// ---- FdWatch

FdWatch::FdWatch(FdWatch&& other) noexcept : loop_(std::move(other.loop_)), id_(std::exchange(other.id_, 0)) {}

// The watch held so far is ended before the new one is taken over. Zeroing the source's id keeps
// its destructor from ending the watch that was moved.
FdWatch& FdWatch::operator=(FdWatch&& other) noexcept
{
    if (this != &other) {
        reset();
        loop_ = std::move(other.loop_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void FdWatch::reset()
{
    if (id_ == 0)
        return;
    if (std::shared_ptr<RunLoop> loop = loop_.lock())
        loop->removeWatch(id_);
    loop_.reset();
    id_ = 0;
}

// ---- RunLoop

namespace {
thread_local std::shared_ptr<RunLoop> tCurrentLoop;
constexpr double kPredicatePollSeconds = 0.005;
} // namespace

RunLoop::RunLoop(bool isMain, std::thread::id owner)
    : isMain_(isMain), owner_(owner), backend_(std::make_shared<RunLoopBackend>())
{
}

// Loops have to be owned by a shared_ptr, since Timer and watchFd() take weak_from_this().
std::shared_ptr<RunLoop> RunLoop::make(bool isMain, std::thread::id owner)
{
    return std::shared_ptr<RunLoop>(new RunLoop(isMain, owner));
}

RunLoop::~RunLoop()
{
    // Retired clocks are kept alive by Clock, so the one listened to is still there.
    if (listenedClock_)
        listenedClock_->removeChangeListener(clockListenerToken_);
}

// On Linux the main thread's thread id equals the process id, so no thread has to register itself
// first.
bool RunLoop::isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::shared_ptr<RunLoop> RunLoop::mainShared()
{
    // Never destroyed: threads may still post to it while the process exits.
    static NeverDestroyed<std::shared_ptr<RunLoop>> loop(make(true, std::thread::id()));
    return *loop;
}

RunLoop& RunLoop::main() { return *mainShared(); }

std::shared_ptr<RunLoop> RunLoop::currentShared()
{
    if (isMainThread())
        return mainShared();
    if (!tCurrentLoop)
        tCurrentLoop = make(false, std::this_thread::get_id());
    return tCurrentLoop;
}

RunLoop& RunLoop::current() { return *currentShared(); }

bool RunLoop::isCurrent() const { return isMain_ ? isMainThread() : owner_ == std::this_thread::get_id(); }

void RunLoop::post(Task task)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    // Wakes after the task is in the queue, so that the woken turn finds it.
    backend_->wake();
}

RunLoop::TaskToken RunLoop::postDelayed(double delaySeconds, Task task)
{
    return scheduleDelayed(delaySeconds, 0.0, false, nullptr, {}, std::move(task));
}

RunLoop::TaskToken RunLoop::scheduleDelayed(
    double delaySeconds, double interval, bool repeats, const void* target, std::string action, Task task)
{
    // A negative delay counts as zero. At clock time 100, a delay of 2 gives the key {102, token}.
    double due = Clock::current().monotonicSeconds() + std::max(0.0, delaySeconds);
    TaskToken token;
    {
        std::lock_guard lock(mutex_);
        // The first token is 1, which leaves 0 to mean none in Timer and firingToken_. The token
        // also serves as the first key's sequence number; a repeating entry gets a new sequence
        // when re-armed but keeps its token.
        token = nextSequence_++;
        Delayed entry{token, interval, repeats, target, std::move(action), std::make_shared<Task>(std::move(task))};
        delayed_.emplace(DelayedKey{due, token}, std::move(entry));
    }
    backend_->wake();
    return token;
}

bool RunLoop::cancel(TaskToken token)
{
    std::lock_guard lock(mutex_);
    // The map is ordered by due time, so a token has to be searched for one entry at a time.
    auto it = std::find_if(delayed_.begin(), delayed_.end(), [&](const auto& e) { return e.second.token == token; });
    if (it != delayed_.end()) {
        delayed_.erase(it);
        return true;
    }
    // A repeating timer whose callback is running is out of the map; keep it from coming back.
    if (firingToken_ == token && !firingCancelled_) {
        firingCancelled_ = true;
        return true;
    }
    return false;
}

bool RunLoop::isScheduled(TaskToken token) const
{
    std::lock_guard lock(mutex_);
    if (firingToken_ == token && !firingCancelled_)
        return true;
    return std::any_of(delayed_.begin(), delayed_.end(), [&](const auto& e) { return e.second.token == token; });
}

std::size_t RunLoop::cancelPreviousPerformRequests(const void* target, std::string_view action)
{
    std::lock_guard lock(mutex_);
    return std::erase_if(delayed_, [&](const auto& e) { return e.second.target == target && e.second.action == action; });
}

std::size_t RunLoop::cancelPreviousPerformRequests(const void* target)
{
    std::lock_guard lock(mutex_);
    // Timers and postDelayed() store a null target, so a null argument must match nothing or it
    // would cancel them all.
    return std::erase_if(delayed_, [&](const auto& e) { return target && e.second.target == target; });
}

Result<FdWatch> RunLoop::watchFd(int fd, FdEvents events, std::function<void(FdEvents)> callback)
{
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextWatchId_++;
        // Stored before the backend learns of the fd, so that an event reported right away finds
        // its callback. If the backend refuses, the entry is taken out again.
        watches_.emplace(id, Watch{fd, std::make_shared<std::function<void(FdEvents)>>(std::move(callback))});
    }
    if (Result<void> added = backend_->add(fd, events, id); !added) {
        std::lock_guard lock(mutex_);
        watches_.erase(id);
        return added.error();
    }
    return FdWatch(weak_from_this(), id);
}

void RunLoop::removeWatch(std::uint64_t id)
{
    int fd;
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end())
            return;
        fd = it->second.fd;
        // Erased first, so an event the loop has already collected for this id is skipped. Ids
        // count up and are not reused, so it cannot reach a newer watch on the same fd.
        watches_.erase(it);
    }
    backend_->remove(fd);
}

// Checked on each turn because the current clock can be replaced while the loop lives; the wake-up
// listener then moves to the new one.
void RunLoop::followCurrentClock()
{
    Clock* clock = &Clock::current();
    if (clock == listenedClock_)
        return;
    if (listenedClock_)
        listenedClock_->removeChangeListener(clockListenerToken_);
    listenedClock_ = clock;
    // The listener holds the backend, not the loop: a clock may call it while this loop is destroyed.
    clockListenerToken_ = clock->addChangeListener([backend = backend_] { backend->wake(); });
}

bool RunLoop::runOneTurn(double maxWaitSeconds)
{
    assert(isCurrent());
    followCurrentClock();
    double wait = maxWaitSeconds;
    {
        const Clock& clock = Clock::current();
        double now = clock.monotonicSeconds();
        std::lock_guard lock(mutex_);
        if (!posted_.empty() || (!delayed_.empty() && delayed_.begin()->first.first <= now)) {
            wait = 0;
        } else if (!delayed_.empty() && !clock.isDrivenByHand()) {
            // With now at 12 and the first entry due at 12.5, an unlimited wait becomes 0.5, while
            // a limit of 0.005 stays as it is. Under a hand-driven clock this difference says
            // nothing about real time, so the limit stands and the clock's listener does the
            // waking.
            double untilDue = delayed_.begin()->first.first - now;
            wait = wait < 0 ? untilDue : std::min(wait, untilDue);
        }
    }
    bool ranSomething = false;

    // Runs even with a wait of 0, so a steady stream of posted tasks does not keep descriptors
    // from being served.
    for (const RunLoopBackend::Ready& ready : backend_->wait(wait)) {
        std::shared_ptr<std::function<void(FdEvents)>> callback;
        {
            std::lock_guard lock(mutex_);
            auto it = watches_.find(ready.id);
            if (it == watches_.end())
                continue; // Removed by an earlier callback of this turn.
            // Sharing the callable keeps it alive if the callback ends its own watch, which erases
            // the map entry.
            callback = it->second.callback;
        }
        (*callback)(ready.events);
        ranSomething = true;
    }

    std::deque<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole batch at once; tasks posted by these tasks land in the emptied posted_
        // and wait for the next turn.
        tasks.swap(posted_);
    }
    for (Task& task : tasks) {
        task();
        ranSomething = true;
    }

    // runDueTimers() stands first because || would skip it once ranSomething is true.
    return runDueTimers() || ranSomething;
}

bool RunLoop::runDueTimers()
{
    const double now = Clock::current().monotonicSeconds();
    std::uint64_t sequenceLimit;
    {
        std::lock_guard lock(mutex_);
        // With nextSequence_ at 8, entries up to 7 may run now, and one added by a callback gets 8
        // and waits. Without this limit a zero-interval timer would keep the loop below going for
        // ever.
        sequenceLimit = nextSequence_;
    }
    bool ranSomething = false;
    for (;;) {
        Delayed entry;
        {
            std::lock_guard lock(mutex_);
            // Entries added or re-armed during this turn wait for the next one.
            auto it = std::find_if(delayed_.begin(), delayed_.end(), [&](const auto& e) {
                return e.first.first <= now && e.first.second < sequenceLimit;
            });
            if (it == delayed_.end() || it->first.first > now)
                break;
            entry = std::move(it->second);
            delayed_.erase(it);
            if (entry.repeats) {
                // Lets cancel() and isScheduled() find the timer while it is out of the map.
                // One-shot calls are not recorded: once running, they can no longer be cancelled.
                firingToken_ = entry.token;
                firingCancelled_ = false;
            }
        }
        // The entry holds its own reference to the callable, which may destroy the timer's owner.
        std::shared_ptr<Task> task = entry.task;
        (*task)();
        ranSomething = true;
        if (!entry.repeats)
            continue;
        std::lock_guard lock(mutex_);
        bool cancelled = firingCancelled_;
        firingToken_ = 0;
        firingCancelled_ = false;
        if (cancelled)
            continue;
        // A timer that fell behind skips the missed fires instead of firing in a burst.
        double current = Clock::current().monotonicSeconds();
        // Due at 10 with interval 1 but reached at 13.5, the next fire is 14.5, and 11, 12 and 13
        // are dropped. If the callback itself lasts until 16, the timer is due at 16.
        double due = std::max(now + entry.interval, current);
        delayed_.emplace(DelayedKey{due, nextSequence_++}, std::move(entry));
    }
    return ranSomething;
}

void RunLoop::run()
{
    assert(isCurrent());
    while (!stopRequested_)
        runOneTurn(-1);
    // Cleared on the way out, so that an outer run() on the same thread goes on and a later run()
    // does not return at once.
    stopRequested_ = false;
}

void RunLoop::stop()
{
    // Posting keeps the flag on the loop's thread and wakes a sleeping loop. Tasks posted earlier
    // still run first, and the turn is completed.
    post([this] { stopRequested_ = true; });
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds)
{
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now() + std::chrono::duration<double>(timeoutSeconds);
    // A predicate that already holds returns without a turn. At the deadline it is asked once
    // more, as the last turn may have made it true; a long callback can carry that turn past the
    // deadline.
    while (!predicate()) {
        double left = std::chrono::duration<double>(deadline - Steady::now()).count();
        if (left <= 0)
            return predicate();
        // The predicate may be made true by another thread without waking this loop: look again at
        // least every kPredicatePollSeconds.
        runOneTurn(std::min(left, kPredicatePollSeconds));
    }
    return true;
}

void RunLoop::runFor(double seconds)
{
    (void)runUntil([] { return false; }, seconds);
}

void RunLoop::runUntilIdle()
{
    // Ends with the first turn that ran nothing. Timers that are not yet due do not count as work.
    while (runOneTurn(0)) {
    }
}

} // namespace platform
