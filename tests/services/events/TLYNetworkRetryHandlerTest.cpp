/*
 * Checks how a finished upload turns into a decision to retry, to delete the event file or to keep
 * it, and how long a retry waits. The timer tests check the delay and jitter arithmetic by itself.
 * The handler tests go through decide(), which passes a reply or an error to the handler and plays
 * back any delayed answer held by ManualScheduler, so no test really waits. The handler counts
 * retries by upload identifier, so calls sharing one build on each other and calls with different
 * ones start afresh.
 */
#include "services/events/TLYNetworkRetryHandler.h"

#include "tests/services/kithost/KitStatusCases.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::HTTPURLResponse;

HTTPURLResponse response(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    platform::HTTPHeaderFields fields;
    for (const auto& [name, value] : headers)
        fields.set(name, value);
    return HTTPURLResponse("https://127.0.0.1/spi/v2/events", status, fields);
}

// Keeps the delayed answers so the test decides when they come.
struct ManualScheduler {
    // A record of the waits asked for, which decide() does not shorten when it takes a block. The
    // last entry is thus the latest delay, even after its block has run.
    std::vector<double> delays;
    std::vector<std::function<void()>> blocks;
    TLYBackoffTimer::Scheduler scheduler()
    {
        // The function keeps a pointer to this object, so the object must stay where it is for as
        // long as the function may be called.
        return [this](double delay, std::function<void()> block) {
            delays.push_back(delay);
            blocks.push_back(std::move(block));
        };
    }
};

TEST(TLYBackoffTimerTest, DelayGrowsFromAFlooredBaseAndIsCapped)
{
    // The delay is the base raised to the count: 2^3 is 8 and 60^2 is 3600. 60^400 is beyond the
    // range of a double and still has to come out as 86400. A base that is not finite counts as 2,
    // so an infinite one gives 2 and not the cap.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double base;
        std::uint64_t count;
        double delay;
    } cases[] = {
        {2.0, 0, 2.0},        // a count of 0 waits as long as the first retry
        {2.0, 1, 2.0},
        {2.0, 3, 8.0},
        {2.0, 11, 2048.0},
        {1.0, 1, 2.0},        // bases below 2 are raised to 2
        {-5.0, 2, 4.0},
        {60.0, 2, 3600.0},
        {86400.0, 3, 86400.0}, // capped at a day instead of overflowing
        {60.0, 400, 86400.0},
        {std::nan(""), 1, 2.0},
        {inf, 1, 2.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TLYBackoffTimer::computeDelay(c.base, c.count, 1.0), c.delay) << c.base << "^" << c.count;
}

TEST(TLYBackoffTimerTest, JitterStaysWithinItsCoefficient)
{
    // The range takes in 0 and leaves out 1, because with a coefficient of 1 the factor could fall
    // to 0 and the retry would not wait at all.
    for (double k : {0.0, 0.1, 0.999})
        EXPECT_TRUE(TLYBackoffTimer::jitterCoefficientIsValid(k)) << k;
    for (double k : {1.0, -0.1, std::nan("")})
        EXPECT_FALSE(TLYBackoffTimer::jitterCoefficientIsValid(k)) << k;

    TLYBackoffTimer timer(2.0);
    // The default is a float widened to double. It differs from the double 0.1 by more than this
    // comparison allows, so the expected value is widened the same way.
    EXPECT_DOUBLE_EQ(timer.jitterCoefficient(), static_cast<double>(0.1f));
    // The factor is random, so many draws are checked against the bounds. The lower bound may be
    // reached, the upper one may not.
    for (int i = 0; i < 1000; ++i) {
        const double jitter = timer.generateRandomJitter();
        EXPECT_GE(jitter, 1.0 - 0.1f);
        EXPECT_LT(jitter, 1.0 + 0.1f);
    }
}

