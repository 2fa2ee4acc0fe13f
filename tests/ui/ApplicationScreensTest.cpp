// The screens as the application shows them: the application delegate's own first launch (the
// introduction it presents, over the root the device's idiom asks for) in a window of the device's
// screen size, driven by taps. What is checked is what the window draws or where its views stand.

#include "app/ZEAppDelegate.h"
#include "app/ZEIntroViewController.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/application/ApplicationDriver.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SandboxServerFixture.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/SandboxWeather.h"
#include "tests/support/TemporaryContainer.h"
#include "tests/ui/UITestSupport.h"
#include "tools/app/WeatherRun.h"
#include "tools/app/WeatherScreens.h"
#include "tools/app/WeatherTour.h"
#include "app/ZEForecastConnection.h"
#include "app/ZEForecastServer.h"
#include "ui/pad/ZEApplicationRoot.h"
#include "ui/pad/ZEMapBar.h"
#include "ui/pad/ZESplitDetailViewController.h"
#include "ui/pad/ZESplitMasterViewController.h"
#include "ui/pad/ZESplitViewController.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastListViewController.h"
#include "ui/phone/ZEForecastMeteogramViewController.h"
#include "ui/phone/ZEForecastTextViewController.h"
#include "ui/search/ZESearchViewController.h"
#include "ui/settings/ZESettingsViewController.h"
#include "ui/settings/ZESettingsTimeZoneViewController.h"
#include "Libraries/RoruDev/Date+Extension.h"
#include "platform/foundation/TimeZone.h"
#include "nowforecast/ZENowForecastCell.h"
#include "ui/views/ZEForecastCell.h"
#include "ui/views/ZEForecastPlaceCell.h"
#include "ui/views/ZESectionHeaderView.h"
#include "ui/views/ZEForecastTextCell.h"
#include "ui/views/ZEFonts.h"
#include "app/String+ZE.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/location/LocationManager.h"
#include "tests/support/ScriptedLocationProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>

namespace {

using platform::Color;
using platform::Image;
using platform::Rect;
using platform::UserInterfaceIdiom;

class ApplicationScreensTest : public SettingsFixture {
protected:
    void TearDown() override
    {
        stop();
        SettingsFixture::TearDown();
    }

    void stop()
    {
        driver_.reset();
        delegate_.reset();
        window_.reset();
        ZEPlaceManager::resetForTesting();
        ZEAppDelegate::resetCommonInitForTesting();
        if (forecastHost_)
            ZEForecastServer::setHost(*std::exchange(forecastHost_, std::nullopt));
    }

    // A first launch on a phone (375 × 667) or a pad (768 × 1024).
    // A launch after a first one (`firstLaunch` false) keeps the introduction read and the places
    // the store saved.
    // A phone `phoneWidth` wide: 375 × 667, or 320 × 568.
    void start(UserInterfaceIdiom idiom, bool firstLaunch = true, double phoneWidth = 375)
    {
        launch(language_);
        // A launch is a new process: the device's position source is set anew.
        if (locationProvider_)
            platform::LocationManager::setSharedProvider(locationProvider_);
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        const bool pad = idiom == UserInterfaceIdiom::Pad;
        profile.idiom = idiom;
        profile.screenWidth = screenSize_ ? screenSize_->width : pad ? 768 : phoneWidth;
        profile.screenHeight = screenSize_ ? screenSize_->height : pad ? 1024 : phoneWidth < 375 ? 568 : 667;
        if (!deviceZone_.empty())
            profile.timeZoneName = deviceZone_;
        platform::DeviceProfile::setCurrent(profile);
        if (firstLaunch)
            platform::UserDefaults::standardUserDefaults()->removeObjectForKey(kZEHasShownIntroKey);
        ZEPlaceManager::resetForTesting();
        ZEAppDelegate::resetCommonInitForTesting();
        // The forecasts the application refreshes go to loopback, where nothing answers unless a
        // test serves them.
        if (!forecastHost_)
            forecastHost_ = ZEForecastServer::host();
        ZEForecastServer::setHost(launchHost_);

        // The screens' services are the application's own, the settings' set-up and the forecasts'
        // refresh included; those that start other services or talk to their servers are left out
        // (the settings' remote configuration among them).
        ZEAppDelegate::Services services = ZEAppDelegate::live({});
        services.installUncaughtExceptionHandler = [](platform::Application::UncaughtExceptionHandler) {};
        services.startAnalytics = [] {};
        services.startCrashReporting = [] {};
        services.setGlobalUserAgent = [] {};
        services.setupSettings = [] { ZESettingsManager::shared()->setup(); };
        services.registerAction = [](const std::string&) {};
        services.trackEvent = [](const std::string&, const std::string&) {};
        services.fetchRemoteConfig = [] {};
        services.activateRemoteConfig = [] { return false; };
        services.shouldRestoreState = [] { return false; };
        // The widget's link reaches the screens as in ze-weather.
        services.placeAddressShownBy = &weather::WeatherScreens::placeAddressShownBy;
        services.openTopForecastPlaceFromDeepLink = &weather::WeatherScreens::openTopForecastPlaceFromDeepLink;
        window_ = platform::Window::make(Rect(0, 0, profile.screenWidth, profile.screenHeight));
        delegate_ = ZEAppDelegate::make(std::move(services));
        delegate_->setWindow(window_);
        delegate_->setViewController(ZEApplicationRoot::rootViewController());
        driver_ = std::make_unique<platform::ApplicationDriver>(delegate_);
        ASSERT_TRUE(driver_->launch());
        settle();
    }

    void settle()
    {
        driver_->runUntilIdle();
        window_->layoutIfNeeded();
    }

    // The phone's warnings screen, as a tap on the list's "!" button presents it; none when the
    // button does not take the tap or nothing is presented.
    std::shared_ptr<ZEForecastTextViewController> tapWarningsButton(ZEForecastListViewController& list)
    {
        list.reloadExtremeForecast();
        settle();
        if (!answerAlertsThen(*driver_).tap(*list.extremeButton()))
            return nullptr;
        settle();
        auto warnings = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController()->presentedViewController());
        return warnings ? std::dynamic_pointer_cast<ZEForecastTextViewController>(warnings->topViewController()) : nullptr;
    }

    std::shared_ptr<platform::NavigationController> introduction() const
    {
        return std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController()->presentedViewController());
    }
    std::shared_ptr<ZEIntroViewController> introPage() const
    {
        auto intro = introduction();
        return intro ? std::dynamic_pointer_cast<ZEIntroViewController>(intro->topViewController()) : nullptr;
    }

    // Pixels of the window's picture inside `area` (window points) close to `colour`.
    int pixelsNear(const Image& image, const Rect& area, const Color& colour, double tolerance = 0.1) const
    {
        int count = 0;
        for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y)
            for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x) {
                const Color pixel = image.pixel(x, y);
                count += std::abs(pixel.red - colour.red) < tolerance && std::abs(pixel.green - colour.green) < tolerance
                    && std::abs(pixel.blue - colour.blue) < tolerance;
            }
        return count;
    }

    static Rect inWindow(const platform::View& view) { return view.convertRectToView(view.bounds(), nullptr); }

    // Closes the alerts of downloads that failed on loopback, as a user answers them: an alert holds
    // the screen, and nothing behind it takes a tap while it is up.
    static void closeAlerts()
    {
        for (const auto& alert : platform::AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0);
    }

    // `what` (the driver, a tour's screens) once the alerts are closed, for a tap or a step that the
    // test means for the screen behind them.
    template <typename T>
    static T& answerAlertsThen(T& what)
    {
        closeAlerts();
        return what;
    }

    // Waits for the downloads under way to end (the launch's of the favourite among them, which fails
    // where no server answers), then dismisses the alerts of those that failed. A download still under
    // way would bring its alert later, over the screen under test, and a place asked for meanwhile is
    // passed over as queued already, left without its forecast.
    void awaitTheLaunchsDownloads()
    {
        ASSERT_TRUE(driver_->runUntil([] { return !ZEForecastConnection::sharedInstance()->isProcessingForecastPlace(); }, 120))
            << "the launch's downloads never ended";
        closeAlerts();
        settle();
    }

    // The window's picture once the downloads under way have ended and the alerts of those that
    // failed are closed: their box and dimming would cover the screen under test.
    Image shownWithoutAlerts()
    {
        awaitTheLaunchsDownloads();
        return window_->snapshot(1);
    }

    // How wide, in window points, the ink of `colour` spreads inside `area` of a picture drawn at scale 1.
    static int inkWidth(const Image& image, const Rect& area, const Color& colour, double tolerance = 0.15)
    {
        int first = -1;
        int last = -1;
        for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x)
            for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
                const Color pixel = image.pixel(x, y);
                if (std::abs(pixel.red - colour.red) < tolerance && std::abs(pixel.green - colour.green) < tolerance
                    && std::abs(pixel.blue - colour.blue) < tolerance) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        return first < 0 ? 0 : last - first + 1;
    }

    // Plays `text`, lines of a tour file, as ze-weather plays them: each step's screen let settle
    // and drawn, as its picture is taken; returns what the steps that failed said.
    std::vector<std::string> play(weather::WeatherScreens& screens, const std::string& text)
    {
        const auto steps = weather::parseTour(text);
        EXPECT_TRUE(steps.ok()) << steps.error().localizedDescription();
        std::vector<std::string> failures;
        for (const weather::TourStep& each : steps.ok() ? *steps : std::vector<weather::TourStep>{}) {
            if (const platform::Result<void> done = answerAlertsThen(screens).perform(each, *driver_); !done.ok())
                failures.push_back(done.error().localizedDescription());
            settle();
            (void)window_->snapshot(1);
        }
        return failures;
    }

    // Whether every view in the window shows its drawing at the size it has now: the window's
    // picture is the same as once every view has drawn again. A view whose drawing was made at
    // another size (before a turn of the phone) shows it stretched or squeezed until it draws again.
    ::testing::AssertionResult drawnAtTheSizeShown()
    {
        window_->layoutIfNeeded();
        // Both pictures at one moment: what moves for ever (a spinner) stands where it stood.
        platform::ScopedManualClock moment{platform::Clock::current().now()};
        const Image shown = window_->snapshot(1);
        const std::function<void(platform::View&)> drawAgain = [&](platform::View& view) {
            view.setNeedsDisplay();
            for (const auto& subview : view.subviews())
                drawAgain(*subview);
        };
        drawAgain(*window_);
        const Image drawn = window_->snapshot(1);
        int differing = 0;
        std::optional<platform::Point> first;
        for (int y = 0; y < drawn.pixelHeight(); ++y)
            for (int x = 0; x < drawn.pixelWidth(); ++x)
                if (!(shown.pixel(x, y) == drawn.pixel(x, y))) {
                    ++differing;
                    first = first.value_or(platform::Point{static_cast<double>(x), static_cast<double>(y)});
                }
        if (differing == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differing << " pixels drawn at another size, the first at " << first->x << ", " << first->y;
    }

    // Reads the introduction to its end as a user does, its finish telling the list.
    void finishIntroduction()
    {
        closeAlerts();
        weather::WeatherScreens screens;
        screens.followRoot(window_->rootViewController());
        const platform::Result<void> walked = screens.walkIntroduction(*driver_, [](const std::string&) {});
        ASSERT_TRUE(walked.ok()) << walked.error().localizedDescription();
        settle();
    }

    // The phone's list once the introduction was read.
    std::shared_ptr<ZEForecastListViewController> phoneList(double width = 375)
    {
        start(UserInterfaceIdiom::Phone, true, width);
        finishIntroduction();
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
        return navigation ? std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController()) : nullptr;
    }

    // A place under /place/Norway/ named `name` with a loaded forecast.
    static std::shared_ptr<ZEForecastPlace> loadedPlace(const std::string& name)
    {
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setForecastURL("/place/Norway/" + name + "/" + name + "/" + name + "/");
        place->setForecastSummary({uitest::step(6, 12), uitest::step(36, 42), uitest::step(60, 66), uitest::step(84, 90)});
        place->setForecastDictonary({{"2026-06-01", {uitest::step(6, 12)}}});
        place->setForecastState(ZEForecastState::Loaded);
        place->setForecastLastUpdated(platform::Clock::current().now());
        return place;
    }

    // The pad's list once the introduction was read, showing `names` as recently visited places
    // with a forecast each.
    std::shared_ptr<ZESplitMasterViewController> padList(const std::vector<std::string>& names = {})
    {
        start(UserInterfaceIdiom::Pad);
        finishIntroduction();
        auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
        auto list = split ? std::dynamic_pointer_cast<ZESplitMasterViewController>(split->masterViewController()->topViewController()) : nullptr;
        if (!list)
            return nullptr;
        // Kept by the store as the application keeps places: the list follows by itself.
        for (const std::string& name : names) {
            ZEPlaceManager::addLastVisitedPlace(loadedPlace(name));
        }
        settle();
        return list;
    }

    // A text valid from noon on 1 June 2026 to noon the next day: a warning of `type`, or an
    // ordinary text forecast for an empty type.
    static ZEForecastText textOfType(const std::string& type, const std::string& body)
    {
        const double noon = 1780272000.0 + 12 * 3600.0;
        ZEForecastText text;
        text.setTextType(type);
        text.setTitle("Vestlandet");
        text.setBody(body);
        text.setTimeFrom(platform::Date::fromTimeIntervalSince1970(noon));
        text.setTimeTo(platform::Date::fromTimeIntervalSince1970(noon + 86400.0));
        return text;
    }

    // The phone's detail of a loaded place with `texts`, pushed over the list.
    std::shared_ptr<ZEForecastDataViewController> phoneDetail(std::vector<ZEForecastText> texts, double width = 375,
                                                              std::vector<ZEForecastData> steps = {})
    {
        if (!phoneList(width))
            return nullptr;
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
        auto place = loadedPlace("Bergen");
        place->setForecastText(std::move(texts));
        if (!steps.empty())
            place->setForecastDictonary({{"2026-06-01", std::move(steps)}});
        auto detail = ZEForecastDataViewController::make();
        detail->setPlace(place);
        navigation->pushViewController(detail, false);
        settle();
        return detail;
    }

    // The leftmost x (window points) in `area` of ink close to `colour`, or -1.
    static double firstInkX(const Image& image, const Rect& area, const Color& colour, double tolerance = 0.15)
    {
        for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x)
            for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
                const Color pixel = image.pixel(x, y);
                if (std::abs(pixel.red - colour.red) < tolerance && std::abs(pixel.green - colour.green) < tolerance
                    && std::abs(pixel.blue - colour.blue) < tolerance)
                    return x;
            }
        return -1;
    }

    platform::testing::TemporaryContainer container_;
    // What start() launches on, when a test names it: the screen's size in points (else the idiom's
    // usual one), the device's zone and language, and the forecast server (else a loopback port
    // where nothing answers).
    std::optional<platform::Size> screenSize_;
    std::string deviceZone_;
    std::string language_ = "en-GB";
    std::string launchHost_ = "127.0.0.1:9";
    std::optional<std::string> forecastHost_;
    // Where the device's position comes from, when a test scripts it (else the device profile's).
    std::shared_ptr<platform::LocationProvider> locationProvider_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<ZEAppDelegate> delegate_;
    std::unique_ptr<platform::ApplicationDriver> driver_;
};

