/*
 * Drives the phone's forecast detail screen in a real window against the loopback server and
 * checks its table rows, refresh timer, tutorial, rotation, buttons, loading overlay and state
 * restoration. Helpers build a two-day place and a ten-sample now-forecast. Most tests pass a
 * place to `open`, which puts the screen in a visible window, and then hand it a now-forecast or
 * call its table, button and queue methods directly. Time comes from a manual clock, so fades and
 * timers move on when a test advances it. The server stalls Oslo's now-forecast reply, which keeps
 * the screen's own fetch from replacing the forecast under test.
 */
#include "tests/ui/phone/RestoringDelegate.h"
#include "ui/phone/ZEForecastDataViewController.h"

#include "Libraries/QPProgressHUD/QPProgressHUD.h"
#include "Libraries/RoruDev/UserDefaults+ZE.h"
#include "app/ZENavigationController.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/CodedObject.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SandboxServerFixture.h"
#include "tests/ui/UITestSupport.h"
#include "ui/phone/ZEForecastMeteogramViewController.h"
#include "ui/phone/ZEForecastTextViewController.h"

#include <gtest/gtest.h>

namespace {

using nowforecast::NowForecast;
using nowforecast::NowForecastDataPoint;
using platform::IndexPath;

// Shared by the places built below and the stalled reply set in `SetUp`, so a screen opened on an
// unchanged `place()` asks for the address that is held back.
constexpr const char* kOsloPath = "/place/Norway/Oslo/Oslo/Oslo/";
constexpr platform::LocationCoordinate2D kOslo{59.91, 10.75};
// Lies outside the now-forecast region: a place here has its now-forecast row hidden, which suits
// tests that have nothing to do with that row.
constexpr platform::LocationCoordinate2D kMadrid{40.42, -3.70};

// A now-forecast made now, due `nextUpdateIn` seconds from now, with rain or dry samples.
std::shared_ptr<const NowForecast> nowForecast(bool wet, double nextUpdateIn = 300)
{
    // Read from the current clock, which the fixture makes manual, so the forecast's times agree
    // exactly with what the screen sees as now until a test advances the clock.
    const platform::Date now = platform::Clock::current().now();
    std::vector<NowForecastDataPoint> values;
    // Ten samples 450 s apart reach 4050 s ahead. In a wet forecast the first three are dry and
    // rain starts at i = 3, that is 3 × 450 = 1350 s or 22.5 minutes from now.
    for (int i = 0; i < 10; ++i)
        values.emplace_back(now.dateByAddingTimeInterval(i * 450.0), wet && i > 2 ? 1.5f : 0.0f);
    return std::make_shared<NowForecast>(now, now.dateByAddingTimeInterval(nextUpdateIn), values,
                                         now.dateByAddingTimeInterval(1800));
}

// A place of two days; its first step brings rain or not.
std::shared_ptr<ZEForecastPlace> place(bool wetFirstStep, platform::LocationCoordinate2D coordinate = kOslo)
{
    auto place = ZEForecastPlace::create();
    place->setName("Oslo");
    place->setForecastURL(kOsloPath);
    place->setCoordinate(coordinate);
    ZEForecastData first = uitest::step(6, 12);
    // The rain of this step decides which row is tall while no now-forecast has arrived; the later
    // steps are left as the helper makes them.
    first.setPrecipitationValueM(wetFirstStep ? 2.5f : 0.0f);
    ZEForecastPlace::ForecastDictionary days;
    // The hours count on from the first day into the second, whose first step is 24 to 30. The
    // uneven sizes, three steps and two, let a test tell the sections apart by their row counts.
    days["2026-06-01"] = {first, uitest::step(12, 18), uitest::step(18, 24)};
    days["2026-06-02"] = {uitest::step(24, 30), uitest::step(30, 36)};
    place->setForecastDictonary(days);
    place->setForecastState(ZEForecastState::Loaded);
    return place;
}

// Gives each test a manual clock, a recording place loader and a stalled now-forecast reply, and
// keeps the opened screen alive through its navigation controller and window.
class ZEForecastDataViewControllerTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        // The now-forecast request is held unanswered unless a test serves it: the screen's own
        // fetch then never overtakes the forecasts a test hands it.
        platform::testing::ScriptedReply held = platform::testing::replyWith(200, "<");
        // The client gets one byte and then waits, so the fetch neither succeeds nor fails while a
        // test runs. An error reply would instead end the fetch and could reach the screen in the
        // middle of a check.
        held.delivery = platform::testing::ReplyDelivery::StallAfterFirstByte;
        server_.reply(std::string(kOsloPath) + "varsel_nu.xml", held);
        ZEPlaceManager::resetForTesting();
        ZEPlaceManager::setPlaceLoaderForTesting(loader_);
    }
    void TearDown() override
    {
        ZEPlaceManager::setPlaceLoaderForTesting(nullptr);
        ZEPlaceManager::resetForTesting();
        // Lets the held replies go before the base fixture shuts down, so no request is still
        // waiting on the server at that point.
        server_.releaseStalledReplies();
        SandboxServerFixture::TearDown();
    }

    // The screen for `shown` at the root of a navigation controller in a visible window.
    std::shared_ptr<ZEForecastDataViewController> open(std::shared_ptr<ZEForecastPlace> shown)
    {
        // The place is set before the window becomes visible, because the screen builds its table
        // from it on appearing. Once this returns the screen has appeared, so a now-forecast
        // handed to it takes effect at once instead of being held. A second call replaces the
        // previous window and navigation controller, which is how the looping tests get a fresh
        // screen for each case.
        auto screen = ZEForecastDataViewController::make();
        screen->setPlace(std::move(shown));
        navigation_ = ZENavigationController::make(screen);
        window_ = platform::Window::make(platform::Rect(0, 0, 320, 568));
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        return screen;
    }

    static double height(ZEForecastDataViewController& screen, IndexPath path)
    {
        // Asks the screen itself rather than the laid-out table, so the answer reflects its
        // present state without a reload. The result is dereferenced unchecked: the row must be
        // one the screen gives a height for.
        return *screen.heightForRowAtIndexPath(*screen.tableView(), path);
    }

    // Built with the fixture object, so the manual clock is already in place when `SetUp` runs.
    platform::ScopedManualClock clock_;
    std::shared_ptr<uitest::RecordingLoader> loader_ = std::make_shared<uitest::RecordingLoader>();
    // These two own what `open` shows; the pointer it returns is not what keeps the screen in a
    // window.
    std::shared_ptr<ZENavigationController> navigation_;
    std::shared_ptr<platform::Window> window_;
};

