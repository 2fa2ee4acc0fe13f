/*
 * Runs the tablet detail screen in a window against the fixture's local server and checks the
 * pages it loads, the map address it builds and the state it keeps between loads. Most tests set a
 * place, choose a section and call settle(), which runs the main loop until neither the web view
 * nor the map bar is loading. They then read the server's request list, the shown address or the
 * recorded analytics. Entering the map takes two steps, the legend first and then the map page,
 * because the page's address carries the time chosen from the legend.
 */
#include "ui/pad/ZESplitDetailViewController.h"

#include "app/ZEAnalyticsManager.h"
#include "app/ZENavigationController.h"
#include "platform/core/Log.h"
#include "platform/graphics/Font.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/view/Window.h"
#include "tests/support/ScriptedLocationProvider.h"
#include "tests/ui/pad/PadFixture.h"
#include "ui/pad/ZEMapTypeViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace platform;

namespace {

// Puts the three kinds of call into one list, each with its own prefix, so that a test can check
// their order across kinds as well as their content.
class RecordingAnalytics : public ZEAnalyticsSink {
public:
    void trackScreenView(std::string_view name) override { events.push_back("screen " + std::string(name)); }
    void trackEvent(std::string_view action, std::string_view name) override
    {
        events.push_back("event " + std::string(action) + " " + std::string(name));
    }
    void trackAudienceAction(std::string_view action) override { events.push_back("audience " + std::string(action)); }
    std::vector<std::string> events;
};

// The fragment of `address`, from its "#".
std::string fragment(const std::string& address)
{
    const auto hash = address.find('#');
    // An address without a "#" gives an empty text, so a comparison fails normally; substr() would
    // throw on npos.
    return hash == std::string::npos ? std::string() : address.substr(hash);
}

class ZESplitDetailViewControllerTest : public PadFixture {
protected:
    void SetUp() override
    {
        PadFixture::SetUp();
        ZESettingsManager::shared()->setTimeZoneName("UTC");
        // The sink is replaced before the screen is made, so nothing the screen reports can reach
        // the earlier sink.
        previousSink_ = ZEAnalyticsManager::setSink(analytics_);
        screen_ = ZESplitDetailViewController::make();
        window_ = Window::make(Rect(0, 0, 704, 768));
        window_->setRootViewController(ZENavigationController::make(screen_));
        window_->makeKeyAndVisible();
    }

    void TearDown() override
    {
        // Undoes SetUp() before the base class does its own part: the earlier sink goes back
        // first, then the window lets go of its controllers, then the fixture drops its own hold
        // on the screen.
        ZEAnalyticsManager::setSink(previousSink_);
        window_.reset();
        screen_.reset();
        PadFixture::TearDown();
    }

    // Runs the main loop until the page and the legend have loaded.
    void settle()
    {
        // Both must be idle in the same check, since a legend that has finished is followed by a
        // page load. If nothing has started yet this returns at once, so a change that arrives
        // later through the main loop needs a wait of its own first.
        ASSERT_TRUE(RunLoop::main().runUntil(
            [&] { return !screen_->webView()->isLoading() && !screen_->mapBar()->isDownloading(); }, 20));
    }

    // Setting the index and calling the handler stands for a tap. Choosing Map while it is already
    // chosen counts as a new choice: it takes the map back to the place's centre and zoom 7.
    void selectSection(int section)
    {
        screen_->segmentedControl()->setSelectedSegmentIndex(section);
        screen_->didChangeValueForSegmentedControl();
    }

    // Shows `place` on the map and waits for the map page.
    void showOnMap(const std::shared_ptr<ZEForecastPlace>& place)
    {
        // On a fresh screen this loads the overview page first, so the first request in the
        // server's list is that page and not the legend.
        screen_->setForecastPlace(place);
        settle();
        selectSection(ZESplitDetailViewController::Map);
        settle();
    }

