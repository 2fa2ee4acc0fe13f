/*
 * Runs operations on a dispatch queue once their dependencies have finished, within a limit on how
 * many are in flight. addOperation() gives the operation a callback and then calls startReady(),
 * which picks ready operations and hands them to the runner; finish() calls that callback, which
 * frees the slot and calls startReady() again. Cancelling, removing a dependency, resuming and
 * changing the limit lead back to startReady() too. startReady() takes operation mutexes while it
 * holds the queue's, so an operation calls its callback with its own mutex released.
 */
#include "platform/core/OperationQueue.h"

#include "platform/core/DispatchQueueLabels.h"
#include "platform/core/DispatchWorkers.h"
#include "platform/core/SharedDefault.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

namespace platform {

namespace {

// The queue whose operation is starting on this thread, if any.
thread_local const OperationQueue* tRunningOperationQueue = nullptr;

} // namespace

// ---- Operation

void Operation::start()
{
    {
        std::lock_guard lock(mutex_);
        assert(!executing_ && !finished_ && "an operation starts once");
        if (!cancelled_)
            executing_ = true;
    }
    // Asked again because cancel() may come in from another thread after the block above; main()
    // is then skipped and finish() clears executing_. Once main() is running, cancel() does not
    // interrupt it: the work has to look at isCancelled() itself.
    if (!isCancelled())
        main();
    finish();
}

void Operation::cancel()
{
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finished_)
            return;
        cancelled_ = true;
        // Copied here and called after unlocking: the observer can reach startReady(), which calls
        // isReady() on this operation and would lock the same non-recursive mutex again.
        observer = stateObserver_;
    }
    // A cancelled operation is ready now: its queue may start (and so finish) it.
    if (observer)
        observer();
}

bool Operation::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const
{
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

bool Operation::isReady() const
{
    std::vector<std::shared_ptr<Operation>> dependencies;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return true;
        // The copy lets the dependencies be asked without holding this mutex, so isReady() holds
        // one operation mutex at a time. With no dependencies, all_of gives true.
        dependencies = dependencies_;
    }
    return std::all_of(dependencies.begin(), dependencies.end(), [](const auto& d) { return d->isFinished(); });
}

// Links both ways: dependencies_ keeps the awaited operation alive, while dependents_ refers back
// weakly, so the pair forms no ownership cycle. A duplicate returns before the second step, so
// this operation is registered, and later told, once per dependency.
void Operation::addDependency(const std::shared_ptr<Operation>& operation)
{
    assert(operation.get() != this);
    {
        std::lock_guard lock(mutex_);
        assert(!executing_ && !finished_ && "dependencies are added before the operation starts");
        if (std::find(dependencies_.begin(), dependencies_.end(), operation) != dependencies_.end())
            return;
        dependencies_.push_back(operation);
    }
    std::lock_guard lock(operation->mutex_);
    operation->dependents_.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation)
{
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        std::erase(dependencies_, operation);
        observer = stateObserver_;
    }
    {
        std::lock_guard lock(operation->mutex_);
        std::erase_if(operation->dependents_, [this](const auto& weak) { return weak.lock().get() == this; });
    }
    // Dropping the last unfinished dependency can make this operation ready without any finish()
    // to announce it, so the queue is asked to look again.
    if (observer)
        observer();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

std::string Operation::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name)
{
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

// An override of start() bypasses the cancelled check in Operation::start(), so it has to test
// isCancelled() itself. It must reach finish() in either case, or the operation keeps its slot in
// the queue.
void Operation::setExecuting()
{
    std::lock_guard lock(mutex_);
    executing_ = true;
}

void Operation::finish()
{
    std::function<void()> completion, observer;
    std::vector<std::weak_ptr<Operation>> dependents;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        // Set in the same locked section that copies dependents_: an operation that registers
        // later misses the notification below, but already sees isFinished() return true.
        finished_ = true;
        executing_ = false;
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        observer = stateObserver_;
        dependents = dependents_;
    }
    // A finishing operation may be released by its queue below: keep it for the rest of this call.
    std::shared_ptr<Operation> protector = weak_from_this().lock();
    if (completion)
        completion();
    if (observer)
        observer();
    // A dependent may sit in another queue, so it is told through its own observer. One not queued
    // yet has no observer; the startReady() at the end of addOperation() picks it up.
    for (const auto& weak : dependents) {
        if (std::shared_ptr<Operation> dependent = weak.lock()) {
            std::function<void()> dependentObserver;
            {
                std::lock_guard lock(dependent->mutex_);
                dependentObserver = dependent->stateObserver_;
            }
            if (dependentObserver)
                dependentObserver();
        }
    }
}

void Operation::setStateObserver(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    stateObserver_ = std::move(observer);
}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block)
{
    return std::shared_ptr<BlockOperation>(new BlockOperation(std::move(block)));
}

void BlockOperation::main()
{
    if (block_)
        block_();
}

// ---- OperationQueue

