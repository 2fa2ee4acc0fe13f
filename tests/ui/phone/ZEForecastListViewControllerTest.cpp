/*
 * Drives the forecast list as the app would, inside a navigation controller in a visible window,
 * and checks the effects on the table, the place store, the download queue, the position search,
 * the alerts and the pushed detail. Places live in the static ZEPlaceManager and downloads in a
 * shared ZEForecastConnection, so tests and table cases reset these before they build their own
 * rows. A test usually fills the store, calls open(), then calls the list's delegate and data
 * source methods directly instead of simulating touches. The restoration tests at the end save
 * that same navigation controller and launch a second application to see what returns.
 */
#include "tests/ui/phone/RestoringDelegate.h"
#include "ui/phone/ZEForecastListViewController.h"

#include "app/ZEAnalyticsManager.h"
#include "app/ZEIntroViewController.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/core/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SandboxServerFixture.h"
#include "tests/support/ScriptedLocationProvider.h"
#include "tests/ui/UITestSupport.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/settings/ZESettingsViewController.h"

#include <gtest/gtest.h>

namespace {

using platform::AuthorizationStatus;
using platform::IndexPath;
using platform::UserInterfaceIdiom;
using Place = std::shared_ptr<ZEForecastPlace>;

// Builds a place that has a forecast: one day with three steps, 6 to 12, 12 to 18 and 18 to 24,
// and a summary of the same three. The days are filled in whatever the state, so a test that needs
// a place without a forecast has to clear the dictionary itself.
Place makePlace(const std::string& name, const std::string& path, ZEForecastState state = ZEForecastState::Loaded)
{
    auto place = ZEForecastPlace::create();
    place->setName(name);
    place->setForecastURL(path);
    place->setForecastState(state);
    ZEForecastPlace::ForecastDictionary days;
    days["2026-06-01"] = {uitest::step(6, 12), uitest::step(12, 18), uitest::step(18, 24)};
    place->setForecastDictonary(days);
    place->setForecastSummary({uitest::step(6, 12), uitest::step(12, 18), uitest::step(18, 24)});
    return place;
}

// Alerts are reached through a static list that outlives a single test, so one left open would
// upset the later checks that count alerts or expect none.
void dismissAlerts()
{
    for (const auto& alert : platform::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(0);
}

// Holds the place loader and the window, navigation and list that open() makes. The helpers cell()
// and shownDetail() read these members, so they work only after open() has been called.
class ZEForecastListViewControllerTest : public SandboxServerFixture {
protected:
    // The base fixture is set up first. The store is then emptied before the recording loader is
    // put in, and alerts left from before are closed so that each test starts with none.
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        ZEPlaceManager::resetForTesting();
        ZEPlaceManager::setPlaceLoaderForTesting(loader_);
        dismissAlerts();
    }
    // Undoes SetUp in reverse: the window goes while the store and loader are still in place, then
    // the loader is withdrawn and the store emptied, and the base fixture ends last.
    void TearDown() override
    {
        window_.reset();
        ZEPlaceManager::setPlaceLoaderForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        SandboxServerFixture::TearDown();
    }

    // The list at the root of a navigation controller in a visible window (the one before goes).
    std::shared_ptr<ZEForecastListViewController> open()
    {
        // The fixture lets go of the earlier window, navigation and list before it makes new ones,
        // so a test that calls open() once per case starts each case with a fresh list.
        window_.reset();
        navigation_.reset();
        list_.reset();
        list_ = ZEForecastListViewController::make();
        navigation_ = ZENavigationController::make(list_);
        window_ = platform::Window::make(platform::Rect(0, 0, 320, 568));
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        // Layout is forced here so that the caller gets a list already laid out, without having to
        // run the main loop first.
        window_->layoutIfNeeded();
        return list_;
    }

    // Asks the list, as the table's data source, for the cell, so the row need not be on screen.
    // The result is null if the cell is of another class.
    std::shared_ptr<ZEForecastPlaceCell> cell(IndexPath path)
    {
        return std::dynamic_pointer_cast<ZEForecastPlaceCell>(list_->cellForRowAtIndexPath(*list_->tableView(), path));
    }

    // Null whenever the top controller is not a detail, as when the list itself is on top; the
    // tests use that null to show that nothing was opened.
    std::shared_ptr<ZEForecastDataViewController> shownDetail() const
    {
        return std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation_->topViewController());
    }

    // Handed to ZEPlaceManager in SetUp and taken back in TearDown, so places added during a test
    // go to this loader.
    std::shared_ptr<uitest::RecordingLoader> loader_ = std::make_shared<uitest::RecordingLoader>();
    std::shared_ptr<ZEForecastListViewController> list_;
    std::shared_ptr<ZENavigationController> navigation_;
    std::shared_ptr<platform::Window> window_;
};

