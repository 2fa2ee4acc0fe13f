// The application delegate through the platform's life cycle, with recording stand-ins for every
// service it starts: the start-up order, one initialisation for two launch callbacks, the life-cycle
// actions, the refresh on return to the front, the widget's deep link, the watch report, the remote
// configuration's hop to the main thread and the state-restoration switch.

#include "app/ZEAppDelegate.h"

#include "app/ZEAlertView.h"
#include "app/ZEForecastConnection.h"
#include "app/ZEForecastServer.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/view/Window.h"
#include "tests/support/ScopedWatchSessionDouble.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using Journal = std::vector<std::string>;

// A place-detail screen as far as the delegate can tell: it shows one forecast address.
class DetailScreen : public platform::ViewController {
public:
    explicit DetailScreen(std::string address) : address(std::move(address)) {}
    std::string address;
};

// Runs a real delegate, window and navigation controller under platform::Application, while the
// services the delegate calls are lambdas that write to journal_. Tests drive the life cycle
// through application_ and compare the journal, whose order is part of what they check.
class ZEAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SharedInstances::resetAll();
        // The common initialisation runs once per process, and all these tests may share one.
        // Without clearing that mark, a later test's launch would skip the start-up steps it
        // expects to see.
        ZEAppDelegate::resetCommonInitForTesting();
        list_ = platform::ViewController::make<platform::ViewController>();
        navigation_ = platform::NavigationController::make(list_);
        window_ = platform::Window::make({0, 0, 320, 568});
    }
    void TearDown() override
    {
        application_.reset();
        delegate_.reset();
        platform::SharedInstances::resetAll();
        ZEAppDelegate::resetCommonInitForTesting();
    }

    // The lambdas capture the fixture and read its flags when called, not when built. A test can
    // therefore change restoreState_, introShown_, stale_ or pad_ after launch() and the running
    // delegate sees the new value.
    ZEAppDelegate::Services recordingServices()
    {
        ZEAppDelegate::Services s;
        // Keeps the handler instead of installing it, so a test can call it directly without a
        // real uncaught exception.
        s.installUncaughtExceptionHandler = [this](platform::Application::UncaughtExceptionHandler handler) {
            journal_.push_back("exception handler");
            exceptionHandler_ = std::move(handler);
        };
        s.startAnalytics = [this] { journal_.push_back("analytics"); };
        s.startCrashReporting = [this] { journal_.push_back("crash reporting"); };
        s.setGlobalUserAgent = [this] { journal_.push_back("user agent"); };
        s.setupSettings = [this] { journal_.push_back("settings"); };
        s.setupAppearance = [this] { journal_.push_back("appearance"); };
        s.registerAction = [this](const std::string& action) { journal_.push_back("audience " + action); };
        s.trackEvent = [this](const std::string& action, const std::string& name) {
            journal_.push_back("event " + action + " " + name);
        };
        s.fetchRemoteConfig = [this] { journal_.push_back("fetch remote config"); };
        // Adds " off main" when called on another thread, so a plain "activate remote config" in
        // the journal also proves which thread made the call.
        s.activateRemoteConfig = [this] {
            journal_.push_back(std::string("activate remote config") + (platform::RunLoop::isMainThread() ? "" : " off main"));
            return true;
        };
        s.shouldRestoreState = [this] { return restoreState_; };
        s.hasShownIntro = [this] { return introShown_; };
        s.makeIntro = [this] {
            journal_.push_back("intro");
            return platform::ViewController::make<platform::ViewController>();
        };
        // No places are needed here: the refresh below ignores its list and answers stale_, which
        // is what decides whether the delegate steps back.
        s.placesToRefresh = [] { return std::vector<ZEAppDelegate::Place>{}; };
        s.startLoadingForecastsIfNeeded = [this](const std::vector<ZEAppDelegate::Place>&) {
            journal_.push_back("refresh");
            return stale_;
        };
        s.savePlaces = [this] { journal_.push_back("save places"); };
        s.resetPlaces = [this] { journal_.push_back("reset places"); };
        // Screens other than DetailScreen answer nullopt, so the list counts as showing no place.
        s.placeAddressShownBy = [](const std::shared_ptr<platform::ViewController>& screen) -> std::optional<std::string> {
            if (auto detail = std::dynamic_pointer_cast<DetailScreen>(screen))
                return detail->address;
            return std::nullopt;
        };
        // Records whether the delegate handed over the list itself, which tells a link opened
        // after stepping back from one opened on top of the detail screen.
        s.openTopForecastPlaceFromDeepLink = [this](const std::shared_ptr<platform::ViewController>& screen) {
            journal_.push_back(screen == list_ ? "open favourite from list" : "open favourite from another screen");
        };
        s.isPad = [this] { return pad_; };
        return s;
    }

    // Launches the application (will/did finish launching, become active) and forgets what it
    // recorded when `clear` is set.
    void launch(bool clear = true)
    {
        // The window and root controller must be in place before application_->launch(), because
        // the launch callbacks present the introduction on that root and may replace it with a
        // restored one. Running the loop until idle lets work queued on the main thread finish
        // before the journal is read or cleared.
        delegate_ = ZEAppDelegate::make(recordingServices());
        delegate_->setWindow(window_);
        delegate_->setViewController(navigation_);
        application_ = std::make_unique<platform::Application>(delegate_);
        application_->launch();
        platform::RunLoop::main().runUntilIdle();
        if (clear)
            journal_.clear();
    }

    Journal journal_;
    platform::Application::UncaughtExceptionHandler exceptionHandler_;
    bool restoreState_ = false;
    // True by default, so that the introduction stays out of the way in tests that are not about
    // it.
    bool introShown_ = true;
    bool stale_ = false;
    bool pad_ = false;

    platform::testing::TemporaryContainer container_;
    std::shared_ptr<platform::ViewController> list_;
    std::shared_ptr<platform::NavigationController> navigation_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<ZEAppDelegate> delegate_;
    std::unique_ptr<platform::Application> application_;
};

