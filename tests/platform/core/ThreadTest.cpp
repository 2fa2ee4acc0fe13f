/*
 * Checks threads from the inside and the outside: a body records what it sees of its name, its
 * cancellation or its own storage, and the test compares that after a join or a flag. Plain
 * variables written by a body are read only after the join, while atomics carry what has to be
 * seen earlier.
 */
#include "platform/core/Thread.h"

#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace platform;

TEST(ThreadTest, OSNameIsCutToFifteenBytesOnACharacterBoundary)
{
    // "APParseController" has 17 bytes and loses two. In the "ø" case 14 bytes come before the
    // character, which would fill bytes 15 and 16, so all of it goes.
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"ParseThread", "ParseThread"},
        {"APParseController", "APParseControll"},
        {"exactly15chars!", "exactly15chars!"},
        // "ø" is two bytes; cutting at 15 would split it.
        {"abcdefghijklmn\xC3\xB8xyz", "abcdefghijklmn"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thread::osName(c.name), c.expected) << c.name;
}

TEST(ThreadTest, BodyRunsNamedAndSeesCancellation)
{
    std::atomic<bool> started{false};
    std::string fullName, osName;
    bool sawCancel = false;
    auto thread = Thread::start("APParseController", [&] {
        fullName = Thread::currentName();
        // Room for the 15 bytes of a system name and its terminating null.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        osName = buffer;
        started = true;
        // Cancelling is only a request: the body has to ask for it and end by itself, or the join
        // below would hang.
        while (!Thread::currentIsCancelled())
            std::this_thread::yield();
        sawCancel = true;
    });
    while (!started)
        std::this_thread::yield();
    EXPECT_FALSE(thread->isCancelled());
    thread->cancel();
    thread->join();
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(fullName, "APParseController");
    EXPECT_EQ(osName, "APParseControll");
    EXPECT_EQ(thread->name(), "APParseController");
    EXPECT_FALSE(Thread::currentIsCancelled()) << "the main thread has no request";
}

TEST(ThreadTest, ThreadWithRunLoopRunsPostsOnItselfAndStopsOnDestruction)
{
    auto thread = Thread::startWithRunLoop("WATThread");
    ASSERT_TRUE(thread->runLoop());
    std::atomic<bool> onThread{false}, done{false};
    thread->runLoop()->post([&] {
        onThread = thread->isCurrent() && thread->runLoop()->isCurrent() && Thread::currentName() == "WATThread";
        // Set last, so onThread is final, and the task has finished using thread, before the test
        // goes on to reset it.
        done = true;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 10.0));
    EXPECT_TRUE(onThread);
    EXPECT_FALSE(thread->isCurrent());
    thread.reset(); // Joins: would hang here if the loop did not stop.
}

TEST(ThreadTest, ThreadLocalGivesEachThreadItsOwnValue)
{
    static ThreadLocal<std::string> cache;
    *cache = "main";
    std::string seenOnOther;
    auto thread = Thread::start("tls", [&] {
        // The first use on this thread yields a default-constructed string, not the "main" stored
        // by the other.
        seenOnOther = *cache;
        *cache = "other";
    });
    thread->join();
    EXPECT_EQ(seenOnOther, "");
    EXPECT_EQ(*cache, "main");
}
