/*
 * Pins down how an application moves through its states and what it tells its delegate,
 * interceptors, notification observers and handlers on the way. Steps are called directly on an
 * Application and the resulting log is compared entry by entry, so a repeated or misplaced call
 * shows up as a difference. Background tasks are tested against a clock moved by hand, with the
 * run loop drained after each move so that timers can fire. The handler for uncaught exceptions
 * belongs to the whole process, so a test that replaces it in this process puts the old one back.
 */
#include "platform/ui/application/Application.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "tests/platform/ui/application/LifeCycleJournal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {


TEST(ApplicationTest, WalksTheLifeCycleInPlatformOrder)
{
    ScopedLogCapture logs;
    auto journal = std::make_shared<LifeCycleJournal>();
    Application app(journal);
    // Constructing an application makes it the shared one; no separate registration is needed.
    EXPECT_EQ(Application::shared(), &app);
    EXPECT_TRUE(app.launch());
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    app.enterBackground();
    app.enterBackground(); // already there
    app.enterForeground();
    EXPECT_TRUE(app.receiveOpenURL("weather:place/Oslo"));
    EXPECT_FALSE(app.receiveOpenURL("http://elsewhere"));
    app.terminate();
    app.terminate();
    // Entering the background and terminating both pass through willResignActive when they start
    // from Active. The second enterBackground and the second terminate leave no entry.
    EXPECT_EQ(journal->log,
              (std::vector<std::string>{"willFinishLaunching", "didFinishLaunching", "didBecomeActive",
                                        "willResignActive", "didEnterBackground", "willEnterForeground",
                                        "didBecomeActive", "openURL weather:place/Oslo", "openURL http://elsewhere",
                                        "willResignActive", "didEnterBackground", "willTerminate"}));
    // After termination a link is refused, even one with the scheme that was accepted above.
    EXPECT_FALSE(app.receiveOpenURL("weather:late"));
}

TEST(ApplicationTest, ALaunchByALinkOpensItBeforeBecomingActive)
{
    auto journal = std::make_shared<LifeCycleJournal>();
    Application app(journal);
    Dictionary options;
    // launch turns this option into an ordinary openURL call, made after didFinishLaunching and
    // before didBecomeActive, so the delegate handles such a link like one that arrives later.
    options.set(kApplicationLaunchOptionsURLKey, Value("weather:widget?wiget_url_parameter=x"));
    EXPECT_TRUE(app.launch(options));
    EXPECT_EQ(journal->log, (std::vector<std::string>{"willFinishLaunching", "didFinishLaunching",
                                                      "openURL weather:widget?wiget_url_parameter=x",
                                                      "didBecomeActive"}));
}

TEST(ApplicationTest, LinksOpenElsewhereOnlyThroughAnInstalledOpener)
{
    ScopedLogCapture logs;
    Application app(nullptr);
    // With no opener installed, both the question and the attempt are answered with false.
    EXPECT_FALSE(app.canOpenURL("https://example.test/about"));
    EXPECT_FALSE(app.openURL("https://example.test/about"));
    std::vector<std::string> opened;
    // The first function tells whether a link can be opened, the second opens it. The "tel:" link
    // fails the first and never reaches the second, so the list ends up with one entry although
    // the second function accepts whatever it is given.
    app.setURLOpener([](const std::string& url) { return url.starts_with("https://"); },
                     [&](const std::string& url) {
                         opened.push_back(url);
                         return true;
                     });
    EXPECT_TRUE(app.canOpenURL("https://example.test/about"));
    EXPECT_TRUE(app.openURL("https://example.test/about"));
    EXPECT_FALSE(app.openURL("tel:12345678")); // a scheme nobody opens
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/about"}));
}