// The empty-list footer shows only while there is nothing to list and no position to find.
TEST_F(ZEForecastListViewControllerTest, FooterFollowsTheRecentPlacesAndPositionServices)
{
    // The three cases change one thing at a time: with neither a recent place nor position access
    // the empty footer shows, and either one alone is enough to bring the default footer.
    struct Case {
        const char* name;
        bool recent;
        AuthorizationStatus status;
        bool emptyFooter;
    } const cases[] = {
        {"nothing", false, AuthorizationStatus::Denied, true},
        {"one recent place", true, AuthorizationStatus::Denied, false},
        {"position available", false, AuthorizationStatus::AuthorizedWhenInUse, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the recent place added in the second case would still be there in the
        // third, which must show that an available position is enough by itself.
        ZEPlaceManager::resetForTesting();
        auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(c.status);
        // Installed before open() so that the list meets the case's authorization status from the
        // start, and removed at the end of the iteration.
        platform::ScopedLocationProvider scoped(provider);
        if (c.recent)
            ZEPlaceManager::addLastVisitedPlace(makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/"));
        auto list = open();
        const auto footer = list->tableView()->tableFooterView();
        // The pair of checks pins the footer to one of the two views, so a missing footer or a
        // third one fails as well.
        EXPECT_EQ(footer == list->emptyFooterView(), c.emptyFooter);
        EXPECT_EQ(footer == list->defaultFooterView(), !c.emptyFooter);
    }
}

// Which layout and kind each row gets, by idiom and the position-forecast switch, and the heights.
TEST_F(ZEForecastListViewControllerTest, RowsTakeTheirLayoutAndKindFromIdiomAndPositionForecast)
{
    ZEPlaceManager::addFavouritePlace(makePlace("Oslo", "/place/Norway/Oslo/Oslo/Oslo/"));
    ZEPlaceManager::addLastVisitedPlace(makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/"));
    // The favourite's kind is 2 only on a phone with the position forecast off, and 1 both with it
    // on and on a pad. Recent rows keep kind 0 throughout and differ only in cell size: small on a
    // phone, large on a pad.
    struct Case {
        UserInterfaceIdiom idiom;
        bool positionForecast;
        unsigned favouriteKind;
        const char* recentIdentifier;
        double headerHeight;
    } const cases[] = {
        {UserInterfaceIdiom::Phone, false, 2, ZEForecastPlaceCell::kSmallIdentifier, 22.0},
        {UserInterfaceIdiom::Phone, true, 1, ZEForecastPlaceCell::kSmallIdentifier, 22.0},
        {UserInterfaceIdiom::Pad, false, 1, ZEForecastPlaceCell::kLargeIdentifier, 0.0},
    };
    for (const Case& c : cases) {
        // Tens carry the idiom and units the switch, so the two phone cases get different trace
        // numbers.
        SCOPED_TRACE(static_cast<int>(c.idiom) * 10 + c.positionForecast);
        // Set before open(), so the list is both built and questioned under the case's idiom.
        uitest::ScopedIdiom idiom(c.idiom);
        auto list = open();
        // Written straight to the settings' store: the switch's notification would have the list
        // move the favourite, which is not what this case is about.
        platform::UserDefaults::initWithSuiteName("group.no.ze.weather")->setBool(c.positionForecast,
                                                                                   kZESettingsManagerIsLocationForecastEnabledKey);
        // Proves that the value written to the store is what the settings object reads; otherwise
        // the kinds below would be checked against the wrong switch position.
        ASSERT_EQ(ZESettingsManager::shared()->isLocationForecastEnabled(), c.positionForecast);
        auto& table = *list->tableView();
        EXPECT_EQ(list->numberOfRowsInSection(table, 0), 1);
        EXPECT_EQ(list->numberOfRowsInSection(table, 1), 1);
        auto favourite = cell({0, 0});
        EXPECT_EQ(favourite->reuseIdentifier(), ZEForecastPlaceCell::kLargeIdentifier);
        EXPECT_EQ(favourite->forecastPlaceType(), c.favouriteKind);
        auto recent = cell({1, 0});
        EXPECT_EQ(recent->reuseIdentifier(), c.recentIdentifier);
        EXPECT_EQ(recent->forecastPlaceType(), 0u);
        EXPECT_EQ(recent->forecastPlace()->name(), "Bergen");
        // Section 0 holds the favourite and has no header in any case. Section 1 holds one recent
        // place throughout, so its header height of 22 or 0 depends here on the idiom alone.
        EXPECT_EQ(*list->heightForHeaderInSection(table, 0), 0.0);
        EXPECT_EQ(*list->heightForHeaderInSection(table, 1), c.headerHeight);
        EXPECT_EQ(*list->heightForRowAtIndexPath(table, {0, 0}), ZEForecastPlaceCell::kLargeHeight + 1.0);
        // Only the phone's recent row has its height pinned; a change to the pad's recent row
        // height would not be noticed here.
        if (c.idiom == UserInterfaceIdiom::Phone) {
            EXPECT_EQ(*list->heightForRowAtIndexPath(table, {1, 0}), ZEForecastListViewController::kRecentRowHeight);
        }
    }
}

// Walks one store through permission checks, a move and two deletions. The steps build on each
// other: the rows start as Bergen, Tromsø, become Tromsø, Bergen after the move, then Bergen
// alone, then none.
TEST_F(ZEForecastListViewControllerTest, EditingMovesAndRemovesOnlyRecentPlaces)
{
    auto oslo = makePlace("Oslo", "/place/Norway/Oslo/Oslo/Oslo/");
    auto bergen = makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/");
    auto tromso = makePlace("Tromsø", "/place/Norway/Troms/Tromsø/Tromsø/");
    ZEPlaceManager::addFavouritePlace(oslo);
    // The place added last is listed first, so adding Tromsø and then Bergen puts Bergen at row 0
    // and Tromsø at row 1 of section 1.
    ZEPlaceManager::addLastVisitedPlace(tromso);
    ZEPlaceManager::addLastVisitedPlace(bergen);
    auto list = open();
    auto& table = *list->tableView();

    // On a phone a recent row can be edited even when the table is not in editing mode; on a pad
    // it can be edited only while the table is.
    struct Case {
        UserInterfaceIdiom idiom;
        bool editing;
        bool canEdit;
    } const edits[] = {
        {UserInterfaceIdiom::Phone, false, true},
        {UserInterfaceIdiom::Pad, false, false},
        {UserInterfaceIdiom::Pad, true, true},
    };
    for (const Case& c : edits) {
        // The idiom lasts for one iteration only, so the checks after the loop run under the
        // fixture's usual idiom again.
        uitest::ScopedIdiom idiom(c.idiom);
        table.setEditing(c.editing);
        EXPECT_EQ(list->canEditRowAtIndexPath(table, {1, 0}), c.canEdit);
    }
    // The last case left the table in editing mode, which would otherwise carry over into the
    // moves and deletions below.
    table.setEditing(false);
    EXPECT_EQ(list->editingStyleForRowAtIndexPath(table, {0, 0}), platform::TableViewCellEditingStyle::None);
    EXPECT_EQ(list->editingStyleForRowAtIndexPath(table, {1, 1}), platform::TableViewCellEditingStyle::Delete);
    EXPECT_FALSE(list->canMoveRowAtIndexPath(table, {0, 0}));
    EXPECT_TRUE(list->canMoveRowAtIndexPath(table, {1, 0}));
    // A drop proposed on the favourite's section is turned back to the first recent row, {1, 0},
    // so a recent place cannot be dragged into the favourite's position. A drop within section 1
    // stays where it was proposed.
    EXPECT_EQ(list->targetIndexPathForMoveFromRowAtIndexPath(table, {1, 1}, {0, 0}), (IndexPath{1, 0}));
    EXPECT_EQ(list->targetIndexPathForMoveFromRowAtIndexPath(table, {1, 0}, {1, 1}), (IndexPath{1, 1}));

    // The move must reach the store and not just the table, because the list takes its rows from
    // there: Bergen, Tromsø becomes Tromsø, Bergen.
    list->moveRowAtIndexPath(table, {1, 0}, {1, 1});
    EXPECT_EQ(ZEPlaceManager::lastVisitedPlaces(), (std::vector<Place>{tromso, bergen}));

    // The favourite row offers no deletion.
    list->commitEditingStyle(table, platform::TableViewCellEditingStyle::Delete, {0, 0});
    EXPECT_TRUE(ZEPlaceManager::hasFavouritePlace());

    // Row 0 is Tromsø after the move, so Bergen is left. One remaining recent place is enough to
    // keep the 22 point header.
    list->commitEditingStyle(table, platform::TableViewCellEditingStyle::Delete, {1, 0});
    EXPECT_EQ(table.numberOfRowsInSection(1), 1);
    EXPECT_EQ(*list->heightForHeaderInSection(table, 1), 22.0);
    // Deleting the selected last recent place: the header goes and the first row opens.
    table.selectRowAtIndexPath(IndexPath{1, 0});
    list->commitEditingStyle(table, platform::TableViewCellEditingStyle::Delete, {1, 0});
    EXPECT_TRUE(ZEPlaceManager::isLastVisitedEmpty());
    EXPECT_EQ(table.numberOfRowsInSection(1), 0);
    EXPECT_EQ(*list->heightForHeaderInSection(table, 1), 0.0);
    // An assertion rather than an expectation, since the next lines dereference the detail. It
    // must show Oslo, the favourite, because no recent place is left to show.
    ASSERT_TRUE(shownDetail());
    EXPECT_EQ(shownDetail()->place(), oslo);
    EXPECT_TRUE(shownDetail()->placeIsFirstListViewCell());
}

// A tap does what the row's state allows.
TEST_F(ZEForecastListViewControllerTest, RowTapFollowsThePlaceState)
{
    // Only a loaded place opens, and only a failed one is put in the download queue. A place that
    // is already queued or loading is left alone, so a second tap does not ask for it twice.
    struct Case {
        ZEForecastState state;
        bool opens;
        bool queued;
    } const cases[] = {
        {ZEForecastState::Loaded, true, false},
        {ZEForecastState::Failed, false, true},
        {ZEForecastState::Queued, false, false},
        {ZEForecastState::Loading, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // Dropping the shared connection gives each case its own download queue, untouched by what
        // the failed case queued.
        ZEForecastConnection::setSharedInstanceForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        auto place = makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/", c.state);
        ZEPlaceManager::addLastVisitedPlace(place);
        auto list = open();
        auto& table = *list->tableView();
        // Calling the delegate method directly does not select the row, so the selection is made
        // first. Otherwise the check that a tap which opens nothing clears the selection would
        // pass without proving anything.
        table.selectRowAtIndexPath(IndexPath{1, 0});
        list->didSelectRowAtIndexPath(table, {1, 0});
        EXPECT_EQ(shownDetail() != nullptr, c.opens);
        if (c.opens) {
            EXPECT_EQ(shownDetail()->place(), place);
            EXPECT_FALSE(shownDetail()->placeIsFirstListViewCell());
            EXPECT_FALSE(shownDetail()->isFollowingForecastQueue());
        } else {
            EXPECT_FALSE(table.indexPathForSelectedRow());
        }
        const auto& queue = ZEForecastConnection::sharedInstance()->downloadQueue();
        // For the Queued case this is false although the state says queued: the state was only set
        // on the place, so finding it in the queue would mean that the tap had added it.
        EXPECT_EQ(std::find(queue.begin(), queue.end(), place) != queue.end(), c.queued);
    }
}

// A failed position search is retried by a tap, also after the search object was let go; with
// access denied the tap explains why instead.
TEST_F(ZEForecastListViewControllerTest, TappingAFailedPositionRowSearchesAgain)
{
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    platform::ScopedLocationProvider scoped(provider);
    ZESettingsManager::shared()->setIsLocationForecastEnabled(true);
    auto list = open();
    // Starting and then stopping the search leaves what a failed search leaves: the favourite in
    // PositionFailed and no search object. The tap below therefore has to create a new one.
    list->startLocationSearch();
    list->stopLocationSearch();
    ASSERT_FALSE(list->forecastLocation());
    auto position = ZEPlaceManager::favouritePlace();
    ASSERT_EQ(position->forecastState(), ZEForecastState::PositionFailed);

    list->didSelectRowAtIndexPath(*list->tableView(), {0, 0});
    EXPECT_TRUE(list->forecastLocation());
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->forecastState(), ZEForecastState::PositionPending);
    EXPECT_TRUE(provider->isStarted());
    // No alert may appear while access is granted; that is what separates this tap from the one
    // after access is denied.
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());

    // The retry put the row in PositionPending, so it is set back to failed by hand. Only the
    // authorization status then differs from the first tap.
    ZEPlaceManager::favouritePlace()->setForecastState(ZEForecastState::PositionFailed);
    provider->setAuthorizationStatus(AuthorizationStatus::Denied);
    list->didSelectRowAtIndexPath(*list->tableView(), {0, 0});
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(platform::AlertView::visibleAlerts()[0]->title(), "No access to your position");
}

// A failed fix with access denied gives up the position forecast for the default place; any other
// failure says the position could not be had (not that access was denied) and leaves a retry row.
TEST_F(ZEForecastListViewControllerTest, PositionFailuresByCause)
{
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    platform::ScopedLocationProvider scoped(provider);
    ZESettingsManager::shared()->setIsLocationForecastEnabled(true);
    auto list = open();
    list->startLocationSearch();

    // The provider reports access as granted throughout this test, so the two outcomes can come
    // only from the error that is passed in: code 2 keeps the position forecast with a failed row,
    // and code 1 gives it up.
    list->searchLocationConnectionDidFailLoadingLocationWithError(platform::Error("kCLErrorDomain", 2));
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(platform::AlertView::visibleAlerts()[0]->title(), "No forecast for your position");
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->forecastState(), ZEForecastState::PositionFailed);
    EXPECT_TRUE(ZESettingsManager::shared()->isLocationForecastEnabled());

    // The first alert has to be gone before the second failure, which is expected to bring no
    // alert at all.
    dismissAlerts();
    list->searchLocationConnectionDidFailLoadingLocationWithError(platform::Error("kCLErrorDomain", 1));
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
    EXPECT_FALSE(ZESettingsManager::shared()->isLocationForecastEnabled());
    // Oslo is the default place; the test adds no favourite of its own.
    EXPECT_EQ(ZEPlaceManager::favouritePlace()->name(), "Oslo");
}

// The position search gave up 20 seconds after it started: a user still reading the question for
// the position when the list appeared got the "No forecast for your position" alert and a failed
// position row. The row waits as long as the answer and the fix take.
TEST_F(ZEForecastListViewControllerTest, APositionSlowToComeIsWaitedFor)
{
    // Starts at the real time and then moves only when the test advances it, so minutes of waiting
    // take no real time.
    platform::ScopedManualClock clock(platform::SystemClock().now());
    // The cast holds because the scoped clock above is the current one; the reference must not be
    // used after that scope ends.
    auto& manual = static_cast<platform::ManualClock&>(platform::Clock::current());
    // Answers the lookup that turns the delivered coordinates into a place at the end of the test.
    serveSandbox("/_/websvc/latlon2p.aspx");
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::NotDetermined);
    platform::ScopedLocationProvider scoped(provider);
    // With the intro marked as shown and the position forecast on, opening the list is enough to
    // start the search; startLocationSearch is not called here.
    ZEIntroViewController::setHasShownIntro();
    ZESettingsManager::shared()->setIsLocationForecastEnabled(true);
    auto list = open();
    ASSERT_TRUE(list->forecastLocation());
    // The steps add up: the checks run 21, 81 and 681 seconds after the search began.
    for (const double seconds : {21.0, 60.0, 600.0}) {
        manual.advance(seconds);
        // Advancing the clock alone runs nothing; the main loop has to turn so that any timer now
        // due can fire before the checks.
        platform::RunLoop::main().runUntilIdle();
        EXPECT_TRUE(platform::AlertView::visibleAlerts().empty()) << seconds;
        ASSERT_TRUE(ZEPlaceManager::favouritePlace());
        EXPECT_EQ(ZEPlaceManager::favouritePlace()->forecastState(), ZEForecastState::PositionPending) << seconds;
        EXPECT_EQ(cell({0, 0})->forecastPlaceType(), 1u);
    }

    provider->setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    const platform::Date now = platform::Clock::current().now();
    // The fix is dated five seconds back on the manual clock. That clock is now 681 seconds ahead
    // of where it started, so a date taken from the system clock would make the fix look more than
    // eleven minutes old.
    provider->deliverFix({{59.9, 10.75}, 65, platform::Date(now.timeIntervalSinceReferenceDate() - 5)});
    // The favourite changes only once the place lookup has been answered, so the loop runs until
    // the name arrives or the limit of 20 is reached.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return ZEPlaceManager::favouritePlace()->name() == "Oslo"; }, 20));
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
}