// The pages were one flat colour (their views never got frames), and the first page was shown
// without a navigation controller: Back did nothing and Get started left pages on screen. Then the
// first page showed a Back that did nothing, and the last a Next that did nothing ("no segue with
// identifier 'Next'"); the walk went back from the second page and finished with Get started on
// the first, so it never met the last page. Now the pages are read from the first to the last, with
// each button shown tapped: each goes back, goes on or finishes the introduction.
TEST_F(ApplicationScreensTest, TheIntroductionLeadsFromTheFirstPageToTheLastAndEveryButtonShownDoesSomething)
{
    for (const UserInterfaceIdiom idiom : {UserInterfaceIdiom::Phone, UserInterfaceIdiom::Pad}) {
        SCOPED_TRACE(idiom == UserInterfaceIdiom::Pad ? "pad" : "phone");
        start(idiom);
        int finished = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            kZEIntroViewControllerDidFinishNotification, nullptr, nullptr, [&](const platform::Notification&) { ++finished; });
        auto first = introPage();
        ASSERT_TRUE(first);
        // The title, the messages and the buttons are white on the page's blue.
        const Rect page = inWindow(*first->view());
        EXPECT_GT(pixelsNear(window_->snapshot(1), page, Color::white()), 200);
        EXPECT_EQ(first->titleLabel()->frame().width(), page.width() - 40);
        // The first page has no page before it.
        EXPECT_TRUE(first->backButton()->isHidden());
        EXPECT_FALSE(first->nextButton()->isHidden());

        std::vector<std::shared_ptr<ZEIntroViewController>> read{first};
        for (int pages = 1; introduction() && pages < 6; ++pages) {
            auto shown = introPage();
            ASSERT_TRUE(shown);
            SCOPED_TRACE("page " + std::to_string(read.size()));
            EXPECT_TRUE(shown->isViewLoaded() && inWindow(*shown->view()).intersects(window_->bounds()));
            // Back, where shown, leads to the page before, and Next from there back here.
            if (!shown->backButton()->isHidden()) {
                ASSERT_GE(read.size(), 2u);
                ASSERT_TRUE(answerAlertsThen(*driver_).tap(*shown->backButton()));
                settle();
                ASSERT_EQ(introPage(), read[read.size() - 2]);
                ASSERT_TRUE(answerAlertsThen(*driver_).tap(*introPage()->nextButton()));
                settle();
                ASSERT_TRUE(introPage());
                ASSERT_NE(introPage(), read[read.size() - 2]);
                shown = introPage();
                read.back() = shown;
            }
            // Next, where shown, leads to another page or ends the introduction (the position page
            // goes on once the denied answer is in); else Get started ends it.
            const bool next = !shown->nextButton()->isHidden();
            ASSERT_TRUE(next || !shown->getStartedButton()->isHidden()) << "no way on";
            ASSERT_TRUE(answerAlertsThen(*driver_).tap(next ? *shown->nextButton() : *shown->getStartedButton()));
            settle();
            if (introduction()) {
                ASSERT_NE(introPage(), shown) << (next ? "Next" : "Get started") << " did nothing";
                read.push_back(introPage());
            }
        }
        EXPECT_FALSE(window_->rootViewController()->presentedViewController());
        EXPECT_TRUE(ZEIntroViewController::hasShownIntro());
        EXPECT_EQ(finished, 1);
        // Every page was read: the phone's three; the pad's two, whose position page ends it.
        EXPECT_EQ(read.size(), idiom == UserInterfaceIdiom::Phone ? 3u : 2u);
        EXPECT_TRUE(read.back()->isLastPage() || idiom == UserInterfaceIdiom::Pad);
        stop();
    }
}

// On the last page Get started is the way on; where it is hidden, Next finishes the introduction.
TEST_F(ApplicationScreensTest, TheLastPageFinishesTheIntroductionByWhicheverButtonItShows)
{
    ZEIntroViewController::registerIntroStoryboard();
    for (const bool checkPad : {false, true}) {
        SCOPED_TRACE(checkPad ? "Get started hidden" : "Get started shown");
        start(UserInterfaceIdiom::Phone);
        int finished = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            kZEIntroViewControllerDidFinishNotification, nullptr, nullptr, [&](const platform::Notification&) { ++finished; });
        auto last = ZEIntroViewController::make({"ZEIntroPage3Title", "ZEIntroPage3Message1", "ZEIntroPage3Message2", std::nullopt, false, checkPad, false});
        auto stack = std::dynamic_pointer_cast<platform::NavigationController>(introduction());
        ASSERT_TRUE(stack);
        stack->pushViewController(last, false);
        settle();
        ASSERT_TRUE(last->isLastPage());
        EXPECT_FALSE(last->backButton()->isHidden());
        EXPECT_EQ(last->getStartedButton()->isHidden(), checkPad);
        EXPECT_EQ(last->nextButton()->isHidden(), !checkPad);
        ASSERT_TRUE(answerAlertsThen(*driver_).tap(checkPad ? *last->nextButton() : *last->getStartedButton()));
        settle();
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(introduction());
        stop();
    }
}

// The list's root kept the frame it was made with, 320 × 504, shown 320 × 416 with white margins
// right and below; the settings footer was laid out for 320 points and stood off centre.
TEST_F(ApplicationScreensTest, TheFirstPhoneListAndTheSettingsFooterFillTheScreen)
{
    auto list = phoneList();
    ASSERT_TRUE(list);
    EXPECT_EQ(inWindow(*list->view()), Rect(0, 64, 375, 603));
    EXPECT_EQ(inWindow(*list->tableView()).maxX(), 375);
    EXPECT_EQ(inWindow(*list->tableView()).maxY(), 667);
    // No white margin: the bottom right corner shows the list's background, not the window's.
    const Image shown = window_->snapshot(1);
    EXPECT_EQ(pixelsNear(shown, Rect(360, 640, 15, 27), Color::white(), 0.01), 0);

    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*list->navigationItem().rightBarButtonItem()->customView()));
    settle();
    auto settingsNavigation = std::dynamic_pointer_cast<platform::NavigationController>(list->navigationController()->presentedViewController());
    ASSERT_TRUE(settingsNavigation);
    auto settings = std::dynamic_pointer_cast<ZESettingsViewController>(settingsNavigation->topViewController());
    ASSERT_TRUE(settings);
    const Rect text = inWindow(*settings->dataByLabel());
    EXPECT_NEAR(text.midX(), 375 / 2.0, 0.5);
    const auto& buttons = settings->dataByLabel()->superview()->subviews();
    ASSERT_EQ(buttons.size(), 3U);
    const Rect institute = inWindow(*buttons[1]);
    const Rect maker = inWindow(*buttons[2]);
    EXPECT_NEAR(institute.minX(), 375 - maker.maxX(), 0.5);
}

// The bars' title views took the whole room between the buttons and the bar's full height: the
// phone list's 80 × 30 logo was drawn stretched, the pad's page chooser filled its bar top to bottom.
// Each keeps its own size, centred, narrowed only where the room is short.
TEST_F(ApplicationScreensTest, TheBarsKeepTheShapeOfTheirTitleViews)
{
    auto phone = phoneList();
    ASSERT_TRUE(phone && phone->navigationItem().titleView());
    const Rect logo = inWindow(*phone->navigationItem().titleView());
    EXPECT_EQ(logo.size, (platform::Size{80, 30}));
    EXPECT_NEAR(logo.midX(), 375 / 2.0, 0.5);
    stop();

    ASSERT_TRUE(padList());
    auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
    auto detail = split->splitDetailViewController();
    ASSERT_TRUE(detail);
    detail->setForecastPlace(loadedPlace("Oslo"));
    settle();
    const auto pages = detail->segmentedControl();
    const Rect bar = inWindow(*detail->navigationController()->navigationBar());
    const Rect beside = inWindow(*pages);
    EXPECT_EQ(beside.height(), 30);
    EXPECT_NEAR(beside.midY(), bar.midY(), 0.5);
    EXPECT_LT(beside.width(), 440); // the detail beside the list is narrower than the chooser
    split->toggleMasterViewController();
    driver_->runUntil([&] { return inWindow(*detail->view()).minX() == 0; }, 5);
    settle();
    const Rect alone = inWindow(*pages);
    EXPECT_EQ(alone.size, (platform::Size{440, 30}));
    EXPECT_NEAR(alone.midX(), 768 / 2.0, 0.5);
}

// The status bar's strip above every bar was white: the bars stood 20 points down, as they must
// at the top of the screen, but their colour stopped at their own top edge. A popover's bar kept
// the same 20 points of white above it, inside the popover.
TEST_F(ApplicationScreensTest, TheBarsColourTheStatusBarAboveThemAndAPopoverStartsWithItsBar)
{
    const Color barColour(0.055, 0.733, 0.937, 1.0);
    auto phone = phoneList();
    ASSERT_TRUE(phone);
    EXPECT_EQ(inWindow(*phone->navigationController()->navigationBar()).minY(), 20);
    EXPECT_EQ(pixelsNear(shownWithoutAlerts(), Rect(0, 0, 375, 20), barColour, 0.02), 375 * 20);
    stop();

    auto pad = padList();
    ASSERT_TRUE(pad);
    // Both columns, less the black line between them.
    EXPECT_GE(pixelsNear(shownWithoutAlerts(), Rect(0, 0, 768, 20), barColour, 0.02), 767 * 20);
    ASSERT_TRUE(pad->navigationItem().leftBarButtonItem());
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*pad->navigationItem().leftBarButtonItem()->view()));
    settle();
    ASSERT_TRUE(pad->popoverController() && pad->popoverController()->isPopoverVisible());
    auto settings = std::dynamic_pointer_cast<platform::NavigationController>(pad->popoverController()->contentViewController());
    ASSERT_TRUE(settings);
    const Rect panel = inWindow(*settings->view());
    const Rect bar = inWindow(*settings->navigationBar());
    EXPECT_GT(panel.minY(), 0);
    EXPECT_EQ(bar.minY(), panel.minY());
    // The popover's top edge shows its bar, not the white of an empty status bar strip.
    const Rect top(panel.minX() + 20, panel.minY() + 1, panel.width() - 40, 8);
    EXPECT_EQ(pixelsNear(window_->snapshot(1), top, Color::white(), 0.02), 0);
}

// The header named the days of the summary's first three steps, over day columns that show the
// second to the fourth: each day name stood over the next day's forecast.
TEST_F(ApplicationScreensTest, TheRecentPlacesHeaderNamesTheDaysOfTheColumnsBelowIt)
{
    auto list = phoneList();
    ASSERT_TRUE(list);
    auto place = ZEForecastPlace::create();
    place->setName("Bergen");
    place->setForecastURL("/place/Norway/Vestland/Bergen/Bergen/");
    // The coming hours on Monday, then Tuesday, Wednesday and Thursday.
    place->setForecastSummary({uitest::step(6, 12), uitest::step(36, 42), uitest::step(60, 66), uitest::step(84, 90)});
    ZEPlaceManager::addLastVisitedPlace(place);
    list->tableView()->reloadData();
    settle();
    auto header = std::dynamic_pointer_cast<ZESectionHeaderView>(list->viewForHeaderInSection(*list->tableView(), 1));
    ASSERT_TRUE(header);
    std::vector<std::string> days;
    for (const auto& label : header->dayLabels())
        days.push_back(label->text());
    EXPECT_EQ(days, (std::vector<std::string>{"Tue", "Wed", "Thu"}));
}

// The pad's list kept "Search for a place…" under places it had: the footer followed the rows
// only when the list itself added or removed one, not when the forecast queue brought them.
TEST_F(ApplicationScreensTest, ThePadListDropsTheEmptyListTextWhenPlacesArrive)
{
    start(UserInterfaceIdiom::Pad);
    finishIntroduction();
    auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
    ASSERT_TRUE(split);
    auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(split->masterViewController()->topViewController());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->tableView()->tableFooterView(), list->emptyFooterView());

    // A place kept by the store (as a search elsewhere keeps it) whose forecast then arrives.
    auto place = ZEForecastPlace::create();
    place->setName("Bergen");
    place->setForecastURL("/place/Norway/Vestland/Bergen/Bergen/");
    place->setForecastSummary({uitest::step(6, 12), uitest::step(36, 42), uitest::step(60, 66), uitest::step(84, 90)});
    place->setForecastDictonary({{"2026-06-01", {uitest::step(6, 12)}}});
    ZEPlaceManager::addLastVisitedPlace(place);
    list->forecastConnectionDidFinishLoadingForecastForPlace(*ZEForecastConnection::sharedInstance(), place);
    settle();
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(1), 1);
    EXPECT_EQ(list->tableView()->tableFooterView(), list->defaultFooterView());
}

// The selected row of the pad's list highlights its labels; the temperatures had no highlighted
// colour of their own and kept whatever the row's last forecast left. Each is drawn in the colour of
// its temperature, warm above 0 °C and cold at 0 and below, selected as when not.
TEST_F(ApplicationScreensTest, ASelectedPlaceRowDrawsEachTemperatureInItsColour)
{
    auto list = padList();
    ASSERT_TRUE(list);
    auto place = ZEForecastPlace::create();
    place->setName("Tromsø");
    place->setForecastURL("/place/Norway/Troms/Tromsø/Tromsø/");
    const std::vector<ZEForecastData> summary{
        uitest::step(6, 12, 4), uitest::step(36, 42, -3), uitest::step(60, 66, 0), uitest::step(84, 90, 11)};
    place->setForecastSummary(summary);
    place->setForecastDictonary({{"2026-06-01", {summary[0]}}});
    place->setForecastState(ZEForecastState::Loaded);
    ZEPlaceManager::addLastVisitedPlace(place);
    list->tableView()->reloadData();
    settle();
    auto row = list->tableView()->cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(row);
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*row));
    settle();
    auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(list->tableView()->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->isSelected());
    const Image shown = window_->snapshot(1);
    ASSERT_EQ(cell->forecastViews().size(), summary.size());
    for (const auto& column : cell->forecastViews()) {
        const ZEForecastData& step = summary.at(static_cast<std::size_t>(column->tag()));
        SCOPED_TRACE(std::to_string(step.temperatureDegC()) + " °C");
        const auto& label = column->temperatureLabel();
        EXPECT_TRUE(label->isHighlighted());
        EXPECT_EQ(label->highlightedTextColor(), step.temperatureColor());
        EXPECT_GT(pixelsNear(shown, inWindow(*label), step.temperatureColor(), 0.15), 3);
    }
}

// ze-weather keeps the places of its run once the application has launched, then walks the
// introduction. The pad's list lost the run's first place: it was kept as the favourite, which a pad
// clears while the position forecast is off; and the detail beside the list stayed empty.
TEST_F(ApplicationScreensTest, ThePadListShowsTheRunsPlacesAsThePhoneListDoes)
{
    for (const UserInterfaceIdiom idiom : {UserInterfaceIdiom::Pad, UserInterfaceIdiom::Phone}) {
        SCOPED_TRACE(idiom == UserInterfaceIdiom::Pad ? "pad" : "phone");
        start(idiom);
        std::vector<weather::PlaceResult> results;
        std::vector<std::shared_ptr<ZEForecastPlace>> places;
        for (const std::string name : {"Oslo", "Bergen"}) {
            auto place = loadedPlace(name);
            results.push_back({name, place, std::nullopt, std::nullopt, false});
            places.push_back(place);
        }
        ASSERT_TRUE(weather::rememberPlaces(results));
        weather::WeatherScreens screens;
        screens.followRoot(window_->rootViewController());
        screens.setPlaces(places);
        const platform::Result<void> walked = screens.walkIntroduction(*driver_, [](const std::string&) {});
        ASSERT_TRUE(walked.ok()) << walked.error().localizedDescription();
        settle();

        std::shared_ptr<ZEForecastListViewController> list;
        if (auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController())) {
            list = std::dynamic_pointer_cast<ZEForecastListViewController>(split->masterViewController()->topViewController());
            ASSERT_TRUE(split->splitDetailViewController());
            EXPECT_EQ(split->splitDetailViewController()->forecastPlace(), places[0]);
        } else if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController())) {
            list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
        }
        ASSERT_TRUE(list);
        // The rows in order, each drawn: the favourite and the other place on a phone, both places
        // as recently visited ones on a pad, whose favourite is the position forecast alone.
        auto table = list->tableView();
        std::vector<std::string> shown;
        for (int section = 0; section < table->numberOfSections(); ++section)
            for (int row = 0; row < table->numberOfRowsInSection(section); ++row) {
                auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(table->cellForRowAtIndexPath({section, row}));
                ASSERT_TRUE(cell && cell->forecastPlace());
                EXPECT_GT(inWindow(*cell).height(), 50);
                shown.push_back(cell->forecastPlace()->name());
            }
        EXPECT_EQ(shown, (std::vector<std::string>{"Oslo", "Bergen"}));
        EXPECT_EQ(table->numberOfRowsInSection(0), idiom == UserInterfaceIdiom::Phone ? 1 : 0);
        stop();
    }
}