TEST(ApplicationTest, InterceptorsSeeCallsLastInstalledFirstAndForward)
{
    auto journal = std::make_shared<LifeCycleJournal>();
    Application app(journal);
    std::vector<std::string> order;
    app.addInterceptor([&](Application&, const ApplicationEvent& event, const std::function<bool()>& forward) {
        order.push_back(strCat("first ", toString(event.kind)));
        return forward();
    });
    // The returned number is kept because it is what removeInterceptor needs later.
    const int second = app.addInterceptor(
        [&](Application&, const ApplicationEvent& event, const std::function<bool()>& forward) {
            order.push_back(strCat("second ", toString(event.kind)));
            // Claims the links it knows; passes the rest on.
            if (event.kind == ApplicationEvent::Kind::OpenURL && event.url.starts_with("service:"))
                return true;
            return forward();
        });
    app.launch();
    EXPECT_EQ(order, (std::vector<std::string>{"second willFinishLaunching", "first willFinishLaunching",
                                               "second didFinishLaunching", "first didFinishLaunching",
                                               "second didBecomeActive", "first didBecomeActive"}));
    // The three launch calls reached the delegate; this count is the baseline for the swallowed
    // link that follows.
    EXPECT_EQ(journal->log.size(), 3u);
    // Returning true without calling forward ends the call right there. The caller gets that true,
    // and neither the interceptor installed first nor the delegate hears of the link.
    EXPECT_TRUE(app.receiveOpenURL("service:token"));
    EXPECT_EQ(journal->log.size(), 3u); // swallowed before the delegate
    // With the claiming interceptor gone, the link passes through the remaining one, and the true
    // comes from the delegate.
    app.removeInterceptor(second);
    order.clear();
    EXPECT_TRUE(app.receiveOpenURL("weather:x"));
    EXPECT_EQ(order, (std::vector<std::string>{"first openURL"}));
}

// What service libraries watch for (the push token, links handed over, background sessions):
// each reaches the delegate through the interceptors, which see it first.
TEST(ApplicationTest, ServiceCallsTravelThroughTheInterceptorsToTheDelegate)
{
    // Logs three of the service calls. handleEventsForBackgroundURLSession is left to the
    // inherited default, which is why that call appears in the interceptor's list below but not in
    // the journal.
    class Delegate : public LifeCycleJournal {
    public:
        bool continueUserActivity(Application&, const UserActivity& activity) override
        {
            add("continueUserActivity " + activity.webpageURL);
            return true;
        }
        void didRegisterForRemoteNotificationsWithDeviceToken(Application&, const Data& token) override
        {
            // Logs the length, not the bytes: a token of 32 bytes reads "token of 32".
            add(strCat("token of ", token.size()));
        }
        void didFailToRegisterForRemoteNotificationsWithError(Application&, const Error& error) override
        {
            add(strCat("no token ", error.code()));
        }
    };
    ScopedLogCapture logs;
    auto journal = std::make_shared<Delegate>();
    Application app(journal);
    std::vector<std::string> seen;
    app.addInterceptor([&](Application&, const ApplicationEvent& event, const std::function<bool()>& forward) {
        // An event carries its details in different fields depending on its kind, so the token and
        // the activity are read only for the kinds they belong to.
        if (event.kind == ApplicationEvent::Kind::DidRegisterForRemoteNotifications)
            seen.push_back(strCat("service has a token of ", event.deviceToken.size()));
        else if (event.kind == ApplicationEvent::Kind::ContinueUserActivity)
            seen.push_back("service saw " + event.activity.webpageURL);
        else
            seen.push_back(toString(event.kind));
        return forward();
    });
    app.launch();
    // Both lists are emptied after launching, so the comparisons below contain the service calls
    // alone.
    journal->log.clear();
    seen.clear();

    EXPECT_TRUE(app.continueUserActivity({kUserActivityTypeBrowsingWeb, "https://example.test/?utm_source=x"}));
    app.deliverRemoteNotificationsDeviceToken(Data(32, 0xab));
    bool completed = false;
    app.handleEventsForBackgroundURLSession("uploads", [&] { completed = true; });
    EXPECT_TRUE(completed); // the delegate's default hands the completion back
    EXPECT_EQ(seen, (std::vector<std::string>{"service saw https://example.test/?utm_source=x",
                                              "service has a token of 32", "handleEventsForBackgroundURLSession"}));
    EXPECT_EQ(journal->log, (std::vector<std::string>{"continueUserActivity https://example.test/?utm_source=x",
                                                      "token of 32"}));

    // No push service here: registering fails, later, on the main loop.
    app.registerForRemoteNotifications();
    EXPECT_EQ(journal->log.size(), 2u);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(journal->log.back(), strCat("no token ", kRemoteNotificationsUnsupported));

    // Without a delegate a link handed over is not taken, and the completion still runs.
    Application bare(nullptr);
    EXPECT_FALSE(bare.continueUserActivity({kUserActivityTypeBrowsingWeb, "https://example.test/"}));
    completed = false;
    bare.handleEventsForBackgroundURLSession("uploads", [&] { completed = true; });
    EXPECT_TRUE(completed);
}