TEST_F(ZEAppDelegateTest, LaunchInitialisesOnceInOrderThenFetchesAndRefreshes)
{
    // With the introduction not yet shown, its step appears in the journal too; launch(false)
    // keeps the start-up entries that launch() would normally clear.
    introShown_ = false;
    launch(false);
    const Journal expected{
        "exception handler", "analytics", "crash reporting", "user agent", "settings", "appearance",
        "audience gauge.STARTED", "intro",
        // Becoming active.
        "fetch remote config", "refresh",
    };
    EXPECT_EQ(journal_, expected);
    EXPECT_EQ(window_->rootViewController(), navigation_);
    EXPECT_EQ(platform::Window::keyWindow(), window_);
    EXPECT_TRUE(navigation_->presentedViewController());

    // Both launch callbacks ran: a third call and a second delegate in the same process change nothing.
    journal_.clear();
    delegate_->commonInitWithOptions({});
    ZEAppDelegate::make(recordingServices())->commonInitWithOptions({});
    EXPECT_TRUE(journal_.empty());
}

// The retry alert belongs to the application, not to the forecast model: a download that fails before
// the launch offers nothing (as in a run with no screens), one that fails after it shows the alert
// for its place.
TEST_F(ZEAppDelegateTest, TheLaunchMakesAFailedForecastDownloadOfferTheRetryAlert)
{
    // A destructor puts the host back because a failing ASSERT returns from the test early, and
    // code at the end would then be skipped.
    struct HostRestorer {
        std::string host = ZEForecastServer::host();
        ~HostRestorer() { (void)ZEForecastServer::setHost(host); }
    } restoreHost;
    // Nothing listens on port 1 of the loopback address: every download fails at once, and not as
    // an offline device's (which offers no retry).
    ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:1"));
    auto place = ZEForecastPlace::create();
    place->setName("Nowhere");
    place->setForecastURL("/place/Norway/Test/Nowhere/");
    auto connection = std::make_shared<ZEForecastConnection>();
    // Starts one download and runs the main loop until the connection is no longer processing the
    // place. The result is asserted by the caller, so a download that never ends fails the test
    // instead of being taken for a failed one.
    const auto failOnce = [&] {
        connection->startLoadingForecastForPlace(place);
        return platform::RunLoop::main().runUntil([&] { return !connection->isProcessingForecastPlace(); }, 20);
    };

    ASSERT_TRUE(failOnce());
    EXPECT_EQ(place->forecastState(), ZEForecastState::Failed);
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());

    // The same place and connection are used on both sides of the launch, so the launch is the one
    // thing that can account for the alert.
    launch();
    ASSERT_TRUE(failOnce());
    const auto shown = platform::AlertView::visibleAlerts();
    ASSERT_EQ(shown.size(), 1u);
    auto* alert = dynamic_cast<ZEAlertView*>(shown[0].get());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->place(), place);
    // Closes the alert so that it does not stay among the visible ones after the test.
    alert->dismissWithClickedButtonIndex(0);
}