// ze-weather launches, loads the run's places and keeps them in the store once their downloads are
// done, then walks the introduction (first launch) and its tour. The list showed the store as it
// was before: on a first launch without the warnings button although Bergen has a gale warning, on
// a later one without Bergen (saved places: Oslo alone) until the list was left and shown again.
TEST_F(ApplicationScreensTest, TheListShowsThePlacesKeptAfterTheirDownloadsWithTheirWarnings)
{
    for (const UserInterfaceIdiom idiom : {UserInterfaceIdiom::Phone, UserInterfaceIdiom::Pad}) {
        for (const bool firstLaunch : {true, false}) {
            SCOPED_TRACE(std::string(idiom == UserInterfaceIdiom::Pad ? "pad" : "phone") + (firstLaunch ? ", first launch" : ", later launch"));
            auto oslo = loadedPlace("Oslo");
            if (!firstLaunch) {
                // What an earlier run left: the introduction read (the position denied, so the
                // position forecast off) and Oslo kept, as the favourite on a phone.
                launch("en-GB");
                platform::DeviceProfile profile = platform::DeviceProfile::current();
                profile.idiom = idiom;
                platform::DeviceProfile::setCurrent(profile);
                ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
                ZEIntroViewController::setHasShownIntro();
                if (idiom == UserInterfaceIdiom::Phone)
                    ZEPlaceManager::addFavouritePlace(oslo);
                else
                    ZEPlaceManager::addLastVisitedPlace(oslo);
                ZEPlaceManager::save();
            }
            start(idiom, firstLaunch);
            ASSERT_EQ(static_cast<bool>(introduction()), firstLaunch);
            std::vector<std::shared_ptr<ZEForecastPlace>> places{
                firstLaunch ? oslo
                    : idiom == UserInterfaceIdiom::Phone ? ZEPlaceManager::favouritePlace()
                                                         : ZEPlaceManager::forecastPlaceWithURL(*oslo->forecastURL()),
                loadedPlace("Bergen")};
            ASSERT_TRUE(places[0]);
            ZEForecastText gale;
            gale.setTextType("Warning");
            gale.setBody("Gale warning for Vestland");
            places[1]->setForecastText({gale});
            std::vector<weather::PlaceResult> results;
            for (const auto& place : places)
                results.push_back({place->name(), place, std::nullopt, std::nullopt, false});
            ASSERT_TRUE(weather::rememberPlaces(results));

            weather::WeatherScreens screens;
            screens.followRoot(window_->rootViewController());
            screens.setPlaces(places);
            if (firstLaunch)
                finishIntroduction();
            ASSERT_TRUE(answerAlertsThen(screens).perform(weather::TourStep{weather::TourStep::Kind::List, 0, {}, 1}, *driver_).ok());
            settle();

            auto list = idiom == UserInterfaceIdiom::Pad
                ? std::dynamic_pointer_cast<ZEForecastListViewController>(
                      std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController())->masterViewController()->topViewController())
                : std::dynamic_pointer_cast<ZEForecastListViewController>(
                      std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController())->topViewController());
            ASSERT_TRUE(list);
            auto table = list->tableView();
            std::vector<std::string> shown;
            for (int section = 0; section < table->numberOfSections(); ++section)
                for (int row = 0; row < table->numberOfRowsInSection(section); ++row) {
                    auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(table->cellForRowAtIndexPath({section, row}));
                    ASSERT_TRUE(cell && cell->forecastPlace());
                    EXPECT_TRUE(inWindow(*cell).intersects(window_->bounds()));
                    shown.push_back(cell->forecastPlace()->name());
                }
            EXPECT_EQ(shown, (std::vector<std::string>{"Oslo", "Bergen"}));
            // The warnings button is shown, drawn in its red, and opens the warnings.
            const auto& button = list->extremeButton();
            ASSERT_FALSE(button->isHidden());
            EXPECT_GT(pixelsNear(window_->snapshot(1), inWindow(*button), Color(0.82, 0.18, 0.18, 1), 0.05), 100);
            if (auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController())) {
                // The detail beside the list shows the run's first place, and its row is the selected one.
                ASSERT_TRUE(split->splitDetailViewController());
                EXPECT_EQ(split->splitDetailViewController()->forecastPlace(), places[0]);
                EXPECT_EQ(table->indexPathForSelectedRow(), ZEPlaceManager::indexPathForPlace(places[0]));
            }
            stop();
        }
    }
}

// The pad's list lost its selection when a row went (and on a later launch, see above): the detail
// beside it still showed a place no row was selected for. The selected row follows the detail's
// place through the list's editing, and a removed place that was shown gives way to the first row.
TEST_F(ApplicationScreensTest, ThePadListKeepsTheDetailsPlaceSelectedThroughItsEditing)
{
    auto list = padList({"Bergen", "Tromsø", "Bodø"});
    ASSERT_TRUE(list);
    auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
    auto detail = split->splitDetailViewController();
    auto table = list->tableView();
    const auto selectedName = [&]() -> std::string {
        const auto path = table->indexPathForSelectedRow();
        const auto place = path ? ZEPlaceManager::forecastPlaceForIndexPath(*path) : nullptr;
        return place ? place->name() : "none";
    };
    // The places kept after the list loaded: the first is shown and selected.
    ASSERT_TRUE(detail->forecastPlace());
    EXPECT_EQ(detail->forecastPlace()->name(), "Bodø");
    EXPECT_EQ(selectedName(), "Bodø");

    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*table->cellForRowAtIndexPath({1, 1})));
    settle();
    EXPECT_EQ(detail->forecastPlace()->name(), "Tromsø");
    weather::WeatherScreens screens;
    screens.followRoot(window_->rootViewController());
    const auto step = [](std::string word, std::size_t row = 0) {
        return weather::TourStep{weather::TourStep::Kind::Screen, row, std::move(word), 1};
    };
    struct Case {
        weather::TourStep step;
        const char* shown;
    } const cases[] = {
        {step("edit"), "Tromsø"},
        {step("delete", 2), "Tromsø"}, // another place's row: the shown one stays selected
        {step("delete", 1), "Bodø"},   // the shown place's row: the first place is shown instead
        {step("done"), "Bodø"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.command + " " + std::to_string(c.step.place + 1));
        const platform::Result<void> done = answerAlertsThen(screens).perform(c.step, *driver_);
        ASSERT_TRUE(done.ok()) << done.error().localizedDescription();
        settle();
        ASSERT_TRUE(detail->forecastPlace());
        EXPECT_EQ(detail->forecastPlace()->name(), c.shown);
        EXPECT_EQ(selectedName(), c.shown);
    }
}

// The pad list's editing mode as the tour goes through it: the selected row drew its delete and
// reorder controls under the selection's background, so the row being shown had none; and the tour's
// drag of a row by whole rows only brought its middle onto the other's, so no row ever moved.
TEST_F(ApplicationScreensTest, ThePadListEditsAndReordersTheSelectedRowToo)
{
    auto list = padList({"Bergen", "Tromsø", "Bodø"});
    ASSERT_TRUE(list);
    auto table = list->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(1), 3);
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*table->cellForRowAtIndexPath({1, 0})));
    settle();
    ASSERT_EQ(table->indexPathForSelectedRow(), (platform::IndexPath{1, 0}));
    weather::WeatherScreens screens;
    screens.followRoot(window_->rootViewController());
    const auto step = [](std::string word, std::size_t from = 0, std::size_t to = 0) {
        return weather::TourStep{weather::TourStep::Kind::Screen, from, std::move(word), 1, {}, to};
    };
    ASSERT_TRUE(answerAlertsThen(screens).perform(step("edit"), *driver_).ok());
    settle();

    const Image shown = window_->snapshot(1);
    const Color deleteRed = Color::fromRGB(0xFF3B30);
    const Color grip = Color::fromWhite(0.78);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        auto cell = table->cellForRowAtIndexPath({1, row});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->isSelected(), row == 0);
        EXPECT_GT(pixelsNear(shown, cell->convertRectToView(cell->editingControlRect(), nullptr), deleteRed, 0.05), 50);
        EXPECT_GT(pixelsNear(shown, cell->convertRectToView(cell->reorderControlRect(), nullptr), grip, 0.03), 10);
    }

    // The selected first row down to the second place, then the third row up to the first.
    const auto names = [] {
        std::vector<std::string> shown;
        for (int row = 0; row < ZEPlaceManager::numberOfPlacesForSection(1); ++row)
            shown.push_back(ZEPlaceManager::forecastPlaceForIndexPath({1, row})->name());
        return shown;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"Bodø", "Tromsø", "Bergen"}));
    const platform::Result<void> down = answerAlertsThen(screens).perform(step("move", 0, 1), *driver_);
    ASSERT_TRUE(down.ok()) << down.error().localizedDescription();
    EXPECT_EQ(names(), (std::vector<std::string>{"Tromsø", "Bodø", "Bergen"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (platform::IndexPath{1, 1}));
    const platform::Result<void> up = answerAlertsThen(screens).perform(step("move", 2, 0), *driver_);
    ASSERT_TRUE(up.ok()) << up.error().localizedDescription();
    EXPECT_EQ(names(), (std::vector<std::string>{"Bergen", "Tromsø", "Bodø"}));
}

// The pad against ze-sandbox's own server: the map page fills the web view from the navigation bar
// down to the map bar, with the list shown and once the list was slid away; the web view ran on
// under the bar. The texts of the views that grow with the list gone keep their shape. It was drawn in a 4:3
// band across the middle, white above and below, and kept its old width when the view grew.
TEST_F(ApplicationScreensTest, ThePadMapFillsTheAreaAboveTheMapBar)
{
    platform::testing::SandboxPeerServer sandbox;
    const std::string previousHost = ZEForecastServer::host();
    // After the launch, which points the forecasts at a port where nothing answers.
    ASSERT_TRUE(padList());
    ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(sandbox.port())));
    auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
    weather::WeatherScreens screens;
    screens.followRoot(split);
    const auto step = [](std::string word, std::string text = {}) {
        return weather::TourStep{weather::TourStep::Kind::Screen, 0, std::move(word), 1, std::move(text)};
    };
    const Color sea = *Color::fromHexString("#a9cbe0");
    auto detail = split->splitDetailViewController();
    ASSERT_TRUE(detail);
    const auto expectMapFills = [&](const char* when) {
        settle();
        const Rect web = inWindow(*detail->webView());
        const Rect bar = inWindow(*detail->mapBar());
        ASSERT_GT(web.width(), 400) << when;
        ASSERT_GT(bar.minY() - web.minY(), 600) << when;
        // The map stands above its bar: the bar covered the web view's bottom 104 points.
        EXPECT_EQ(web.maxY(), bar.minY()) << when;
        const Image picture = window_->snapshot(1);
        // Strips at the top and the bottom of the map's area, where the band left white; the top
        // one, open sea from side to side, also where the picture drawn for the narrower view left
        // white at the sides.
        for (const auto& [top, share] : {std::pair{web.minY() + 4, 0.8}, std::pair{bar.minY() - 14, 0.3}}) {
            const Rect strip(web.minX() + 4, top, web.width() - 8, 10);
            EXPECT_GT(pixelsNear(picture, strip, sea, 0.08), strip.width() * strip.height() * share)
                << when << ": no map in the strip at y " << top << " (web view " << web.minY() << "-" << web.maxY()
                << ", map bar from " << bar.minY() << ")";
        }
    };
    for (const weather::TourStep& each : {step("search", "Oslo"), step("pick"), step("map")}) {
        const platform::Result<void> done = answerAlertsThen(screens).perform(each, *driver_);
        ASSERT_TRUE(done.ok()) << each.command << ": " << done.error().localizedDescription();
    }
    expectMapFills("beside the list");
    // The texts drawn in views that grow when the list slides away: the first page's title in the
    // page chooser, and an hour on the map's time line, away from the marker of the time shown.
    const auto textWidths = [&] {
        const Image picture = window_->snapshot(1);
        auto control = detail->segmentedControl();
        const Rect segment = control->convertRectToView(control->rectForSegmentAtIndex(0), nullptr);
        const auto& timeBar = detail->mapBar()->timeBar();
        const auto& hour = timeBar->timeLabels().at(10);
        return std::vector<int>{
            inkWidth(picture, segment.insetBy(4, segment.height() / 4), control->tintColor()),
            inkWidth(picture, inWindow(*hour), hour->textColor()),
        };
    };
    const std::vector<int> besideTheList = textWidths();
    for (int width : besideTheList)
        ASSERT_GT(width, 5);
    const platform::Result<void> hidden = answerAlertsThen(screens).perform(step("hide-master"), *driver_);
    ASSERT_TRUE(hidden.ok()) << hidden.error().localizedDescription();
    expectMapFills("without the list");
    // They were drawn for the narrower views and stretched sideways with them.
    const std::vector<int> withoutTheList = textWidths();
    for (std::size_t i = 0; i < besideTheList.size(); ++i)
        EXPECT_NEAR(withoutTheList[i], besideTheList[i], 2) << "text " << i;
    // The other pages take the whole screen again, with no bar below them.
    const platform::Result<void> overview = answerAlertsThen(screens).perform(weather::TourStep{weather::TourStep::Kind::Screen, 0, "page", 1}, *driver_);
    ASSERT_TRUE(overview.ok()) << overview.error().localizedDescription();
    settle();
    EXPECT_TRUE(detail->mapBar()->isHidden());
    EXPECT_EQ(inWindow(*detail->webView()).maxY(), 1024);
    stop();
    ZEForecastServer::setHost(previousHost);
}

// The pad showed the warnings over the whole screen without a Close, Done or back control: nothing
// led back to the list. They now open in a popover pointing at the warnings button, which a tap
// beside it closes; the phone's full screen keeps its Close button.
TEST_F(ApplicationScreensTest, TheWarningsCloseOnAPadAsOnAPhone)
{
    const std::vector<std::string> names{"Bergen"};
    auto list = padList(names);
    ASSERT_TRUE(list);
    ZEPlaceManager::lastVisitedPlaces().front()->setForecastText({textOfType("gale", "Kuling på kysten.")});
    list->reloadExtremeForecast();
    settle();
    ASSERT_FALSE(list->extremeButton()->isHidden());
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*list->extremeButton()));
    settle();
    EXPECT_FALSE(window_->rootViewController()->presentedViewController()) << "presented over the whole screen";
    const auto& popover = list->popoverController();
    ASSERT_TRUE(popover && popover->isPopoverVisible());
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(popover->contentViewController());
    ASSERT_TRUE(navigation);
    auto texts = std::dynamic_pointer_cast<ZEForecastTextViewController>(navigation->topViewController());
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->texts().size(), 1u);
    // A panel beside the list, not over the screen, its arrow's tip on the button.
    const Rect panel = popover->popoverFrame();
    const Rect button = inWindow(*list->extremeButton());
    const Rect arrow = popover->arrowFrame();
    EXPECT_TRUE(window_->bounds().insetBy(10, 10).contains(panel));
    EXPECT_LT(panel.height(), 1024 / 2);
    EXPECT_EQ(popover->popoverArrowDirection(), platform::PopoverArrowDirectionDown);
    EXPECT_EQ(arrow.minY(), panel.maxY());
    EXPECT_EQ(popover->arrowTip(), (platform::Point{button.midX(), button.minY()}));
    EXPECT_TRUE(inWindow(*texts->view()).intersects(panel));
    // A tap beside it, on the detail, closes it and leaves the list as it was.
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(platform::Point{600, 500}));
    settle();
    EXPECT_FALSE(list->popoverController());
    EXPECT_FALSE(navigation->view()->window());
    stop();

    auto phone = phoneList();
    ASSERT_TRUE(phone);
    auto place = loadedPlace("Bergen");
    place->setForecastText({textOfType("gale", "Kuling på kysten.")});
    ZEPlaceManager::addLastVisitedPlace(place);
    phone->reloadExtremeForecast();
    settle();
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*phone->extremeButton()));
    settle();
    auto sheet = std::dynamic_pointer_cast<platform::NavigationController>(phone->navigationController()->presentedViewController());
    ASSERT_TRUE(sheet);
    const auto& close = sheet->topViewController()->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(close && close->view());
    EXPECT_EQ(close->title(), "Close");
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*close->view()));
    settle();
    EXPECT_FALSE(phone->navigationController()->presentedViewController());
}

