/*
 * Runs the master list in a landscape pad window and checks its popovers, row selection, place
 * insertion and removal, and editing, along with what the detail beside it shows. ZEPlaceManager
 * holds the places in static state, so the fixture resets it around a test, and tests that need
 * places add them before open(), since the list picks its first selection as it loads. After that,
 * tests call the list's own handlers directly and read the results back from the list, its popover
 * and the detail.
 */
#include "ui/pad/ZESplitMasterViewController.h"

#include "app/ZELocalizationManager.h"
#include "app/ZEPlaceManager.h"
#include "platform/core/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/view/Window.h"
#include "tests/support/ScriptedLocationProvider.h"
#include "tests/ui/UITestSupport.h"
#include "tests/ui/pad/PadFixture.h"
#include "ui/pad/ZESplitViewController.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class ZESplitMasterViewControllerTest : public PadFixture {
protected:
    void SetUp() override
    {
        PadFixture::SetUp();
        ZEPlaceManager::resetForTesting();
        ZEPlaceManager::setPlaceLoaderForTesting(loader_);
    }
    void TearDown() override
    {
        // The window that shows the split screen is released before the fixture's own reference to
        // the split.
        window_.reset();
        split_.reset();
        // The loader belongs to this fixture object, and gtest builds a new fixture for the next
        // test, so the static manager is detached from it here.
        ZEPlaceManager::setPlaceLoaderForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        PadFixture::TearDown();
    }

    // The split screen with the master list in a landscape pad window.
    void open()
    {
        split_ = ZESplitViewController::makeWithMasterList();
        // The size is given for portrait. Turning the window to landscape on the next line makes
        // the space to fill 1024 by 768.
        window_ = Window::make(Rect(0, 0, 768, 1024));
        window_->setInterfaceOrientation(InterfaceOrientation::LandscapeLeft, 0);
        window_->setRootViewController(split_);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        // The master side is a navigation controller. The cast gives null if its top screen is of
        // another class, which the assertion below catches.
        list_ = std::dynamic_pointer_cast<ZESplitMasterViewController>(split_->masterViewController()->topViewController());
        ASSERT_TRUE(list_);
        detail_ = split_->splitDetailViewController();
        ASSERT_EQ(list_->detailViewController(), detail_);
    }

    // Takes the place of the keyboard. The text is the bar's whole new content, not letters added
    // to it, and it is set first so that the handler finds the bar already holding it.
    void type(const std::string& text)
    {
        list_->searchBar()->setText(text);
        list_->textDidChange(*list_->searchBar(), text);
    }

    // The null check must come first, as the popover pointer is empty while nothing is shown. The
    // class check tells the results apart from the settings, which open in the same popover slot.
    bool showsSearch() const
    {
        return list_->popoverController() && list_->popoverController()->isPopoverVisible()
            && list_->isPopoverContentViewControllerKindOfClass<ZESearchViewController>();
    }

    // Asks place() for Bergen again on every call, with the same address. The duplicate test
    // relies on this to offer the list a place it already has.
    static std::shared_ptr<ZEForecastPlace> bergen() { return place("Bergen", "/place/Norway/Vestland/Bergen/Bergen/", {60.39, 5.32}, "2"); }

    // As a member it is constructed before SetUp() runs and destroyed after TearDown(), so
    // location access is already denied when the first screen opens.
    platform::ScopedLocationProvider noPosition_{std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::Denied)};
    std::shared_ptr<uitest::RecordingLoader> loader_ = std::make_shared<uitest::RecordingLoader>();
    std::shared_ptr<ZESplitViewController> split_;
    std::shared_ptr<ZESplitMasterViewController> list_;
    std::shared_ptr<ZESplitDetailViewController> detail_;
    std::shared_ptr<Window> window_;
};

TEST_F(ZESplitMasterViewControllerTest, ResultsShowFromTheThirdCharacterAndGoBelowIt)
{
    ZEPlaceManager::addLastVisitedPlace(oslo());
    open();
    type("Be");
    EXPECT_FALSE(list_->popoverController());
    type("Ber");
    ASSERT_TRUE(showsSearch());
    auto results = list_->searchScreen();
    EXPECT_EQ(results->searchText(), "Ber");
    // Touches on the search bar pass through the open popover, which is what lets the user go on
    // typing.
    EXPECT_EQ(list_->popoverController()->passthroughViews(), (std::vector<std::shared_ptr<View>>{list_->searchBar()}));
    type("Berg");
    EXPECT_EQ(list_->searchScreen(), results) << "the same results popover follows the typing";
    EXPECT_EQ(results->searchText(), "Berg");
    // Back below three characters: the results of "Berg" cannot stay to be picked.
    type("Be");
    EXPECT_FALSE(list_->popoverController());
    // Checked apart from the popover, because the search screen can outlive it, as the next test
    // shows.
    EXPECT_FALSE(list_->searchScreen());
    // The letter ø takes two bytes in UTF-8, so this text is three characters in four bytes.
    type("Bøl");
    EXPECT_TRUE(showsSearch()) << "three characters, whatever their bytes";
    type("");
    EXPECT_FALSE(list_->popoverController());
    EXPECT_FALSE(list_->searchScreen());
}