    std::string shownAddress() const { return screen_->webView()->address(); }

    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<ZEAnalyticsSink> previousSink_;
    std::shared_ptr<ZESplitDetailViewController> screen_;
    std::shared_ptr<Window> window_;
};

// Builds addresses without loading them. The user's position comes before the map centre, and a
// latitude of 0 disqualifies either one. With {0, 11.0} for the user the centre is used, and with
// {0, 10.75} for the centre as well the address has neither `lat` nor `lon`.
TEST_F(ZESplitDetailViewControllerTest, MapAddressTable)
{
    screen_->view();
    // The last column is the expected fragment. Coordinates are written with six decimals, so 60.5
    // becomes 60.500000, and the identifier gets "ssr_" in front unless it is empty, when the
    // parameter is left out.
    struct Case {
        const char* name;
        LocationCoordinate2D user;
        LocationCoordinate2D centre;
        std::int64_t projection;
        std::string mapType;
        std::optional<std::string> timestamp;
        std::string geobaseID;
        std::string fragment;
    } const cases[] = {
        {"the user's position first", {60.5, 11.25}, {59.91, 10.75}, 3575, "clouds_precipitation_regional", "2026-06-01T10:00:00Z", "12345",
            "#lat=60.500000&lon=11.250000&zoom=7&proj=3575&laga=skyer_nedbor&ts=2026-06-01T10:00:00Z&baseid=ssr_12345"},
        {"else the map centre", {0, 0}, {59.91, 10.75}, 3575, "radar_precipitation_intensity", "2026-06-01T10:10:00Z", "12345",
            "#lat=59.910000&lon=10.750000&zoom=7&proj=3575&laga=radar&ts=2026-06-01T10:10:00Z&baseid=ssr_12345"},
        {"a zero latitude is no position", {0, 11.0}, {-33.8688, 151.2093}, 900913, "precipitation_3h_global", "2026-06-01T09:00:00Z", "2147714",
            "#lat=-33.868800&lon=151.209300&zoom=7&proj=900913&laga=nedbor_3t_global&ts=2026-06-01T09:00:00Z&baseid=ssr_2147714"},
        {"no position: zoom follows the #", {0, 0}, {0, 10.75}, 900913, "wind_global", "2026-06-01T09:00:00Z", "7",
            "#zoom=7&proj=900913&laga=vind_global&ts=2026-06-01T09:00:00Z&baseid=ssr_7"},
        {"no base identifier", {0, 0}, {59.91, 10.75}, 3575, "wind_regional", "2026-06-01T10:00:00Z", "",
            "#lat=59.910000&lon=10.750000&zoom=7&proj=3575&laga=vind&ts=2026-06-01T10:00:00Z"},
        // A layer without a page name and a legend without times leave their parameters out.
        {"unknown layer, no time", {0, 0}, {59.91, 10.75}, 3575, "no_such_layer", std::nullopt, "12345",
            "#lat=59.910000&lon=10.750000&zoom=7&proj=3575&baseid=ssr_12345"},
        // Served text cannot add parameters of its own.
        {"served values escaped", {0, 0}, {59.91, 10.75}, 3575, "clouds_precipitation_regional", "10:00&lat=0#x", "1&zoom=99",
            "#lat=59.910000&lon=10.750000&zoom=7&proj=3575&laga=skyer_nedbor&ts=10:00%26lat%3D0%23x&baseid=ssr_1%26zoom%3D99"},
    };
    for (const Case& c : cases) {
        auto shown = place("Place", kOsloPath, c.centre, c.geobaseID);
        // Set the place with the map segment off, then put the settings in place directly.
        screen_->setForecastPlace(shown);
        settle();
        screen_->setMapSettingsForTesting({c.user, c.centre, c.projection, 7});
        screen_->mapBar()->setMapType(c.mapType);
        // Setting the type starts a legend download. It is stopped before the time is set, because
        // a reply coming in later would choose a time of its own over the one in the table.
        screen_->mapBar()->stopDownloadingLegendAndTimes();
        screen_->mapBar()->setMapTimestamp(c.timestamp);
        // The escaped row shows which characters change: "&", "=" and "#" become %26, %3D and %23,
        // while the colon in the time stays as it is.
        const std::string address = screen_->mapWebURL();
        EXPECT_EQ(address, ZEForecastServer::baseURL() + "/kart/TabletFullScreenMap.aspx" + c.fragment) << c.name;
    }
}

TEST_F(ZESplitDetailViewControllerTest, PagesLoadWithTheModelHeaderAndTheirTimeOut)
{
    screen_->setForecastPlace(oslo());
    settle();
    EXPECT_EQ(shownAddress(), ZEForecastServer::baseURL() + kOsloPath + "oversikt_nettbrett.html");
    ASSERT_TRUE(screen_->webView()->request().has_value());
    EXPECT_EQ(screen_->webView()->request()->timeoutInterval(), 30);
    selectSection(ZESplitDetailViewController::Longterm);
    settle();
    const auto requests = server_.requests();
    // One request for each page: neither of these sections asks for a legend.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path, std::string(kOsloPath) + "oversikt_nettbrett.html");
    EXPECT_EQ(requests[1].path, std::string(kOsloPath) + "langtidsvarsel_nettbrett.html");
    for (const auto& request : requests)
        EXPECT_TRUE(request.header("ipad-modell").has_value()) << request.path;
    // The machine name goes out URL-encoded (the test server decodes header values again).
    EXPECT_EQ(screen_->webView()->request()->valueForHTTPHeaderField("ipad-modell"), "iPad6%2C7");
    EXPECT_FALSE(screen_->webView()->isHidden());
    EXPECT_TRUE(screen_->errorLabel()->isHidden());
    EXPECT_FALSE(screen_->activityIndicatorView()->isAnimating());
    EXPECT_TRUE(screen_->mapBar()->isHidden());
    // Each page gives a screen view followed by an audience action. The list is compared whole, so
    // a page reported twice would fail.
    EXPECT_EQ(analytics_->events, (std::vector<std::string>{"screen overview", "audience Main/Place/Overview", "screen longterm",
                                      "audience Main/Place/Longterm"}));
}

TEST_F(ZESplitDetailViewControllerTest, EnteringTheMapLoadsTheLegendBeforeTheMapPage)
{
    showOnMap(oslo());
    // paths[0] is the overview page that showOnMap() passes through. The count is a lower bound
    // because the map page also fetches its image.
    const auto paths = requestedPaths();
    ASSERT_GE(paths.size(), 3U);
    EXPECT_EQ(paths[1], "/kart/Fullscreenlegendjson.aspx?kartlag=clouds_precipitation_regional");
    EXPECT_EQ(paths[2], "/kart/TabletFullScreenMap.aspx");
    // Checked before it is dereferenced below: the `ts` value in the address must be the time the
    // bar chose from the legend.
    ASSERT_TRUE(screen_->mapBar()->mapTimestamp().has_value());
    EXPECT_EQ(fragment(shownAddress()),
        "#lat=59.910000&lon=10.750000&zoom=7&proj=3575&laga=skyer_nedbor&ts=" + *screen_->mapBar()->mapTimestamp() + "&baseid=ssr_12345");
    EXPECT_FALSE(screen_->mapBar()->isHidden());
    EXPECT_FALSE(screen_->webView()->isHidden());
    // The map page draws the server's map image.
    EXPECT_TRUE(screen_->webView()->pageImage().has_value());

    // A place outside the North-Europe map: the world projection's layer before the page.
    screen_->setForecastPlace(sydney());
    settle();
    const auto after = requestedPaths();
    // Drops the requests seen before the change of place, so that tail[0] is the first one the new
    // place caused.
    std::vector<std::string> tail(after.begin() + static_cast<long>(paths.size()), after.end());
    ASSERT_GE(tail.size(), 2U);
    EXPECT_EQ(tail[0], "/kart/Fullscreenlegendjson.aspx?kartlag=precipitation_3h_global");
    EXPECT_EQ(tail[1], "/kart/TabletFullScreenMap.aspx");
    EXPECT_EQ(screen_->mapSettings().projection, 900913);
    EXPECT_NE(shownAddress().find("&proj=900913&laga=nedbor_3t_global&"), std::string::npos) << shownAddress();

    // Another place on the same projection: no new legend, the map page at once.
    const std::size_t before = requestedPaths().size();
    // Perth is on the world projection like Sydney, so the layer stays valid and its legend is
    // already loaded. The list is compared whole: just the page and its image.
    screen_->setForecastPlace(place("Perth", "/place/Australia/Western_Australia/Perth/", {-31.95, 115.86}, "99"));
    settle();
    const auto last = requestedPaths();
    EXPECT_EQ(std::vector<std::string>(last.begin() + static_cast<long>(before), last.end()),
        (std::vector<std::string>{"/kart/TabletFullScreenMap.aspx", "/kart/TabletFullScreenMap.svg"}));
    EXPECT_NE(shownAddress().find("#lat=-31.950000&lon=115.860000&zoom=7&proj=900913&"), std::string::npos) << shownAddress();
}

// When the time changes, the screen reads the centre and zoom back from the page's own address
// before it builds the next one. Each row replaces that address through the page location reader
// and looks at how the next fragment starts.
TEST_F(ZESplitDetailViewControllerTest, ReadsTheMapStateBackOnlyFromThisPlacesMapPage)
{
    showOnMap(oslo());
    const std::string mapBase = ZEForecastServer::baseURL() + "/kart/TabletFullScreenMap.aspx#";
    // A value that is refused leaves the earlier one standing. In "off the globe" the latitude 91
    // and longitude -181 are dropped but zoom 9 is taken. In the last row "lat=60=1" and "zoom"
    // are dropped and lon=12 is taken.
    struct Case {
        const char* name;
        std::string href;
        std::string expected; // the fragment's start after a time change
    } const cases[] = {
        {"panned and zoomed", mapBase + "lat=61.5&lon=9.25&zoom=10&baseid=ssr_12345", "#lat=61.500000&lon=9.250000&zoom=10&"},
        {"another page", ZEForecastServer::baseURL() + "/kart/Other.aspx#lat=61.5&lon=9.25&zoom=10", "#lat=59.910000&lon=10.750000&zoom=7&"},
        // Numbers the page could not mean are ignored, each on its own.
        {"off the globe", mapBase + "lat=91&lon=-181&zoom=9", "#lat=59.910000&lon=10.750000&zoom=9&"},
        {"not numbers", mapBase + "lat=6x&lon=&zoom=1e3", "#lat=59.910000&lon=10.750000&zoom=7&"},
        {"zoom out of range", mapBase + "lat=60&lon=10&zoom=99", "#lat=60.000000&lon=10.000000&zoom=7&"},
        {"pieces without one =", mapBase + "lat=60=1&zoom&lon=12", "#lat=59.910000&lon=12.000000&zoom=7&"},
    };
    for (const Case& c : cases) {
        // Back to the place's centre and zoom 7.
        selectSection(ZESplitDetailViewController::Map);
        settle();
        // The address is copied into the reader, so the reader does not depend on the table row.
        screen_->setPageLocationReader([href = c.href] { return href; });
        // The bar's present time is passed back unchanged, so what differs in the new fragment
        // comes from the address that was read.
        screen_->mapBarDidChangeTimestamp(*screen_->mapBar(), *screen_->mapBar()->mapTimestamp());
        settle();
        // Only the start is compared. The expected text ends in "&" so that zoom=1 could not pass
        // for zoom=10.
        EXPECT_EQ(fragment(shownAddress()).substr(0, c.expected.size()), c.expected) << c.name;
        // Taken away before the next row chooses the map again, so that this row's address is not
        // read during that reset.
        screen_->setPageLocationReader({});
    }

    // A place without a base identifier never takes a map state over.
    showOnMap(place("Nowhere", kOsloPath, {60.1, 10.2}));
    // The address is one that another place would accept, so the empty result comes from the
    // missing identifier.
    screen_->setPageLocationReader([&] { return mapBase + "lat=61.5&lon=9.25&zoom=10"; });
    EXPECT_TRUE(screen_->parameterDictionaryFromWebViewURL().empty());
    EXPECT_EQ(shownAddress().find("baseid"), std::string::npos);
}

TEST_F(ZESplitDetailViewControllerTest, TheZoomChosenOnTheMapOutlivesOtherPagesUntilTheMapIsChosenAgain)
{
    auto shown = oslo();
    showOnMap(shown);
    const std::string mapBase = ZEForecastServer::baseURL() + "/kart/TabletFullScreenMap.aspx#";
    // Stands for a user who has moved and zoomed the map: the page's own address now says zoom 11.
    screen_->setPageLocationReader([&] { return mapBase + "lat=61&lon=9&zoom=11&baseid=ssr_12345"; });
    selectSection(ZESplitDetailViewController::Overview);
    settle();
    // The zoom was read while the map was being left, the last moment at which the page could
    // still tell it.
    EXPECT_EQ(screen_->mapSettings().zoomLevel, 11);
    // With the reader gone, the zoom in the next address can come only from the screen's kept
    // settings.
    screen_->setPageLocationReader({});
    // The user's position is a map load of its own: it keeps the zoom.
    screen_->locationManagerDidReceiveNewLocation(*ZELocationManager::create(), Location{{62.0, 8.0}, 50, Date()});
    settle();
    // The first 40 characters reach just past the zoom: 14 for the latitude with its "#", 13 for
    // the longitude, 8 for the zoom and 5 for "&proj".
    EXPECT_EQ(fragment(shownAddress()).substr(0, 40), "#lat=62.000000&lon=8.000000&zoom=11&proj");
    // The user's position serves one load and is then cleared to {0, 0}, which stands for no
    // position. Choosing the map below therefore centres on the place again.
    EXPECT_EQ(screen_->mapSettings().userCoordinate, (LocationCoordinate2D{0, 0}));
    selectSection(ZESplitDetailViewController::Map);
    settle();
    EXPECT_EQ(fragment(shownAddress()).substr(0, 40), "#lat=59.910000&lon=10.750000&zoom=7&proj");
}

// Covers the error label and the web view, which take each other's place: when one is shown the
// other is hidden. Failures are first handed to the handler directly and then caused by real
// loads.
TEST_F(ZESplitDetailViewControllerTest, LoadStatesAndErrors)
{
    screen_->setForecastPlace(oslo());
    settle();
    struct Case {
        const char* name;
        std::int64_t code;
        bool shown;
    } const cases[] = {
        {"cancelled for a newer page", -999, false},
        {"timed out", -1001, true},
        {"cannot connect", -1004, true},
    };
    for (const Case& c : cases) {
        screen_->hideLoadingIndicators();
        // Code -999 is how a load reports that it was cancelled. It must not raise an error,
        // because a newer page is on its way.
        screen_->didFailLoadWithError(*screen_->webView(), Error::make("NSURLErrorDomain", c.code, c.name));
        EXPECT_EQ(!screen_->errorLabel()->isHidden(), c.shown) << c.name;
        EXPECT_EQ(screen_->webView()->isHidden(), c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(screen_->errorLabel()->text(), c.name);
        }
    }

    // A page replaced while it loads is cancelled without an error.
    selectSection(ZESplitDetailViewController::HourByHour);
    selectSection(ZESplitDetailViewController::Longterm);
    settle();
    EXPECT_TRUE(screen_->errorLabel()->isHidden());
    EXPECT_FALSE(screen_->webView()->isHidden());

    // A failing legend shows the error in place of the map.
    *legendStatus_ = 503;
    selectSection(ZESplitDetailViewController::Map);
    settle();
    EXPECT_FALSE(screen_->errorLabel()->isHidden());
    EXPECT_TRUE(screen_->webView()->isHidden());
    EXPECT_FALSE(screen_->activityIndicatorView()->isAnimating());
}

TEST_F(ZESplitDetailViewControllerTest, ALegendArrivingAfterTheMapWasLeftLoadsNoMap)
{
    screen_->setForecastPlace(oslo());
    settle();
    // The map is left before the loop has run, so its legend cannot have arrived yet. settle()
    // then waits for the bar as well, giving a late legend its chance to load the map.
    selectSection(ZESplitDetailViewController::Map);
    selectSection(ZESplitDetailViewController::Overview);
    settle();
    EXPECT_EQ(shownAddress(), ZEForecastServer::baseURL() + kOsloPath + "oversikt_nettbrett.html");
    EXPECT_TRUE(screen_->mapBar()->isHidden());
    // The whole request list is searched, since a map page loaded and then replaced would not show
    // in the final address.
    for (const std::string& path : requestedPaths())
        EXPECT_NE(path, "/kart/TabletFullScreenMap.aspx");
}

TEST_F(ZESplitDetailViewControllerTest, APlaceWithoutAPositionShowsNoMap)
{
    showOnMap(oslo());
    const std::size_t before = requestedPaths().size();
    const std::string mapShown = shownAddress();
    // One zero coordinate is enough to count as no position: {59.9, 0} is turned away like {0, 0}.
    // No request goes out, and the address of the earlier map stays.
    for (LocationCoordinate2D nowhere : {LocationCoordinate2D{0, 0}, LocationCoordinate2D{59.9, 0}}) {
        screen_->setForecastPlace(place("Nowhere", kOsloPath, nowhere, "1"));
        settle();
        EXPECT_EQ(requestedPaths().size(), before);
        EXPECT_EQ(shownAddress(), mapShown);
    }
    // Without a place the screen shows nothing and goes back to the first page.
    screen_->setForecastPlace(nullptr);
    EXPECT_TRUE(screen_->webView()->isHidden());
    EXPECT_TRUE(screen_->segmentedControl()->isHidden());
    EXPECT_TRUE(screen_->mapBar()->isHidden());
    EXPECT_EQ(screen_->segmentedControl()->selectedSegmentIndex(), ZESplitDetailViewController::Overview);
}

// Follows a locate from tap to fix with a scripted provider, then two failures. The log is
// captured from before the first map load, so the closing checks cover the load that carries the
// user's position.
TEST_F(ZESplitDetailViewControllerTest, LocatingCentresOneMapLoadOnTheUserAndKeepsThePositionOutOfTheLog)
{
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    ScopedLocationProvider scopedProvider(provider);
    ScopedLogCapture log;
    showOnMap(oslo());

    screen_->didPressMapLocateUser();
    ASSERT_TRUE(screen_->locationManager());
    EXPECT_EQ(screen_->locationManager()->desiredAccuracy(), 1000);
    // The provider starts only once the loop has run, so the test waits for that before it
    // delivers a fix.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return provider->isStarted(); }, 5));
    provider->deliverFix({{63.43, 10.39}, 65, Clock::current().now()});
    // The screen lets go of its location manager when the search is over, which makes the empty
    // pointer the sign that the fix was taken.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !screen_->locationManager(); }, 5));
    settle();
    EXPECT_EQ(fragment(shownAddress()).substr(0, 40), "#lat=63.430000&lon=10.390000&zoom=7&proj");
    // The position has gone into one address and is no longer kept in the settings.
    EXPECT_EQ(screen_->mapSettings().userCoordinate, (LocationCoordinate2D{0, 0}));

    // Code 0 (not known yet) keeps the search; a real failure ends it and leaves the map as it was.
    for (std::int64_t code : {0, 1}) {
        screen_->didPressMapLocateUser();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return provider->isStarted(); }, 5));
        provider->deliverError(code);
        // The condition is never true, so the loop runs for the full time and the error can reach
        // the screen.
        RunLoop::main().runUntil([] { return false; }, 0.1);
        EXPECT_EQ(screen_->locationManager() != nullptr, code == 0) << code;
        EXPECT_EQ(fragment(shownAddress()).substr(0, 40), "#lat=63.430000&lon=10.390000&zoom=7&proj");
    }
    // The load is logged but the latitude in its address is not. Checking for the log line first
    // shows that loads were captured at all.
    EXPECT_TRUE(log.contains("ZESplitDetailViewController: Loading web: "));
    EXPECT_FALSE(log.contains("63.43"));
}

