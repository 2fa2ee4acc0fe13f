#pragma once
// Operation and OperationQueue: units of work with dependencies, run by a queue in the order they were
// added, at most maxConcurrentOperationCount at a time.
//
// Operation life cycle: 1. Pending (not ready while a dependency is unfinished)  2. Executing
// 3. Finished. A cancelled operation still passes through start(), which finishes it without running
// main(). On finishing, the completion block runs first; only then is the queue told, so with one
// operation at a time the completion block runs before the next operation starts.
//
// A synchronous operation (the default) does its work in main(). An asynchronous one overrides
// isAsynchronous() to return true and start() to begin its work, calls setExecuting() when it has
// begun and finish() when done, from any thread.
//
// Thread: any. Operations of mainQueue() run on the main thread; of other queues, on dispatch workers.
//
// Usage:
//   auto queue = OperationQueue::create("ze.uploads");
//   queue->setMaxConcurrentOperationCount(1);
//   auto a = BlockOperation::create([] { write(); });
//   auto b = BlockOperation::create([] { upload(); });
//   b->addDependency(a);
//   b->setCompletionBlock([] { log(); });
//   queue->addOperation(b);
//   queue->addOperation(a);   // b still waits for a

#include "platform/core/DispatchQueue.h"
#include "platform/core/ThreadAnnotations.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Runs the operation: finishes at once when cancelled; otherwise executing, main(), finished.
    // Asynchronous operations override it. Requires: not started before.
    virtual void start();
    // The work of a synchronous operation. Does nothing by default.
    virtual void main() {}
    virtual bool isAsynchronous() const { return false; }

    // Asks the operation to stop; one not yet started will not run main(). Any thread.
    void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // Whether every dependency has finished (a cancelled operation is always ready).
    bool isReady() const;

    // Makes this operation wait for `operation`. Requires: this one has not started.
    void addDependency(const std::shared_ptr<Operation>& operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once on the thread that finished the operation, before its queue moves on.
    void setCompletionBlock(std::function<void()> block);
    std::string name() const;
    void setName(std::string name);

protected:
    Operation() = default;
    // For asynchronous operations: the work has begun.
    void setExecuting();
    // Marks the operation finished: runs the completion block, then tells the queue and dependents.
    // Calling it again does nothing.
    void finish();

private:
    friend class OperationQueue;
    void setStateObserver(std::function<void()> observer);

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    bool cancelled_ GUARDED_BY(mutex_) = false;
    bool executing_ GUARDED_BY(mutex_) = false;
    bool finished_ GUARDED_BY(mutex_) = false;
    std::string name_ GUARDED_BY(mutex_);
    std::function<void()> completionBlock_ GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<Operation>> dependencies_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<Operation>> dependents_ GUARDED_BY(mutex_);
    // The queue's callback, told when this operation finished.
    std::function<void()> stateObserver_ GUARDED_BY(mutex_);
};

// An operation that runs a block.
class BlockOperation final : public Operation {
public:
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);
    void main() override;

private:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    const std::function<void()> block_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    // No limit of its own: as many as the dispatch pool runs.
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue> create(std::string name = {});
    // Runs its operations one at a time on the main thread.
    static std::shared_ptr<OperationQueue> mainQueue();

    std::string name() const;
    void setName(std::string name);

    // Queues `operation`; it starts once ready, in the order added. Requires: not in a queue before.
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperationWithBlock(std::function<void()> block);
    // The operations added and not yet finished, in the order added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    // Whether the caller runs inside the start of an operation this queue started: the work of a
    // synchronous operation, for the debug checks of objects that live on one queue. Any thread.
    bool isCurrent() const;

    int maxConcurrentOperationCount() const;
    // `count` >= 1, or kDefaultMaxConcurrentOperationCount.
    void setMaxConcurrentOperationCount(int count);

    void cancelAllOperations();
    // A suspended queue starts no new operation; those running go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // Blocks until every operation finished or `timeoutSeconds` of real time passed (negative: no
    // limit). Returns whether all finished. Requires: not on a thread the operations need.
    bool waitUntilAllOperationsAreFinished(double timeoutSeconds = -1);

private:
    OperationQueue(std::string name, std::shared_ptr<DispatchQueue> runner, int maxConcurrent);
    // Starts the ready operations, oldest first, within the limits.
    void startReady();
    void operationFinished(const std::shared_ptr<Operation>& operation);

    const std::shared_ptr<DispatchQueue> runner_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    // State below is protected by mutex_.
    std::string name_ GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<Operation>> operations_ GUARDED_BY(mutex_);
    std::vector<Operation*> started_ GUARDED_BY(mutex_);
    int maxConcurrent_ GUARDED_BY(mutex_);
    bool suspended_ GUARDED_BY(mutex_) = false;
};

} // namespace platform