TEST_F(ZESplitMasterViewControllerTest, OnlyTheUsersDismissalForgetsTheSearch)
{
    open();
    type("Oslo");
    auto results = list_->searchScreen();
    ASSERT_TRUE(results);
    // Closing from code empties the popover slot but keeps the search screen, so the same object
    // with its results can be shown again.
    list_->dismissPopoverAnimated(false);
    EXPECT_FALSE(list_->popoverController());
    EXPECT_EQ(list_->searchScreen(), results);
    list_->presentPopoverForSearchIfNeeded();
    EXPECT_EQ(list_->searchScreen(), results) << "shown again with its results";

    // The bar is given focus first. Without that, the last check would pass on a bar that had
    // never been focused.
    list_->searchBar()->becomeFirstResponder();
    list_->popoverController()->userTappedOutside();
    EXPECT_FALSE(list_->popoverController());
    EXPECT_FALSE(list_->searchScreen());
    EXPECT_FALSE(list_->searchBar()->isFirstResponder());
}

TEST_F(ZESplitMasterViewControllerTest, SettingsOpenInAPopoverThatRotationCloses)
{
    open();
    // Opens the results first, so that the settings button has a popover to replace.
    type("Oslo");
    list_->didPressSettingsButton();
    ASSERT_TRUE(list_->popoverController());
    EXPECT_FALSE(showsSearch()) << "one popover at a time";
    EXPECT_EQ(list_->popoverController()->popoverArrowDirection(), PopoverArrowDirectionUp);
    // The settings must sit in the popover and not be presented over the list as a modal screen.
    EXPECT_FALSE(list_->presentedViewController());
    window_->setInterfaceOrientation(InterfaceOrientation::Portrait, 0);
    EXPECT_FALSE(list_->popoverController());
}

TEST_F(ZESplitMasterViewControllerTest, PlacesShowBesideTheListAndAPickedDuplicateSelectsItsRow)
{
    auto first = oslo();
    auto second = bergen();
    // The place added last is listed first, so Bergen goes in before Oslo to give Oslo row 0 and
    // Bergen row 1 of section 1.
    ZEPlaceManager::addLastVisitedPlace(second);
    ZEPlaceManager::addLastVisitedPlace(first);
    open();
    // The first place is shown as the list loads.
    EXPECT_EQ(detail_->forecastPlace(), first);
    EXPECT_EQ(list_->tableView()->indexPathForSelectedRow(), (IndexPath{1, 0}));
    RunLoop::main().runUntil([&] { return !detail_->webView()->isLoading(); }, 20);
    // Counted after the page has finished loading. A request still to come from the first load
    // would otherwise look like a second load.
    const std::size_t requests = server_.requests().size();

    // Tapping the place shown does not load it again.
    list_->tableView()->delegate()->didSelectRowAtIndexPath(*list_->tableView(), IndexPath{1, 0});
    RunLoop::main().runUntil([&] { return !detail_->webView()->isLoading(); }, 20);
    EXPECT_EQ(server_.requests().size(), requests);

    // A search result with a listed place's address selects that row; no second row.
    list_->insertForecastPlace(bergen());
    EXPECT_EQ(list_->numberOfRowsInSection(*list_->tableView(), 1), 2);
    EXPECT_EQ(list_->tableView()->indexPathForSelectedRow(), (IndexPath{1, 1}));
    // The detail gets the place object already in the list, not the new one passed in. Bergen also
    // keeps row 1 and does not move to the top.
    EXPECT_EQ(detail_->forecastPlace(), second);
    EXPECT_EQ(list_->searchBar()->text(), "");

    // A new one goes to the top of the list, is shown and starts loading.
    auto third = place("Tromsø", "/place/Norway/Troms/Tromsø/Tromsø/", {69.65, 18.96}, "3");
    list_->insertForecastPlace(third);
    EXPECT_EQ(list_->numberOfRowsInSection(*list_->tableView(), 1), 3);
    EXPECT_EQ(list_->tableView()->indexPathForSelectedRow(), (IndexPath{1, 0}));
    EXPECT_EQ(detail_->forecastPlace(), third);
}