// The detail's text-forecast button showed the warning triangle, for places without a warning too.
// It shows a page with lines of text: as wide at its top as at its foot (a triangle comes to a
// point), with lines across the page between its top and bottom edges (a triangle's middle holds
// one mark and a dot).
TEST_F(ApplicationScreensTest, TheTextForecastButtonShowsAPageOfText)
{
    auto detail = phoneDetail({textOfType("", "Skiftande vær.")});
    ASSERT_TRUE(detail);
    const auto& item = detail->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(item && item->customView());
    const Rect button = inWindow(*item->customView());
    ASSERT_GT(button.width(), 10);
    constexpr int scale = 4;
    shownWithoutAlerts();
    const Image picture = window_->snapshot(scale);
    // The icon is white on the bar's blue.
    const auto ink = [&](int x, int y) {
        const Color pixel = picture.pixel(x, y);
        return pixel.red > 0.75 && pixel.green > 0.75 && pixel.blue > 0.75;
    };
    const int left = static_cast<int>(button.minX() * scale);
    const int right = static_cast<int>(button.maxX() * scale);
    const int top = static_cast<int>(button.minY() * scale);
    const int bottom = static_cast<int>(button.maxY() * scale);
    // The ink's extent per pixel row.
    std::vector<int> widths;
    int firstRow = -1;
    for (int y = top; y < bottom; ++y) {
        int first = -1;
        int last = -1;
        for (int x = left; x < right; ++x)
            if (ink(x, y)) {
                first = first < 0 ? x : first;
                last = x;
            }
        if (first >= 0) {
            firstRow = firstRow < 0 ? y : firstRow;
            widths.push_back(last - first + 1);
        } else if (firstRow >= 0) {
            widths.push_back(0);
        }
    }
    while (!widths.empty() && widths.back() == 0)
        widths.pop_back();
    ASSERT_GT(widths.size(), 10u) << "no icon drawn";
    const std::size_t fifth = widths.size() / 5;
    const int topWidth = *std::max_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(fifth));
    const int footWidth = *std::max_element(widths.end() - static_cast<std::ptrdiff_t>(fifth), widths.end());
    EXPECT_GT(topWidth, footWidth * 6 / 10) << "the icon narrows to a point at its top";
    // Down the icon's middle: the page's top edge, the lines of text, the bottom edge.
    int middle = 0;
    {
        int first = right;
        int last = left;
        for (int y = firstRow; y < firstRow + static_cast<int>(widths.size()); ++y)
            for (int x = left; x < right; ++x)
                if (ink(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        middle = (first + last) / 2;
    }
    int runs = 0;
    bool inRun = false;
    for (int y = firstRow; y < firstRow + static_cast<int>(widths.size()); ++y) {
        const bool on = ink(middle, y);
        runs += on && !inRun;
        inRun = on;
    }
    EXPECT_GE(runs - 2, 3) << "lines of text between the page's top and bottom edges";
}

// The pad's popovers were all 320 × 480: the search results, the map-type chooser and the settings,
// half empty. The results take the list's width and 357 points, the chooser 290 × 351, the
// settings their rows' height, each under its bar, with the arrow at the control it came from and
// clear of the screen's edges.
TEST_F(ApplicationScreensTest, ThePadsPopoversTakeTheirScreensSizes)
{
    platform::testing::SandboxPeerServer sandbox;
    const std::string previousHost = ZEForecastServer::host();
    // After the launch, which points the forecasts at a port where nothing answers.
    auto list = padList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(sandbox.port())));
    const Rect room = window_->bounds().insetBy(platform::PopoverController::kScreenMargin, platform::PopoverController::kScreenMargin);
    const auto expectPointsAt = [&](const platform::PopoverController& popover, const Rect& anchor, const char* which) {
        SCOPED_TRACE(which);
        const Rect panel = popover.popoverFrame();
        const Rect arrow = popover.arrowFrame();
        EXPECT_TRUE(room.contains(panel)) << "touches the screen's edge";
        EXPECT_TRUE(room.contains(arrow));
        // The arrow joins the panel and its tip touches the control.
        const platform::Point tip = popover.arrowTip();
        if (popover.popoverArrowDirection() == platform::PopoverArrowDirectionUp) {
            EXPECT_EQ(arrow.maxY(), panel.minY());
        } else {
            ASSERT_EQ(popover.popoverArrowDirection(), platform::PopoverArrowDirectionDown);
            EXPECT_EQ(arrow.minY(), panel.maxY());
        }
        EXPECT_TRUE(tip.x >= anchor.minX() && tip.x <= anchor.maxX() && tip.y >= anchor.minY() && tip.y <= anchor.maxY())
            << "the arrow's tip " << tip << " is off " << anchor;
    };

    auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
    weather::WeatherScreens screens;
    screens.followRoot(split);
    const auto perform = [&](std::string word, std::string text = {}) {
        const platform::Result<void> done =
            answerAlertsThen(screens).perform(weather::TourStep{weather::TourStep::Kind::Screen, 0, word, 1, std::move(text)}, *driver_);
        EXPECT_TRUE(done.ok()) << word << ": " << done.error().localizedDescription();
        settle();
        return done.ok();
    };

    // Search results, under the search bar as the user types.
    ASSERT_TRUE(perform("search", "Oslo"));
    ASSERT_TRUE(list->popoverController() && list->searchScreen());
    EXPECT_EQ(inWindow(*list->searchScreen()->view()).size, (platform::Size{inWindow(*list->view()).width(), 357}));
    expectPointsAt(*list->popoverController(), inWindow(*list->searchBar()), "search");
    ASSERT_TRUE(perform("pick"));

    // Settings: as tall as their rows and footer, under the bar.
    auto settingsItem = list->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(settingsItem && settingsItem->view());
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*settingsItem->view()));
    settle();
    ASSERT_TRUE(list->popoverController());
    auto settingsNavigation = std::dynamic_pointer_cast<platform::NavigationController>(list->popoverController()->contentViewController());
    ASSERT_TRUE(settingsNavigation);
    auto settings = std::dynamic_pointer_cast<ZESettingsViewController>(settingsNavigation->topViewController());
    ASSERT_TRUE(settings);
    const Rect settingsView = inWindow(*settings->view());
    EXPECT_EQ(settingsView.height(), settings->tableView()->contentSize().height);
    EXPECT_EQ(settingsView.maxY(), list->popoverController()->popoverFrame().maxY());
    EXPECT_EQ(inWindow(*settings->tableView()->tableFooterView()).maxY(), settingsView.maxY()) << "space under the footer";
    // From the bar's bottom edge under the button, not from inside the bar.
    const Rect settingsButton = inWindow(*settingsItem->view());
    const Rect masterBar = inWindow(*list->navigationController()->navigationBar());
    expectPointsAt(*list->popoverController(), Rect(settingsButton.minX(), masterBar.minY(), settingsButton.width(), masterBar.height()),
        "settings");
    EXPECT_EQ(list->popoverController()->arrowTip().y, masterBar.maxY());
    list->dismissPopoverAnimated(false);

    // The map-type chooser, over the map bar's button at the screen's foot.
    ASSERT_TRUE(perform("map"));
    ASSERT_TRUE(perform("map-type"));
    auto detail = split->splitDetailViewController();
    ASSERT_TRUE(detail && detail->popoverController());
    auto chooserNavigation = std::dynamic_pointer_cast<platform::NavigationController>(detail->popoverController()->contentViewController());
    ASSERT_TRUE(chooserNavigation);
    EXPECT_EQ(inWindow(*chooserNavigation->topViewController()->view()).size, (platform::Size{290, 351}));
    const auto& mapTypeButton = detail->mapBar()->mapTypeButton();
    expectPointsAt(*detail->popoverController(), inWindow(*mapTypeButton), "map type");
    stop();
    ZEForecastServer::setHost(previousHost);
}

// With more places than the screen holds, the warnings button covered the end of the last row (its
// temperature, on a phone its chevron too), even scrolled to the very bottom. The list now scrolls
// its last row up clear of the button. A phone keeps few enough recent places to fit its screen in
// 52-point rows; the pad keeps any number.
TEST_F(ApplicationScreensTest, TheWarningsButtonLeavesTheLastRowInView)
{
    const std::vector<std::string> names{"Bergen", "Oslo", "Tromsø", "Bodø", "Alta", "Molde", "Hamar",
                                         "Skien", "Narvik", "Florø", "Lista", "Vardø", "Hønefoss", "Geilo"};
    auto list = padList(names);
    ASSERT_TRUE(list);
    ZEPlaceManager::lastVisitedPlaces().front()->setForecastText({textOfType("gale", "Kuling på kysten.")});
    list->tableView()->reloadData();
    list->reloadExtremeForecast();
    settle();
    ASSERT_FALSE(list->extremeButton()->isHidden());
    const auto& table = list->tableView();
    ASSERT_GT(table->contentSize().height, table->bounds().height()) << "the rows fit the screen";
    table->setContentOffset(table->maximumContentOffset());
    settle();
    const Rect button = inWindow(*list->extremeButton());
    const int last = table->numberOfRowsInSection(1) - 1;
    auto cell = table->cellForRowAtIndexPath({1, last});
    ASSERT_TRUE(cell);
    const Rect row = inWindow(*cell);
    EXPECT_LE(row.maxY(), button.minY()) << "the button covers the last row";
    EXPECT_LE(row.maxY(), inWindow(*table).maxY());
    // Without the warnings the list scrolls to its very end again.
    ZEPlaceManager::lastVisitedPlaces().front()->setForecastText({});
    list->reloadExtremeForecast();
    settle();
    EXPECT_TRUE(list->extremeButton()->isHidden());
    EXPECT_EQ(table->maximumContentOffset().y, table->contentSize().height - table->bounds().height());
}

// The recently visited rows were 80 points tall, and the header's day captions stood 15 to 25
// points right of the columns they name. The rows are 52 points tall, each day column under its
// caption: the caption's text starts where the column's symbol does, and names the column's day.
TEST_F(ApplicationScreensTest, TheDayCaptionsStandOverTheirColumns)
{
    auto list = phoneList();
    ASSERT_TRUE(list);
    for (const char* name : {"Bergen", "Oslo", "Tromsø"})
        ZEPlaceManager::addLastVisitedPlace(loadedPlace(name));
    list->tableView()->reloadData();
    settle();
    auto header = std::dynamic_pointer_cast<ZESectionHeaderView>(list->tableView()->headerViewForSection(1));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->dayLabels().size(), 3u);
    const Image shown = shownWithoutAlerts();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(list->tableView()->rectForRowAtIndexPath({1, row}).height(), 52);
        auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(list->tableView()->cellForRowAtIndexPath({1, row}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(inWindow(*cell).height(), 52);
        for (const auto& column : cell->forecastViews()) {
            if (column->tag() == 0)
                continue; // the coming hours: no caption
            SCOPED_TRACE("day column " + std::to_string(column->tag()));
            const auto& caption = header->dayLabels().at(static_cast<std::size_t>(column->tag() - 1));
            const Rect over = inWindow(*caption);
            const Rect under = inWindow(*column);
            EXPECT_NEAR(over.minX(), under.minX(), 0.5);
            EXPECT_NEAR(over.width(), under.width(), 0.5);
            EXPECT_TRUE(inWindow(*cell).contains(under));
            ASSERT_TRUE(column->forecastData() && column->forecastData()->timeFrom());
            EXPECT_EQ(caption->text(), stringWithShortDayNameForDate(*column->forecastData()->timeFrom()));
            if (row == 0) {
                const double captionInk = firstInkX(shown, over, ZESectionHeaderView::textColor());
                ASSERT_GE(captionInk, 0) << "the caption is not drawn";
                EXPECT_NEAR(captionInk, inWindow(*column->weatherSymbolView()).minX(), 5);
            }
        }
    }
}

// A text forecast's line read "Fra 01.06.2026 to 02.06.2026" and a warning's "Kulingvarsel,
// 01.06.2026 to 02.06.2026" on an English device: Norwegian words from the server around an English
// one. Each line is Norwegian throughout, as the texts are.
TEST_F(ApplicationScreensTest, EachTextForecastLineIsInOneLanguage)
{
    auto detail = phoneDetail({textOfType("", "Skiftande vær."), textOfType("gale", "Kuling på kysten.")});
    ASSERT_TRUE(detail);
    const auto& item = detail->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(item && item->customView());
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*item->customView()));
    settle();
    auto presented = std::dynamic_pointer_cast<platform::NavigationController>(detail->presentedViewController());
    ASSERT_TRUE(presented);
    auto texts = std::dynamic_pointer_cast<ZEForecastTextViewController>(presented->topViewController());
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->texts().size(), 1u); // the warning is the list's
    auto cell = std::dynamic_pointer_cast<ZEForecastTextCell>(texts->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->detailLabel()->text(), "Fra 01.06.2026 til 02.06.2026");
    EXPECT_TRUE(inWindow(*texts->view()).contains(inWindow(*cell->detailLabel())));
    detail->dismissViewController(false);
    settle();

    // The list's warnings, of the place the detail shows.
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    navigation->popViewController(false);
    auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
    ASSERT_TRUE(list);
    ZEPlaceManager::addLastVisitedPlace(detail->place());
    auto warningTexts = tapWarningsButton(*list);
    ASSERT_TRUE(warningTexts);
    auto warningCell = std::dynamic_pointer_cast<ZEForecastTextCell>(warningTexts->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(warningCell);
    EXPECT_EQ(warningCell->detailLabel()->text(), "Kulingvarsel, 01.06.2026 til 02.06.2026");
}

// Places with cold days, as a winter in the north brings them: each row's summary runs from
// `temperatures[0]` (the coming hours) to the third day.
std::vector<std::shared_ptr<ZEForecastPlace>> coldPlaces(const std::vector<std::pair<std::string, std::vector<int>>>& places)
{
    std::vector<std::shared_ptr<ZEForecastPlace>> made;
    for (const auto& [name, temperatures] : places) {
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setForecastURL("/place/Norway/Finnmark/" + name + "/" + name + "/");
        std::vector<ZEForecastData> summary;
        for (std::size_t i = 0; i < temperatures.size(); ++i)
            summary.push_back(uitest::step(6 + 24 * static_cast<int>(i), 12 + 24 * static_cast<int>(i), temperatures[i]));
        place->setForecastSummary(summary);
        place->setForecastDictonary({{"2026-06-01", {summary.front()}}});
        place->setForecastState(ZEForecastState::Loaded);
        place->setForecastLastUpdated(platform::Clock::current().now());
        made.push_back(place);
    }
    return made;
}

// Where a label's text stands in the window: its frame's width for the text alone, placed as the
// label aligns it.
Rect textRect(const platform::Label& label)
{
    const Rect frame = label.convertRectToView(label.bounds(), nullptr);
    const double width = std::min(frame.width(), ZETextWidth(label.text(), label.font()));
    double x = frame.minX();
    if (label.textAlignment() == platform::TextAlignment::Right)
        x = frame.maxX() - width;
    else if (label.textAlignment() == platform::TextAlignment::Center)
        x = frame.midX() - width / 2;
    return Rect(x, frame.minY(), width, frame.height());
}

// Whether `label` has room for its whole text on its one line.
bool readsWhole(const platform::Label& label)
{
    return ZETextWidth(label.text(), label.font()) <= label.bounds().width();
}

// Recently visited rows drew any temperature of two digits below zero as "-…" in their 60-point
// day columns, cut names ("Hamme…") on a 375-point phone, and drew the coming hours' temperature
// about 6 points below the day columns'. Every temperature reads whole on one line with the others,
// clear of the chevron, and a name takes all the room left of the columns, shortened only where
// even its smaller size does not fit.
TEST_F(ApplicationScreensTest, RecentRowsShowEveryTemperatureWholeOnOneLine)
{
    for (const double width : {320.0, 375.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(width)) + "-point phone");
        auto list = phoneList(width);
        ASSERT_TRUE(list);
        const auto places = coldPlaces({{"Hammerfest", {-59, -23, -10, -18}}, {"Kirkenes", {-12, -20, -59, -31}},
                                        {"Longyearbyen", {-18, -19, -20, -21}}, {"Røros", {-10, 4, -9, -44}}});
        for (const auto& place : places)
            ZEPlaceManager::addLastVisitedPlace(place);
        list->tableView()->reloadData();
        settle();
        const Image shown = shownWithoutAlerts();
        for (int row = 0; row < static_cast<int>(places.size()); ++row) {
            auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(list->tableView()->cellForRowAtIndexPath({1, row}));
            ASSERT_TRUE(cell && cell->forecastPlace());
            const std::string name = cell->forecastPlace()->name();
            SCOPED_TRACE(name);
            // The chevron is drawn from 23 points left of the row's right edge; the temperatures
            // keep a few points clear of it, and of the next column's symbol.
            const double chevron = inWindow(*cell).maxX() - 23 - 4;
            std::optional<double> line;
            double columnsLeft = inWindow(*cell).maxX();
            int columns = 0;
            for (const auto& column : cell->forecastViews()) {
                if (column->isHidden())
                    continue;
                ++columns;
                const auto& label = column->temperatureLabel();
                SCOPED_TRACE(label->text());
                columnsLeft = std::min(columnsLeft, inWindow(*column).minX());
                EXPECT_TRUE(readsWhole(*label)) << "cut to fit " << label->bounds().width() << " points";
                const Rect text = textRect(*label);
                EXPECT_LE(text.maxX(), chevron);
                EXPECT_LE(text.maxX() + 3, inWindow(*column).maxX());
                // Drawn whole: ink across the text, less the glyphs' side bearings ("-…" leaves a gap).
                EXPECT_GE(inkWidth(shown, text, label->textColor()), text.width() - 8) << "not drawn whole";
                if (!line)
                    line = inWindow(*label).midY();
                else
                    EXPECT_NEAR(inWindow(*label).midY(), *line, 0.5) << "off the row's line";
            }
            // The coming hours show where the name keeps room enough beside them.
            EXPECT_EQ(columns, width < 375 ? 3 : 4);
            const auto& label = cell->nameLabel();
            EXPECT_NEAR(inWindow(*label).maxX(), columnsLeft - 4, 0.5);
            EXPECT_TRUE(readsWhole(*label)) << label->font().pointSize() << " points in " << label->bounds().width();
        }
        stop();
    }
}

