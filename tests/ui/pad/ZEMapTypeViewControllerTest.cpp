/*
 * Checks the map type chooser by calling its table and segment handlers directly. The chooser()
 * helper builds one for a given current type and has its callback write the picked type and
 * projection into `picked_`. checkedRow() and chooseArea() then read and change the area shown,
 * where segment 0 is Northern Europe and segment 1 the world. The last test puts the chooser in a
 * navigation controller and a window to measure its list.
 */
#include "ui/pad/ZEMapTypeViewController.h"

#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

class ZEMapTypeViewControllerTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // The segment and row titles are compared as English text, so the language is fixed here.
        launch("en-GB");
    }

    std::shared_ptr<ZEMapTypeViewController> chooser(const std::string& current)
    {
        auto chooser = ZEMapTypeViewController::make();
        // The current type is set before view() is asked for, so the view is built with the type
        // already known and can open on its area.
        chooser->setMapType(current);
        chooser->setTypeSelected([this](const std::string& type, int projection) { picked_.emplace_back(type, projection); });
        chooser->view();
        return chooser;
    }

    // Asks for a cell for each row of the area shown now, not of both areas. A second check mark
    // fails the test, and no check mark gives an empty result.
    static std::optional<int> checkedRow(ZEMapTypeViewController& chooser)
    {
        std::optional<int> checked;
        for (int row = 0; row < static_cast<int>(chooser.mapTypes().size()); ++row) {
            auto cell = chooser.cellForRowAtIndexPath(*chooser.tableView(), IndexPath{0, row});
            if (cell->accessoryType() == TableViewCellAccessoryType::Checkmark) {
                EXPECT_FALSE(checked) << "two rows checked";
                checked = row;
            }
        }
        return checked;
    }

    // The user taps segment `index`.
    static void chooseArea(ZEMapTypeViewController& chooser, int index)
    {
        chooser.segmentedControl()->setSelectedSegmentIndex(index);
        // The event is sent by hand so that the controller's handler runs as it would for a tap.
        chooser.segmentedControl()->sendActionsForControlEvents(ControlEventValueChanged);
    }

    std::vector<std::pair<std::string, int>> picked_;
};

TEST_F(ZEMapTypeViewControllerTest, OpensOnTheAreaHoldingTheCurrentType)
{
    auto regional = chooser("radar_precipitation_intensity");
    EXPECT_EQ(regional->segmentedControl()->selectedSegmentIndex(), 0);
    EXPECT_EQ(regional->mapTypes().front(), "clouds_precipitation_regional");
    EXPECT_EQ(checkedRow(*regional), 1);
    EXPECT_EQ(regional->preferredContentSize(), (Size{290, 351}));
    ASSERT_EQ(regional->toolbarItems().size(), 1u);
    EXPECT_EQ(regional->segmentedControl()->titleForSegmentAtIndex(0), "Northern Europe");
    auto cell = regional->cellForRowAtIndexPath(*regional->tableView(), IndexPath{0, 1});
    EXPECT_EQ(cell->textLabel()->text(), "Precipitation radar");
    EXPECT_EQ(cell->reuseIdentifier(), "ZEMapTypeCell");

    // The check mark falls on row 1 here too, but in the world list, which starts with another
    // type.
    auto world = chooser("temperature_global");
    EXPECT_EQ(world->segmentedControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(world->mapTypes().front(), "precipitation_3h_global");
    EXPECT_EQ(checkedRow(*world), 1);

    // A type in neither list opens on the world map with nothing checked.
    auto unknown = chooser("no_such_layer");
    EXPECT_EQ(unknown->segmentedControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(checkedRow(*unknown), std::nullopt);
}

// The projection follows the segment shown when the row is tapped, not the current type. Here the
// current type is a world type, so the Northern Europe list has no check mark, yet its row 2
// reports the Northern Europe projection.
TEST_F(ZEMapTypeViewControllerTest, PickingARowPassesTheShownAreasProjection)
{
    auto view = chooser("temperature_global");
    chooseArea(*view, 0);
    EXPECT_EQ(view->mapTypes().size(), 4u);
    EXPECT_EQ(checkedRow(*view), std::nullopt);
    view->didSelectRowAtIndexPath(*view->tableView(), IndexPath{0, 2});

    chooseArea(*view, 1);
    view->didSelectRowAtIndexPath(*view->tableView(), IndexPath{0, 0});

    const std::vector<std::pair<std::string, int>> expected = {
        {"temperature_regional", ZEMapTypeViewController::kNorthEuropeProjection},
        {"precipitation_3h_global", ZEMapTypeViewController::kWorldProjection},
    };
    EXPECT_EQ(picked_, expected);
    // The chooser keeps no choice of its own.
    EXPECT_EQ(view->mapType(), "temperature_global");
}

TEST_F(ZEMapTypeViewControllerTest, WithoutABlockATapDoesNothing)
{
    auto view = ZEMapTypeViewController::make();
    view->setMapType("wind_regional");
    view->view();
    // Row 0 is not the current type, so a tap that did change the type would show in the check
    // below.
    view->didSelectRowAtIndexPath(*view->tableView(), IndexPath{0, 0});
    EXPECT_EQ(view->mapType(), "wind_regional");
    EXPECT_TRUE(picked_.empty());
}

} // namespace

namespace {

// The list was kept at the width its navigation controller first had (a default 320 points) inside
// the 290-point popover panel, so the check marks were drawn past the panel's edge.
TEST_F(ZEMapTypeViewControllerTest, TheListFitsThePanelItIsShownIn)
{
    // chooser() has already loaded the view before any container exists, so the list must take its
    // width from the later layout.
    auto list = chooser("precipitation_3h_global");
    auto navigation = NavigationController::make(list);
    navigation->setToolbarHidden(false);
    auto window = Window::make(Rect(0, 0, 290, 395));
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    // The frame is read only after a layout pass has given the list the window's 290 points.
    window->layoutIfNeeded();
    EXPECT_EQ(list->tableView()->frame().size.width, 290);
}

} // namespace