TEST_F(ZESplitMasterViewControllerTest, RemovingTheSelectedPositionPlaceMovesTheDetail)
{
    for (bool recent : {true, false}) {
        SCOPED_TRACE(recent);
        // Nothing stored by the round before (a removed favourite is saved at once).
        ZEPlaceManager::reset();
        ZEPlaceManager::resetForTesting();
        // The place for the device's position fills section 0, while recently visited places fill
        // section 1.
        auto position = ZEPlaceManager::setFavouriteToLocationPlace();
        position->setName("Here");
        auto listed = bergen();
        if (recent)
            ZEPlaceManager::addLastVisitedPlace(listed);
        open();
        // The detail has to show the position's place before it is removed, since the test is
        // about what replaces it there.
        list_->selectForecastPlaceAtIndexPath(IndexPath{0, 0});
        ASSERT_EQ(detail_->forecastPlace(), position);
        list_->removeLocationCellIfNeeded();
        EXPECT_FALSE(ZEPlaceManager::hasFavouritePlace());
        // The detail falls back to the recently visited place when there is one and is emptied
        // otherwise.
        EXPECT_EQ(detail_->forecastPlace(), recent ? listed : nullptr);
    }
}

// The place found at the device's position takes the detail only from the favourite's row. Every
// download the list heard of reloaded its rows without the selection, so a recently visited place
// shown beside the list gave way to the place found, with no row selected.
TEST_F(ZESplitMasterViewControllerTest, ThePlaceFoundAtThePositionTakesTheDetailOnlyFromTheFavouritesRow)
{
    // An empty selected means that no row is selected and the detail is empty. In that case the
    // found place is taken as well, since it pushes nothing aside.
    struct Case {
        const char* name;
        std::optional<IndexPath> selected;
        bool detailTakesFound;
    } const cases[] = {
        {"the favourite's row", IndexPath{0, 0}, true},
        {"a recently visited row", IndexPath{1, 0}, false},
        {"no row", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPlaceManager::reset();
        ZEPlaceManager::resetForTesting();
        auto searching = ZEPlaceManager::setFavouriteToLocationPlace();
        searching->setName("Here");
        auto listed = bergen();
        ZEPlaceManager::addLastVisitedPlace(listed);
        open();
        if (c.selected) {
            list_->selectForecastPlaceAtIndexPath(*c.selected);
        } else {
            // Opening the list has selected a row, so there is an index path to dereference. Both
            // the row and the detail are cleared to reach the state with nothing chosen.
            list_->tableView()->deselectRowAtIndexPath(*list_->tableView()->indexPathForSelectedRow(), false);
            detail_->setForecastPlace(nullptr);
        }
        // Kept for the case where the detail must not change: the recently visited place has to be
        // the same object afterwards.
        const std::shared_ptr<ZEForecastPlace> shown = detail_->forecastPlace();
        // A download of the list's places starts meanwhile, as the forecasts of the run's come in.
        list_->forecastConnectionDidStartLoadingForecastForPlace(*ZEForecastConnection::sharedInstance(), listed);
        // Compares optionals, so the case without a row also checks that none became selected.
        EXPECT_EQ(list_->tableView()->indexPathForSelectedRow(), c.selected);
        auto found = place("Oslo", "/place/Norway/Oslo/Oslo/Oslo/", {59.91, 10.75}, "1");
        // The result is handed straight to the list's handler, because the location provider in
        // this fixture denies access.
        list_->searchLocationConnectionDidFinishLoadingLocationPlace(found);
        EXPECT_EQ(detail_->forecastPlace(), c.detailTakesFound ? found : shown);
        // When the found place is taken, its row 0 in section 0 ends up selected, even if no row
        // was before. The empty selection is never dereferenced, as its case has detailTakesFound
        // set.
        const IndexPath selectedAfter = c.detailTakesFound ? IndexPath{0, 0} : *c.selected;
        EXPECT_EQ(list_->tableView()->indexPathForSelectedRow(), selectedAfter);
    }
}

TEST_F(ZESplitMasterViewControllerTest, EditingTogglesItsButtonAndEndsWhenTheApplicationReturns)
{
    ZEPlaceManager::addLastVisitedPlace(oslo());
    open();
    ASSERT_TRUE(list_->navigationItem().rightBarButtonItem());
    EXPECT_EQ(list_->navigationItem().rightBarButtonItem()->title(), "Edit");
    list_->navigationItem().rightBarButtonItem()->trigger();
    EXPECT_TRUE(list_->tableView()->isEditing());
    EXPECT_EQ(list_->navigationItem().rightBarButtonItem()->title(), "Done");
    EXPECT_EQ(list_->tableView()->indexPathForSelectedRow(), (IndexPath{1, 0})) << "the detail's place stays selected";
    // Posted by hand to act as the return to the foreground. The list is still in editing mode
    // here, so the check below sees it end.
    NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(list_->tableView()->isEditing());
}

} // namespace
