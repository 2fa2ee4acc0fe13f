#include "services/events/TLYLogMarks.h"

#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Standing = TLYLogMarks::Standing;

// The marks remember the latest logs by turn, not by a slot their names pick: a log written
// before many others keeps its marks until kSlots later logs have had theirs, whichever names
// they have (with slots picked by name, one log in a few lost its marks to the next launch's).
TEST(TLYLogMarksTest, ALogKeepsItsMarksUntilAsManyLaterLogsAsThereAreSlotsHadTheirs)
{
    platform::testing::TemporaryContainer container;
    TLYLogMarks writer;
    const std::string first = container.path() + "/events/FIRST.log";
    writer.appended(first);
    writer.appended(first);
    for (std::int64_t later = 1; later <= TLYLogMarks::kSlots; ++later) {
        const TLYLogMarks::Judgement judged = TLYLogMarks().judge(first, 0);
        if (later < TLYLogMarks::kSlots) {
            ASSERT_EQ(judged.standing, Standing::Behind) << "after " << later - 1 << " later logs";
            EXPECT_EQ(judged.lost, 2u);
        }
        writer.appended(container.path() + "/events/LATER-" + std::to_string(later) + ".log");
    }
    EXPECT_EQ(TLYLogMarks().judge(first, 0).standing, Standing::Unknown) << "its slot is another log's now";

    // Another launch's object sees what this one raised, and a log taken up stays taken up.
    const std::string last = container.path() + "/events/LATER-" + std::to_string(TLYLogMarks::kSlots) + ".log";
    EXPECT_EQ(TLYLogMarks().judge(last, 1).standing, Standing::Whole);
    writer.takenUp(last);
    EXPECT_EQ(TLYLogMarks().judge(last, 1).standing, Standing::TakenUp);
    EXPECT_EQ(TLYLogMarks().judge(container.path() + "/events/NEVER.log", 0).standing, Standing::Unknown);
}

} // namespace
