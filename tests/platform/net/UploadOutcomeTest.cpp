/*
 * Checks the tables that turn a status number into a result: rows are tried in order, the first
 * whose range holds the status decides, and a default answers when none does. The lookup is
 * exercised through resultForStatus, through valueForStatus with an enum local to the test, and
 * through a RetryPolicy that carries its own rows and default. The last test covers how a result
 * prints in a failed comparison.
 */
#include "platform/net/UploadOutcome.h"
#include "platform/net/RetryPolicy.h"

#include <gtest/gtest.h>

using platform::UploadResult;
using platform::UploadStatusRule;

TEST(UploadOutcomeTest, TheFirstRowHoldingTheStatusDecides)
{
    // 204 lies in both of the first two rows and gives Sent because its own row comes first; with
    // the two swapped, 200 to 299 would claim it and give Refused. The cases 200, 299, 500 and 599
    // pin down that both ends of a range belong to it.
    constexpr UploadStatusRule kRules[] = {
        {204, 204, UploadResult::Sent},
        {200, 299, UploadResult::Refused}, // a narrower row before a wider one wins
        {400, 400, UploadResult::Refused},
        {500, 599, UploadResult::RetryLater},
    };
    struct Case {
        int status;
        UploadResult expected;
    } cases[] = {
        {204, UploadResult::Sent},
        {200, UploadResult::Refused},
        {299, UploadResult::Refused},
        {400, UploadResult::Refused},
        {500, UploadResult::RetryLater},
        {599, UploadResult::RetryLater},
        // Not in the table: the given default.
        {0, UploadResult::Sent},
        {401, UploadResult::Sent},
        {600, UploadResult::Sent},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::resultForStatus(kRules, c.status, UploadResult::Sent), c.expected) << c.status;
    // With no rows at all even 200 falls to the default, here RetryLater so that it differs from
    // the default the loop used.
    EXPECT_EQ(platform::resultForStatus({}, 200, UploadResult::RetryLater), UploadResult::RetryLater);
}

TEST(UploadOutcomeTest, AServiceMayMapToItsOwnKinds)
{
    enum class Kind { Fine, Slow, Other };
    constexpr platform::StatusRule<Kind> kRules[] = {{200, 299, Kind::Fine}, {429, 429, Kind::Slow}};
    EXPECT_EQ(platform::valueForStatus<Kind>(kRules, 250, Kind::Other), Kind::Fine);
    EXPECT_EQ(platform::valueForStatus<Kind>(kRules, 429, Kind::Other), Kind::Slow);
    EXPECT_EQ(platform::valueForStatus<Kind>(kRules, 428, Kind::Other), Kind::Other);
}

TEST(RetryPolicyTest, SortsByItsRowsAndOtherwiseByItsDefault)
{
    static constexpr UploadStatusRule kRules[] = {{200, 299, UploadResult::Sent}, {503, 503, UploadResult::RetryLater}};
    constexpr platform::RetryPolicy<UploadResult> kPolicy{
        .statusRules = kRules, .otherwise = UploadResult::Refused, .backoff = {}, .retryLimit = 3};
    const struct {
        int status;
        UploadResult expected;
    } cases[] = {{200, UploadResult::Sent}, {503, UploadResult::RetryLater}, {500, UploadResult::Refused}, {0, UploadResult::Refused}};
    for (const auto& c : cases)
        EXPECT_EQ(kPolicy.valueForStatus(c.status), c.expected) << c.status;
}

// A failed comparison names the results: it printed "4-byte object <01-00 00-00>".
TEST(UploadOutcomeTest, AResultPrintsAsItsName)
{
    const std::pair<UploadResult, const char*> names[] = {
        {UploadResult::Sent, "Sent"}, {UploadResult::RetryLater, "RetryLater"},
        {UploadResult::Refused, "Refused"}, {UploadResult::Unexpected, "Unexpected"},
    };
    for (const auto& [result, name] : names)
        EXPECT_EQ(::testing::PrintToString(result), name);
}
