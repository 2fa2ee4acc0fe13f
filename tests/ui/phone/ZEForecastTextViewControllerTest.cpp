/*
 * Checks that the text forecast screen lists one row per text and sizes each row to its body. The
 * screen is first loaded with no texts, then given a short and a long one; the heights it reports
 * are compared with each other and with the frame of the label in the cell it builds.
 */
#include "ui/phone/ZEForecastTextViewController.h"

#include "platform/ui/controllers/NavigationController.h"
#include "tests/app/SettingsFixture.h"
#include "tests/ui/UITestSupport.h"

#include <gtest/gtest.h>

namespace {

class ZEForecastTextViewControllerTest : public SettingsFixture {};

ZEForecastText text(const std::string& title, const std::string& body)
{
    ZEForecastText t;
    t.setTitle(title);
    t.setBody(body);
    // The period covers one day: it ends 86400 seconds after it starts.
    t.setTimeFrom(platform::Date::fromTimeIntervalSince1970(1780272000.0));
    t.setTimeTo(platform::Date::fromTimeIntervalSince1970(1780272000.0 + 86400));
    return t;
}

TEST_F(ZEForecastTextViewControllerTest, RowsGrowWithTheirBodiesAndAnEmptyListShowsNone)
{
    auto screen = ZEForecastTextViewController::make();
    auto navigation = platform::NavigationController::make(screen);
    screen->view();
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 0);
    // The phone's close button.
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItem());

    // Twelve copies of a 69-character sentence make 828 characters, enough to wrap over many lines
    // where "Sun." needs one.
    std::string longBody;
    for (int i = 0; i < 12; ++i)
        longBody += "Heavy rain in the mountains, with flooding possible in small rivers. ";
    screen->setTexts({text("Monday", "Sun."), text("Tuesday", longBody)});
    ASSERT_EQ(screen->tableView()->numberOfRowsInSection(0), 2);
    const double shortRow = *screen->heightForRowAtIndexPath(*screen->tableView(), {0, 0});
    const double longRow = *screen->heightForRowAtIndexPath(*screen->tableView(), {0, 1});
    // The margin of 80 asks for real growth; a small difference in padding or rounding would not
    // pass.
    EXPECT_GT(longRow, shortRow + 80);
    auto cell = std::dynamic_pointer_cast<ZEForecastTextCell>(screen->cellForRowAtIndexPath(*screen->tableView(), {0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "Tuesday");
    // The whole body fits the row the table gives it.
    EXPECT_LE(cell->bodyLabel()->frame().origin.y + cell->bodyLabel()->frame().size.height, longRow);
}

} // namespace