// Every row of the event kit's status table, as the handler reads a finished upload.
TEST(TLYNetworkRetryPolicyTest, StatusesSortAsTheKitHostReadsThem)
{
    const platform::URLRequest request("https://127.0.0.1/spi/v2/events");
    for (const auto& [status, type] : kithost::testing::kitStatusCases()) {
        kithost::testing::expectKitOutcome(TLYNetworkRetryHandler::outcomeForUpload(request, response(status), std::nullopt),
            status, type);
    }
}

class TLYNetworkRetryHandlerTest : public ::testing::Test {
protected:
    TLYRetryDecision decide(const std::optional<HTTPURLResponse>& reply, const std::optional<platform::Error>& error,
        const std::string& identifier = "BOUNDARY")
    {
        // Stays empty until the handler answers, which tells an answer given at once from one put
        // off to the scheduler.
        std::optional<TLYRetryDecision> decision;
        handler_.handleCompletedRequest(request_, reply, identifier, error,
            [&](const TLYRetryDecision& answer) { decision = answer; });
        if (!decision && !scheduler_.blocks.empty()) {
            // The block is moved out and removed before it runs, so it may schedule another
            // without disturbing the list it came from.
            auto block = std::move(scheduler_.blocks.back());
            scheduler_.blocks.pop_back();
            block();
        }
        EXPECT_TRUE(decision.has_value());
        return decision.value_or(TLYRetryDecision{});
    }

    // Declared before the handler, so it is built first and destroyed last: the handler holds a
    // function that points into it.
    ManualScheduler scheduler_;
    TLYNetworkRetryHandler handler_{scheduler_.scheduler()};
    platform::URLRequest request_{"https://127.0.0.1/spi/v2/events"};
};

TEST_F(TLYNetworkRetryHandlerTest, OnlyFailuresThatReachedNoServiceKeepTheFile)
{
    const platform::Error offline = platform::makeURLError(platform::URLErrorCode::NotConnectedToInternet, "https://127.0.0.1/");
    const platform::Error timedOut = platform::makeURLError(platform::URLErrorCode::TimedOut, "https://127.0.0.1/");
    const platform::Error cancelled = platform::makeURLError(platform::URLErrorCode::Cancelled, "https://127.0.0.1/");
    const platform::Error lost = platform::makeURLError(platform::URLErrorCode::NetworkConnectionLost, "https://127.0.0.1/");
    // A status outranks an error that comes with it: the lost connection deletes the file after a
    // 200 and retries after a 503. Without a status the error decides, and a cancelled upload is
    // the one here that is not tried again.
    const struct {
        const char* name;
        std::optional<HTTPURLResponse> reply;
        std::optional<platform::Error> error;
        bool retry;
        bool deleteFile;
    } cases[] = {
        {"200", response(200), std::nullopt, false, true},
        {"400", response(400), std::nullopt, false, true},
        {"404", response(404), std::nullopt, false, true},
        {"503", response(503), std::nullopt, true, false},
        {"429", response(429), std::nullopt, true, false},
        {"302", response(302), std::nullopt, false, true},
        {"203", response(203), std::nullopt, false, true},
        {"offline", std::nullopt, offline, true, false},
        {"timed out", std::nullopt, timedOut, true, false},
        {"cancelled", std::nullopt, cancelled, false, true},
        // The connection lost in the answer's body: the status came whole and stands.
        {"200 cut short", response(200), lost, false, true},
        {"503 cut short", response(503), lost, true, false},
        {"lost before any answer", std::nullopt, lost, true, false},
    };
    for (const auto& c : cases) {
        // The row's name serves as the identifier, so each row is a first attempt with a back-off
        // of its own.
        const TLYRetryDecision decision = decide(c.reply, c.error, c.name);
        EXPECT_EQ(decision.retry, c.retry) << c.name;
        // For a retry the deleteFile column is not compared; it has a meaning only once the upload
        // is given up.
        if (!decision.retry) {
            EXPECT_EQ(decision.deleteFile, c.deleteFile) << c.name;
        }
    }
}