// The map loads again between the tap on locate and the fix (its legend reloaded on a return to the
// front, the user moving the time line): the reload stopped the search, the fix never came, and the
// map stayed on the place. A locate asked for is kept until its fix or another page.
TEST_F(ZESplitDetailViewControllerTest, ALocateAskedForIsKeptThroughReloadsOfTheMap)
{
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
    ScopedLocationProvider scopedProvider(provider);
    // Three ways to load the map again: coming back to the front, a new time, and a legend that
    // finishes. Each runs between the start of the search and the fix.
    const std::function<void()> reloads[] = {
        [] { NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification); },
        [this] {
            const auto& times = screen_->mapBar()->timeBar()->timestamps();
            ASSERT_GE(times.size(), 2u);
            // The regional layer chooses its first time when it loads, so times[1] is a real
            // change.
            screen_->mapBarDidChangeTimestamp(*screen_->mapBar(), times[1]);
        },
        [this] { screen_->mapBarDidFinishLoadingSettingsForMapType(*screen_->mapBar(), screen_->mapBar()->mapType()); },
    };
    for (std::size_t i = 0; i < std::size(reloads); ++i) {
        SCOPED_TRACE(i);
        // The round before left the map centred on its fix. This brings it back to the place, so
        // the final check cannot pass on an old address.
        showOnMap(oslo());
        screen_->didPressMapLocateUser();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return provider->isStarted(); }, 30));
        // Counted once the search is running, so that the map page found below can come only from
        // the reload.
        const std::size_t before = requestedPaths().size();
        reloads[i]();
        settle();
        const auto paths = requestedPaths();
        EXPECT_NE(std::find(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end(), "/kart/TabletFullScreenMap.aspx"), paths.end())
            << "the map was not loaded again";
        ASSERT_TRUE(screen_->locationManager()) << "the reload ended the locate";
        EXPECT_TRUE(provider->isStarted());
        provider->deliverFix({{63.43, 10.39}, 65, Clock::current().now()});
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !screen_->locationManager(); }, 30));
        settle();
        // The first 28 characters are the latitude and longitude alone; the zoom is not part of
        // this check.
        EXPECT_EQ(fragment(shownAddress()).substr(0, 28), "#lat=63.430000&lon=10.390000");
    }

    // Another page ends it: the fix would load the map over the page chosen.
    screen_->didPressMapLocateUser();
    // Both the manager and the provider are checked afterwards: dropping the manager must also
    // stop the provider it had started.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return provider->isStarted(); }, 30));
    selectSection(ZESplitDetailViewController::HourByHour);
    settle();
    EXPECT_FALSE(screen_->locationManager());
    EXPECT_FALSE(provider->isStarted());
}

