#pragma once
// DispatchQueue: a queue of tasks run in submission order, either one at a time (serial) or several at
// once (concurrent), with barrier tasks that run alone: everything submitted before a barrier finishes
// first, and everything submitted after waits for it.
//
// Three kinds of queue exist:
//   - queues made by create(): their tasks run on a small shared pool of worker threads;
//   - the global queues, one per quality of service: concurrent, on the same pool, as wide as the
//     pool's thread limit (the pool keeps what runs within its size; tasks blocked in a wait take
//     no place from the others);
//   - main(), and queues made by onRunLoop(): serial, their tasks run on a run loop's thread. The main
//     queue is served by RunLoop::main(), so tests pump it with RunLoop::main().runUntil(...).
//
// sync() runs the task on the calling thread once the queue lets it (the pool is never blocked by a
// waiting caller), except on run-loop queues, whose tasks always run on the loop's thread. A sync onto
// a queue from one of its own tasks (or from the main thread onto the main queue) would wait for
// itself forever: it is refused instead, logged, and returns false.
//
// after() counts its delay on Clock::current(); under a manual clock the task is due when the clock
// has been advanced past it.
//
// Thread: every method may be called from any thread.
//
// Usage:
//   auto lockQueue = DispatchQueue::create("ZVRLockQueue", DispatchQueue::Attributes::Concurrent);
//   lockQueue->asyncBarrier([&] { cache[key] = value; });
//   lockQueue->sync([&] { copy = cache; });
//   DispatchQueue::main()->after(2.0, [] { refresh(); });

#include "platform/core/ThreadAnnotations.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class RunLoop;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Task = std::function<void()>;
    enum class Attributes { Serial, Concurrent };
    // Accepted for the callers' intent; all pool queues share the same threads.
    enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

    static std::shared_ptr<DispatchQueue> create(std::string label, Attributes attributes = Attributes::Serial);
    // A serial queue whose tasks run on `loop`'s thread.
    static std::shared_ptr<DispatchQueue> onRunLoop(std::string label, std::shared_ptr<RunLoop> loop);
    // The queue of the main thread, served by RunLoop::main().
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(QualityOfService qos = QualityOfService::Default);

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    bool isSerial() const { return width_ == 1; }

    // Queues `task` and returns at once.
    void async(Task task);
    // Queues `task` and waits until it ran. Returns false, running nothing, when called from this
    // queue (which would deadlock).
    bool sync(Task task);
    // As async/sync, but the task runs alone on a concurrent queue. Same as async/sync on a serial one.
    void asyncBarrier(Task task);
    bool syncBarrier(Task task);
    // Queues `task` `delaySeconds` from now, on the clock.
    void after(double delaySeconds, Task task);

    // Whether the calling thread is running a task of this queue (for run-loop queues: is on the loop's
    // thread).
    bool isCurrent() const;
    // The label of the queue whose task the calling thread runs; "" when none.
    static std::string currentLabel();
    // The innermost serial queue whose task the calling thread runs; empty when none.
    static std::weak_ptr<const DispatchQueue> currentSerial();

private:
    struct SyncWaiter;
    struct Item {
        Task task;
        bool barrier = false;
        std::shared_ptr<SyncWaiter> waiter; // set for sync items: the caller runs the task itself
    };

    DispatchQueue(std::string label, int width, std::shared_ptr<RunLoop> loop);
    void submit(Item item);
    bool submitAndWait(Task task, bool barrier);
    // Takes the items that may start now off pending_ and starts them.
    void startReady();
    void launch(Item item);
    void finished(bool barrier);
    void runMarked(const Task& task) const;

    const std::string label_;
    const int width_;
    const std::shared_ptr<RunLoop> loop_; // set for run-loop queues, which bypass pending_

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::deque<Item> pending_ GUARDED_BY(mutex_);
    int running_ GUARDED_BY(mutex_) = 0;
    bool barrierRunning_ GUARDED_BY(mutex_) = false;
};

} // namespace platform