// The favourite row's day columns stood elsewhere than the columns of the recently visited rows
// below it, under the captions. Each of its columns stands over the column of the same day below
// it, with its temperature whole.
TEST_F(ApplicationScreensTest, TheFavouriteRowsColumnsStandOverThoseOfTheRowsBelow)
{
    for (const double width : {320.0, 375.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(width)) + "-point phone");
        auto list = phoneList(width);
        ASSERT_TRUE(list);
        const auto places = coldPlaces({{"Karasjok", {-41, -38, -59, -22}}, {"Kirkenes", {-12, -20, -9, -31}}});
        // The store keeps the places of the run before: the favourite may be Karasjok already.
        ZEPlaceManager::addFavouritePlace(places[0]);
        ZEPlaceManager::addLastVisitedPlace(places[1]);
        list->tableView()->reloadData();
        settle();
        auto favourite = std::dynamic_pointer_cast<ZEForecastPlaceCell>(list->tableView()->cellForRowAtIndexPath({0, 0}));
        auto below = std::dynamic_pointer_cast<ZEForecastPlaceCell>(list->tableView()->cellForRowAtIndexPath({1, 0}));
        auto header = std::dynamic_pointer_cast<ZESectionHeaderView>(list->tableView()->headerViewForSection(1));
        ASSERT_TRUE(favourite && below && header);
        ASSERT_TRUE(favourite->forecastPlace() && below->forecastPlace());
        ASSERT_EQ(favourite->forecastPlace()->name(), "Karasjok");
        ASSERT_EQ(below->forecastPlace()->name(), "Kirkenes");
        ASSERT_EQ(header->dayLabels().size(), 3u);
        const Image shown = shownWithoutAlerts();
        for (const auto& column : favourite->forecastViews()) {
            SCOPED_TRACE("column " + std::to_string(column->tag()));
            ASSERT_FALSE(column->isHidden());
            const auto& label = column->temperatureLabel();
            EXPECT_TRUE(readsWhole(*label)) << label->text();
            EXPECT_GE(inkWidth(shown, textRect(*label), label->textColor()), textRect(*label).width() - 8) << label->text();
            if (column->tag() == 0)
                continue;
            const auto& under = below->forecastViews().at(static_cast<std::size_t>(column->tag()));
            ASSERT_EQ(under->tag(), column->tag());
            EXPECT_NEAR(inWindow(*column).minX(), inWindow(*under).minX(), 0.5);
            EXPECT_NEAR(inWindow(*column).width(), inWindow(*under).width(), 0.5);
            EXPECT_NEAR(inWindow(*column->weatherSymbolView()).minX(), inWindow(*under->weatherSymbolView()).minX(), 0.5);
            EXPECT_NEAR(inWindow(*header->dayLabels().at(static_cast<std::size_t>(column->tag() - 1))).minX(), inWindow(*under).minX(), 0.5);
        }
        stop();
    }
}

// On a 320-point phone the detail's rows cut precipitation ranges ("4 – 1…" for "4 – 10,1 mm") and
// drew the temperature against them ("-9°4 – 1…"). Every value of the small and the large row reads
// whole, and no two values, symbols or arrows touch.
TEST_F(ApplicationScreensTest, EveryValueOfTheDetailsRowsReadsWhole)
{
    const auto rangeStep = [](int from, int temperature, float minimum, float maximum) {
        ZEForecastData data = uitest::step(from, from + 6, temperature);
        data.setMinimumPrecipitationValueM(minimum);
        data.setMaximumPrecipitationValueM(maximum);
        data.setPrecipitationValueM(minimum);
        data.setWindSpeedMps(17.4f);
        return data;
    };
    for (const double width : {320.0, 375.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(width)) + "-point phone");
        const std::vector<ZEForecastData> steps{rangeStep(0, -9, 4.0f, 10.1f), rangeStep(6, -59, 1.3f, 3.5f),
                                                rangeStep(12, -12, 12.4f, 25.3f), rangeStep(18, -20, 0.0f, 0.0f)};
        auto detail = phoneDetail({}, width, steps);
        ASSERT_TRUE(detail);
        const Image shown = shownWithoutAlerts();
        int rows = 0;
        for (const auto& each : detail->tableView()->visibleCells()) {
            auto cell = std::dynamic_pointer_cast<ZEForecastCell>(each);
            if (!cell || cell->forecastViews().size() != 1 || !cell->forecastViews().front()->forecastData())
                continue;
            ++rows;
            const auto& view = cell->forecastViews().front();
            SCOPED_TRACE(view->timeLabel()->text() + (view->layout() == ZEForecastView::Layout::LargeRow ? " (large)" : ""));
            const Rect row = inWindow(*cell);
            std::vector<std::pair<std::string, Rect>> parts{{"symbol", inWindow(*view->weatherSymbolView())},
                                                            {"arrow", inWindow(*view->windSymbolView())}};
            for (const auto& label : {view->timeLabel(), view->temperatureLabel(), view->precipitationLabel(), view->windLabel()}) {
                EXPECT_TRUE(readsWhole(*label)) << label->text() << " cut to " << label->bounds().width() << " points";
                const Rect text = textRect(*label);
                EXPECT_TRUE(row.contains(text)) << label->text();
                parts.emplace_back(label->text(), text);
            }
            const Rect precipitation = textRect(*view->precipitationLabel());
            EXPECT_GE(inkWidth(shown, precipitation, view->precipitationLabel()->textColor()), precipitation.width() - 8)
                << view->precipitationLabel()->text() << " not drawn whole";
            for (std::size_t a = 0; a < parts.size(); ++a)
                for (std::size_t b = a + 1; b < parts.size(); ++b)
                    EXPECT_FALSE(parts[a].second.intersects(parts[b].second)) << parts[a].first << " touches " << parts[b].first;
        }
        EXPECT_EQ(rows, 4);
        stop();
    }
}

// Text forecasts and warnings wrapped at 290 points on a 375-point phone, 55 points short of the
// screen's edge: their rows were measured and laid out while the table was still 320 points wide.
// They wrap at the width they are shown at, and each row is tall enough for its text.
TEST_F(ApplicationScreensTest, TextsWrapAtTheWidthTheyAreShownAt)
{
    const std::string body = "Nordvestlig liten kuling 12 ved kysten, frisk bris 10 i fjordene. Regnbyger, snøbyger over 400 meter. "
                             "I kveld minkende nordvest, bris 6. Oppholdsvær i indre strøk, men fortsatt byger på kysten til i morgen.";
    auto detail = phoneDetail({textOfType("", body), textOfType("gale", body)});
    ASSERT_TRUE(detail);
    const auto checkRow = [&](ZEForecastTextViewController& texts) {
        auto cell = std::dynamic_pointer_cast<ZEForecastTextCell>(texts.tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(cell);
        const Rect screen = inWindow(*texts.view());
        const Rect text = inWindow(*cell->bodyLabel());
        EXPECT_EQ(screen.width(), 375);
        EXPECT_NEAR(text.maxX(), screen.maxX() - 15, 1);
        // Drawn to there: the lines reach past where 290 points ended them.
        EXPECT_GT(text.minX() + inkWidth(shownWithoutAlerts(), text, cell->bodyLabel()->textColor()), screen.maxX() - 45);
        // Nothing of the text is cut off below.
        const double needed = platform::measureText(body, cell->bodyLabel()->textAttributes(), text.width()).height;
        EXPECT_GE(text.height(), std::floor(needed));
        EXPECT_LE(text.maxY(), inWindow(*cell).maxY());
    };
    const auto& item = detail->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(item && item->customView());
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*item->customView()));
    settle();
    auto presented = std::dynamic_pointer_cast<platform::NavigationController>(detail->presentedViewController());
    ASSERT_TRUE(presented);
    auto texts = std::dynamic_pointer_cast<ZEForecastTextViewController>(presented->topViewController());
    ASSERT_TRUE(texts);
    {
        SCOPED_TRACE("text forecast");
        checkRow(*texts);
    }
    detail->dismissViewController(false);
    settle();

    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    navigation->popViewController(false);
    auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
    ASSERT_TRUE(list);
    ZEPlaceManager::addLastVisitedPlace(detail->place());
    auto warningTexts = tapWarningsButton(*list);
    ASSERT_TRUE(warningTexts);
    SCOPED_TRACE("warning");
    checkRow(*warningTexts);
}

// On a 414-point phone a warning's body ended a line with "18 m/" and began the next with "s.". The
// body is made so that its first line ends right after "m/" where a line may break after a slash: the
// number goes to the next line with its whole unit.
TEST_F(ApplicationScreensTest, AWarningKeepsANumberWithItsWholeUnit)
{
    const std::string start = "Gale along the coast ";
    auto detail = phoneDetail({textOfType("gale", start)}, 414);
    ASSERT_TRUE(detail);
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    navigation->popViewController(false);
    auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
    ASSERT_TRUE(list);
    ZEPlaceManager::addLastVisitedPlace(detail->place());
    list->reloadExtremeForecast();
    weather::WeatherScreens screens;
    screens.followRoot(navigation);
    ASSERT_EQ(play(screens, "warnings\n"), std::vector<std::string>{});
    const auto bodyLabel = [&]() -> std::shared_ptr<platform::Label> {
        auto shown = std::dynamic_pointer_cast<platform::NavigationController>(navigation->presentedViewController());
        auto texts = shown ? std::dynamic_pointer_cast<ZEForecastTextViewController>(shown->topViewController()) : nullptr;
        auto cell = texts ? std::dynamic_pointer_cast<ZEForecastTextCell>(texts->tableView()->cellForRowAtIndexPath({0, 0})) : nullptr;
        return cell ? cell->bodyLabel() : nullptr;
    };
    auto label = bodyLabel();
    ASSERT_TRUE(label);
    const double width = label->bounds().width();
    const platform::TextAttributes attributes = label->textAttributes();
    // The longest filler that leaves "... 18 m/" on the first line; "s." does not fit after it.
    std::string body;
    for (std::string filler = "x"; platform::measureText(start + filler + " up to 18 m/", attributes).width <= width; filler += "x")
        body = start + filler + " up to 18 m/s. Calmer tonight.";
    ASSERT_FALSE(body.empty());
    ASSERT_GT(platform::measureText(body.substr(0, body.find("s. Calmer")), attributes).width + platform::measureText("s.", attributes).width, width);

    detail->place()->setForecastText({textOfType("gale", body)});
    list->reloadExtremeForecast();
    ASSERT_EQ(play(screens, "list\nwarnings\n"), std::vector<std::string>{});
    label = bodyLabel();
    ASSERT_TRUE(label);
    ASSERT_EQ(label->text(), body);
    ASSERT_EQ(label->bounds().width(), width);
    const std::vector<std::string> lines = platform::wrappedLines(label->text(), label->textAttributes(), width);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("18 m/s.")) << ::testing::PrintToString(lines);
    // All of it is drawn: the label is as tall as its lines.
    EXPECT_GE(label->bounds().height(), std::floor(platform::measureText(body, attributes, width).height));
}

// At rest, before any scrolling, the warnings button covered the last visible row's last value and
// its chevron, on a phone and on a pad: the list scrolled its rows clear of the button only once
// scrolled to its end. The list ends above the button.
TEST_F(ApplicationScreensTest, TheWarningsButtonCoversNoRowAtRest)
{
    for (const UserInterfaceIdiom idiom : {UserInterfaceIdiom::Phone, UserInterfaceIdiom::Pad}) {
        SCOPED_TRACE(idiom == UserInterfaceIdiom::Pad ? "pad" : "phone");
        std::vector<std::string> names{"Bergen", "Oslo", "Tromsø", "Bodø", "Alta", "Molde", "Hamar",
                                       "Skien", "Narvik", "Florø", "Lista", "Vardø", "Hønefoss", "Geilo"};
        std::shared_ptr<ZEForecastListViewController> list;
        if (idiom == UserInterfaceIdiom::Pad) {
            list = padList(names);
        } else {
            list = phoneList();
            ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(loadedPlace("Kirkenes")));
            for (const std::string& name : names)
                ZEPlaceManager::addLastVisitedPlace(loadedPlace(name));
        }
        ASSERT_TRUE(list);
        ZEPlaceManager::lastVisitedPlaces().front()->setForecastText({textOfType("gale", "Kuling på kysten.")});
        list->tableView()->reloadData();
        list->reloadExtremeForecast();
        settle();
        ASSERT_FALSE(list->extremeButton()->isHidden());
        const auto& table = list->tableView();
        ASSERT_EQ(table->contentOffset().y, -table->contentInset().top);
        const Rect button = inWindow(*list->extremeButton());
        const Rect shownTable = inWindow(*table);
        int covered = 0;
        int rows = 0;
        for (const auto& cell : table->visibleCells()) {
            const Rect row = inWindow(*cell).intersection(shownTable);
            if (row.isEmpty())
                continue;
            ++rows;
            covered += row.intersects(button);
        }
        EXPECT_GE(rows, 5);
        EXPECT_EQ(covered, 0) << "rows under the button at rest";
        EXPECT_LE(shownTable.maxY(), button.minY());
        stop();
    }
}

// A warning for the favourite, also among the recently visited places, was titled "Bergen and
// Bergen". Each forecast is named once.
TEST_F(ApplicationScreensTest, AWarningNamesEachForecastOnce)
{
    auto list = phoneList();
    ASSERT_TRUE(list);
    auto favourite = loadedPlace("Bergen");
    auto visited = loadedPlace("Bergen");
    auto other = loadedPlace("Florø");
    for (const auto& place : {favourite, visited, other})
        place->setForecastText({textOfType("gale", "Kuling på kysten.")});
    ASSERT_TRUE(ZEPlaceManager::addFavouritePlace(favourite));
    ZEPlaceManager::addLastVisitedPlace(visited);
    ZEPlaceManager::addLastVisitedPlace(other);
    ASSERT_EQ(ZEPlaceManager::lastVisitedPlaces().at(1), visited);
    auto texts = tapWarningsButton(*list);
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->tableView()->numberOfRowsInSection(0), 1);
    auto cell = std::dynamic_pointer_cast<ZEForecastTextCell>(texts->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "Florø and Bergen");
    EXPECT_TRUE(inWindow(*texts->view()).contains(inWindow(*cell->titleLabel())));
}

// The pad's screen as the application is shown on it: portrait, landscape and 1024 × 1366.
struct PadScreen {
    const char* name;
    platform::Size size;
    bool landscape;
};
const PadScreen kPadScreens[] = {
    {"portrait", {768, 1024}, false},
    {"landscape", {768, 1024}, true},
    {"1024 x 1366", {1024, 1366}, false},
};

// The English name of the weekday `date` falls on in `zone`, told from the zone's offset alone.
std::string englishWeekday(platform::Date date, const platform::TimeZone& zone)
{
    static const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const double local = date.timeIntervalSince1970() + zone.secondsFromGMTForDate(date);
    const auto days = static_cast<long long>(std::floor(local / 86400.0));
    return names[((days + 4) % 7 + 7) % 7]; // 1 January 1970 was a Thursday
}

class PadScreensTest : public ApplicationScreensTest {
protected:
    // The pad's split screen launched on `screen` in the device zone `zone`, against the sandbox,
    // the introduction read.
    std::shared_ptr<ZESplitViewController> padOn(const PadScreen& screen, const std::string& zone)
    {
        screenSize_ = screen.size;
        deviceZone_ = zone;
        launchHost_ = "127.0.0.1:" + std::to_string(sandbox_.port());
        start(UserInterfaceIdiom::Pad);
        finishIntroduction();
        if (screen.landscape) {
            driver_->rotate(platform::DeviceOrientation::LandscapeLeft);
            settle();
        }
        EXPECT_EQ(window_->bounds().width(), screen.landscape ? screen.size.height : screen.size.width);
        auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
        screens_ = std::make_unique<weather::WeatherScreens>();
        if (split)
            screens_->followRoot(split);
        return split;
    }

    bool perform(std::string word, std::string text = {})
    {
        const platform::Result<void> done =
            answerAlertsThen(*screens_).perform(weather::TourStep{weather::TourStep::Kind::Screen, 0, word, 1, std::move(text)}, *driver_);
        EXPECT_TRUE(done.ok()) << word << ": " << done.error().localizedDescription();
        settle();
        return done.ok();
    }

    platform::testing::SandboxPeerServer sandbox_;
    std::unique_ptr<weather::WeatherScreens> screens_;
};