// A next update still ahead gives the whole seconds until then plus 10: 59.7 s gives 69 and 3600 s
// gives 3610. One that is due, passed or absent falls back to 600 s, so an overdue forecast does
// not lead to a zero or negative interval.
TEST_F(ZEForecastDataViewControllerTest, RefreshIntervalFollowsTheNextUpdate)
{
    struct Case {
        const char* name;
        std::shared_ptr<const NowForecast> forecast;
        double interval;
    };
    // The forecasts are made here and measured in the loop below. The exact comparisons hold
    // because the manual clock stands still in between.
    const std::vector<Case> cases = {
        {"59.7 s ahead", nowForecast(true, 59.7), 69},
        {"an hour ahead", nowForecast(false, 3600), 3610},
        {"due now", nowForecast(true, 0), 600},
        {"passed", nowForecast(true, -30), 600},
        {"none", nullptr, 600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZEForecastDataViewController::refreshIntervalForNowForecast(c.forecast), c.interval) << c.name;
}

// Before any now-forecast arrives, the tall row is the now-forecast row only for a place that
// gets one and whose first step brings rain.
TEST_F(ZEForecastDataViewControllerTest, ChoosesTheBigRowBeforeAnyNowForecast)
{
    struct Case {
        const char* name;
        bool wet;
        platform::LocationCoordinate2D coordinate;
        IndexPath big;
        bool rowHidden;
    } const cases[] = {
        {"wet inside the region", true, kOslo, {0, 0}, false},
        {"dry inside the region", false, kOslo, {0, 1}, false},
        {"wet outside the region", true, kMadrid, {0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = open(place(c.wet, c.coordinate));
        ASSERT_EQ(screen->numberOfDays(), 2);
        EXPECT_EQ(screen->bigCellIndexPath(), c.big);
        EXPECT_EQ(screen->isNowForecastRowHidden(), c.rowHidden);
        EXPECT_EQ(height(*screen, c.big), ZEForecastDataViewController::kBigRowHeight);
        // The now-forecast row has three possible heights: 0 when hidden, 145 when it is the tall
        // row and 45 when it is shown but the first step's row is the tall one. Hiding it by
        // height keeps its index path, so the steps still begin at row 1.
        EXPECT_EQ(height(*screen, {0, 0}), c.rowHidden ? 0.0 : (c.big == IndexPath{0, 0} ? 145.0 : 45.0));
        EXPECT_EQ(height(*screen, {1, 0}), ZEForecastDataViewController::kRowHeight);
    }
}

// Section 0 holds the now-forecast row and then the first day's steps; the place itself keeps
// exactly the steps it had (the list and the store share it).
TEST_F(ZEForecastDataViewControllerTest, TableModelLeavesThePlaceAlone)
{
    auto shown = place(false);
    // A copy taken before the screen opens, so a step added to the shared place for the extra row
    // would show up as a size difference below.
    const auto before = shown->forecastDictonary();
    auto screen = open(shown);
    auto& table = *screen->tableView();
    // One now-forecast row plus three steps makes 4. The second day has no such row and keeps its
    // 2 steps.
    EXPECT_EQ(screen->numberOfRowsInSection(table, 0), 4);
    EXPECT_EQ(screen->numberOfRowsInSection(table, 1), 2);
    EXPECT_EQ(shown->forecastDictonary().at("2026-06-01").size(), before.at("2026-06-01").size());
    // The place is dry at first, so the tall row is {0, 1} and gets the large cell, while the next
    // step gets the small one.
    auto first = std::dynamic_pointer_cast<ZEForecastCell>(screen->cellForRowAtIndexPath(table, {0, 1}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reuseIdentifier(), ZEForecastCell::kLargeCellIdentifier);
    EXPECT_EQ(screen->cellForRowAtIndexPath(table, {0, 2})->reuseIdentifier(), ZEForecastCell::kSmallCellIdentifier);
    EXPECT_EQ(screen->titleForDay(0), "Monday, 1. June");
    EXPECT_EQ(screen->titleForDay(1), "Tuesday, 2. June");
}

// What each kind of now-forecast does to the row, the tall row and the cell.
TEST_F(ZEForecastDataViewControllerTest, ShowsEachKindOfNowForecast)
{
    struct Case {
        const char* name;
        std::shared_ptr<const NowForecast> forecast;
        bool hidden;
        IndexPath big;
        const char* cell;
        bool pulseHidden;
    };
    // The place's first step is wet in every case, which on its own would make {0, 0} the tall
    // row. The {0, 1} expected for the dry, invalid and null forecasts therefore shows that a
    // delivered forecast overrides that first guess. The last column is not checked for the two
    // hidden cases.
    const std::vector<Case> cases = {
        {"wet", nowForecast(true), false, {0, 0}, nowforecast::kZENowForecastLargeCell, false},
        {"dry", nowForecast(false), false, {0, 1}, nowforecast::kZENowForecastSmallCell, true},
        {"invalid", NowForecast::invalidNowForecast(), true, {0, 1}, nowforecast::kZENowForecastSmallCell, false},
        {"none", nullptr, true, {0, 1}, nowforecast::kZENowForecastSmallCell, false},
    };
    // Marks the tutorial as seen, so asking for the now-forecast cell does not put the overlay
    // over the screen.
    groupUserDefaults()->setBool(true, kZEForecastHasUserSeenNowForecastTutorial);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = open(place(true));
        screen->setNowForecast(c.forecast);
        EXPECT_EQ(screen->isNowForecastRowHidden(), c.hidden);
        EXPECT_EQ(screen->bigCellIndexPath(), c.big);
        EXPECT_EQ(height(*screen, {0, 0}), c.hidden ? 0.0 : (c.big == IndexPath{0, 0} ? 145.0 : 45.0));
        auto cell = std::dynamic_pointer_cast<nowforecast::ZENowForecastCell>(
            screen->cellForRowAtIndexPath(*screen->tableView(), {0, 0}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), c.cell);
        EXPECT_EQ(cell->isHidden(), c.hidden);
        if (!c.hidden) {
            EXPECT_TRUE(cell->activityIndicator()->isHidden());
            EXPECT_EQ(cell->pulseView()->isHidden(), c.pulseHidden);
            EXPECT_NE(cell->statusLabel()->text().find("90"), std::string::npos);
        }
    }
}

// The chart's first time label came from the device's string table, not the application's
// language: on a Bokmål phone running the application in Nynorsk it read "Nå".
TEST_F(ZEForecastDataViewControllerTest, TheChartsNowIsInTheApplicationsLanguage)
{
    launch("nb-NO", ZESelectedLanguageNynorsk);
    groupUserDefaults()->setBool(true, kZEForecastHasUserSeenNowForecastTutorial);
    auto screen = open(place(true));
    screen->setNowForecast(nowForecast(true));
    auto cell = std::dynamic_pointer_cast<nowforecast::ZENowForecastCell>(screen->cellForRowAtIndexPath(*screen->tableView(), {0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->graphView());
    const auto labels = cell->graphView()->xAxis().majorTickLabels;
    ASSERT_TRUE(labels.contains(0));
    EXPECT_EQ(labels.at(0), "No");
}

// A now-forecast that arrives before the screen has appeared waits for it, with no polling.
TEST_F(ZEForecastDataViewControllerTest, HoldsANowForecastUntilTheScreenAppears)
{
    // Built without `open`, because the test needs the moment when the view is loaded but not yet
    // in a window.
    auto screen = ZEForecastDataViewController::make();
    screen->setPlace(place(false));
    screen->view();
    screen->setNowForecast(nowForecast(true));
    EXPECT_FALSE(screen->nowForecast());
    groupUserDefaults()->setBool(true, kZEForecastHasUserSeenNowForecastTutorial);
    navigation_ = ZENavigationController::make(screen);
    window_ = platform::Window::make(platform::Rect(0, 0, 320, 568));
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    ASSERT_TRUE(screen->nowForecast());
    // The first step is dry, so {0, 0} can only come from the wet forecast that was held back and
    // applied on appearing.
    EXPECT_EQ(screen->bigCellIndexPath(), (IndexPath{0, 0}));
    // A screen dropped before it ever appeared leaves nothing running behind it.
    std::weak_ptr<ZEForecastDataViewController> dropped;
    {
        // The block holds the one strong pointer the test has. If a timer or pending callback
        // owned the screen, the weak pointer would still be alive after the block.
        auto unseen = ZEForecastDataViewController::make();
        unseen->setPlace(place(true));
        unseen->view();
        unseen->setNowForecast(nowForecast(true));
        dropped = unseen;
    }
    EXPECT_TRUE(dropped.expired());
}

// The refresh is armed from the forecast delivered (not the one held before the fetch), stops
// while the screen is away and is armed again when it comes back.
TEST_F(ZEForecastDataViewControllerTest, RefreshTimerFollowsDeliveriesAndReappearing)
{
    clock_->advance(100); // off the five-minute grid, so the next update is not ten minutes ahead
    const auto now = static_cast<std::int64_t>(clock_->now().timeIntervalSince1970());
    // Oslo's now-forecast as the sandbox makes it at the test's time, at an address no reply holds.
    constexpr const char* kServedPath = "/place/Norway/Oslo/Oslo/Sentrum/";
    // Answers the unheld address with the document the sandbox makes for Oslo. The time is
    // captured by value after the clock was advanced, so a repeated request gets the same
    // document.
    server_.handle(std::string(kServedPath) + "varsel_nu.xml", [now](const httplib::Request&, httplib::Response& response) {
        const sandbox::ServedDocument document = sandbox::respond(std::string(kOsloPath) + "varsel_nu.xml", {}, now);
        response.status = document.status;
        response.set_content(document.body, document.contentType);
    });
    groupUserDefaults()->setBool(true, kZEForecastHasUserSeenNowForecastTutorial);
    auto shown = place(false);
    shown->setForecastURL(kServedPath);
    shown->setCoordinate(kOslo);
    auto screen = open(shown);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return screen->nowForecast() != nullptr; }, 20));
    ASSERT_TRUE(screen->nowForecast()->isValid());
    const double expected = ZEForecastDataViewController::refreshIntervalForNowForecast(screen->nowForecast());
    // An interval of 600 would also result from the fallback for a missing or overdue forecast. A
    // smaller one shows that the timer was set from the next update of the forecast delivered.
    EXPECT_LT(expected, 600);
    ASSERT_TRUE(screen->nowForecastUpdateInterval());
    EXPECT_DOUBLE_EQ(*screen->nowForecastUpdateInterval(), expected);

    screen->didPressTextForecastButton();
    EXPECT_FALSE(screen->nowForecastUpdateInterval()) << "stopped while the texts cover the screen";
    // Dismissed without animation, so the screen counts as visible again in the next statement.
    // The clock has not been advanced, so the interval armed again equals the first one.
    screen->dismissViewController(false);
    EXPECT_TRUE(screen->isVisible());
    ASSERT_TRUE(screen->nowForecastUpdateInterval()) << "armed again on coming back";
    EXPECT_DOUBLE_EQ(*screen->nowForecastUpdateInterval(), expected);

    // When it fires, a due forecast is fetched again.
    const auto asked = server_.requests().size();
    // Goes one second past the timer. The forecast is due by then as well, since the interval
    // includes 10 s beyond the next update: with an update 200 s ahead the timer is at 210 and the
    // clock moves 211.
    clock_->advance(expected + 1);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() > asked; }, 20));
}