TEST_F(ZEAppDelegateTest, AnUncaughtExceptionResetsTheStoredPlaces)
{
    launch();
    ASSERT_TRUE(exceptionHandler_);
    platform::ScopedLogCapture log;
    exceptionHandler_("std::runtime_error: forecast failed");
    EXPECT_EQ(journal_, Journal{"reset places"});
    EXPECT_TRUE(log.contains("ZEAppDelegate: Crashed! Resetting..."));
}

TEST_F(ZEAppDelegateTest, TheIntroIsPresentedOnlyWhenNotShownAndAsAFormSheetOnAPad)
{
    // introShown_ is still true here, so the launch must present nothing. The flags are then
    // turned and the step is called by itself, without a second launch.
    launch();
    EXPECT_FALSE(navigation_->presentedViewController());

    introShown_ = false;
    pad_ = true;
    delegate_->presentIntroViewControllerIfNotShown();
    auto intro = navigation_->presentedViewController();
    ASSERT_TRUE(intro);
    EXPECT_EQ(intro->modalPresentationStyle(), platform::ModalPresentationStyle::FormSheet);
    EXPECT_EQ(intro->preferredContentSize().width, 540);
    EXPECT_EQ(intro->preferredContentSize().height, 620);
}

TEST_F(ZEAppDelegateTest, LifeCycleStepsSaveThePlacesAndReportAudienceActions)
{
    launch();
    application_->resignActive();
    EXPECT_EQ(journal_, Journal{"save places"});

    journal_.clear();
    application_->becomeActive();
    // Leaving the front and entering the background together save the places once, not twice: the
    // journal has a single "save places" before the background action.
    application_->enterBackground();
    EXPECT_EQ(journal_, (Journal{"fetch remote config", "refresh", "save places", "audience gauge.BACKGROUND"}));

    journal_.clear();
    application_->terminate();
    // On termination the audience action comes before the save, the reverse of the order on
    // entering the background.
    EXPECT_EQ(journal_, (Journal{"audience gauge.CLOSED", "save places"}));
    // The listener is gone: a fetch now activates nothing.
    platform::NotificationCenter::defaultCenter().post(platform::Notification(kZESettingsManagerRemoteConfigFetchedNotification));
    EXPECT_EQ(journal_, (Journal{"audience gauge.CLOSED", "save places"}));
}