// The ending names the work it could not wait for, so the open tasks' names are what it reads.
TEST(ApplicationTest, OpenBackgroundTasksAreNamedInTheOrderTheyBegan)
{
    Application app(nullptr);
    const auto upload = app.beginBackgroundTask("upload");
    app.beginBackgroundTask("flush");
    app.beginBackgroundTask("diaglog");
    // Ends the task begun first; the two left keep their order.
    app.endBackgroundTask(upload);
    EXPECT_EQ(app.backgroundTaskNames(), (std::vector<std::string>{"flush", "diaglog"}));
}

TEST(ApplicationTest, BackgroundTasksIndicatorAndExceptionHandlerChain)
{
    ScopedLogCapture logs;
    Application app(nullptr);
    bool expired = false;
    const auto task = app.beginBackgroundTask("upload", [&] {
        expired = true;
        // The number is written out because `task` cannot be used inside its own initializer. Ids
        // count up from 1 in a new application, so this is the upload.
        app.endBackgroundTask(1);
    });
    EXPECT_NE(task, 0u);
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
    // Runs the handlers at once, without entering the background or waiting for the clock.
    app.expireBackgroundTasks();
    EXPECT_TRUE(expired);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    // The handler has already ended this task. Ending it again is harmless to the count and leaves
    // a line in the log.
    app.endBackgroundTask(task);
    EXPECT_TRUE(logs.contains("which is not running"));

    // One switch, not a counter: two downloads switch it on, the first to stop switches it off.
    app.setNetworkActivityIndicatorVisible(true);
    app.setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    app.setNetworkActivityIndicatorVisible(false);
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());

    std::vector<std::string> seen;
    // The setter returns the handler it replaces, which is kept so that it can be put back at the
    // end.
    auto original = Application::setUncaughtExceptionHandler([&](const std::string& d) { seen.push_back("app " + d); });
    // `previous` is initialized before the call installs the new handler, so it holds the
    // application's handler. Fetched later, inside the body, it would be this very handler, which
    // would then call itself without end.
    Application::setUncaughtExceptionHandler([&, previous = Application::uncaughtExceptionHandler()](
                                                                 const std::string& d) {
        seen.push_back("crash reporter " + d);
        previous(d);
    });
    Application::reportUncaughtException("boom");
    EXPECT_EQ(seen, (std::vector<std::string>{"crash reporter boom", "app boom"}));
    // The handlers above refer to the local `seen`. Left installed, they would write to a vector
    // that no longer exists.
    Application::setUncaughtExceptionHandler(original);
}

