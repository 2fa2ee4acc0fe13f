/*
 * Tests the order, limits, dependencies and cancellation of queued operations, and which queue
 * counts as current. Operations write to a locked journal or to atomics from other threads, while
 * the test waits with a time limit and then compares. Where the outcome depends on the setup being
 * complete, the queue is suspended first and released once everything is in place.
 */
#include "platform/core/OperationQueue.h"

#include "platform/core/DispatchSemaphore.h"
#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace platform;

namespace {
// Upper limit for waits that are expected to succeed: a stalled queue then fails the test instead
// of hanging it.
constexpr double kTimeout = 10.0;

// Records events from any thread.
class Journal {
public:
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still add.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

std::shared_ptr<Operation> recorded(Journal& journal, const std::string& name)
{
    // The blocks keep a reference to the journal but their own copy of the name, so the journal
    // has to outlive the operation and its completion block.
    auto op = BlockOperation::create([&journal, name] { journal.add(name); });
    op->setCompletionBlock([&journal, name] { journal.add(name + " done"); });
    return op;
}
} // namespace

TEST(OperationQueueTest, SerialQueueRunsInOrderWithEachCompletionBeforeTheNextOperation)
{
    auto queue = OperationQueue::create("serial");
    // With a maximum of one the whole journal is predictable: op0, op0 done, op1, op1 done and so
    // on, 20 entries in all.
    queue->setMaxConcurrentOperationCount(1);
    Journal journal;
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        std::string name = "op" + std::to_string(i);
        queue->addOperation(recorded(journal, name));
        expected.push_back(name);
        expected.push_back(name + " done");
    }
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(journal.events(), expected);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueueTest, AQueueIsCurrentOnlyInsideTheOperationsItStarts)
{
    auto queue = OperationQueue::create("own");
    auto other = OperationQueue::create("other");
    struct Seen {
        // Each flag starts at the opposite of what is expected, so a check that did not run fails
        // the test as well.
        std::atomic<bool> ownInOwn{false}, otherInOwn{true}, ownInOther{true}, ownInCompletion{false};
    } seen;
    auto operation = BlockOperation::create([&] {
        seen.ownInOwn = queue->isCurrent();
        seen.otherInOwn = other->isCurrent();
        // An operation of another queue, waited for here, runs elsewhere and is not this queue's.
        other->addOperationWithBlock([&] { seen.ownInOther = queue->isCurrent(); });
        // Waiting here keeps this operation running while the other queue's block asks whether
        // queue is current, so the answer must depend on the asking thread and not on queue being
        // busy.
        other->waitUntilAllOperationsAreFinished(kTimeout);
    });
    operation->setCompletionBlock([&] { seen.ownInCompletion = queue->isCurrent(); });
    queue->addOperation(operation);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));

    EXPECT_TRUE(seen.ownInOwn);
    EXPECT_FALSE(seen.otherInOwn);
    EXPECT_FALSE(seen.ownInOther);
    EXPECT_TRUE(seen.ownInCompletion) << "the completion block runs as the operation finishes";
    EXPECT_FALSE(queue->isCurrent()) << "the test's own thread";
    // The pool thread that ran the operation is not the queue's any more once the operation ended.
    std::atomic<bool> afterwards{false};
    DispatchSemaphore done(0);
    // The test cannot choose the pool thread, so several blocks are sent to make it likelier that
    // one lands on a thread that ran the operation.
    for (int i = 0; i < 8; ++i) {
        DispatchQueue::global()->async([&] {
            if (queue->isCurrent())
                afterwards = true;
            done.signal();
        });
    }
    // One wait for each block: they refer to local variables, which must stay alive until the last
    // block has signalled.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(done.wait(kTimeout));
    EXPECT_FALSE(afterwards);
}

TEST(OperationQueueTest, DependencyAddedToAQueuedOperationHoldsItBack)
{
    auto queue = OperationQueue::create("deps");
    // Suspended first, so that upload cannot start before its dependency is added.
    queue->setSuspended(true);
    Journal journal;
    auto upload = recorded(journal, "upload");
    auto write = recorded(journal, "write");
    queue->addOperation(upload);
    upload->addDependency(write); // Already queued, not started.
    EXPECT_FALSE(upload->isReady());
    // write enters the queue after upload, so the expected order can come only from the
    // dependency. It also shows that upload waits for write's completion block.
    queue->addOperation(write);
    queue->setSuspended(false);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"write", "write done", "upload", "upload done"}));
}

TEST(OperationQueueTest, DependencyAcrossQueuesReachesTheMainQueue)
{
    auto background = OperationQueue::create("background");
    background->setSuspended(true);
    Journal journal;
    auto fetch = recorded(journal, "fetch");
    auto show = BlockOperation::create([&] { journal.add(RunLoop::isMainThread() ? "show on main" : "show elsewhere"); });
    // The dependency is set before show is added to the main queue, so show is not ready from the
    // start.
    show->addDependency(fetch);
    OperationQueue::mainQueue()->addOperation(show);
    background->addOperation(fetch);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(journal.events().empty()) << "fetch not started yet";
    background->setSuspended(false);
    // Operations on the main queue need the main run loop to turn, so the test turns the loop
    // until show has finished instead of blocking this thread in a wait.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return show->isFinished(); }, kTimeout));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"fetch", "fetch done", "show on main"}));
}