// Unlike the other tests that show a now-forecast cell, this one leaves the seen flag unset.
// Asking for that cell brings up the overlay and stores the flag in the group defaults, which a
// later screen reads.
TEST_F(ZEForecastDataViewControllerTest, TutorialShowsOnceAcrossScreens)
{
    auto first = open(place(true));
    first->setNowForecast(nowForecast(true));
    first->cellForRowAtIndexPath(*first->tableView(), {0, 0});
    auto overlay = first->tutorialView();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(groupUserDefaults()->boolForKey(kZEForecastHasUserSeenNowForecastTutorial));
    // Moves past the fade-in; without this the overlay could still be partly transparent when its
    // alpha is compared.
    clock_->advance(1);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(overlay->alpha(), 1.0);
    window_->tap(platform::Point{160, 100}); // on the dimmed screen above the bubble
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(first->tutorialView());
    EXPECT_FALSE(overlay->superview());

    // A new screen with the same wet forecast meets the conditions that raised the overlay before,
    // so the stored flag is what keeps it away.
    auto second = open(place(true));
    second->setNowForecast(nowForecast(true));
    second->cellForRowAtIndexPath(*second->tableView(), {0, 0});
    EXPECT_FALSE(second->tutorialView());
}

// Landscape shows the meteogram at once, upright takes it away, lying flat changes nothing.
TEST_F(ZEForecastDataViewControllerTest, RotationPresentsAndDismissesTheMeteogram)
{
    auto screen = open(place(false, kMadrid));
    struct Step {
        platform::DeviceOrientation orientation;
        bool meteogram;
    } const steps[] = {
        {platform::DeviceOrientation::FaceUp, false},
        {platform::DeviceOrientation::LandscapeLeft, true},
        {platform::DeviceOrientation::LandscapeRight, true},
        {platform::DeviceOrientation::FaceDown, true},
        {platform::DeviceOrientation::Portrait, false},
        {platform::DeviceOrientation::LandscapeRight, true},
        {platform::DeviceOrientation::PortraitUpsideDown, false},
    };
    // The meteogram seen after the previous step, or null once it was dismissed. LandscapeRight
    // straight after LandscapeLeft must therefore keep the same object, while a landscape turn
    // after Portrait may bring a new one.
    std::shared_ptr<platform::ViewController> shown;
    for (const Step& step : steps) {
        // The orientation change alone must reach the screen: no rotation is passed to the window
        // and the run loop is not turned before the presented controller is checked.
        platform::Device::setOrientation(step.orientation);
        auto presented = std::dynamic_pointer_cast<ZEForecastMeteogramViewController>(screen->presentedViewController());
        EXPECT_EQ(presented != nullptr, step.meteogram) << static_cast<int>(step.orientation);
        if (presented && shown) {
            EXPECT_EQ(presented, shown) << "a second landscape turn keeps the meteogram shown";
        }
        shown = presented;
        if (presented) {
            EXPECT_EQ(presented->place(), screen->place());
        }
    }
    // Text forecasts covering the screen are not replaced by the meteogram.
    screen->didPressTextForecastButton();
    platform::Device::setOrientation(platform::DeviceOrientation::LandscapeLeft);
    EXPECT_FALSE(std::dynamic_pointer_cast<ZEForecastMeteogramViewController>(screen->presentedViewController()));
    // The device orientation is shared state that outlives this screen, so it is put back upright
    // for the tests that follow.
    platform::Device::setOrientation(platform::DeviceOrientation::Portrait);
}

