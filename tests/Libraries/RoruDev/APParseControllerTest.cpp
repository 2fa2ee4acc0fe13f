/*
 * Runs the parse controller with its real parse thread and a scripted parser, and checks what
 * reaches the delegate. Bytes go from the test thread to parseData() on the parse thread, and the
 * outcome comes back through the main run loop, which moves only while a test runs it. The tests
 * use that to decide whether a stop comes during a parse, after the outcome was posted or after
 * delivery. They tell that the thread has finished by the destruction of the parser, so who holds
 * a reference to it matters throughout.
 */
#include "Libraries/RoruDev/APParseController.h"

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Upper limit in seconds for a wait. A passing test goes on as soon as its condition holds, so a
// generous value costs time only on failure.
constexpr double kWait = 10.0;

// Answers with a scripted outcome, optionally waiting for release() first, and notes where it ran.
class ScriptedParser : public APParserDelegate {
public:
    explicit ScriptedParser(std::function<platform::Result<std::any>(const platform::Data&)> answer, bool gated = false)
        : answer_(std::move(answer)), gated_(gated)
    {
    }
    ~ScriptedParser() override
    {
        if (destroyed)
            destroyed->set_value();
    }
    // Notes the thread, reports the start, waits at the gate if there is one and then answers. If
    // the answer throws, the exception leaves through the unique_lock, which frees the mutex on
    // the way out.
    platform::Result<std::any> parseData(const platform::Data& data) override
    {
        threadName = platform::Thread::currentName();
        ranOnMain = platform::RunLoop::isMainThread();
        ++calls;
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        // The predicate covers spurious wake-ups and a release() that came before the wait:
        // released_ stays true, so the wait ends at once.
        changed_.wait(lock, [&] { return !gated_ || released_; });
        return answer_(data);
    }
    // Returns at once if the parse has already begun, since started_ is never cleared. There is no
    // time limit, so a parse that never starts hangs the test.
    void waitUntilStarted()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Written on the parse thread without a lock. Read it only after the outcome has been
    // delivered.
    std::string threadName;
    // Fulfilled when the last holder lets go of the parser, on whichever thread that is.
    std::unique_ptr<std::promise<void>> destroyed;
    // Starts as true so that a check for false fails if the parser never ran.
    std::atomic<bool> ranOnMain{true};
    std::atomic<int> calls{0};

private:
    std::function<platform::Result<std::any>(const platform::Data&)> answer_;
    const bool gated_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
};

// Turns each callback into a line of text, so that a test can compare kind, content, order and
// number of deliveries at once. An error of domain Test with code 7 becomes "failed Test 7".
class RecordingDelegate : public APParseControllerDelegate {
public:
    void didFinishParsing(APParseController&) override { note("finished"); }
    void didFinishParsingData(APParseController&, const std::any& result) override
    {
        // The pointer form of any_cast gives null for another type instead of throwing, which lets
        // the types be tried in turn.
        if (const auto* text = std::any_cast<std::string>(&result))
            note("result " + *text);
        else if (const auto* list = std::any_cast<std::vector<int>>(&result))
            note(platform::strCat("list of ", list->size()));
        else
            note("result of another type");
    }
    void didFailParsing(APParseController&, const platform::Error& error) override
    {
        note(platform::strCat("failed ", error.domain(), " ", error.code()));
    }

    std::vector<std::string> events;
    bool allOnMain = true;

private:
    void note(std::string event)
    {
        // Once false it stays false, so a single callback off the main thread is enough to fail
        // the check.
        allOnMain = allOnMain && platform::RunLoop::isMainThread();
        events.push_back(std::move(event));
    }
};

std::shared_ptr<const platform::Data> bytes(std::string_view text)
{
    return std::make_shared<const platform::Data>(text.begin(), text.end());
}

class APParseControllerTest : public ::testing::Test {
protected:
    void start(std::shared_ptr<ScriptedParser> parser, std::string_view data = "bytes")
    {
        // Keeps a second reference beside the controller's, so that a test can reach the gate
        // after handing the parser over.
        parser_ = parser;
        controller_->setDelegate(delegate_);
        controller_->setParser(std::move(parser));
        controller_->startParsingData(bytes(data));
    }
    // Stops at the first event. A test that must rule out further ones has to run the loop again
    // afterwards.
    bool runUntilDelivered()
    {
        return platform::RunLoop::current().runUntil([&] { return !delegate_->events.empty(); }, kWait);
    }
    // Lets the parse thread end (the controller gives up the parser, the thread holds the last
    // reference until it is done) and runs everything it may have posted.
    void runUntilParseThreadEnded()
    {
        std::weak_ptr<ScriptedParser> weak = parser_;
        // The gate opens first, or a gated thread would never let go of its parser. A test must
        // not keep its own copy of the pointer, because the weak reference would then never
        // expire.
        parser_->release();
        parser_.reset();
        controller_->setParser(nullptr);
        ASSERT_TRUE(platform::RunLoop::current().runUntil([&] { return weak.expired(); }, kWait));
        platform::RunLoop::current().runUntilIdle();
    }

    std::shared_ptr<APParseController> controller_ = std::make_shared<APParseController>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ScriptedParser> parser_;
};