TEST_F(ZESplitDetailViewControllerTest, ReturningToTheForegroundReloadsThePageOrTheLegendAndMap)
{
    showOnMap(oslo());
    // The count splits off what the notification causes. On the map that is the legend and then
    // the page, in that order; on another section it is that section's page alone.
    std::size_t before = requestedPaths().size();
    NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    settle();
    auto paths = requestedPaths();
    ASSERT_GE(paths.size(), before + 2);
    EXPECT_EQ(paths[before], "/kart/Fullscreenlegendjson.aspx?kartlag=clouds_precipitation_regional");
    EXPECT_EQ(paths[before + 1], "/kart/TabletFullScreenMap.aspx");

    selectSection(ZESplitDetailViewController::HourByHour);
    settle();
    before = requestedPaths().size();
    NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    settle();
    paths = requestedPaths();
    // An exact count here, unlike on the map: a legend request for a hidden map would make it two.
    ASSERT_EQ(paths.size(), before + 1);
    EXPECT_EQ(paths.back(), std::string(kOsloPath) + "time_for_time_nettbrett.html");
}

// The place reports its change on the thread that made it, while the screen's reload happens on
// the main loop.
TEST_F(ZESplitDetailViewControllerTest, ACoordinateChangedOnAnotherThreadResetsTheMapOnMain)
{
    auto shown = oslo();
    showOnMap(shown);
    const std::size_t before = requestedPaths().size();
    // The thread has ended before the wait begins, so the change is complete and only its handling
    // is left to do.
    std::thread([&] { shown->setCoordinate({69.65, 18.96}); }).join();
    // Waits for a new request before settling. Called at once, settle() would find nothing loading
    // and return before the change was handled.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requestedPaths().size() > before; }, 5));
    settle();
    EXPECT_EQ(fragment(shownAddress()).substr(0, 40), "#lat=69.650000&lon=18.960000&zoom=7&proj");
}