// Turning the position forecast on keeps the chosen favourite among the recent places and puts a
// position placeholder first; the place found for the position becomes the favourite.
TEST_F(ZEForecastListViewControllerTest, PositionForecastTakesTheFavouriteRow)
{
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    platform::ScopedLocationProvider scoped(provider);
    auto chosen = makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/");
    ZEPlaceManager::addFavouritePlace(chosen);
    auto list = open();
    // Goes through the setter, unlike the row layout test, because here the change must reach the
    // open list and make it rearrange the places.
    ZESettingsManager::shared()->setIsLocationForecastEnabled(true);
    EXPECT_EQ(ZEPlaceManager::lastVisitedPlaces(), (std::vector<Place>{chosen}));
    auto placeholder = ZEPlaceManager::favouritePlace();
    EXPECT_NE(placeholder, chosen);
    EXPECT_EQ(placeholder->forecastState(), ZEForecastState::PositionPending);
    EXPECT_EQ(cell({0, 0})->forecastPlaceType(), 1u);
    ASSERT_TRUE(list->forecastLocation());

    auto found = makePlace("Oslo", "/place/Norway/Oslo/Oslo/Oslo/");
    // Reports the found place straight to the list, so no fix or server reply is needed. The found
    // object itself must take the placeholder's position as favourite.
    list->searchLocationConnectionDidFinishLoadingLocationPlace(found);
    EXPECT_EQ(ZEPlaceManager::favouritePlace(), found);

    ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
    // Switching off must both release the search object and stop the provider, or positions would
    // go on being requested with nobody to use them.
    EXPECT_FALSE(list->forecastLocation());
    EXPECT_FALSE(provider->isStarted());
}

