#pragma once
// ZVRAScheduler: the engine's serial worker queue, which owns the database, the persisted state,
// bundling, upload and the configuration fetch, one block at a time.
//
// It ends in order: shutdown() refuses every block scheduled after it and waits until the blocks
// already queued (and any timer or network callback that reached the queue before) have run, so
// once it returns nothing of the engine runs on this queue again and the process may exit while
// its statics are torn down.
//
// The application's ending gives it a bound (drainWithin): blocks still queued when the time is up
// are given up, counted in one line, and never run (the events among them are not stored); the one
// running finishes, each of its waits bounded, and blocks scheduled after the give-up (the engine's
// own ending) run.
//
// Thread: any. Blocks run on the worker queue.

#include "platform/core/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class ZVRAScheduler {
public:
    explicit ZVRAScheduler(std::string workerQueueLabel);
    ~ZVRAScheduler();
    ZVRAScheduler(const ZVRAScheduler&) = delete;
    ZVRAScheduler& operator=(const ZVRAScheduler&) = delete;

    const std::shared_ptr<platform::DispatchQueue>& workerQueue() const { return workerQueue_; }

    // Queues `block`; `blockID` names the call site for diagnostics. False, running nothing, after
    // shutdown.
    bool scheduleOnWorkerQueueBlockID(std::string_view blockID, std::function<void()> block);
    // Waits until everything queued so far has run. False (and no wait) from the worker queue itself.
    bool drain();
    // Waits at most `seconds` until everything queued so far has run. When the time is up first,
    // the blocks still queued are given up (see above) and one line says how many: false then, or
    // from the worker queue itself.
    bool drainWithin(double seconds);
    // Refuses new blocks, then waits for the queued ones. Called from the worker queue it cannot
    // wait for itself: it only refuses.
    void shutdown();
    bool isShutDown() const { return shutDown_.load(); }

    // False, with a level 1 line, on the main thread: worker operations must not run there.
    static bool checkOnBackgroundThreadWithMethodName(std::string_view methodName);

private:
    // What the scheduled blocks share with the scheduler: how many were scheduled, how many of them
    // started, and the number below which a block not started yet is given up.
    struct Blocks {
        std::atomic<std::uint64_t> scheduled = 0;
        std::atomic<std::uint64_t> started = 0;
        std::atomic<std::uint64_t> givenUpBelow = 0;
    };

    std::shared_ptr<platform::DispatchQueue> workerQueue_;
    std::shared_ptr<Blocks> blocks_ = std::make_shared<Blocks>();
    std::atomic<bool> shutDown_ = false;
};