TEST_F(ZESplitDetailViewControllerTest, TheMapTypeChooserChangesTheLayerAndClosesItsPopover)
{
    showOnMap(oslo());
    // Drops what the overview and the map reported, so that the list below holds the change of
    // type alone.
    analytics_->events.clear();
    screen_->didPressMapTypeButton(*screen_->mapBar()->mapTypeButton());
    ASSERT_TRUE(screen_->popoverController());
    EXPECT_TRUE(screen_->popoverController()->isPopoverVisible());
    EXPECT_EQ(screen_->popoverController()->popoverArrowDirection(), PopoverArrowDirectionDown);
    // The popover holds a navigation controller with the chooser on top, so both casts must
    // succeed before the chooser can be used.
    auto navigation = std::dynamic_pointer_cast<NavigationController>(screen_->popoverController()->contentViewController());
    ASSERT_TRUE(navigation);
    auto chooser = std::dynamic_pointer_cast<ZEMapTypeViewController>(navigation->topViewController());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->mapType(), "clouds_precipitation_regional");
    chooser->segmentedControl()->setSelectedSegmentIndex(1);
    chooser->segmentedControl()->sendActionsForControlEvents(ControlEventValueChanged);
    // Row 1 of the world area is temperature_global. The pick passes through the chooser's
    // callback to the screen, which changes both the layer and the projection.
    chooser->didSelectRowAtIndexPath(*chooser->tableView(), IndexPath{0, 1});
    // Checked before settle(): the popover closes with the pick itself and does not wait for the
    // new legend.
    EXPECT_FALSE(screen_->popoverController());
    settle();
    EXPECT_EQ(screen_->mapBar()->mapType(), "temperature_global");
    EXPECT_NE(shownAddress().find("&proj=900913&laga=temperatur_global&"), std::string::npos) << shownAddress();
    EXPECT_EQ(analytics_->events,
        (std::vector<std::string>{"event map_type_changed temperature_global", "audience Main/Place/Map/Change"}));

    // Turning the device closes the chooser.
    screen_->didPressMapTypeButton(*screen_->mapBar()->mapTypeButton());
    ASSERT_TRUE(screen_->popoverController());
    screen_->willAnimateRotationToInterfaceOrientation(InterfaceOrientation::LandscapeLeft, 0.3);
    EXPECT_FALSE(screen_->popoverController());
}