TEST(ApplicationTest, InterruptionsAndMemoryWarningsAndTheirNotificationsFollowTheDelegate)
{
    auto journal = std::make_shared<LifeCycleJournal>();
    Application app(journal);
    app.resignActive(); // not launched: nothing
    app.receiveMemoryWarning();
    std::vector<std::shared_ptr<NotificationCenter::Token>> tokens;
    for (const char* name : {kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
                             kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                             kApplicationWillTerminateNotification, kApplicationDidReceiveMemoryWarningNotification}) {
        // The observers write into the delegate's own journal, so one list shows both. That makes
        // it visible that a notification is posted after the matching delegate call:
        // "didReceiveMemoryWarning" first, then its "posted" entry.
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [&](const Notification& n) { journal->add("posted " + n.name()); }));
    }
    app.launch();
    app.resignActive();
    app.resignActive(); // already inactive
    EXPECT_EQ(app.applicationState(), ApplicationState::Inactive);
    app.becomeActive();
    app.becomeActive(); // already active
    app.receiveMemoryWarning();
    app.enterBackground();
    app.becomeActive(); // only the foreground step leaves the background
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    // The application is already in the background, so ending it adds willTerminate and its
    // notification but no second willResignActive or didEnterBackground.
    app.terminate();
    EXPECT_EQ(journal->log,
              (std::vector<std::string>{
                  "willFinishLaunching", "didFinishLaunching", "didBecomeActive",
                  "posted UIApplicationDidBecomeActiveNotification", "willResignActive",
                  "posted UIApplicationWillResignActiveNotification", "didBecomeActive",
                  "posted UIApplicationDidBecomeActiveNotification", "didReceiveMemoryWarning",
                  "posted UIApplicationDidReceiveMemoryWarningNotification", "willResignActive",
                  "posted UIApplicationWillResignActiveNotification", "didEnterBackground",
                  "posted UIApplicationDidEnterBackgroundNotification", "willTerminate",
                  "posted UIApplicationWillTerminateNotification"}));
}

TEST(ApplicationTest, TerminationHandlerRunsOnceAfterWillTerminate)
{
    auto journal = std::make_shared<LifeCycleJournal>();
    Application app(journal);
    int calls = 0;
    // The order is checked inside the handler, at the moment it runs: the delegate must already
    // have heard willTerminate.
    app.setTerminationHandler([&] {
        ++calls;
        EXPECT_EQ(journal->log.back(), "willTerminate");
    });
    // Terminating before the launch neither runs the handler nor uses it up, since the terminate
    // after the launch still calls it.
    app.terminate(); // never launched: nothing to end
    EXPECT_EQ(calls, 0);
    app.launch();
    app.terminate();
    app.terminate();
    EXPECT_EQ(calls, 1);
}

// Background time is counted on the clock from entering the background.
class BackgroundTimeTest : public ::testing::Test {
protected:
    // Launching here lets the tests start from an active application.
    BackgroundTimeTest() { app.launch(); }
    // Declared before the application, so the application is built under the manual clock and
    // destroyed before the clock goes.
    ScopedManualClock clock;
    ScopedLogCapture logs;
    Application app{nullptr};
    RunLoop& loop = RunLoop::current();
};

TEST_F(BackgroundTimeTest, ExpirationHandlersRunWhenTheAllowanceRunsOut)
{
    std::vector<std::string> expired;
    // Declared apart from the assignment so that the handler can refer to it. The handler captures
    // it by reference and reads the id when it runs, long after the assignment is done.
    Application::BackgroundTaskId upload = 0;
    upload = app.beginBackgroundTask("upload", [&] {
        expired.push_back("upload");
        app.endBackgroundTask(upload);
    });
    // This handler does not end its task, in contrast to the upload's.
    app.beginBackgroundTask("careless", [&] { expired.push_back("careless"); });
    // In front there is no limit, which is reported as the largest double.
    EXPECT_EQ(app.backgroundTimeRemaining(), std::numeric_limits<double>::max());

    app.enterBackground();
    // Stops one second short of the allowance: no handler may have run, and exactly 1.0 is left.
    clock->advance(Application::kBackgroundTimeAllowance - 1);
    loop.runUntilIdle();
    EXPECT_TRUE(expired.empty());
    EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), 1.0);

    // Reaching the allowance is enough; the clock need not go past it. The handlers run in the
    // order the tasks were begun.
    clock->advance(1);
    loop.runUntilIdle();
    EXPECT_EQ(expired, (std::vector<std::string>{"upload", "careless"}));
    EXPECT_EQ(app.backgroundTaskCount(), 0u); // the careless one is ended for it
    EXPECT_TRUE(logs.contains("\"careless\" (2) was still running when its time ran out"));
    EXPECT_EQ(app.backgroundTimeRemaining(), 0.0);
    // With no time left, a new task is refused with the invalid id, so callers have to check what
    // they get.
    EXPECT_EQ(app.beginBackgroundTask("late", [&] { expired.push_back("late"); }), Application::kBackgroundTaskInvalid);

    // Back in front the count starts afresh on the next visit to the background.
    app.enterForeground();
    EXPECT_NE(app.beginBackgroundTask("again"), Application::kBackgroundTaskInvalid);
    app.enterBackground();
    EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), Application::kBackgroundTimeAllowance);
}