OperationQueue::OperationQueue(std::string name, std::shared_ptr<DispatchQueue> runner, int maxConcurrent)
    : runner_(std::move(runner)), name_(std::move(name)), maxConcurrent_(maxConcurrent)
{
}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name)
{
    return std::shared_ptr<OperationQueue>(
        new OperationQueue(std::move(name), DispatchQueue::global(), kDefaultMaxConcurrentOperationCount));
}

std::shared_ptr<OperationQueue> OperationQueue::mainQueue()
{
    static NeverDestroyed<std::shared_ptr<OperationQueue>> queue(
        new OperationQueue("ze.main-operation-queue", DispatchQueue::main(), 1));
    return *queue;
}

std::string OperationQueue::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void OperationQueue::setName(std::string name)
{
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    // The operation stores this callback and the queue stores the operation, so strong captures
    // would keep both alive in a cycle.
    std::weak_ptr<OperationQueue> weakQueue = weak_from_this();
    std::weak_ptr<Operation> weakOperation = operation;
    operation->setStateObserver([weakQueue, weakOperation] {
        std::shared_ptr<OperationQueue> queue = weakQueue.lock();
        std::shared_ptr<Operation> op = weakOperation.lock();
        if (!queue || !op)
            return;
        if (op->isFinished())
            queue->operationFinished(op);
        else
            queue->startReady();
    });
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
    }
    // Needed for an operation that is already ready or cancelled when added, since no observer
    // call may follow for it.
    startReady();
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    std::shared_ptr<Operation> operation = BlockOperation::create(std::move(block));
    addOperation(operation);
    return operation;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(mutex_);
    return operations_;
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(mutex_);
    return operations_.size();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    assert(count >= 1 || count == kDefaultMaxConcurrentOperationCount);
    {
        std::lock_guard lock(mutex_);
        // Lowering the limit stops nothing already started. With four started and a new count of
        // 2, the next one starts when started_ is down to one.
        maxConcurrent_ = count;
    }
    startReady();
}

void OperationQueue::cancelAllOperations()
{
    // Walks the copy that operations() returns, because cancel() can lead to startReady() and
    // operationFinished(), which lock mutex_ and change operations_. On a suspended queue,
    // cancelled operations that have not started stay queued until it resumes.
    for (const std::shared_ptr<Operation>& operation : operations())
        operation->cancel();
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(mutex_);
        suspended_ = suspended;
    }
    if (!suspended)
        startReady();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(mutex_);
    return suspended_;
}

// Waits for operations_ to empty, which happens after the completion blocks, since finish() runs
// them before the observer. A time-out of 0 just tests the current state. Operations held back by
// suspension count as unfinished, so a negative time-out then lasts until the queue is resumed.
bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds)
{
    DispatchWorkerPool::BlockedScope blocked;
    std::unique_lock lock(mutex_);
    auto empty = [this] { return operations_.empty(); };
    if (timeoutSeconds < 0) {
        drained_.wait(lock, empty);
        return true;
    }
    return drained_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), empty);
}

bool OperationQueue::isCurrent() const
{
    return tRunningOperationQueue == this;
}

void OperationQueue::startReady()
{
    std::vector<std::shared_ptr<Operation>> launch;
    {
        std::lock_guard lock(mutex_);
        if (suspended_)
            return;
        std::size_t limit = maxConcurrent_ > 0 ? std::size_t(maxConcurrent_) : std::size_t(DispatchWorkerPool::kMaxThreads);
        // An operation that is not ready is passed over, not waited for. With a limit of 2, A
        // started, B blocked and C ready, C is launched and fills the second slot; B gets its turn
        // in a later call.
        for (const std::shared_ptr<Operation>& operation : operations_) {
            if (started_.size() >= limit)
                break;
            if (std::find(started_.begin(), started_.end(), operation.get()) != started_.end() || !operation->isReady())
                continue;
            // The slot is taken here, before the runner gets the operation, so a concurrent
            // startReady() cannot launch it twice. It is given back in operationFinished(), so an
            // asynchronous operation holds it beyond the return of start().
            started_.push_back(operation.get());
            launch.push_back(operation);
        }
    }
    // Done after unlocking, because name() locks mutex_ again.
    for (std::shared_ptr<Operation>& operation : launch) {
        // `this` only names the queue for isCurrent(); it is never followed.
        runner_->async([queue = this, name = name(), operation = std::move(operation)] {
            // The previous value is put back afterwards, so an operation run from inside another
            // one's start leaves the outer queue current.
            const OperationQueue* outer = std::exchange(tRunningOperationQueue, queue);
            // A crash report names the queue the operation was added to, not the queue running it.
            DispatchQueuePublishCurrentLabel(name);
            operation->start();
            DispatchQueuePublishCurrentLabel(DispatchQueue::currentLabel());
            tRunningOperationQueue = outer;
        });
    }
}

void OperationQueue::operationFinished(const std::shared_ptr<Operation>& operation)
{
    {
        // Both erasures share one locked section: operations_ owns what the raw pointers in
        // started_ refer to, and a stale pointer could match a new operation at the same address.
        std::lock_guard lock(mutex_);
        std::erase(operations_, operation);
        std::erase(started_, operation.get());
        if (operations_.empty())
            drained_.notify_all();
    }
    startReady();
}

} // namespace platform