// Asks the screen directly whether an address may load, so nothing is fetched. Besides the blank
// page, the allowed rows are addresses under the forecast server's base address.
TEST_F(ZESplitDetailViewControllerTest, OnlyForecastServerPagesMayLoad)
{
    screen_->view();
    struct Case {
        std::string address;
        bool allowed;
    } const cases[] = {
        {"about:blank", true},
        {ZEForecastServer::baseURL() + "/kart/TabletFullScreenMap.aspx#zoom=7", true},
        {ZEForecastServer::baseURL() + kOsloPath + "oversikt_nettbrett.html", true},
        {"https://example.com/", false},
        {ZEForecastServer::baseURL() + ".example.com/", false},
        {"file:///etc/passwd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screen_->shouldStartLoadWithRequest(*screen_->webView(), c.address), c.allowed) << c.address;
}

TEST_F(ZESplitDetailViewControllerTest, ScrollingToTheOverviewsEndIsReportedOncePerPage)
{
    screen_->setForecastPlace(oslo());
    settle();
    analytics_->events.clear();
    auto web = screen_->webView();
    // The content is 100 points taller than the view, so an offset of 100 is the very end.
    web->setContentSize(Size{web->frame().size.width, web->frame().size.height + 100});
    web->setContentOffset(Point{0, 50});
    screen_->scrollViewDidScroll(*web);
    EXPECT_TRUE(analytics_->events.empty());
    // At offset 85, 15 points short of the end, the scroll already counts as having reached it,
    // while at 50 it did not. The further scroll to 100 adds no second event.
    web->setContentOffset(Point{0, 85});
    screen_->scrollViewDidScroll(*web);
    web->setContentOffset(Point{0, 100});
    screen_->scrollViewDidScroll(*web);
    EXPECT_EQ(analytics_->events, (std::vector<std::string>{"event scrolled_view overview_scrolled_to_bottom"}));
}

// In a narrow window the page tabs read "O…|Ti…|L…|K…". The page control goes where its titles
// read whole: the navigation bar, 440 points wide where it has room, narrower (its segments as
// wide as their titles) where they still fit, and otherwise a bar of its own under it, above the page.
TEST_F(ZESplitDetailViewControllerTest, ThePageTabsReadWholeAtEveryWidth)
{
    // Where the tabs go depends on the title widths as well as on the window: both languages fit
    // the bar at 507 points and neither does at 320.
    struct Case {
        const char* language;
        double width;
        bool inNavigationBar;
    } const cases[] = {
        {"en-GB", 1024, true}, {"en-GB", 703.5, true}, {"en-GB", 507, true}, {"en-GB", 447.5, true}, {"en-GB", 320, false},
        {"nb-NO", 1024, true}, {"nb-NO", 507, true}, {"nb-NO", 373.5, false}, {"nb-NO", 320, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
        // Each row starts the application again in its language, so the server's address has to be
        // set again before a new screen and window replace the fixture's.
        launch(c.language);
        ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(server_.port())));
        screen_ = ZESplitDetailViewController::make();
        window_ = Window::make(Rect(0, 0, c.width, 768));
        window_->setRootViewController(ZENavigationController::make(screen_));
        window_->makeKeyAndVisible();
        screen_->setForecastPlace(oslo());
        settle();
        // Frames are read only after this layout pass, which settles where the control goes for
        // the window's width.
        window_->layoutIfNeeded();

        const auto& control = screen_->segmentedControl();
        EXPECT_EQ(screen_->navigationItem().titleView() == control, c.inNavigationBar);
        EXPECT_EQ(screen_->pageBar()->isHidden(), c.inNavigationBar);
        // The control may sit in the navigation bar or in the page bar, so its frame is converted
        // out of whichever superview it has before it is held against the window's width.
        const Rect shown = control->superview()->convertRectToView(control->frame(), nullptr);
        EXPECT_GE(shown.minX(), 0);
        EXPECT_LE(shown.maxX(), c.width);
        for (int i = 0; i < control->numberOfSegments(); ++i) {
            const double title = measureText(control->titleForSegmentAtIndex(i), {Font::systemFont(13)}).width;
            // A title is drawn 2 points in from each side of its segment.
            EXPECT_LE(title, control->rectForSegmentAtIndex(i).width() - 4) << control->titleForSegmentAtIndex(i);
        }
        if (!c.inNavigationBar) {
            // With the tabs in a bar of their own, the page must begin where that bar ends, or its
            // top would lie under the tabs.
            EXPECT_EQ(screen_->webView()->frame().minY(), ZESplitDetailViewController::kPageBarHeight) << "the page starts under the tabs";
        }
    }
}

} // namespace