// The map's time bar split the hours into days in the chosen zone but named each day in GMT: in
// Oslo the second header read "Tirsdag" over Wednesday's hours, east of Oslo every header but the
// first named the day before, west of GMT an evening's header named the next day. Each header names
// the weekday of every hour drawn under it, and the day after the first begins at midnight. The
// dragger stood over the first header and over the hour it marked; it marks that hour from behind.
TEST_F(PadScreensTest, TheMapsTimeBarNamesEachDayInTheChosenZone)
{
    int midnights = 0;
    for (const PadScreen& screen : kPadScreens) {
        for (const char* zoneName : {"Europe/Oslo", "America/New_York", "Asia/Tokyo"}) {
            SCOPED_TRACE(std::string(screen.name) + ", " + zoneName);
            auto split = padOn(screen, zoneName);
            ASSERT_TRUE(split);
            ASSERT_TRUE(perform("search", "Oslo"));
            ASSERT_TRUE(perform("pick"));
            ASSERT_TRUE(perform("map"));
            auto detail = split->splitDetailViewController();
            ASSERT_TRUE(detail);
            const auto& bar = detail->mapBar()->timeBar();
            ASSERT_EQ(bar->timestamps().size(), 24u);
            const platform::TimeZone zone = *platform::TimeZone::timeZoneWithName(zoneName);
            const Image picture = window_->snapshot(1);
            int shown = 0;
            for (const auto& header : bar->timeHeaderLabels()) {
                if (header->isHidden())
                    continue;
                ++shown;
                const Rect span = inWindow(*header);
                ASSERT_TRUE(window_->bounds().contains(span)) << header->text();
                bool first = true;
                for (std::size_t i = 0; i < bar->timeLabels().size(); ++i) {
                    const Rect hour = inWindow(*bar->timeLabels()[i]);
                    if (hour.midX() < span.minX() || hour.midX() > span.maxX())
                        continue;
                    const auto date = dateFromString(bar->timestamps()[i], platform::TimeZone::GMT(), "yyyy-MM-dd'T'HH:mm:ss'Z'");
                    ASSERT_TRUE(date);
                    EXPECT_EQ(header->text(), englishWeekday(*date, zone)) << "over the hour " << bar->timeLabels()[i]->text();
                    if (first && span.minX() > inWindow(*bar->timeLineContainerView()).minX()) {
                        EXPECT_EQ(bar->timeLabels()[i]->text(), "00");
                        ++midnights;
                    }
                    first = false;
                }
                // The name is drawn, in the labels' grey.
                EXPECT_GT(pixelsNear(picture, span, header->textColor(), 0.08), 10) << header->text();
            }
            EXPECT_GE(shown, 1);
            // The dragger stands on the first hour, behind its figures and clear of the first day's name.
            EXPECT_FALSE(bar->timeDraggerImageView()->isHidden());
            const Rect dragger = inWindow(*bar->timeDraggerImageView());
            const Rect marked = inWindow(*bar->timeLabels().front());
            ASSERT_TRUE(dragger.intersects(marked));
            // Its figures stand out light from the dragger's blue (whose red is below 0.1); drawn
            // under the blue, their light grey was tinted down to a red of about 0.25.
            const Image sharp = window_->snapshot(2);
            int light = 0;
            for (int y = static_cast<int>(marked.minY() * 2); y < static_cast<int>(marked.maxY() * 2); ++y)
                for (int x = static_cast<int>(marked.minX() * 2); x < static_cast<int>(marked.maxX() * 2); ++x)
                    light += sharp.pixel(x, y).red > 0.45;
            EXPECT_GT(light, 10) << "the marked hour is hidden";
            for (const auto& header : bar->timeHeaderLabels())
                EXPECT_FALSE(!header->isHidden() && dragger.intersects(inWindow(*header))) << "the dragger covers " << header->text();
            stop();
        }
    }
    // 24 hours from the hour now cross midnight in all but a zone where it is midnight now.
    EXPECT_GE(midnights, 2 * 3);
}

// On an English device in New York the time-zone list showed America/Monterrey to Nassau, the
// ticked America/New_York just below: it was scrolled for the height it was made with, not the
// popover's. The ticked zone's row is drawn inside the list as the popover shows it, about its
// middle. The list held only the region zones: on a device in UTC it opened with nothing ticked and
// UTC could not be chosen back; Greenwich time is its "GMT" row, as in the platform's list.
TEST_F(PadScreensTest, TheTimeZoneListShowsTheTickedZone)
{
    const struct {
        const char* device;
        const char* row;
    } zones[] = {{"America/New_York", "America/New_York"}, {"Europe/Oslo", "Europe/Oslo"}, {"UTC", "GMT"}};
    for (const PadScreen& screen : kPadScreens) {
        for (const auto& [zoneName, rowName] : zones) {
            SCOPED_TRACE(std::string(screen.name) + ", " + zoneName);
            auto split = padOn(screen, zoneName);
            ASSERT_TRUE(split);
            ASSERT_TRUE(perform("settings"));
            ASSERT_TRUE(perform("time-zones"));
            auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(split->masterViewController()->topViewController());
            ASSERT_TRUE(list && list->popoverController());
            auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(list->popoverController()->contentViewController());
            ASSERT_TRUE(navigation);
            auto zones = std::dynamic_pointer_cast<ZESettingsTimeZoneViewController>(navigation->topViewController());
            ASSERT_TRUE(zones);
            EXPECT_EQ(zones->currentTimeZone(), rowName);
            const auto row = zones->rowOfCurrentTimeZone();
            ASSERT_TRUE(row);
            const auto& table = zones->tableView();
            const Rect shown = inWindow(*table).intersection(list->popoverController()->popoverFrame());
            ASSERT_LT(shown.height(), 480) << "the list is as tall as it was made";
            auto cell = table->cellForRowAtIndexPath({0, *row});
            ASSERT_TRUE(cell) << "the ticked zone's row is not drawn";
            EXPECT_EQ(cell->accessoryType(), platform::TableViewCellAccessoryType::Checkmark);
            EXPECT_EQ(cell->textLabel()->text(), rowName);
            const Rect drawn = inWindow(*cell);
            EXPECT_TRUE(shown.contains(drawn)) << drawn << " outside " << shown;
            EXPECT_NEAR(drawn.midY(), shown.midY(), drawn.height());
            // Its name is drawn there.
            EXPECT_GT(pixelsNear(window_->snapshot(1), inWindow(*cell->textLabel()), cell->textLabel()->textColor(), 0.1), 20);
            // Chosen, it is the zone the settings keep (until the next case, which starts from the
            // device's zone).
            ASSERT_TRUE(answerAlertsThen(*driver_).tap(*cell));
            settle();
            EXPECT_EQ(ZESettingsManager::shared()->selectedTimeZone().name(), rowName);
            platform::UserDefaults::standardUserDefaults()->removeObjectForKey(kZESettingsManagerTimeZoneKey);
            stop();
        }
    }
}

// The settings popover's arrow came from inside the list's blue bar, drawn in the popover bar's same
// blue over it: only its tip showed below the bar, leaning to one side. It stands under the bar,
// symmetric about the settings button's middle, its blue on the list below.
TEST_F(PadScreensTest, TheSettingsArrowStandsUnderTheBarPointingStraightAtTheButton)
{
    for (const PadScreen& screen : kPadScreens) {
        SCOPED_TRACE(screen.name);
        auto split = padOn(screen, "Europe/Oslo");
        ASSERT_TRUE(split);
        ASSERT_TRUE(perform("settings"));
        auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(split->masterViewController()->topViewController());
        ASSERT_TRUE(list && list->popoverController());
        const auto& popover = list->popoverController();
        const Rect bar = inWindow(*list->navigationController()->navigationBar());
        const Rect button = inWindow(*list->navigationItem().leftBarButtonItem()->view());
        const Rect arrow = popover->arrowFrame();
        ASSERT_EQ(popover->popoverArrowDirection(), platform::PopoverArrowDirectionUp);
        EXPECT_EQ(arrow.minY(), bar.maxY());
        EXPECT_EQ(popover->arrowTip(), (platform::Point{button.midX(), bar.maxY()}));
        EXPECT_EQ(arrow.midX(), button.midX()) << "the arrow leans";
        // Drawn: each row of the arrow is a run of the bar's blue centred on the button's middle,
        // and beside it the list, not more blue.
        const Color blue = ZEApperanceManager::barColor();
        const Image picture = window_->snapshot(1);
        for (const double y : {arrow.minY() + 4, arrow.midY(), arrow.maxY() - 3}) {
            int first = -1;
            int last = -1;
            for (int x = static_cast<int>(arrow.minX()) - 6; x <= static_cast<int>(arrow.maxX()) + 6; ++x) {
                const Color pixel = picture.pixel(x, static_cast<int>(y));
                if (std::abs(pixel.red - blue.red) < 0.08 && std::abs(pixel.green - blue.green) < 0.08 && std::abs(pixel.blue - blue.blue) < 0.08) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
            ASSERT_GE(first, 0) << "no arrow drawn at y " << y;
            EXPECT_GT(first, static_cast<int>(arrow.minX()) - 6) << "blue reaches past the arrow at y " << y;
            EXPECT_LT(last, static_cast<int>(arrow.maxX()) + 6) << "blue reaches past the arrow at y " << y;
            EXPECT_NEAR((first + last + 1) / 2.0, button.midX(), 1.5) << "at y " << y;
        }
        stop();
    }
}

// A pad window shared with another application, 320 or 507 points wide: the settings popover cut
// the makers' button in its middle ("Laget b… appen") in Norwegian. Each footer button shows its
// whole title, inside the popover, in Norwegian and in English.
TEST_F(PadScreensTest, TheSettingsButtonsShowTheirWholeTitlesInANarrowWindow)
{
    for (const char* language : {"nb-NO", "en-GB"}) {
        for (const double width : {320.0, 507.0, 768.0}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(static_cast<int>(width)));
            language_ = language;
            auto split = padOn(PadScreen{"narrow", {width, 1024}, false}, "Europe/Oslo");
            ASSERT_TRUE(split);
            ASSERT_TRUE(perform("settings"));
            auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(split->masterViewController()->topViewController());
            ASSERT_TRUE(list && list->popoverController());
            auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(list->popoverController()->contentViewController());
            auto settings = navigation ? std::dynamic_pointer_cast<ZESettingsViewController>(navigation->topViewController()) : nullptr;
            ASSERT_TRUE(settings);
            window_->layoutIfNeeded();
            const Rect panel = list->popoverController()->popoverFrame();
            for (const auto& button : {settings->instituteButton(), settings->makerButton()}) {
                const std::string title = button->titleForState(platform::ControlStateNormal);
                EXPECT_LE(ZETextWidth(title, button->titleFont()), button->bounds().width()) << title;
                const Rect shown = inWindow(*button);
                EXPECT_GE(shown.minX(), panel.minX()) << title;
                EXPECT_LE(shown.maxX(), panel.maxX()) << title;
            }
            EXPECT_LE(inWindow(*settings->instituteButton()).maxX(), inWindow(*settings->makerButton()).minX());
            stop();
        }
    }
}

// A relaunch on a container of 14 places showed four rows spinning with no forecast, and on a pad a
// blank detail, although every saved copy was still fresh and none was downloaded: the rows were
// made as the store read the places back (queued, until becoming active finds them fresh) and
// nothing drew them again. The first screen of a relaunch shows each saved forecast at once.
TEST_F(PadScreensTest, TheFirstScreenOfARelaunchShowsEverySavedForecast)
{
    struct Device {
        const char* name;
        UserInterfaceIdiom idiom;
        platform::Size size;
        bool landscape;
    };
    const Device devices[] = {
        {"375-pt phone", UserInterfaceIdiom::Phone, {375, 667}, false},
        {"320-pt phone", UserInterfaceIdiom::Phone, {320, 568}, false},
        {"pad, portrait", UserInterfaceIdiom::Pad, kPadScreens[0].size, false},
        {"pad, landscape", UserInterfaceIdiom::Pad, kPadScreens[1].size, true},
        {"pad, 1024 x 1366", UserInterfaceIdiom::Pad, kPadScreens[2].size, false},
    };
    const std::vector<std::string> names{"Oslo", "Tromsø", "Ålesund", "Longyearbyen", "Geilo", "Røros", "Kirkenes",
                                         "Hammerfest", "Tórshavn", "Reykjavík", "Bergen", "Bodø", "Alta", "Molde"};
    for (const Device& device : devices) {
        SCOPED_TRACE(device.name);
        // What the first run left: the introduction read and the places kept with fresh forecasts.
        launch("en-GB");
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.idiom = device.idiom;
        platform::DeviceProfile::setCurrent(profile);
        ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
        ZEIntroViewController::setHasShownIntro();
        ZEPlaceManager::reset();
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            auto place = loadedPlace(*name);
            place->setCoordinate({69.65, 18.96});
            // The first, which the pad's detail shows, is one the sandbox has pages for.
            if (*name == "Oslo")
                place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
            if (device.idiom == UserInterfaceIdiom::Phone && name + 1 == names.rend())
                ZEPlaceManager::addFavouritePlace(place);
            else
                ZEPlaceManager::addLastVisitedPlace(place);
        }
        ZEPlaceManager::save();

        // The relaunch, and its first screen as ze-weather takes it.
        screenSize_ = device.size;
        launchHost_ = "127.0.0.1:" + std::to_string(sandbox_.port());
        start(device.idiom, false);
        if (device.landscape)
            driver_->rotate(platform::DeviceOrientation::LandscapeLeft);
        weather::WeatherScreens screens;
        screens.followRoot(window_->rootViewController());
        const platform::Result<void> listed = answerAlertsThen(screens).perform(weather::TourStep{weather::TourStep::Kind::List, 0, {}, 1}, *driver_);
        ASSERT_TRUE(listed.ok()) << listed.error().localizedDescription();
        window_->layoutIfNeeded();
        const Image picture = window_->snapshot(1);

        std::shared_ptr<ZEForecastListViewController> list;
        auto split = std::dynamic_pointer_cast<ZESplitViewController>(window_->rootViewController());
        if (split)
            list = std::dynamic_pointer_cast<ZEForecastListViewController>(split->masterViewController()->topViewController());
        else if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController()))
            list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
        ASSERT_TRUE(list);
        const auto& table = list->tableView();
        const Rect listArea = inWindow(*table).intersection(window_->bounds());
        int rows = 0;
        for (int section = 0; section < table->numberOfSections(); ++section)
            for (int row = 0; row < table->numberOfRowsInSection(section); ++row) {
                auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(table->cellForRowAtIndexPath({section, row}));
                if (!cell || !inWindow(*cell).intersects(listArea))
                    continue;
                ++rows;
                ASSERT_TRUE(cell->forecastPlace());
                const std::string name = cell->forecastPlace()->name();
                EXPECT_TRUE(cell->activityIndicatorView()->isHidden() || !cell->activityIndicatorView()->isAnimating())
                    << name << " spins";
                ASSERT_FALSE(cell->forecastContainerView()->isHidden()) << name << " shows no forecast";
                // The forecast is drawn: its temperatures in their colours, where the row is in view.
                const Rect forecast = inWindow(*cell->forecastContainerView()).intersection(listArea);
                if (forecast.height() > 20) {
                    EXPECT_LT(pixelsNear(picture, forecast, Color::white(), 0.02), forecast.width() * forecast.height())
                        << name << "'s forecast is blank";
                }
            }
        EXPECT_GE(rows, device.idiom == UserInterfaceIdiom::Phone ? 5 : 6);
        if (split) {
            // The detail beside the list shows the selected place's page.
            auto detail = split->splitDetailViewController();
            ASSERT_TRUE(detail && detail->forecastPlace());
            EXPECT_FALSE(detail->webView()->isHidden()) << detail->errorLabel()->text();
            EXPECT_FALSE(detail->webView()->isLoading());
            const platform::WebViewPage* page = detail->webView()->page();
            ASSERT_TRUE(page) << "the detail is blank";
            ASSERT_FALSE(page->blocks().empty());
            EXPECT_EQ(page->blocks()[0].cells[0].text, detail->forecastPlace()->name());
        }
        stop();
    }
}