TEST(OperationQueueTest, CancelledOperationsFinishWithoutRunning)
{
    auto queue = OperationQueue::create("cancel");
    queue->setSuspended(true);
    Journal journal;
    auto a = recorded(journal, "a");
    auto b = recorded(journal, "b");
    auto c = recorded(journal, "c");
    queue->addOperation(a);
    queue->addOperation(b);
    queue->addOperation(c);
    b->cancel();
    // The cancelled b is still counted, because an operation leaves the queue by finishing, and a
    // suspended queue finishes none that are waiting.
    EXPECT_EQ(queue->operations().size(), 3u);
    queue->setSuspended(false);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    std::vector<std::string> events = journal.events();
    // The queue has no maximum set, so a and c may overlap in any order; the test counts entries
    // instead of comparing the whole journal.
    EXPECT_EQ(std::count(events.begin(), events.end(), "b"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "b done"), 1) << "completion still runs";
    EXPECT_TRUE(b->isCancelled() && b->isFinished());

    queue->setSuspended(true);
    auto d = recorded(journal, "d");
    queue->addOperation(d);
    queue->cancelAllOperations();
    EXPECT_EQ(queue->operationCount(), 1u) << "a suspended queue starts nothing, cancelled or not";
    queue->setSuspended(false);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    events = journal.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "d"), 0);
}

TEST(OperationQueueTest, NeverRunsMoreThanTheMaximumAtOnce)
{
    // Each operation is held until the test lets one go, so the running ones overlap for certain:
    // the queue reaches its maximum and would show any operation started beyond it.
    constexpr int kOperations = 12;
    auto queue = OperationQueue::create("limited");
    queue->setMaxConcurrentOperationCount(2);
    DispatchSemaphore started(0), released(0);
    std::atomic<int> active{0}, peak{0}, done{0};
    for (int i = 0; i < kOperations; ++i)
        queue->addOperationWithBlock([&] {
            int now = ++active;
            int seen = peak.load();
            // Raises peak to now unless it is already that high. A failed exchange loads the
            // current peak into seen, so the loop either tries again with the new value or stops
            // because another thread has recorded as much.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            started.signal();
            released.wait(kTimeout);
            // Lowered while the operation still holds its place in the queue, so the operation
            // that follows does not count this one and peak cannot rise to 3 by mistake.
            --active;
            ++done;
        });
    // Nothing has been released yet, so two start signals mean that two operations are inside
    // their blocks together.
    ASSERT_TRUE(started.wait(kTimeout));
    ASSERT_TRUE(started.wait(kTimeout)) << "two operations run together";
    // From here on each one let go makes room for exactly one more.
    for (int i = 2; i < kOperations; ++i) {
        released.signal();
        ASSERT_TRUE(started.wait(kTimeout)) << i;
    }
    // The last two are still held. With the ten releases above, these make one for each of the 12
    // operations.
    for (int i = 0; i < 2; ++i)
        released.signal();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(done, kOperations);
    EXPECT_EQ(peak, 2);
}

namespace {
// Finishes when told, from another thread, like a network transfer.
class TransferOperation final : public Operation {
public:
    // The constructor is private, which make_shared cannot reach, so the object is created with
    // new.
    static std::shared_ptr<TransferOperation> create() { return std::shared_ptr<TransferOperation>(new TransferOperation); }
    bool isAsynchronous() const override { return true; }
    void start() override
    {
        // Marked as executing before the signal, so a test woken by started already finds
        // isExecuting true. The function then returns with the operation unfinished.
        setExecuting();
        started.signal();
    }
    // Makes finish callable from the test, which decides when the transfer ends.
    void complete() { finish(); }
    DispatchSemaphore started{0};

private:
    TransferOperation() = default;
};
} // namespace

TEST(OperationQueueTest, AsynchronousOperationHoldsTheQueueUntilItFinishes)
{
    auto queue = OperationQueue::create("transfers");
    queue->setMaxConcurrentOperationCount(1);
    auto transfer = TransferOperation::create();
    std::atomic<bool> nextRan{false};
    queue->addOperation(transfer);
    queue->addOperationWithBlock([&] { nextRan = true; });
    ASSERT_TRUE(transfer->started.wait(kTimeout));
    EXPECT_TRUE(transfer->isExecuting());
    // This short wait is meant to time out: the transfer has started but not finished, and with a
    // maximum of one it keeps the next operation from running although start has returned.
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(0.01));
    EXPECT_FALSE(nextRan);
    transfer->complete();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(nextRan);
}
