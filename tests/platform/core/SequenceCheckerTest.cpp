/*
 * Establishes what a checker is bound to: the serial queue in whose task it was created, or
 * otherwise the creating thread. The tests create a checker in one place and put the same question
 * to it in others, using one helper that asks from a new thread and one that asks from inside a
 * queue's task. Copying, detaching and the end of the queue are then checked against that binding.
 */
#include "platform/core/SequenceChecker.h"

#include "platform/core/DispatchQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

bool checkedOnAnotherThread(const SequenceChecker& checker)
{
    // Starts as the opposite of what the callers expect, so the answer must have come from the
    // checker.
    bool valid = true;
    std::thread([&] { valid = checker.calledOnValidSequence(); }).join();
    return valid;
}

bool checkedOn(DispatchQueue& queue, const SequenceChecker& checker)
{
    bool valid = false;
    queue.sync([&] { valid = checker.calledOnValidSequence(); });
    return valid;
}

TEST(SequenceCheckerTest, OutsideAnyQueueBindsToTheThread)
{
    SequenceChecker checker;
    EXPECT_TRUE(checker.calledOnValidSequence());
    EXPECT_FALSE(checkedOnAnotherThread(checker));
}

TEST(SequenceCheckerTest, OnASerialQueueAcceptsEveryTaskOfItOnAnyThread)
{
    auto queue = DispatchQueue::create("test.sequence.serial");
    auto other = DispatchQueue::create("test.sequence.other");
    // Optional, so that the checker can be constructed inside the task; the place of construction
    // decides the binding.
    std::optional<SequenceChecker> checker;
    queue->sync([&] { checker.emplace(); });
    EXPECT_TRUE(checkedOn(*queue, *checker));
    bool fromAnotherThread = false;
    std::thread([&] { fromAnotherThread = checkedOn(*queue, *checker); }).join();
    EXPECT_TRUE(fromAnotherThread);
    // A task of another queue that this one waits for still runs inside this one's task.
    bool nested = false;
    queue->sync([&] { other->sync([&] { nested = checker->calledOnValidSequence(); }); });
    EXPECT_TRUE(nested);

    // The binding is to the queue, so the thread that started it all is refused outside the
    // queue's tasks.
    EXPECT_FALSE(checker->calledOnValidSequence());
    EXPECT_FALSE(checkedOn(*other, *checker));
}

TEST(SequenceCheckerTest, AConcurrentQueueIsNoSequence)
{
    auto concurrent = DispatchQueue::create("test.sequence.concurrent", DispatchQueue::Attributes::Concurrent);
    std::optional<SequenceChecker> checker;
    bool sameTask = false;
    concurrent->sync([&] {
        checker.emplace();
        sameTask = checker->calledOnValidSequence();
    });
    EXPECT_TRUE(sameTask);
    // sync ran the task on this thread, to which the checker was bound.
    EXPECT_TRUE(checker->calledOnValidSequence());
    // Starts true, so only a refusal by the checker makes the expectation hold.
    bool elsewhere = true;
    std::thread([&] { concurrent->sync([&] { elsewhere = checker->calledOnValidSequence(); }); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(SequenceCheckerTest, ACopyKeepsTheBindingAndDetachRebinds)
{
    auto queue = DispatchQueue::create("test.sequence.copy");
    std::optional<SequenceChecker> original;
    queue->sync([&] { original.emplace(); });
    SequenceChecker copy = *original;
    EXPECT_TRUE(checkedOn(*queue, copy));
    // The copy took over the queue, not the thread on which it was copied.
    EXPECT_FALSE(copy.calledOnValidSequence());

    copy.detach();
    // The first question after detach() also binds the checker, here to this thread.
    EXPECT_TRUE(copy.calledOnValidSequence());
    EXPECT_FALSE(checkedOnAnotherThread(copy));
    bool onTheQueueElsewhere = true;
    // Asked from another thread because sync() may run the task on the calling thread, which the
    // copy would now accept.
    std::thread([&] { onTheQueueElsewhere = checkedOn(*queue, copy); }).join();
    EXPECT_FALSE(onTheQueueElsewhere);
}

TEST(SequenceCheckerTest, NothingIsValidOnceTheQueueIsGone)
{
    auto queue = DispatchQueue::create("test.sequence.gone");
    std::optional<SequenceChecker> checker;
    queue->sync([&] { checker.emplace(); });
    // The checker does not keep the queue alive, and it does not fall back to the thread when the
    // queue is gone.
    queue.reset();
    EXPECT_FALSE(checker->calledOnValidSequence());
}

} // namespace
} // namespace platform