TEST_F(TLYNetworkRetryHandlerTest, RetryAfterSetsTheBaseOfTheBackOff)
{
    // A first retry waits the base to the power of 1, give or take a tenth: 60 gives 54 to 66. A
    // missing header, "1" and "-5" all end at the lowest base of 2, so 1.8 to 2.2.
    const struct {
        const char* retryAfter;
        double low;
        double high;
    } cases[] = {{nullptr, 1.8, 2.2}, {"1", 1.8, 2.2}, {"-5", 1.8, 2.2}, {"60", 54.0, 66.0}};
    for (const auto& c : cases) {
        // Each case needs its own identifier. Under a shared one the row with 60 would be the
        // fourth retry, and its wait would no longer be the base itself.
        const std::string identifier = c.retryAfter ? c.retryAfter : "none";
        decide(c.retryAfter ? response(503, {{"Retry-After", c.retryAfter}}) : response(503), std::nullopt, identifier);
        ASSERT_FALSE(scheduler_.delays.empty());
        EXPECT_GE(scheduler_.delays.back(), c.low) << identifier;
        EXPECT_LT(scheduler_.delays.back(), c.high) << identifier;
    }
}

TEST_F(TLYNetworkRetryHandlerTest, TwelfthRetryIsRefusedAndTheFileKept)
{
    // All calls use the default identifier, so the count climbs from 1 to 11 and the waits double
    // from about 2 seconds to 2^11, or 2048, before jitter.
    for (int i = 1; i <= 11; ++i)
        EXPECT_TRUE(decide(response(503), std::nullopt).retry) << i;
    EXPECT_GT(scheduler_.delays.back(), 2048.0 * 0.9);
    EXPECT_LT(scheduler_.delays.back(), 2048.0 * 1.1);

    // The same 503 now gets neither a retry nor a deletion: running out of retries says nothing
    // against the file, so it stays on disk.
    const TLYRetryDecision refused = decide(response(503), std::nullopt);
    EXPECT_FALSE(refused.retry);
    EXPECT_FALSE(refused.deleteFile);
    ASSERT_TRUE(refused.error.has_value());
    // The kit host's own classification of the 503 travels on in place of -6.
    EXPECT_EQ(refused.error->domain(), "HBRNetworkError");

    // Once the upload is over its back-off is forgotten, and a later one starts afresh.
    EXPECT_EQ(handler_.timerCount(), 1u);
    // Without this call the count would stay at its limit, and the next 503 under this identifier
    // would be refused as well.
    handler_.finishedIdentifier("BOUNDARY");
    EXPECT_EQ(handler_.timerCount(), 0u);
    EXPECT_TRUE(decide(response(503), std::nullopt).retry);
}

TEST_F(TLYNetworkRetryHandlerTest, RefusalsWithoutAnErrorOfTheirOwnCarryTheirCode)
{
    const platform::Error offline = platform::makeURLError(platform::URLErrorCode::NotConnectedToInternet, "https://127.0.0.1/");
    // Being offline normally leads to a retry, but the back-off is kept by identifier and an empty
    // one gives nothing to count under. The file is kept, and the offline error is passed on.
    const TLYRetryDecision unnamed = decide(std::nullopt, offline, "");
    EXPECT_FALSE(unnamed.retry);
    EXPECT_FALSE(unnamed.deleteFile);
    EXPECT_EQ(unnamed.error->code(), offline.code());

    // Called directly because the refusals reached through decide() had an error of their own,
    // which takes the place of these codes: -6 for the retry limit, -7 for the empty identifier.
    const platform::Error limit = TLYNetworkRetryHandler::errorWithCode(-6, "B", request_, std::nullopt);
    EXPECT_EQ(limit.domain(), "HBRNetworkError");
    EXPECT_EQ(limit.code(), -6);
    const platform::Error noName = TLYNetworkRetryHandler::errorWithCode(-7, "", request_, std::nullopt);
    EXPECT_EQ(noName.code(), -7);
}

} // namespace
