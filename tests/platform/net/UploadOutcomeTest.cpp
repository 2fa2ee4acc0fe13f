#include "platform/net/UploadOutcome.h"

#include <gtest/gtest.h>

using platform::UploadResult;
using platform::UploadStatusRule;

TEST(UploadOutcomeTest, TheFirstRowHoldingTheStatusDecides)
{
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
    EXPECT_EQ(platform::resultForStatus({}, 200, UploadResult::RetryLater), UploadResult::RetryLater);
}