// A forecast page was scaled as a picture when the width it is shown at changed: turned sideways,
// the hour-by-hour page was drawn about 1.46 times as wide; hiding the list stretched the long-term
// page; turned upright, the bigger pad squeezed it, and it stayed squeezed once the list was back.
// After each change the page is what the same page opened fresh at that width is, pixel for pixel.
TEST_F(PadScreensTest, APageIsDrawnAtTheWidthItIsShownAtAfterEveryChange)
{
    const struct {
        PadScreen screen;
        const char* page;
        const char* change;
    } cases[] = {
        {kPadScreens[0], "page 2", "rotate landscape-right\n"},
        {kPadScreens[0], "page 3", "hide-master\n"},
        {{"1024 x 1366 landscape", {1024, 1366}, true}, "page 3", "rotate portrait\n"},
        {{"1024 x 1366 landscape", {1024, 1366}, true}, "page 3", "rotate portrait\nlist\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen.name) + ", " + c.page + ", then " + c.change);
        auto split = padOn(c.screen, "America/New_York");
        ASSERT_TRUE(split);
        ASSERT_TRUE(perform("search", "Oslo"));
        ASSERT_TRUE(perform("pick"));
        ASSERT_EQ(play(*screens_, std::string(c.page) + "\n" + c.change), std::vector<std::string>{});
        auto detail = split->splitDetailViewController();
        ASSERT_TRUE(detail);
        const Rect page = inWindow(*detail->webView()).intersection(window_->bounds());
        ASSERT_GT(page.width(), 300);
        const Image changed = window_->snapshot(1);
        // Nothing else on the screen was drawn at the old width either.
        EXPECT_TRUE(drawnAtTheSizeShown());
        // The same page opened again, at the width it is shown at now.
        ASSERT_EQ(play(*screens_, std::string("page 1\n") + c.page + "\n"), std::vector<std::string>{});
        ASSERT_EQ(inWindow(*detail->webView()).intersection(window_->bounds()), page);
        const Image fresh = window_->snapshot(1);
        int differing = 0;
        for (int y = static_cast<int>(page.minY()); y < static_cast<int>(page.maxY()); ++y)
            for (int x = static_cast<int>(page.minX()); x < static_cast<int>(page.maxX()); ++x)
                differing += !(changed.pixel(x, y) == fresh.pixel(x, y));
        EXPECT_EQ(differing, 0) << "of " << page.width() * page.height() << " pixels of the page at " << page;
        stop();
    }
}

// With the map legend refused, the time bar showed its dragger at the left end of a time line that
// was not there; it shows only with a time line to mark.
TEST_F(PadScreensTest, TheTimeBarShowsNoDraggerWithoutATimeLine)
{
    auto split = padOn(kPadScreens[1], "Europe/Oslo");
    ASSERT_TRUE(split);
    ASSERT_TRUE(perform("search", "Oslo"));
    ASSERT_TRUE(perform("pick"));
    sandbox_.setFault("/kart/Fullscreenlegendjson.aspx=500");
    ASSERT_TRUE(perform("map"));
    auto detail = split->splitDetailViewController();
    ASSERT_TRUE(detail);
    const auto& bar = detail->mapBar()->timeBar();
    ASSERT_TRUE(bar->timestamps().empty());
    EXPECT_TRUE(bar->timeDraggerImageView()->isHidden());
}

// The phone against the loopback forecast server: the tour searches, picks a place and waits for
// its now forecast, as ze-weather does.
class ApplicationScreensAgainstServerTest : public ApplicationScreensTest {
protected:
    std::shared_ptr<ZEForecastDataViewController> pickedDetail(const std::string& search)
    {
        auto list = phoneList();
        if (!list)
            return nullptr;
        serve({"Oslo/Oslo/Oslo"});
        perform({step("search", search), step("pick")});
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
        return std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
    }

    // Answers the search and the forecasts of the places under /place/Norway/ named by `places`
    // ("Oslo/Oslo/Oslo") as the sandbox does with the tests' weather (SandboxWeather.h), adding
    // `extraText` to each forecast's texts.
    void serve(const std::vector<std::string>& places, const std::string& extraText = {})
    {
        EXPECT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(server_.port())));
        std::vector<std::string> paths{"/_/websvc/soek.aspx", "/_/websvc/latlon2p.aspx"};
        for (const std::string& place : places)
            for (const char* file : {"varsel.xml", "varsel_nu.xml", "avansert_meteogram.svg"})
                paths.push_back("/place/Norway/" + place + "/" + file);
        for (const std::string& path : paths)
            server_.handle(path, [extraText, weather = weather_](const httplib::Request& request, httplib::Response& response) {
                const sandbox::QueryItems query(request.params.begin(), request.params.end());
                const auto now = static_cast<std::int64_t>(platform::SystemClock().now().timeIntervalSince1970());
                sandbox::ServedDocument document = sandbox::respond(request.path, query, now, weather);
                if (const auto end = document.body.find("</location>\n    </text>"); end != std::string::npos && request.path.ends_with("/varsel.xml"))
                    document.body.insert(end, extraText);
                response.status = document.status;
                response.set_content(document.body, document.contentType);
            });
    }

    static weather::TourStep step(std::string word, std::string text = {})
    {
        return weather::TourStep{weather::TourStep::Kind::Screen, 0, std::move(word), 1, std::move(text)};
    }

    void perform(const std::vector<weather::TourStep>& steps)
    {
        weather::WeatherScreens screens;
        screens.followRoot(window_->rootViewController());
        for (const weather::TourStep& each : steps) {
            closeAlerts();
            const platform::Result<void> done = answerAlertsThen(screens).perform(each, *driver_);
            EXPECT_TRUE(done.ok()) << each.command << ": " << done.error().localizedDescription();
            settle();
        }
    }

    // The phone after its first launch, keeping the favourite Oslo and Bergen, both loaded from the
    // server, and with `stalePlace` Narvik too, whose forecast the server refuses: Narvik stays stale,
    // so each return to the front queues it again. The tour's screens follow the window's root with
    // Oslo and Bergen as the run's places.
    void keepPlaces(weather::WeatherScreens& screens, bool stalePlace)
    {
        ASSERT_TRUE(phoneList());
        awaitTheLaunchsDownloads();
        serve({"Oslo/Oslo/Oslo", "Vestland/Bergen/Bergen"},
            "        <time from=\"2026-12-18\" to=\"2026-12-19\" type=\"gale\">\n"
            "          <title>Gale warning for Vestland</title>\n          <body>Gale expected.</body>\n        </time>\n");
        std::vector<std::shared_ptr<ZEForecastPlace>> places{ZEPlaceManager::favouritePlace(), ZEForecastPlace::create()};
        ASSERT_TRUE(places[0]);
        places[1]->setName("Bergen");
        places[1]->setForecastURL("/place/Norway/Vestland/Bergen/Bergen/");
        ZEForecastConnection::sharedInstance()->startLoadingForecastForPlacesIfNeeded(places);
        ASSERT_TRUE(driver_->runUntil([&] {
            return std::ranges::all_of(places, [](const auto& place) { return place->forecastState() == ZEForecastState::Loaded; });
        }, 60));
        // A forecast turns stale at eight minutes past the hour: taken as loaded an hour from now,
        // neither turns stale while the test runs, whatever the hour.
        for (const auto& place : places)
            place->setForecastLastUpdated(platform::Clock::current().now().dateByAddingTimeInterval(3600));
        ZEPlaceManager::addLastVisitedPlace(places[1]);
        if (stalePlace) {
            server_.reply("/place/Norway/Nordland/Narvik/Narvik/varsel.xml", platform::testing::replyWith(500));
            auto narvik = ZEForecastPlace::create();
            narvik->setName("Narvik");
            narvik->setForecastURL("/place/Norway/Nordland/Narvik/Narvik/");
            ZEPlaceManager::addLastVisitedPlace(narvik);
        }
        // The alerts of downloads that failed before the server was set up.
        closeAlerts();
        settle();
        screens.followRoot(window_->rootViewController());
        screens.setPlaces(places);
    }

    // Whether the phone shows its place list upright with no screen over it: nothing presented, the
    // list on top of the stack, and no view of another screen above the navigation controller's in
    // the window (an alert aside).
    ::testing::AssertionResult showsTheUprightList() const
    {
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
        if (!navigation)
            return ::testing::AssertionFailure() << "the root is no navigation controller";
        if (auto presented = navigation->presentedViewController())
            return ::testing::AssertionFailure() << presented->className() << " is presented";
        if (!std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController()))
            return ::testing::AssertionFailure() << navigation->topViewController()->className() << " is on top of the stack";
        return showsOnTop(*navigation);
    }

    // Whether `controller`'s view is the window's top view but for alerts, the window upright.
    ::testing::AssertionResult showsOnTop(platform::ViewController& controller) const
    {
        if (window_->interfaceOrientation() != platform::InterfaceOrientation::Portrait)
            return ::testing::AssertionFailure() << "the window is not upright (" << window_->bounds() << ")";
        for (auto view = window_->subviews().rbegin(); view != window_->subviews().rend(); ++view) {
            if (std::dynamic_pointer_cast<platform::AlertView>(*view) || (*view)->className() == "AlertDimmingView")
                continue;
            if (*view == controller.view())
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << (*view)->className() << " stands over " << controller.className();
        }
        return ::testing::AssertionFailure() << controller.className() << " is not in the window";
    }

    // The weather serve() answers with: the tests' moment unless a test picks another.
    sandbox::WeatherClock weather_ = platform::testing::sandboxWeatherClock();
    platform::testing::LoopbackHTTPServer server_;
    platform::testing::ScopedTrustedCA trust_{server_.caFile()};
};

// The first rain a user sees brings the now-forecast tutorial over the whole detail. The tour's
// favourite step tapped the favourite button under it ("another view covers the centre of the
// view") and the run ended with status 1; it now closes the tutorial with its Close button first.
TEST_F(ApplicationScreensAgainstServerTest, TheFavouriteStepClosesTheTutorialTheFirstRainBrings)
{
    // A moment with rain over Oslo from hours before to hours after.
    weather_ = *sandbox::WeatherClock::parse("2026-11-29T16:00Z");
    auto detail = pickedDetail("Oslo");
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->nowForecast());
    auto cell = std::dynamic_pointer_cast<nowforecast::ZENowForecastCell>(detail->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_EQ(cell->statusLabel()->text(), "Precipitation in the next 90 minutes");
    ASSERT_TRUE(detail->tutorialView());

    perform({step("favourite")});
    EXPECT_FALSE(detail->tutorialView());
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation->topViewController());
    ASSERT_TRUE(list);
    auto favourite = std::dynamic_pointer_cast<ZEForecastPlaceCell>(list->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(favourite && favourite->forecastPlace());
    EXPECT_EQ(favourite->forecastPlace()->name(), "Oslo");
}

// The detail's first row was blank where the now forecast it had loaded belonged.
TEST_F(ApplicationScreensAgainstServerTest, ThePickedPlaceShowsItsLoadedNowForecast)
{
    auto detail = pickedDetail("Oslo");
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->nowForecast());
    auto cell = std::dynamic_pointer_cast<nowforecast::ZENowForecastCell>(detail->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    // Its status line stands in the row, drawn; it was never laid out (no frame), as the row joined
    // the table during a layout pass whose solve did not hold the row's constraints.
    ASSERT_FALSE(cell->isHidden());
    // The tests' weather keeps Oslo dry.
    EXPECT_EQ(cell->statusLabel()->text(), "No precipitation in the next 90 minutes");
    const Rect row = inWindow(*cell);
    const Rect status = inWindow(*cell->statusLabel());
    EXPECT_GT(status.width(), 100);
    EXPECT_GT(status.height(), 10);
    EXPECT_TRUE(row.contains(status)) << "row " << row.minY() << "-" << row.maxY() << ", status at " << status.minY();
    EXPECT_GT(pixelsNear(window_->snapshot(1), row, Color::black(), 0.3), 50);
}

// The meteogram's spinner stood in its top-left corner while the meteogram loaded.
TEST_F(ApplicationScreensAgainstServerTest, TheMeteogramLoadsWithItsSpinnerInTheMiddle)
{
    start(UserInterfaceIdiom::Phone);
    finishIntroduction();
    // The meteogram's reply is held, so it is still loading when the spinner is measured (nothing
    // answering at all fails it at once).
    serve({"Oslo/Oslo/Oslo"});
    const std::string meteogramPath = "/place/Norway/Oslo/Oslo/Oslo/avansert_meteogram.svg";
    platform::testing::ScriptedReply held = platform::testing::replyWith(200, "<svg/>");
    held.delay = std::chrono::minutes(5);
    server_.reply(meteogramPath, held);
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    ASSERT_TRUE(navigation);
    auto place = ZEForecastPlace::create();
    place->setName("Oslo");
    place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    navigation->pushViewController(detail, false);
    settle();
    driver_->rotate(platform::DeviceOrientation::LandscapeLeft);
    auto meteogram = std::dynamic_pointer_cast<ZEForecastMeteogramViewController>(detail->presentedViewController());
    ASSERT_TRUE(meteogram);
    window_->layoutIfNeeded();
    ASSERT_EQ(meteogram->state(), ZEForecastMeteogramViewController::State::Loading);
    const Rect spinner = inWindow(*meteogram->activityIndicatorView());
    const Rect screen = inWindow(*meteogram->view());
    EXPECT_NEAR(spinner.midX(), screen.midX(), 0.5);
    EXPECT_NEAR(spinner.midY(), screen.midY(), 0.5);
    EXPECT_GT(spinner.width(), 0);
}

