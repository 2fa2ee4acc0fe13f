/*
 * Drives asynchronous operations by hand to pin down when they count as finished and what their
 * completions receive. ManualOperation's main returns without ending the operation, so a test
 * decides the moment and the outcome by calling finishWithError. The compound tests hand such
 * operations to an HBRCompoundOperation, start it, wait until the sub-operations have started and
 * then finish them one at a time. Callbacks may run on another thread, so results are passed
 * through mutexes, atomics and semaphores.
 */
#include "services/kithost/HBRAsyncOperation.h"
#include "services/kithost/HBRCompoundOperation.h"

#include "platform/core/DispatchSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// An operation whose work ends when the test says so, as a network reply would.
class ManualOperation final : public HBRAsyncOperation {
public:
    static std::shared_ptr<ManualOperation> create() { return std::shared_ptr<ManualOperation>(new ManualOperation()); }
    void main() override
    {
        // Counted before the signal, so a test that has waited on started sees the new count.
        mainCalls++;
        started.signal();
    }
    std::atomic<int> mainCalls{0};
    platform::DispatchSemaphore started{0};
};

} // namespace

TEST(HBRAsyncOperation, CancelledBeforeStartFinishesWithoutMainOrCompletion)
{
    auto operation = ManualOperation::create();
    bool completionCalled = false;
    // The flag must stay false: an operation cancelled before its start still reaches the finished
    // state, but neither main nor this callback runs.
    operation->setAsyncCompletion([&](const auto&) { completionCalled = true; });
    operation->cancel();
    operation->start();
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(operation->mainCalls, 0);
    EXPECT_FALSE(completionCalled);
}

TEST(HBRAsyncOperation, StaysExecutingUntilFinishWithError)
{
    auto operation = ManualOperation::create();
    std::vector<std::optional<platform::Error>> seen;
    operation->setAsyncCompletion([&](const auto& error) { seen.push_back(error); });
    operation->start();
    // main has already returned or will do so by itself; the operation still counts as executing
    // until finishWithError is called.
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    operation->finishWithError(platform::Error("x", 7));
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    // An ASSERT, because seen[0] below would be out of range if the completion had not run.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->code(), 7);
}