// The action must hand over the very place on show, compared by pointer. The text screen must
// leave out the entry of type "obsforecast", so one of the two texts remains.
TEST_F(ZEForecastDataViewControllerTest, ButtonsRunTheFavouriteActionAndShowOrdinaryTexts)
{
    auto shown = place(false, kMadrid);
    ZEForecastText ordinary;
    ordinary.setTitle("Today");
    ZEForecastText warning;
    warning.setTitle("Gale");
    warning.setTextType("obsforecast");
    shown->setForecastText({ordinary, warning});
    auto screen = open(shown);
    std::vector<std::shared_ptr<ZEForecastPlace>> picked;
    screen->setFavouriteSelected([&](const std::shared_ptr<ZEForecastPlace>& p) { picked.push_back(p); });
    screen->favouriteButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    EXPECT_EQ(picked, (std::vector<std::shared_ptr<ZEForecastPlace>>{shown}));

    ASSERT_TRUE(screen->navigationItem().rightBarButtonItem());
    EXPECT_FALSE(screen->navigationItem().rightBarButtonItem()->customView()->accessibilityLabel().empty());
    screen->didPressTextForecastButton();
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(screen->presentedViewController());
    ASSERT_TRUE(navigation);
    auto texts = std::dynamic_pointer_cast<ZEForecastTextViewController>(navigation->topViewController());
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->texts().size(), 1u);
    EXPECT_EQ(texts->texts()[0].title(), "Today");

    // The place is emptied and opened in a new screen, since the button is looked for on a screen
    // that has had no texts from the start.
    shown->setForecastText({});
    EXPECT_FALSE(open(shown)->navigationItem().rightBarButtonItem()) << "no text button without texts";
}

