#include "platform/core/DispatchQueueLabels.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

namespace {

int threadId()
{
    return static_cast<int>(syscall(SYS_gettid));
}

// What a crash handler reads for `thread`.
std::string publishedLabel(int thread)
{
    char label[kDispatchQueueLabelCapacity];
    DispatchQueueLabelOfThread(thread, label, sizeof label);
    return label;
}

} // namespace

// The label a crash report gives each thread: the queue whose task it runs, the inner one while a
// task waits in a sync onto another queue, and none between tasks.
TEST(DispatchQueueLabelsTest, AThreadPublishesTheQueueWhoseTaskItRuns)
{
    const auto outer = DispatchQueue::create("org.example.outer");
    const auto inner = DispatchQueue::create("org.example.inner");
    // sync runs its task on the calling thread.
    const int caller = threadId();
    std::string inOuter, inInner, backInOuter;
    ASSERT_TRUE(outer->sync([&] {
        inOuter = publishedLabel(caller);
        inner->sync([&] { inInner = publishedLabel(caller); });
        backInOuter = publishedLabel(caller);
    }));
    EXPECT_EQ(inOuter, "org.example.outer");
    EXPECT_EQ(inInner, "org.example.inner");
    EXPECT_EQ(backInOuter, "org.example.outer");
    EXPECT_EQ(publishedLabel(caller), "");

    // A pool worker running an async task publishes it too, and nothing once the task returned.
    std::string onWorker;
    int asyncWorker = 0;
    outer->async([&] {
        asyncWorker = threadId();
        onWorker = publishedLabel(asyncWorker);
    });
    outer->sync([] {});
    EXPECT_EQ(onWorker, "org.example.outer");
    EXPECT_NE(asyncWorker, threadId());
    EXPECT_EQ(publishedLabel(asyncWorker), "");
}

TEST(DispatchQueueLabelsTest, ALongLabelIsCutAndAThreadThatEndedPublishesNothing)
{
    const std::string longLabel(300, 'q');
    const auto queue = DispatchQueue::create(longLabel);
    int ended = 0;
    std::string whileRunning;
    auto thread = Thread::start("labels-test", [&] {
        ended = threadId();
        queue->sync([&] { whileRunning = publishedLabel(threadId()); });
        // Still running a task when the thread ends would leave nothing behind either.
        DispatchQueuePublishCurrentLabel("org.example.left-over");
    });
    thread->join();
    EXPECT_EQ(whileRunning, longLabel.substr(0, kDispatchQueueLabelCapacity - 1));
    EXPECT_EQ(publishedLabel(ended), "");

    // A short buffer gets the label's start, terminated.
    char shortBuffer[4];
    ASSERT_TRUE(queue->sync([&] { DispatchQueueLabelOfThread(threadId(), shortBuffer, sizeof shortBuffer); }));
    EXPECT_EQ(std::string(shortBuffer), "qqq");
    EXPECT_FALSE(DispatchQueueLabelOfThread(0, shortBuffer, sizeof shortBuffer));
    EXPECT_EQ(std::string(shortBuffer), "");
}