TEST_F(BackgroundTimeTest, ComingBackToTheFrontStopsTheCount)
{
    bool expired = false;
    app.beginBackgroundTask("sync", [&] { expired = true; });
    app.enterBackground();
    clock->advance(100);
    loop.runUntilIdle();
    app.enterForeground();
    // Lets a full allowance pass in front. A count still running from the visit to the background
    // would have run out by now and called the handler.
    clock->advance(Application::kBackgroundTimeAllowance);
    loop.runUntilIdle();
    EXPECT_FALSE(expired);
    // Coming back stops the count but does not end the task, which stays open until its owner ends
    // it.
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
}

TEST_F(BackgroundTimeTest, AHandlerWhoseCaptureEndsATaskWhenReleasedCanBeEnded)
{
    // A service keeps its task in an object that ends the task when it goes; the expiration
    // handler holds that object, so ending the task from elsewhere releases it.
    struct TaskHolder {
        explicit TaskHolder(Application& a) : app(a) {}
        // Runs when the last reference goes, which in this test happens inside endBackgroundTask,
        // so the application is entered a second time for the same id.
        ~TaskHolder() { app.endBackgroundTask(id); }
        Application& app;
        Application::BackgroundTaskId id = Application::kBackgroundTaskInvalid;
    };
    auto holder = std::make_shared<TaskHolder>(app);
    // The handler's copy of the pointer closes a circle: the application keeps the handler, the
    // handler keeps the holder, and the holder refers back to the application.
    holder->id = app.beginBackgroundTask("upload", [holder] {});
    // Copied out because the test gives up its reference next, after which the handler alone keeps
    // the holder alive.
    const Application::BackgroundTaskId id = holder->id;
    holder.reset();
    // Ending the task releases its handler, the handler releases the holder, and the holder's
    // destructor ends the same task again. That inner call must find the task already gone and
    // just log it. Releasing the handler while holding a non-recursive lock that the inner call
    // also takes would hang here.
    app.endBackgroundTask(id);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    EXPECT_TRUE(logs.contains("Ending background task 1, which is not running"));
}

TEST_F(BackgroundTimeTest, TasksBegunAndEndedOnOtherThreadsAreCountedOnce)
{
    // Services begin a task when the application resigns and end it from their own queues.
    constexpr int kThreads = 4;
    // Should stay even, because half of each thread's tasks are ended: 4 threads begin 800 tasks,
    // those with an even index are ended, and 400 remain.
    constexpr int kTasksEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kTasksEach; ++i) {
                const auto id = app.beginBackgroundTask("upload");
                EXPECT_NE(id, Application::kBackgroundTaskInvalid);
                if (i % 2 == 0)
                    app.endBackgroundTask(id);
            }
        });
    }
    // The count is final only when the threads are done, and destroying a thread that was not
    // joined would end the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(app.backgroundTaskCount(), static_cast<size_t>(kThreads * kTasksEach / 2));
    app.enterBackground();
    // The remaining tasks were begun without a handler, and expiring has to end them all the same.
    app.expireBackgroundTasks();
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
}

TEST(ApplicationDeathTest, AnExceptionNobodyCatchesReachesTheHandlerChain)
{
    // The statement runs in a child process, so the handler installed there does not touch this
    // one, and the pattern is matched against the child's standard error, where the handler
    // prints. An exception that leaves a thread's function calls std::terminate, so no catch
    // around join could stop it. The ".*" leaves room for whatever stands before the type's name.
    EXPECT_DEATH(
        {
            Application::setUncaughtExceptionHandler(
                [](const std::string& description) { std::fprintf(stderr, "handled <%s>\n", description.c_str()); });
            std::thread([] { throw std::runtime_error("forecast store corrupt"); }).join();
        },
        "handled <.*runtime_error: forecast store corrupt>");
}

} // namespace
} // namespace platform
