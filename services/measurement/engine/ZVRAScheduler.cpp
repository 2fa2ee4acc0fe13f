/*
 * Puts numbered blocks on one serial queue and lets a caller wait for them, with or without a time
 * limit. Scheduling and giving up meet in the shared counters: a block takes its number when
 * scheduled and compares it with the give-up bound only when its turn comes, so nothing is removed
 * from the queue.
 */
#include "services/measurement/engine/ZVRAScheduler.h"

#include "platform/core/RunLoop.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

ZVRAScheduler::ZVRAScheduler(std::string workerQueueLabel)
    : workerQueue_(platform::DispatchQueue::create(std::move(workerQueueLabel)))
{
}

ZVRAScheduler::~ZVRAScheduler()
{
    shutdown();
}

bool ZVRAScheduler::scheduleOnWorkerQueueBlockID(std::string_view, std::function<void()> block)
{
    if (shutDown_.load() || !block)
        return false;
    // Numbers start at 0, so the initial bound of 0 gives up nothing.
    const std::uint64_t number = blocks_->scheduled.fetch_add(1);
    // The block holds the counters, not the scheduler, and counts as started even when it is then
    // skipped.
    workerQueue_->async([blocks = blocks_, number, block = std::move(block)] {
        blocks->started.fetch_add(1);
        if (number < blocks->givenUpBelow.load())
            return;
        block();
    });
    return true;
}

bool ZVRAScheduler::drain()
{
    return workerQueue_->sync([] {});
}

bool ZVRAScheduler::drainWithin(double seconds)
{
    if (workerQueue_->isCurrent())
        return false;
    struct Reached {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
    };
    // Shared with the queued block, which may run after a timed-out wait has returned.
    auto marker = std::make_shared<Reached>();
    workerQueue_->async([marker] {
        std::lock_guard lock(marker->mutex);
        marker->reached = true;
        marker->changed.notify_all();
    });
    {
        std::unique_lock lock(marker->mutex);
        if (marker->changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [&] { return marker->reached; }))
            return true;
    }
    // Blocks scheduled from here on (the engine's own ending) still run.
    const std::uint64_t scheduled = blocks_->scheduled.load();
    // With 5 scheduled and 2 started, the bound becomes 5: numbers 2 to 4 are skipped, 3 are
    // reported, and number 5 runs.
    blocks_->givenUpBelow.store(scheduled);
    // Blocks scheduled and started since the first load could push this count past `scheduled`;
    // the cap keeps the unsigned subtraction from wrapping.
    const std::uint64_t started = std::min(blocks_->started.load(), scheduled);
    ZVRAMonitor::current()->logWithPlainContexts(1,
        "The worker did not finish within the time the ending left it; the tasks still queued are given up and their events "
        "not stored. Tasks given up",
        {platform::Value(static_cast<std::int64_t>(scheduled - started))});
    return false;
}

void ZVRAScheduler::shutdown()
{
    shutDown_.store(true);
    // A serial queue runs in order: once this empty block ran, everything queued before it has too.
    if (!workerQueue_->isCurrent())
        workerQueue_->sync([] {});
}

bool ZVRAScheduler::checkOnBackgroundThreadWithMethodName(std::string_view methodName)
{
    if (!platform::RunLoop::isMainThread())
        return true;
    ZVRAMonitor::current()->logWithLevel(1, "Method %@ should execute on background thread",
        {platform::Value(methodName.empty() ? std::string("<empty method name>") : std::string(methodName))});
    return false;
}