TEST_F(ZEAppDelegateTest, ReturningToTheFrontStepsBackOnlyOnAPhoneWithStalePlacesAndNoRestoration)
{
    struct Case {
        const char* name;
        bool stale;
        bool restore;
        bool pad;
        bool stepsBack;
    };
    const Case cases[] = {
        {"nothing stale", false, false, false, false},
        {"stale", true, false, false, true},
        {"stale, state restored", true, true, false, false},
        {"stale, on a pad", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture by hand so that every row starts from a new launch. TearDown() and
        // SetUp() leave the flags as they were, which is why each row sets all three again after
        // launching.
        TearDown();
        SetUp();
        launch();
        auto detail = std::make_shared<DetailScreen>("https://weather.test/place/Norway/Oslo/");
        navigation_->pushViewController(detail, false);
        // A screen presented over the detail screen lets the row check both halves of stepping
        // back: the presented screen is dismissed and the stack is popped to the list.
        detail->presentViewController(platform::ViewController::make<platform::ViewController>(), false);
        stale_ = c.stale;
        restoreState_ = c.restore;
        pad_ = c.pad;
        application_->enterBackground();
        // Cleared between the two steps, so the entries from entering the background do not mix
        // with those of the return.
        journal_.clear();
        application_->enterForeground();
        platform::RunLoop::main().runUntilIdle();

        // Entering the foreground refreshes, then becoming active fetches and refreshes again.
        EXPECT_EQ(journal_, (Journal{"audience gauge.FOREGROUND", "refresh", "fetch remote config", "refresh"}));
        // One controller left means the list alone; two means the detail screen is still on top of
        // it.
        EXPECT_EQ(navigation_->viewControllers().size(), c.stepsBack ? 1u : 2u);
        EXPECT_EQ(static_cast<bool>(navigation_->presentedViewController()), !c.stepsBack);
    }
}

TEST_F(ZEAppDelegateTest, AWidgetLinkIsComparedWithTheShownPlaceOnly)
{
    const std::string shown = "https://weather.test/place/Norway/Oslo/Oslo/Oslo/";
    // screensAfter is 1 when the delegate went back to the list and 2 when the detail screen
    // stayed. A link without a usable address still goes back but opens nothing, the shown place
    // changes nothing, and on a pad the stack is left alone even for another place.
    struct Case {
        const char* name;
        std::string link;
        bool pad;
        std::size_t screensAfter;
        bool opensFavourite;
    };
    const Case cases[] = {
        {"no parameter", "zeweather://widget", false, 1, false},
        {"empty value", "zeweather://widget?wiget_url_parameter=", false, 1, false},
        {"the shown place", "zeweather://widget?wiget_url_parameter=" + shown, false, 2, false},
        {"another place", "zeweather://widget?wiget_url_parameter=https://weather.test/place/Norway/Bergen/", false, 1, true},
        {"on a pad", "zeweather://widget?wiget_url_parameter=https://weather.test/place/Norway/Bergen/", true, 2, false},
        {"not a link at all", "not a link", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        launch();
        navigation_->pushViewController(std::make_shared<DetailScreen>(shown), false);
        pad_ = c.pad;
        // The link is reported as handled in every row, including the text that is no link at all.
        EXPECT_TRUE(application_->receiveOpenURL(c.link));
        EXPECT_EQ(navigation_->viewControllers().size(), c.screensAfter);
        // The journal was cleared by launch(), so it holds what the link caused. "from list" shows
        // that the stack was popped before the favourite was opened.
        EXPECT_EQ(journal_, c.opensFavourite ? Journal{"open favourite from list"} : Journal{});
    }
}

TEST_F(ZEAppDelegateTest, OnlyAnActivatedSessionWithAPairedWatchIsReported)
{
    struct Case {
        const char* name;
        platform::WatchSession::State state;
        bool reported;
    };
    const Case cases[] = {
        {"unsupported", {false, false, false}, false},
        {"supported, not paired", {true, false, false}, false},
        {"paired", {true, true, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The double has to be there before the launch, since the report is made during start-up.
        // For the same reason the journal is kept with launch(false).
        platform::testing::ScopedWatchSessionDouble watch(c.state);
        launch(false);
        platform::RunLoop::main().runUntilIdle();
        // Asks for exactly one entry, so a report sent twice would fail the paired row as surely
        // as a missing one.
        const bool reported = std::count(journal_.begin(), journal_.end(), "event apple_watch user_has_watch_paired") == 1;
        EXPECT_EQ(reported, c.reported);
        // Detaches the delegate from the shared session, so the session does not keep pointing at
        // it when the next row replaces it.
        platform::WatchSession::defaultSession().setDelegate({});
    }
}

TEST_F(ZEAppDelegateTest, AFetchAnnouncedOnAnotherThreadIsActivatedOnTheMainThread)
{
    launch();
    // The thread is joined before the main loop runs, so the post has already returned and the
    // activation has to arrive through the main loop.
    std::thread([] {
        platform::NotificationCenter::defaultCenter().post(platform::Notification(kZESettingsManagerRemoteConfigFetchedNotification));
    }).join();
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !journal_.empty(); }, 5.0));
    EXPECT_EQ(journal_, Journal{"activate remote config"});

    journal_.clear();
    // The first notification must add nothing, otherwise the journal would hold an extra entry.
    // The second is posted from the main thread and is checked without running the loop, so there
    // the activation happens within the post itself.
    platform::NotificationCenter::defaultCenter().post(platform::Notification(kZESettingsManagerRemoteConfigActivatedNotification));
    platform::NotificationCenter::defaultCenter().post(platform::Notification(kZESettingsManagerRemoteConfigFetchedNotification));
    EXPECT_EQ(journal_, Journal{"activate remote config"});
}

TEST_F(ZEAppDelegateTest, SavingAndRestoringStateFollowTheRemoteSwitchAndAreLogged)
{
    launch();
    // Both answers are tried on one running delegate, which shows that the switch is read at each
    // call and not remembered from the launch. A new log capture per turn keeps the YES line from
    // being met by an earlier one.
    for (bool restore : {false, true}) {
        restoreState_ = restore;
        platform::ScopedLogCapture log;
        platform::KeyedArchiver archiver;
        EXPECT_EQ(delegate_->shouldSaveApplicationState(*application_, archiver), restore);
        EXPECT_TRUE(log.contains(std::string("shouldSaveApplicationState ") + (restore ? "YES" : "NO")));
    }
}

// Saved state through the platform's own saving and restoring: what a second launch shows.
class ZEAppDelegateRestorationTest : public ZEAppDelegateTest {
protected:
    void SetUp() override
    {
        ZEAppDelegateTest::SetUp();
        // Set before the tests launch, because both the saving and the restoring ask for it.
        restoreState_ = true;
        // Made without a root, since the screens of the stack are to come from the saved records.
        // If none of them can be made, the controller stays empty, which is the case one test
        // below is about.
        platform::StateRestoration::registerRestorationClass("TestNavigation",
            [](const std::vector<std::string>&, platform::KeyedUnarchiver&) -> std::shared_ptr<platform::ViewController> {
                return platform::NavigationController::make(nullptr);
            });
        registerScreen("TestList");
        registerScreen("TestDetail");
        navigation_->setRestorationIdentifier("TestNavigation");
        navigation_->setRestorationClass("TestNavigation");
        list_->setRestorationIdentifier("TestList");
        list_->setRestorationClass("TestList");
        auto detail = platform::ViewController::make<platform::ViewController>();
        detail->setRestorationIdentifier("TestDetail");
        detail->setRestorationClass("TestDetail");
        // The saved stack has two screens, the list and the detail, while relaunch() builds a root
        // with the list alone. The count tells them apart.
        navigation_->pushViewController(detail, false);
    }
    void TearDown() override
    {
        // The registrations are made by name outside the fixture, so they are removed here to keep
        // them from later tests. One test has already removed two of the names by then.
        for (const char* name : {"TestNavigation", "TestList", "TestDetail"})
            platform::StateRestoration::unregisterRestorationClass(name);
        ZEAppDelegateTest::TearDown();
    }
    static void registerScreen(const std::string& name)
    {
        // The lambda takes its own copy of the name because it is called long after this function
        // has returned.
        platform::StateRestoration::registerRestorationClass(name,
            [name](const std::vector<std::string>&, platform::KeyedUnarchiver&) -> std::shared_ptr<platform::ViewController> {
                auto screen = platform::ViewController::make<platform::ViewController>();
                // A screen made again gets its identity back, so a test can recognise it by
                // identifier and it could be saved once more.
                screen->setRestorationIdentifier(name);
                screen->setRestorationClass(name);
                return screen;
            });
    }
    // Leaves the running application (saving its state), then launches a new one in place of the
    // process that would start next, with a freshly built root.
    void relaunch()
    {
        // Entering the background is what writes the state, so it must come before the application
        // is dropped. Clearing the common initialisation then lets the second delegate start up as
        // in a new process. The window and the container stay the same, and the new root gets no
        // restoration identifiers, so a controller that has them came from the saved state.
        application_->enterBackground();
        application_.reset();
        ZEAppDelegate::resetCommonInitForTesting();
        list_ = platform::ViewController::make<platform::ViewController>();
        navigation_ = platform::NavigationController::make(list_);
        launch();
    }
};

TEST_F(ZEAppDelegateRestorationTest, TheSavedStackTakesTheBuiltRootsPlace)
{
    launch();
    // Opened after the first launch, so the message looked for below can come from the relaunch
    // alone.
    platform::ScopedLogCapture log;
    relaunch();
    auto restored = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    ASSERT_TRUE(restored);
    EXPECT_NE(restored, navigation_);
    EXPECT_EQ(delegate_->viewController(), restored) << "later steps would act on a screen nobody sees";
    ASSERT_EQ(restored->viewControllers().size(), 2u);
    EXPECT_EQ(restored->viewControllers().back()->restorationIdentifier(), "TestDetail");
    EXPECT_TRUE(log.contains("ZEAppDelegate: restored 2 saved screens"));
}

TEST_F(ZEAppDelegateRestorationTest, AStackThatComesBackEmptyLeavesTheBuiltRoot)
{
    launch();
    // Neither screen can be made again: their records are refused and the stack comes back empty.
    platform::StateRestoration::unregisterRestorationClass("TestList");
    // "TestNavigation" stays registered, so the container can still be made and the test reaches
    // the empty stack, not a failure to restore the container.
    platform::StateRestoration::unregisterRestorationClass("TestDetail");
    relaunch();
    EXPECT_EQ(window_->rootViewController(), navigation_);
    EXPECT_EQ(delegate_->viewController(), navigation_);
}

TEST_F(ZEAppDelegateRestorationTest, TheIntroductionMovesOverTheRestoredRoot)
{
    launch();
    // Changed after the first launch, so the introduction appears in the relaunch, where the
    // delegate has both a built root and a restored one to present it on.
    introShown_ = false;
    relaunch();
    auto restored = window_->rootViewController();
    ASSERT_NE(restored, navigation_);
    EXPECT_TRUE(restored->presentedViewController()) << "the introduction was left on the replaced root";
    EXPECT_FALSE(navigation_->presentedViewController());
}

} // namespace