// A screen opened from the favourite row and following the queue shows the overlay while its
// place reloads, switches to whatever place became the favourite, and shows the overlay again for
// a reload that starts while the last one is still fading out.
TEST_F(ZEForecastDataViewControllerTest, FollowsTheQueueWithTheOverlay)
{
    auto favourite = place(false, kMadrid);
    ZEPlaceManager::addFavouritePlace(favourite);
    auto screen = open(favourite);
    screen->setPlaceIsFirstListViewCell(true);
    auto& connection = *ZEForecastConnection::sharedInstance();

    // Shares its name and coordinates with the favourite and differs in its forecast address, so
    // matching by name or position would wrongly raise the overlay.
    auto stranger = place(false, kMadrid);
    stranger->setForecastURL("/place/Sweden/Stockholm/Stockholm/");
    // The queue's callbacks are called by hand throughout this test, so their order is fixed and
    // no download has to run.
    screen->forecastConnectionDidStartLoadingForecastForPlace(connection, stranger);
    EXPECT_FALSE(screen->loadingHUD());

    screen->forecastConnectionDidStartLoadingForecastForPlace(connection, favourite);
    auto hud = screen->loadingHUD();
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->graceTime(), 0.4);

    auto newFavourite = place(true, kMadrid);
    newFavourite->setName("Bergen");
    newFavourite->setForecastURL("/place/Norway/Vestland/Bergen/Bergen/");
    // Must come before the finish callback: the screen switches to the place that is the favourite
    // when a load ends, not to the one it was opened with.
    ZEPlaceManager::addFavouritePlace(newFavourite);
    screen->forecastConnectionDidFinishLoadingForecastForPlace(connection, newFavourite);
    EXPECT_EQ(screen->place(), newFavourite);
    EXPECT_EQ(screen->title(), "Bergen");

    // The clock has not moved since the first load finished, so that overlay is still fading out.
    // Reusing it would let the old fade remove the overlay of the new load, hence the check for a
    // different object.
    screen->forecastConnectionDidStartLoadingForecastForPlace(connection, newFavourite);
    auto second = screen->loadingHUD();
    ASSERT_TRUE(second);
    EXPECT_NE(second, hud);
    // A failed load has to take the overlay away just as a finished one does; the two seconds
    // after it let the fade run out.
    screen->forecastConnectionDidFailLoadingForecastForPlace(connection, newFavourite, std::nullopt);
    clock_->advance(2);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(second->superview());
}