TEST(HBRAsyncOperation, FinishWithoutCompletionStillFinishes)
{
    auto operation = ManualOperation::create();
    operation->start();
    operation->finishWithError(std::nullopt);
    EXPECT_TRUE(operation->isFinished());
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct CompoundCase {
    const char* name;
    std::vector<std::optional<std::int64_t>> outcomes; // error code per sub-operation, nullopt = success
};

class HBRCompoundOperationOutcome : public ::testing::TestWithParam<CompoundCase> {};

TEST_P(HBRCompoundOperationOutcome, FinishesOnceAfterEverySubOperationReported)
{
    const CompoundCase& c = GetParam();
    auto compound = HBRCompoundOperation::create();
    std::vector<std::shared_ptr<ManualOperation>> subs;
    // The same objects as in subs, held as base pointers because setOperations takes a vector of
    // that type and vectors of different pointer types do not convert.
    std::vector<std::shared_ptr<HBRAsyncOperation>> asBase;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
        subs.push_back(ManualOperation::create());
        asBase.push_back(subs.back());
    }
    compound->setOperations(asBase);
    std::mutex mutex;
    std::vector<std::optional<platform::Error>> results;
    platform::DispatchSemaphore done(0);
    compound->setAsyncCompletion([&](const auto& error) {
        std::lock_guard guard(mutex);
        results.push_back(error);
        done.signal();
    });
    compound->start();
    // Every sub-operation has to be running before the first one is finished, so the loop below
    // tests reporting and not start order.
    for (auto& sub : subs)
        ASSERT_TRUE(sub->started.wait(10.0));
    for (std::size_t i = 0; i < subs.size(); ++i) {
        {
            // The inner block releases the mutex before finishWithError. The completion locks the
            // same mutex, so holding it across that call would deadlock if the callback ran on
            // this thread.
            std::lock_guard guard(mutex);
            // Also holds after a failure: in TwoFailInOrder the first sub-operation reports -1,
            // yet nothing may come out while the other two are pending.
            EXPECT_TRUE(results.empty()) << "finished before sub-operation " << i << " reported";
        }
        if (c.outcomes[i])
            subs[i]->finishWithError(platform::Error("sub", *c.outcomes[i]));
        else
            subs[i]->finishWithError(std::nullopt);
    }
    ASSERT_TRUE(done.wait(10.0));
    std::lock_guard guard(mutex);
    ASSERT_EQ(results.size(), 1u);
    // Successes are left out, so TwoFailInOrder expects the underlying errors -1 and -2. The
    // sub-operations finish in list order here, so list order and reporting order are the same.
    std::vector<std::int64_t> expectedCodes;
    for (const auto& outcome : c.outcomes)
        if (outcome)
            expectedCodes.push_back(*outcome);
    if (expectedCodes.empty()) {
        EXPECT_FALSE(results[0].has_value());
        EXPECT_EQ(compound->completedOperations(), c.outcomes.size());
        return;
    }
    ASSERT_TRUE(results[0].has_value());
    EXPECT_TRUE(results[0]->is(kHBRCompoundOperationErrorDomain, kHBRCompoundOperationErrorSubOperationFailed));
    const platform::Array* underlying = results[0]->userInfo().find(kHBRCompoundOperationUnderlyingErrorsKey)->asArray();
    ASSERT_NE(underlying, nullptr);
    ASSERT_EQ(underlying->size(), expectedCodes.size());
    for (std::size_t i = 0; i < expectedCodes.size(); ++i)
        EXPECT_EQ((*underlying)[i]["code"].asInteger(), expectedCodes[i]);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HBRCompoundOperationOutcome,
    ::testing::Values(CompoundCase{"AllSucceed", {std::nullopt, std::nullopt, std::nullopt}},
        CompoundCase{"OneFails", {std::nullopt, -9, std::nullopt}},
        CompoundCase{"TwoFailInOrder", {-1, std::nullopt, -2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HBRCompoundOperation, SubOperationsOwnCompletionsRunBeforeTheCompoundCounts)
{
    auto compound = HBRCompoundOperation::create();
    auto sub = ManualOperation::create();
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard guard(mutex);
        order.push_back(std::move(what));
    };
    // Both callbacks are set before the sub-operation joins the compound, which must not displace
    // them. The compound may count it as done only after both have run.
    sub->setAsyncCompletion([&](const auto&) { note("sub async"); });
    sub->setCompletionBlock([&] { note("sub block"); });
    compound->setOperations({sub});
    platform::DispatchSemaphore done(0);
    compound->setAsyncCompletion([&](const auto&) {
        note("compound");
        done.signal();
    });
    compound->start();
    ASSERT_TRUE(sub->started.wait(10.0));
    sub->finishWithError(std::nullopt);
    ASSERT_TRUE(done.wait(10.0));
    std::lock_guard guard(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"sub async", "sub block", "compound"}));
}

TEST(HBRCompoundOperation, CancelledAfterStartFinishesOnceWithCancelledError)
{
    auto compound = HBRCompoundOperation::create();
    compound->setName("settings");
    auto a = ManualOperation::create();
    auto b = ManualOperation::create();
    compound->setOperations({a, b});
    std::atomic<int> calls{0};
    std::optional<platform::Error> result;
    compound->setAsyncCompletion([&](const auto& error) {
        // Stored before the atomic counter goes up, and the checks below read the counter first.
        result = error;
        calls++;
    });
    compound->start();
    ASSERT_TRUE(a->started.wait(10.0));
    ASSERT_TRUE(b->started.wait(10.0));
    compound->cancel();
    a->finishWithError(std::nullopt);
    // An error that arrives after the cancel must neither replace the cancelled error nor trigger
    // a second completion.
    b->finishWithError(platform::Error("late", 1));
    // There is no wait here, so the compound must already be finished when the calls above have
    // returned.
    EXPECT_TRUE(compound->isFinished());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is(kHBRCompoundOperationErrorDomain, kHBRCompoundOperationErrorCancelled));
    EXPECT_EQ(result->localizedDescription(), "settings cancelled");
}

TEST(HBRCompoundOperation, CancelledBeforeStartEndsItsSubOperationsWithoutRunningThem)
{
    auto compound = HBRCompoundOperation::create();
    auto a = ManualOperation::create();
    compound->setOperations({a});
    platform::DispatchSemaphore finished(0);
    a->setCompletionBlock([&] { finished.signal(); });
    compound->cancel();
    // The sub-operation has to end through the cancel alone, since the compound is not started
    // until further down. Starting it afterwards must still bring it to the finished state.
    ASSERT_TRUE(finished.wait(10.0));
    EXPECT_EQ(a->mainCalls, 0);
    compound->start();
    EXPECT_TRUE(compound->isFinished());
}