TEST_F(APParseControllerTest, OutcomesReachTheDelegateOnTheMainThread)
{
    struct Case {
        const char* name;
        std::function<platform::Result<std::any>(const platform::Data&)> answer;
        const char* event;
    };
    const Case cases[] = {
        {"result", [](const platform::Data& d) { return std::any(std::string(d.begin(), d.end())); }, "result bytes"},
        {"empty list", [](const platform::Data&) { return std::any(std::vector<int>{}); }, "list of 0"},
        {"yes without result", [](const platform::Data&) { return std::any(); }, "finished"},
        {"error", [](const platform::Data&) -> platform::Result<std::any> { return platform::Error::make("Test", 7, "no"); },
            "failed Test 7"},
        {"exception", [](const platform::Data&) -> platform::Result<std::any> { throw std::runtime_error("boom"); },
            "failed APParseControllerErrorDomain 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A controller counts as parsing until it is stopped, even after delivery, and would
        // ignore the next start. A new one for each case avoids that, and a new delegate starts
        // with no events.
        controller_ = std::make_shared<APParseController>();
        delegate_ = std::make_shared<RecordingDelegate>();
        auto parser = std::make_shared<ScriptedParser>(c.answer);
        start(parser);
        ASSERT_TRUE(runUntilDelivered());
        EXPECT_EQ(delegate_->events, std::vector<std::string>{c.event});
        EXPECT_TRUE(delegate_->allOnMain);
        EXPECT_EQ(parser->threadName, APParseController::kParseThreadName);
        EXPECT_FALSE(parser->ranOnMain);
        EXPECT_TRUE(controller_->isParsing()); // held until stopped
    }
}

TEST_F(APParseControllerTest, AStoppedParseDeliversNothing)
{
    start(std::make_shared<ScriptedParser>([](const platform::Data&) { return std::any(std::string("late")); }, true));
    // Makes sure that the stop falls inside parseData() and not before the thread has got there.
    parser_->waitUntilStarted();
    controller_->stopParsingData();
    EXPECT_FALSE(controller_->isParsing());
    runUntilParseThreadEnded();
    EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(APParseControllerTest, AnOutcomeAlreadyOnItsWayIsDroppedByAStop)
{
    // The parse ends and posts its outcome before the stop; the main loop has not run it yet.
    auto parser = std::make_shared<ScriptedParser>([](const platform::Data& d) { return std::any(std::string(d.begin(), d.end())); });
    // Set before the start, while no other thread can see the parser.
    parser->destroyed = std::make_unique<std::promise<void>>();
    std::future<void> dropped = parser->destroyed->get_future();
    // The parser is moved in, not copied. Once the next two lines drop the fixture's and the
    // controller's references, only the parse thread can still hold it, and its destruction marks
    // the end of the parse.
    start(std::move(parser), "stale");
    parser_.reset();
    controller_->setParser(nullptr);
    // The parse thread drops its parser only after it has posted (or dropped) the outcome.
    ASSERT_EQ(dropped.wait_for(std::chrono::duration<double>(kWait)), std::future_status::ready);

    controller_->stopParsingData();
    // A new parse on the same controller must not be handed the old outcome either.
    controller_->setParser(std::make_shared<ScriptedParser>([](const platform::Data& d) { return std::any(std::string(d.begin(), d.end())); }));
    controller_->startParsingData(bytes("fresh"));
    ASSERT_TRUE(runUntilDelivered());
    // Gives a stale outcome its chance to arrive before the events are compared.
    platform::RunLoop::current().runUntilIdle();
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"result fresh"});
}

TEST_F(APParseControllerTest, ASecondStartIsIgnoredUntilStopped)
{
    auto parser = std::make_shared<ScriptedParser>([](const platform::Data& d) { return std::any(std::string(d.begin(), d.end())); });
    start(parser, "first");
    controller_->startParsingData(bytes("second"));
    ASSERT_TRUE(runUntilDelivered());
    // The first outcome has been delivered by now, yet this start is ignored too: only a stop
    // makes the controller ready again.
    controller_->startParsingData(bytes("third"));
    platform::RunLoop::current().runUntilIdle();
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"result first"});
    EXPECT_EQ(parser->calls, 1);

    controller_->stopParsingData();
    controller_->startParsingData(bytes("fourth"));
    ASSERT_TRUE(platform::RunLoop::current().runUntil([&] { return delegate_->events.size() == 2; }, kWait));
    EXPECT_EQ(delegate_->events.back(), "result fourth");
}

TEST_F(APParseControllerTest, DroppingTheControllerMidParseNeitherBlocksNorDelivers)
{
    start(std::make_shared<ScriptedParser>([](const platform::Data&) { return std::any(std::string("orphan")); }, true));
    parser_->waitUntilStarted();
    std::weak_ptr<APParseController> weak = controller_;
    controller_.reset(); // returns while the parser still waits
    // Expiring at once shows that the parse thread holds no owning reference to the controller.
    EXPECT_TRUE(weak.expired());
    // The helper below calls setParser() on controller_, which must not be null.
    controller_ = std::make_shared<APParseController>();
    runUntilParseThreadEnded();
    EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(APParseControllerTest, AnUnreadableFileReachesTheParserAsEmptyBytes)
{
    // Answers with the number of bytes received, so "result 0" proves that the parser was called
    // and got none.
    auto parser = std::make_shared<ScriptedParser>([](const platform::Data& d) { return platform::Result<std::any>(std::any(platform::strCat(d.size()))); });
    controller_->setDelegate(delegate_);
    controller_->setParser(parser);
    controller_->startParsingDataFromFile("/nonexistent/forecast.xml");
    ASSERT_TRUE(runUntilDelivered());
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"result 0"});
}

} // namespace