// The detail of a place picked while its now forecast is still on its way: the row holds the
// spinner in its middle until the answer, which the server keeps back until the test lets it go.
TEST_F(ApplicationScreensAgainstServerTest, APickedPlaceShowsItsNowForecastLoading)
{
    auto list = phoneList();
    ASSERT_TRUE(list);
    serve({"Oslo/Oslo/Oslo"});
    const std::string nowForecastPath = "/place/Norway/Oslo/Oslo/Oslo/varsel_nu.xml";
    const auto now = static_cast<std::int64_t>(platform::SystemClock().now().timeIntervalSince1970());
    platform::testing::ScriptedReply held = platform::testing::replyWith(
        200, sandbox::respond(nowForecastPath, {}, now, platform::testing::sandboxWeatherClock()).body);
    held.contentType = "application/xml";
    held.delay = std::chrono::minutes(5);
    server_.reply(nowForecastPath, held);

    perform({step("search", "Oslo")});
    auto panel = list->searchPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(answerAlertsThen(*driver_).tap(*panel->tableView()->cellForRowAtIndexPath({0, 0})));
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    std::shared_ptr<ZEForecastDataViewController> detail;
    const auto asked = [&] {
        return std::ranges::any_of(server_.requests(), [&](const auto& request) { return request.path == nowForecastPath; });
    };
    ASSERT_TRUE(driver_->runUntil([&] {
        detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
        return detail && asked();
    }, 60));
    settle();
    ASSERT_FALSE(detail->nowForecast());
    auto cell = std::dynamic_pointer_cast<nowforecast::ZENowForecastCell>(detail->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->isHidden());
    auto spinner = cell->activityIndicator();
    ASSERT_TRUE(spinner);
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(spinner->isAnimating());
    const Rect row = inWindow(*cell);
    const Rect shown = inWindow(*spinner);
    EXPECT_GT(shown.width(), 10);
    EXPECT_NEAR(shown.midX(), row.midX(), 0.5);
    EXPECT_NEAR(shown.midY(), row.midY(), 0.5);

    // Let go, the row shows the forecast.
    server_.releaseStalledReplies();
    ASSERT_TRUE(driver_->runUntil([&] { return detail->nowForecast() != nullptr; }, 60));
    settle();
    auto loaded = std::dynamic_pointer_cast<nowforecast::ZENowForecastCell>(detail->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(loaded && loaded->activityIndicator());
    EXPECT_TRUE(loaded->activityIndicator()->isHidden());
}

// ze-weather loads the places it is given before it keeps them, so no download ends once they are
// kept. Making the picked one the favourite showed no warnings button although it had a gale
// warning, and the tour's warnings step found nothing to show.
TEST_F(ApplicationScreensAgainstServerTest, AKeptPlaceMadeFavouriteShowsItsWarnings)
{
    auto list = phoneList();
    ASSERT_TRUE(list);
    awaitTheLaunchsDownloads();
    serve({"Oslo/Oslo/Oslo", "Vestland/Bergen/Bergen"},
        "        <time from=\"2026-12-18\" to=\"2026-12-19\" type=\"gale\">\n"
        "          <title>Gale warning for Vestland</title>\n          <body>Gale expected, up to 21 m/s.</body>\n        </time>\n");
    // The favourite is the default place, Oslo, which the introduction gave a first launch whose
    // position is denied; Bergen joins it.
    std::vector<std::shared_ptr<ZEForecastPlace>> places{ZEPlaceManager::favouritePlace(), ZEForecastPlace::create()};
    ASSERT_TRUE(places[0]);
    ASSERT_NE(places[0]->forecastURL().value_or("").find("/place/Norway/Oslo/Oslo/Oslo/"), std::string::npos)
        << places[0]->forecastURL().value_or("(none)");
    places[1]->setName("Bergen");
    places[1]->setForecastURL("/place/Norway/Vestland/Bergen/Bergen/");
    ZEForecastConnection::sharedInstance()->startLoadingForecastForPlacesIfNeeded(places);
    ASSERT_TRUE(driver_->runUntil([&] {
        return std::ranges::all_of(places, [](const auto& place) { return place->forecastState() == ZEForecastState::Loaded; });
    }, 60)) << "Oslo " << static_cast<int>(places[0]->forecastState()) << ", Bergen " << static_cast<int>(places[1]->forecastState());
    ZEPlaceManager::addLastVisitedPlace(places[1]);

    perform({step("search", "Bergen"), step("pick"), step("favourite"), step("warnings")});
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(list->navigationController()->presentedViewController());
    ASSERT_TRUE(navigation) << "no warnings were presented";
    auto texts = std::dynamic_pointer_cast<ZEForecastTextViewController>(navigation->topViewController());
    ASSERT_TRUE(texts);
    // The served weather may bring gale warnings of its own.
    const auto gale = std::ranges::find(texts->texts(), std::string("Gale expected, up to 21 m/s."), &ZEForecastText::body);
    ASSERT_NE(gale, texts->texts().end());
    EXPECT_EQ(gale->title(), "Oslo and Bergen"); // both are served it; the favourite comes last
}

// Coming back to the front with a stale place pops the top screen and dismisses what it presents.
// What the detail presented (the meteogram, the text forecasts) was its own: popped, the detail took
// it out of the navigation controller's reach and it stayed on top for good, the meteogram in
// landscape through every later step. Each presented screen now goes with the pop, the warnings and
// the settings as before, and the tour's list step shows the upright list.
TEST_F(ApplicationScreensAgainstServerTest, ComingBackWithAStalePlaceLeavesNoScreenOverTheList)
{
    struct Case {
        const char* screen;
        const char* shown;  // the tour up to the return to the front
        const char* after;  // the rest of the tour
    };
    const Case cases[] = {
        {"meteogram", "detail 1\nrotate landscape-left\nbackground\nforeground\n", "rotate portrait\nlist\n"},
        {"text forecasts", "detail 1\ntexts\nbackground\nforeground\n", "rotate portrait\nlist\n"},
        {"warnings", "list\nwarnings\nbackground\nforeground\n", "list\n"},
        {"settings", "list\nsettings\nbackground\nforeground\n", "list\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        weather::WeatherScreens screens;
        keepPlaces(screens, true);
        EXPECT_EQ(play(screens, c.shown), std::vector<std::string>{});
        EXPECT_TRUE(showsTheUprightList());
        EXPECT_EQ(play(screens, c.after), std::vector<std::string>{});
        EXPECT_TRUE(showsTheUprightList());
        stop();
    }
}

// The widget's link resets the stack to the list and opens the favourite. A screen the popped detail
// had presented stayed: its Close did nothing and the list step could not leave it; the meteogram
// stayed, turned upright or not. Every presented screen closes, with the favourite's detail (or the
// detail it was over) under it, after a link, a return to the front with nothing stale, and a turn
// of the phone; the list step then shows the list.
TEST_F(ApplicationScreensAgainstServerTest, EveryPresentedScreenClosesAfterALinkAReturnAndATurn)
{
    struct Case {
        const char* name;
        const char* tour;    // "LINK" stands for the widget's link to the favourite
        const char* detail;  // the place whose detail is shown once the screen closed
    };
    const Case cases[] = {
        // The link takes the detail away, and the texts it presented go with it.
        {"texts, link", "detail 2\ntexts\nopen LINK\n", "Oslo"},
        {"meteogram, link", "detail 2\nrotate landscape-left\nopen LINK\nrotate portrait\n", "Oslo"},
        {"warnings, link", "list\nwarnings\nopen LINK\ntap-label Close\n", "Oslo"},
        {"settings, link", "list\nsettings\nopen LINK\ntap-label Close\n", "Oslo"},
        {"texts, return", "detail 2\ntexts\nbackground\nforeground\ntap-label Close\n", "Bergen"},
        {"texts, turn", "detail 2\ntexts\nrotate landscape-left\nrotate portrait\ntap-label Close\n", "Bergen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        weather::WeatherScreens screens;
        keepPlaces(screens, false);
        std::string tour = c.tour;
        const std::string link = "zeweather://open?" + std::string(kZEWidgetURLParameter) + "=" + *ZEPlaceManager::favouritePlace()->forecastURL();
        if (const auto at = tour.find("LINK"); at != std::string::npos)
            tour.replace(at, 4, link);
        EXPECT_EQ(play(screens, tour), std::vector<std::string>{});
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
        ASSERT_TRUE(navigation);
        EXPECT_FALSE(navigation->presentedViewController()) << navigation->presentedViewController()->className() << " stays";
        auto detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
        ASSERT_TRUE(detail && detail->place());
        EXPECT_EQ(detail->place()->name(), c.detail);
        EXPECT_TRUE(showsOnTop(*navigation));
        // Its rows are those of a detail opened in view: the big row a large cell, the others small.
        // Pushed by the link under the presented screen, it made its big row a small cell drawn tall.
        ASSERT_TRUE(detail->bigCellIndexPath());
        for (int row = 1; row < detail->tableView()->numberOfRowsInSection(0); ++row) {
            auto cell = detail->tableView()->cellForRowAtIndexPath({0, row});
            if (!cell)
                continue;
            const bool big = detail->bigCellIndexPath() == platform::IndexPath{0, row};
            EXPECT_EQ(cell->reuseIdentifier(), big ? ZEForecastCell::kLargeCellIdentifier : ZEForecastCell::kSmallCellIdentifier)
                << "row " << row;
        }
        // The detail pushed by the link while the meteogram stood sideways over it is drawn upright:
        // its favourite button's title and its rows' separators were squeezed from the sideways width.
        EXPECT_TRUE(drawnAtTheSizeShown());
        EXPECT_EQ(play(screens, "list\n"), std::vector<std::string>{});
        EXPECT_TRUE(showsTheUprightList());
        EXPECT_TRUE(drawnAtTheSizeShown());
        stop();
    }
}

// Replies the server holds until the test lets them go, one path at a time (releaseStalledReplies
// lets every held reply go at once).
class HeldReplies {
public:
    // Serves `path` through `served` once let go.
    std::function<void(const httplib::Request&, httplib::Response&)> holding(
        std::function<void(const httplib::Request&, httplib::Response&)> served)
    {
        return [this, served = std::move(served)](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.wait(lock, [this] { return open_; });
            --waiting_;
            lock.unlock();
            served(request, response);
        };
    }
    bool isHolding() const
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    void letGo()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Holds the replies asked for from now on, until letGo().
    void holdAgain()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    ~HeldReplies() { letGo(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// The widget's link while the favourite is the place at the device's position still looked up did
// nothing, and one taken while the favourite's download ran pushed a blank detail that stayed blank
// for good once that download failed (title, empty table, "Set as favourite"), with a second
// "Download failed" stacked for a second link. The link opens the favourite's detail in each state:
// it shows the overlay while the forecast or the position is on its way, then the forecast of the
// place found, or the failure with a Try again button in the table's stead; one failure brings one
// alert.
TEST_F(ApplicationScreensAgainstServerTest, AWidgetLinkOpensTheFavouritesDetailWhateverItsState)
{
    enum class Held { Position, Forecast };
    struct Case {
        const char* name;
        Held held;           // what is on its way when the link is taken
        bool refused;        // the server then refuses it
        const char* waiting; // the detail's title meanwhile
        const char* failure; // the failure's title, or none: the forecast of Oslo shows
    } const cases[] = {
        {"position found", Held::Position, false, "Searching…", nullptr},
        {"position not found", Held::Position, true, "Searching…", "No forecast for your position"},
        {"forecast loaded", Held::Forecast, false, "Oslo", nullptr},
        {"forecast refused", Held::Forecast, true, "Oslo", "Download failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(platform::AuthorizationStatus::AuthorizedWhenInUse);
        locationProvider_ = provider;
        ASSERT_TRUE(phoneList());
        ASSERT_TRUE(provider->isStarted()) << "no position is looked for";
        serve({"Oslo/Oslo/Oslo"});
        HeldReplies held;
        const std::string heldPath = c.held == Held::Position ? "/_/websvc/latlon2p.aspx" : "/place/Norway/Oslo/Oslo/Oslo/varsel.xml";
        server_.handle(heldPath, held.holding([refused = c.refused, weather = weather_](const httplib::Request& request, httplib::Response& response) {
            if (refused) {
                response.status = 500;
                return;
            }
            const sandbox::QueryItems query(request.params.begin(), request.params.end());
            const auto now = static_cast<std::int64_t>(platform::SystemClock().now().timeIntervalSince1970());
            const sandbox::ServedDocument document = sandbox::respond(request.path, query, now, weather);
            response.status = document.status;
            response.set_content(document.body, document.contentType);
        }));
        // The device's position comes; what is held is then on its way.
        provider->deliverFix({{59.91, 10.75}, 65, platform::Clock::current().now()});
        ASSERT_TRUE(driver_->runUntil([&] { return held.isHolding(); }, 60));

        const std::string link = "zeweather://open?" + std::string(kZEWidgetURLParameter) + "=x";
        ASSERT_TRUE(driver_->openURL(link));
        settle();
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
        auto detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
        ASSERT_TRUE(detail) << navigation->topViewController()->className() << " is shown";
        EXPECT_EQ(detail->title(), c.waiting);
        EXPECT_TRUE(detail->loadingHUD());
        EXPECT_FALSE(detail->isShowingFailure());
        EXPECT_EQ(detail->tableView()->numberOfSections(), 0);

        held.letGo();
        ASSERT_TRUE(driver_->runUntil([&] { return !detail->loadingHUD() || detail->isShowingFailure(); }, 60));
        settle();
        EXPECT_EQ(navigation->topViewController(), detail);
        if (!c.failure) {
            EXPECT_EQ(detail->title(), "Oslo");
            EXPECT_GT(detail->tableView()->numberOfSections(), 0);
            EXPECT_FALSE(detail->isShowingFailure());
            EXPECT_FALSE(detail->favouriteButton()->isHidden());
        } else {
            EXPECT_TRUE(detail->isShowingFailure());
            EXPECT_EQ(detail->failureTitleLabel()->text(), c.failure);
            EXPECT_EQ(detail->tableView()->numberOfSections(), 0);
            EXPECT_TRUE(detail->favouriteButton()->isHidden());
            // One failure, one alert.
            ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
            EXPECT_EQ(platform::AlertView::visibleAlerts()[0]->title(), c.failure);
            // Try again, once the alert is answered, does what a tap on the favourite's row does:
            // the forecast or the position is on its way again, and its failure is said again.
            closeAlerts();
            ASSERT_TRUE(driver_->runUntil([&] { return !detail->loadingHUD(); }, 5)) << "the overlay stays over the failure";
            settle();
            // Its reply is held as the first was: a refusal on loopback could otherwise come back
            // within the tap, before the overlay was seen.
            held.holdAgain();
            ASSERT_TRUE(driver_->tap(*detail->retryButton()));
            EXPECT_FALSE(detail->isShowingFailure());
            EXPECT_TRUE(detail->loadingHUD());
            if (c.held == Held::Position)
                provider->deliverFix({{59.91, 10.75}, 65, platform::Clock::current().now()});
            ASSERT_TRUE(driver_->runUntil([&] { return held.isHolding(); }, 60)) << "Try again asked for nothing";
            held.letGo();
            ASSERT_TRUE(driver_->runUntil([&] { return detail->isShowingFailure(); }, 60));
            settle();
            EXPECT_EQ(detail->failureTitleLabel()->text(), c.failure);
            // A second link under the alert queues the place again (or looks up the position
            // again), and the failure that brings stacks no second alert.
            ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
            ASSERT_TRUE(driver_->openURL(link));
            if (c.held == Held::Position)
                provider->deliverFix({{59.91, 10.75}, 65, platform::Clock::current().now()});
            ASSERT_TRUE(driver_->runUntil([] {
                auto favourite = ZEPlaceManager::favouritePlace();
                return favourite && favourite->isForecastStateError();
            }, 60));
            settle();
            EXPECT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
        }
        closeAlerts();
        stop();
    }
}

// The language alert left the screen behind it as bright as before, its panel letting that screen
// through. Like the platform's alerts it dims the screen behind, and its panel is opaque.
TEST_F(ApplicationScreensTest, TheLanguageAlertDimsTheScreenBehindItsOpaquePanel)
{
    language_ = "nb-NO";
    ASSERT_TRUE(phoneList());
    weather::WeatherScreens screens;
    screens.followRoot(window_->rootViewController());
    awaitTheLaunchsDownloads();
    ASSERT_EQ(play(screens, "settings\ntap-label Nynorsk\n"), std::vector<std::string>{});
    const auto alerts = platform::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Bytt språk");
    const Image after = window_->snapshot(1);
    const Rect panel = inWindow(*alerts[0]);
    alerts[0]->dismissWithClickedButtonIndex(alerts[0]->cancelButtonIndex());
    settle();
    const Image before = window_->snapshot(1);
    // Behind: every pixel outside the panel darker by the shade (white to six tenths).
    int outside = 0;
    int dimmed = 0;
    for (int y = 0; y < static_cast<int>(window_->bounds().height()); y += 7)
        for (int x = 0; x < static_cast<int>(window_->bounds().width()); x += 7) {
            if (panel.contains(platform::Point{x + 0.5, y + 0.5}))
                continue;
            ++outside;
            const Color was = before.pixel(x, y);
            const Color is = after.pixel(x, y);
            dimmed += std::abs(is.red - was.red * 0.6) < 0.02 && std::abs(is.green - was.green * 0.6) < 0.02
                && std::abs(is.blue - was.blue * 0.6) < 0.02;
        }
    EXPECT_EQ(dimmed, outside);
    // The panel's margin above its title is its own grey, whatever is behind.
    EXPECT_EQ(pixelsNear(after, Rect(panel.minX() + 20, panel.minY() + 4, panel.width() - 40, 8), Color::fromWhite(0.97), 0.004),
        static_cast<int>(panel.width() - 40) * 8);
}

// A run waiting on a held server says how long it waits at most: the bound that ends the wait, not
// one the requests never reach. The searches go out together and each gives up after its request's
// time-out ("waiting for the search for "Bergen" (at most 60 s)" while it gave up at 30 s); the
// forecasts download one after another, each within that time-out.
TEST_F(ApplicationScreensAgainstServerTest, AWaitingRunNamesTheBoundThatEndsIt)
{
    ASSERT_TRUE(phoneList());
    awaitTheLaunchsDownloads();
    serve({"Oslo/Oslo/Oslo", "Vestland/Bergen/Bergen"});
    // Held until the end of the test (a release lets every later held reply go at once too).
    platform::testing::ScriptedReply held = platform::testing::replyWith(200, "<places/>");
    held.delay = std::chrono::minutes(5);
    platform::ScopedLogCapture logs;
    // The run ends its wait once it has said what it waits for.
    const auto said = [&](const std::string& line) { return [&logs, line] { return logs.contains(line); }; };

    std::vector<weather::PlaceResult> places;
    for (const auto& [name, path] : {std::pair{"Oslo", "/place/Norway/Oslo/Oslo/Oslo/"}, {"Bergen", "/place/Norway/Vestland/Bergen/Bergen/"}}) {
        server_.reply(std::string(path) + "varsel.xml", held);
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setForecastURL(path);
        places.push_back(weather::PlaceResult{name, place, std::nullopt, std::nullopt, false});
    }
    const std::string loading = "waiting for the forecast of Oslo and Bergen (at most 60 s)";
    weather::WeatherRun(weather::kPhaseTimeoutSeconds, said(loading)).loadForecasts(places);
    EXPECT_TRUE(logs.contains(loading)) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(places[0].failure, "stopped");

    server_.reply("/_/websvc/soek.aspx", held);
    const std::string searching = "waiting for the search for \"Bergen\" (at most 30 s)";
    const std::vector<weather::PlaceResult> found = weather::WeatherRun(weather::kPhaseTimeoutSeconds, said(searching)).findPlaces({"Bergen"});
    EXPECT_TRUE(logs.contains(searching)) << ::testing::PrintToString(logs.lines());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].failure, "stopped");
    weather::stopLoadingAll();
    server_.releaseStalledReplies();
}

// The tour's steps against a server that refuses or holds. A pick whose forecast was refused ended
// only after the step's whole wait ("did not come"), though "Download failed" showed at once; a
// second search typed after the first one's text and found nothing; a held search waited without
// a word, in the tour and in the run's own search for its places. A step that can no longer
// succeed ends with its reason, a search replaces the text in the bar, and a wait that lasts says
// what it waits for.
TEST_F(ApplicationScreensAgainstServerTest, TourStepsEndWhenNothingCanComeAndSayWhatTheyWaitFor)
{
    ASSERT_TRUE(phoneList());
    serve({"Oslo/Oslo/Oslo", "Vestland/Bergen/Bergen"});
    server_.reply("/place/Norway/Vestland/Bergen/Bergen/varsel.xml", platform::testing::replyWith(500));
    weather::WeatherScreens screens;
    screens.followRoot(window_->rootViewController());
    EXPECT_EQ(play(screens, "search Bergen\npick 1\n"),
        std::vector<std::string>{"tour line 2: the forecast of Bergen could not be loaded (\"Download failed\")"});
    ASSERT_FALSE(platform::AlertView::visibleAlerts().empty());
    closeAlerts();

    EXPECT_EQ(play(screens, "search Xyzzyplugh\nsearch Oslo\npick 1\n"), std::vector<std::string>{});
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    auto detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
    ASSERT_TRUE(detail && detail->place());
    EXPECT_EQ(detail->place()->name(), "Oslo");

    // A search the server holds: the tour's step and the run's own search each say they wait.
    platform::testing::ScriptedReply held = platform::testing::replyWith(200, "<places/>");
    held.delay = std::chrono::minutes(5);
    server_.reply("/_/websvc/soek.aspx", held);
    ASSERT_TRUE(play(screens, "list\n").empty());
    platform::ScopedLogCapture logs;
    // Both waits below run out their real bound: its end is what they say. A wait says itself after
    // 2 s, so 3 s is as short as a bound can be and still be heard.
    const weather::TourStep search{weather::TourStep::Kind::Screen, 0, "search", 7, "Oslo"};
    const platform::Result<void> searched = answerAlertsThen(screens).perform(search, *driver_, 3);
    ASSERT_FALSE(searched.ok());
    EXPECT_EQ(searched.error().localizedDescription(), "tour line 7: the answer of the search for \"Oslo\" did not come");
    EXPECT_TRUE(logs.contains("tour line 7: waiting for the answer of the search for \"Oslo\" (at most 3 s)"))
        << ::testing::PrintToString(logs.lines());
    const std::vector<weather::PlaceResult> found = weather::WeatherRun(3).findPlaces({"Tromsø", "Oslo"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].failure, "search timed out");
    EXPECT_TRUE(logs.contains("waiting for the search for \"Tromsø\" and \"Oslo\" (at most 3 s)")) << ::testing::PrintToString(logs.lines());
    server_.releaseStalledReplies();
}

} // namespace
