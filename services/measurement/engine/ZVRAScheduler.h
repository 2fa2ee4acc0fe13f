#pragma once
// ZVRAScheduler: the engine's serial worker queue, which owns the database, the persisted state,
// bundling, upload and the configuration fetch, one block at a time.
//
// It ends in order: shutdown() refuses every block scheduled after it and waits until the blocks
// already queued (and any timer or network callback that reached the queue before) have run, so
// once it returns nothing of the engine runs on this queue again and the process may exit while
// its statics are torn down.
//
// Thread: any. Blocks run on the worker queue.

#include "platform/core/DispatchQueue.h"

#include <atomic>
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
    // Refuses new blocks, then waits for the queued ones. Called from the worker queue it cannot
    // wait for itself: it only refuses.
    void shutdown();
    bool isShutDown() const { return shutDown_.load(); }

    // False, with a level 1 line, on the main thread: worker operations must not run there.
    static bool checkOnBackgroundThreadWithMethodName(std::string_view methodName);

private:
    std::shared_ptr<platform::DispatchQueue> workerQueue_;
    std::atomic<bool> shutDown_ = false;
};