// A place picked in search that is still loading opens when its download finishes, unless the user
// went elsewhere meanwhile or the download failed.
TEST_F(ZEForecastListViewControllerTest, APickedPlaceOpensWhenItsDownloadFinishes)
{
    serveSandbox("/_/websvc/soek.aspx");
    enum class Meanwhile { Nothing, RowTap, Settings, SearchAgain, Failure };
    for (Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::RowTap, Meanwhile::Settings, Meanwhile::SearchAgain, Meanwhile::Failure}) {
        SCOPED_TRACE(static_cast<int>(meanwhile));
        ZEForecastConnection::setSharedInstanceForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        // Bergen is still loading, so the RowTap case can tap it without opening a detail of its
        // own; the only thing such a tap can do here is cancel the pending pick.
        ZEPlaceManager::addLastVisitedPlace(makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/", ZEForecastState::Loading));
        auto list = open();
        list->showSearchResultViewController(true);
        auto panel = list->searchPanel();
        ASSERT_TRUE(panel);
        panel->setSearchText("Tromsø");
        // The search is answered by the sandbox server, so the main loop must run until the panel
        // has its results before a row can be picked.
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !panel->isSearching(); }, 20));
        ASSERT_GE(panel->numberOfPlacesFound(), 1);
        // The picked place's download is held unanswered; the test says when it ends.
        platform::testing::ScriptedReply held = platform::testing::replyWith(200, "<");
        held.delivery = platform::testing::ReplyDelivery::StallAfterFirstByte;
        // Registered before the pick, because picking a place starts its download at once.
        server_.reply(panel->places().front()->forecastPath() + "varsel.xml", held);
        panel->didSelectRowAtIndexPath(*panel->tableView(), {0, 0});
        // The list remembers the picked place here until its download ends or the user does
        // something else. The pick also goes to the front of the recent places and empties the
        // search bar.
        auto picked = list->searchSelectedPlace();
        ASSERT_TRUE(picked);
        EXPECT_EQ(ZEPlaceManager::lastVisitedPlaces().front(), picked);
        EXPECT_EQ(ZEForecastConnection::sharedInstance()->forecastPlaceUnderProcessing(), picked);
        EXPECT_EQ(list->searchBar()->text(), "");

        auto& connection = *ZEForecastConnection::sharedInstance();
        // Each case but Nothing must make the list forget the pick. The recent rows are now
        // Tromsø, Bergen, so {1, 1} is Bergen. Settings are opened and closed again, which shows
        // that returning to the list does not bring the pick back.
        switch (meanwhile) {
        case Meanwhile::Nothing: break;
        case Meanwhile::RowTap: list->didSelectRowAtIndexPath(*list->tableView(), {1, 1}); break;
        case Meanwhile::Settings:
            list->didPressSettingsButton();
            list->dismissViewController(false);
            break;
        case Meanwhile::SearchAgain: list->showSearchResultViewController(true); break;
        case Meanwhile::Failure: list->forecastConnectionDidFailLoadingForecastForPlace(connection, picked, std::nullopt); break;
        }
        // Completion is reported by hand while the real download hangs. The place needs days
        // first, because a finished download without any counts as failed and would not open even
        // in the Nothing case.
        picked->setForecastDictonary(makePlace("x", "/x/")->forecastDictonary());
        picked->setForecastState(ZEForecastState::Loaded);
        list->forecastConnectionDidFinishLoadingForecastForPlace(connection, picked);
        const bool opened = shownDetail() && shownDetail()->place() == picked;
        EXPECT_EQ(opened, meanwhile == Meanwhile::Nothing);
        // Holds in every case: the pick is used up when it opens and forgotten when it does not,
        // so a later download of the same place cannot open it by surprise.
        EXPECT_FALSE(list->searchSelectedPlace());
    }
    // The connection is let go before the server releases the held replies, so their one-byte
    // bodies do not end in a shared connection that a later test would use.
    ZEForecastConnection::setSharedInstanceForTesting(nullptr);
    server_.releaseStalledReplies();
}