// Saved state brings the screen back with its place, row choice and now-forecast, following the
// queue.
TEST_F(ZEForecastDataViewControllerTest, RestorationBringsTheScreenBack)
{
    ZEForecastDataViewController::registerRestorationClass();
    groupUserDefaults()->setBool(true, kZEForecastHasUserSeenNowForecastTutorial);
    auto screen = open(place(true));
    screen->setPlaceIsFirstListViewCell(true);
    screen->setNowForecast(nowForecast(true));
    {
        // The first application lives in its own block and is destroyed before the second is made.
        // Going to the background is what encodes the screen, through the delegate's `root`.
        auto delegate = std::make_shared<RestoringDelegate>();
        delegate->root = screen;
        platform::Application application(delegate);
        application.launch();
        application.enterBackground();
    }
    // A fresh delegate with no root, so whatever turns up in `restored` was decoded from the saved
    // state and is not the old screen handed on.
    auto delegate = std::make_shared<RestoringDelegate>();
    platform::Application application(delegate);
    application.launch();
    auto restored = std::dynamic_pointer_cast<ZEForecastDataViewController>(delegate->restored);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->place());
    EXPECT_EQ(restored->place()->name(), "Oslo");
    EXPECT_TRUE(restored->placeIsFirstListViewCell());
    // Read before the test asks for the view or puts the screen in a window, so the row choice and
    // the now-forecast must come from the saved state itself.
    EXPECT_EQ(restored->bigCellIndexPath(), (IndexPath{0, 0}));
    ASSERT_TRUE(restored->nowForecast());
    EXPECT_TRUE(restored->nowForecast()->hasPrecipitation());
    EXPECT_TRUE(restored->isFollowingForecastQueue());
    // Loads the view so that the day count shows the restored place filling the table again, with
    // both of its days.
    restored->view();
    EXPECT_EQ(restored->numberOfDays(), 2);
}

} // namespace
