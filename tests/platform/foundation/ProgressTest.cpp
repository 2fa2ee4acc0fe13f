/*
 * Checks that the fraction is completed over total, 50 of 200 giving 0.25, that a zero or negative
 * total gives 0, and that it is not capped: 6 of 4 gives 1.5.
 */
#include "platform/foundation/Progress.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProgressTest, FractionCompletedTable)
{
    struct Case {
        std::int64_t total, completed;
        double fraction;
    };
    const Case cases[] = {
        {0, 0, 0.0}, {0, 5, 0.0}, {-3, 1, 0.0}, {200, 50, 0.25}, {4, 4, 1.0}, {4, 6, 1.5},
    };
    for (const Case& c : cases) {
        Progress progress(c.total);
        progress.setCompletedUnitCount(c.completed);
        EXPECT_DOUBLE_EQ(progress.fractionCompleted(), c.fraction) << c.completed << "/" << c.total;
    }
}

} // namespace
} // namespace platform