// A download that brings no days counts as failed.
TEST_F(ZEForecastListViewControllerTest, ADownloadWithoutDaysCountsAsFailed)
{
    auto place = makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/", ZEForecastState::Loading);
    ZEPlaceManager::addLastVisitedPlace(place);
    auto list = open();
    // Only the days are cleared; the summary from makePlace stays. The verdict therefore rests on
    // the days alone.
    place->setForecastDictonary({});
    list->forecastConnectionDidFinishLoadingForecastForPlace(*ZEForecastConnection::sharedInstance(), place);
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);
}

// The widget's link opens the favourite's detail at once, following its download; the detail's
// favourite button makes its place the favourite and comes back.
TEST_F(ZEForecastListViewControllerTest, WidgetLinkAndFavouriteButton)
{
    // A tap on a row in this state opens nothing, whereas the link must open it. The detail then
    // has to follow the queue to receive the forecast when it arrives.
    auto oslo = makePlace("Oslo", "/place/Norway/Oslo/Oslo/Oslo/", ZEForecastState::Loading);
    auto bergen = makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/");
    ZEPlaceManager::addFavouritePlace(oslo);
    ZEPlaceManager::addLastVisitedPlace(bergen);
    auto list = open();
    list->openTopForecastPlaceFromDeepLink();
    auto linked = shownDetail();
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->place(), oslo);
    EXPECT_TRUE(linked->placeIsFirstListViewCell());
    EXPECT_TRUE(linked->isFollowingForecastQueue());
    // Popped without animation so that the list is on top again for the second half.
    navigation_->popViewController(false);

    // Switching on and off through the setter makes the open list hand the favourite row to the
    // position and take it back, so the button is pressed on a list that has been through both
    // changes.
    ZESettingsManager::shared()->setIsLocationForecastEnabled(true);
    ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
    list->selectForecastPlace(bergen);
    auto detail = shownDetail();
    ASSERT_TRUE(detail);
    detail->didPressFavouriteButton();
    EXPECT_EQ(ZEPlaceManager::favouritePlace(), bergen);
    EXPECT_FALSE(ZESettingsManager::shared()->isLocationForecastEnabled());
    EXPECT_EQ(navigation_->topViewController(), list);
    // Bergen was selected as a recent place but is now the favourite, so the selection has to
    // follow it to the first row.
    EXPECT_EQ(list->tableView()->indexPathForSelectedRow(), (IndexPath{0, 0}));
}

// A link to a favourite whose download or position lookup failed pushed a detail with no title and
// an empty table: it does what a tap on the favourite's row does (loads or looks up again). One whose
// position is still looked up opened nothing, and now opens the favourite's detail, following the
// queue, which then takes the place found.
TEST_F(ZEForecastListViewControllerTest, AWidgetLinkToAFavouriteWithoutAForecastOpensItOrRetriesIt)
{
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    platform::ScopedLocationProvider scoped(provider);
    // One expected effect per state: a failed download is queued again, a pending position opens
    // the detail, and a failed position starts a new search. No case has two of them.
    struct Case {
        ZEForecastState state;
        bool position;         // the position's place, not found yet
        bool opened;           // the favourite's detail pushed
        bool queued;           // its download queued again
        bool searchedAgain;    // the position looked up again
    } const cases[] = {
        {ZEForecastState::Failed, false, false, true, false},
        {ZEForecastState::PositionPending, true, true, false, false},
        {ZEForecastState::PositionFailed, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        ZEForecastConnection::setSharedInstanceForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        // The position's place is created by the store and is already the favourite; the named
        // place has to be added separately below.
        const Place favourite = c.position ? ZEPlaceManager::setFavouriteToLocationPlace()
                                           : makePlace("Kiruna", "/place/Sweden/Norrbotten/Kiruna/Kiruna/");
        if (!c.position)
            ZEPlaceManager::addFavouritePlace(favourite);
        // Clears the days that makePlace filled in, so both kinds of favourite enter open()
        // without a forecast and differ only in kind and state.
        favourite->setForecastDictonary({});
        favourite->setForecastState(c.state);
        auto list = open();
        list->openTopForecastPlaceFromDeepLink();
        auto detail = shownDetail();
        EXPECT_EQ(detail != nullptr, c.opened);
        if (detail) {
            EXPECT_EQ(detail->place(), favourite);
            EXPECT_TRUE(detail->placeIsFirstListViewCell());
            EXPECT_TRUE(detail->isFollowingForecastQueue());
            // Reached only in the PositionPending case, the one that opens a detail: the title
            // stands in for a place name that is not known yet.
            EXPECT_EQ(detail->title(), "Searching…");
        }
        const auto& queue = ZEForecastConnection::sharedInstance()->downloadQueue();
        EXPECT_EQ(std::find(queue.begin(), queue.end(), favourite) != queue.end(), c.queued);
        // The pending case expects no search object, which shows that open() starts none here, so
        // the one in the PositionFailed case comes from the link.
        EXPECT_EQ(list->forecastLocation() != nullptr, c.searchedAgain);
        if (c.position) {
            // The pending place stays as it was, and the failed one goes back to pending because
            // its search has begun again.
            EXPECT_EQ(ZEPlaceManager::favouritePlace()->forecastState(), ZEForecastState::PositionPending);
        }
    }
}

// Checks the settings screen, a row inserted while that screen covers the list, and the extreme
// button, which is expected to be hidden.
TEST_F(ZEForecastListViewControllerTest, SettingsAndExtremeScreens)
{
    auto list = open();
    list->didPressSettingsButton();
    auto navigation = std::dynamic_pointer_cast<ZENavigationController>(list->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZESettingsViewController>(navigation->topViewController()));
    // A controller without a restoration identifier is not saved, so the settings screen does not
    // come back at the next launch.
    EXPECT_EQ(navigation->restorationIdentifier(), "");
    // Rows come and go by reloading while a screen covers the list.
    ZEPlaceManager::addLastVisitedPlace(makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/"));
    // The place is in the store before the list is told of the new row; the table's count comes
    // from the store and must already include it.
    list->insertRowAtIndexPath({1, 0});
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(1), 1);
    list->dismissViewController(false);

    EXPECT_TRUE(list->extremeButton()->isHidden());
}

// Adds the two restoration classes that a saved navigation with a list inside needs in order to be
// rebuilt.
class ZEForecastListRestorationTest : public ZEForecastListViewControllerTest {
protected:
    void SetUp() override
    {
        ZEForecastListViewControllerTest::SetUp();
        ZEForecastListViewController::registerRestorationClass();
        ZENavigationController::registerRestorationClass();
    }
    // The registrations are static and would otherwise still be in force for tests that run after
    // this one.
    void TearDown() override
    {
        platform::StateRestoration::unregisterRestorationClass(ZEForecastListViewController::kRestorationIdentifier);
        platform::StateRestoration::unregisterRestorationClass(ZENavigationController::kRestorationIdentifier);
        ZEForecastListViewControllerTest::TearDown();
    }

    // Saves the open list's navigation as one launch would when leaving, then launches again and
    // returns what came back.
    std::shared_ptr<ZENavigationController> saveAndRestore()
    {
        {
            // The first application and its delegate live only in this inner block. They are gone
            // before the second launch, so the new delegate gets its controllers from the saved
            // state alone.
            auto delegate = std::make_shared<RestoringDelegate>();
            delegate->root = navigation_;
            platform::Application application(delegate);
            application.launch();
            // Entering the background is the step at which the state is saved; the second launch
            // below reads it back.
            application.enterBackground();
        }
        auto delegate = std::make_shared<RestoringDelegate>();
        platform::Application application(delegate);
        application.launch();
        // Null if nothing was restored or the root is not a ZENavigationController. The static
        // place store is not reset in between, so it carries its places over to the second launch.
        return std::dynamic_pointer_cast<ZENavigationController>(delegate->restored);
    }
};

// The class operation makes a new list only for a path ending in the list's own identifier.
TEST_F(ZEForecastListRestorationTest, MakesAListOnlyForItsOwnIdentifierPath)
{
    // An archive with nothing in it is enough, since the decision must come from the identifier
    // path alone.
    platform::KeyedArchiver archiver;
    auto data = archiver.finishEncoding();
    ASSERT_TRUE(data.ok());
    auto coder = platform::KeyedUnarchiver::initForReadingFromData(*data, {});
    ASSERT_TRUE(coder.ok());
    struct Case {
        const char* name;
        std::vector<std::string> path;
        bool makesList;
    } const cases[] = {
        {"inside the navigation", {"ZENavigationController", "ZEForecastListViewController"}, true},
        {"alone", {"ZEForecastListViewController"}, true},
        {"no path", {}, false},
        {"another identifier last", {"ZENavigationController", "ZEForecastDataViewController"}, false},
        {"the list's identifier not last", {"ZEForecastListViewController", "Other"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = ZEForecastListViewController::viewControllerWithRestorationIdentifierPath(c.path, **coder);
        auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(made);
        EXPECT_EQ(made != nullptr, c.makesList);
        if (!c.makesList)
            continue;
        ASSERT_TRUE(list);
        EXPECT_EQ(list->restorationIdentifier(), "ZEForecastListViewController");
        EXPECT_EQ(list->restorationClass(), "ZEForecastListViewController");
        // Making the list must not load its view yet; that is left until the list is shown.
        EXPECT_FALSE(list->isViewLoaded());
    }
}

// Saved and restored, the list comes back as a new list at the root of its navigation, showing what
// the place store holds at the new launch (the list keeps no places of its own).
TEST_F(ZEForecastListRestorationTest, RestoredListReadsTheStoreAtTheNewLaunch)
{
    ZEPlaceManager::addLastVisitedPlace(makePlace("Bergen", "/place/Norway/Vestland/Bergen/Bergen/"));
    auto list = open();
    EXPECT_EQ(list->restorationIdentifier(), "ZEForecastListViewController");
    EXPECT_EQ(list->restorationClass(), "ZEForecastListViewController");

    // Added to the store after the first list was opened, so a restored list that repeated the old
    // rows would show one place instead of two.
    ZEPlaceManager::addLastVisitedPlace(makePlace("Tromsø", "/place/Norway/Troms/Tromsø/Tromsø/"));
    auto navigation = saveAndRestore();
    ASSERT_TRUE(navigation);
    ASSERT_EQ(navigation->viewControllers().size(), 1U);
    auto restored = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
    ASSERT_TRUE(restored);
    EXPECT_NE(restored, list);
    auto table = restored->tableView();
    table->reloadData();
    EXPECT_EQ(table->numberOfRowsInSection(1), 2);
    // The newest place comes first, so Tromsø is row 0 and Bergen row 1.
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(IndexPath{1, 0});
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name(), "Tromsø");
    // Restored, it is a whole list again: it follows the forecast queue and opens places.
    restored->selectForecastPlaceAtIndexPath(IndexPath{1, 1});
    // Read from the restored navigation; shownDetail() looks at the fixture's own navigation_,
    // which still holds the old list.
    auto detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->place());
    EXPECT_EQ(detail->place()->name(), "Bergen");
}

// A saved list under a strange identifier, or no list record at all, brings no list back.
TEST_F(ZEForecastListRestorationTest, ABadOrMissingListRecordBringsNoList)
{
    platform::ScopedLogCapture logs;
    auto list = open();
    // The saved path now ends in an identifier that is not the list's own, which the class
    // operation refuses. The navigation itself still returns, but empty, and the refusal is
    // logged.
    list->setRestorationIdentifier("Elsewhere");
    auto navigation = saveAndRestore();
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(navigation->viewControllers().empty());
    EXPECT_TRUE(logs.contains("not restored"));

    // A list without an identifier is not saved, so there is nothing to bring back.
    list->setRestorationIdentifier("");
    // Saves the fixture's navigation_ again, which still has the list at its root, and not the
    // empty navigation that the first call returned.
    navigation = saveAndRestore();
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(navigation->viewControllers().empty());
}

} // namespace
