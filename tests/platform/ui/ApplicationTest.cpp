/*
 * Checks an application object's life cycle, its interceptors, its background tasks and its
 * process-wide exception handler. A recording delegate appends one line per callback, so a test
 * drives the application and then compares the whole list, which pins order as well as occurrence.
 * Interceptors wrap the same events before they reach that delegate and may stop them. The
 * exception handler belongs to the class rather than to an instance, so the test that replaces it
 * puts the earlier one back.
 */
#include "platform/ui/Application.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class Journal : public ApplicationDelegate {
public:
    // The launch callbacks return what add returns, which is true, so the delegate never vetoes a
    // launch here.
    bool willFinishLaunching(Application&, const Dictionary&) override { return add("willFinishLaunching"); }
    bool didFinishLaunching(Application&, const Dictionary&) override { return add("didFinishLaunching"); }
    void didBecomeActive(Application&) override { add("didBecomeActive"); }
    void willResignActive(Application&) override { add("willResignActive"); }
    void didEnterBackground(Application&) override { add("didEnterBackground"); }
    void willEnterForeground(Application&) override { add("willEnterForeground"); }
    void willTerminate(Application&) override { add("willTerminate"); }
    bool openURL(Application&, const std::string& url, const Dictionary&) override
    {
        add("openURL " + url);
        // The URL is logged before the scheme is judged, so a refused link still shows up in the
        // journal. Only links beginning with weather: are claimed.
        return url.starts_with("weather:");
    }
    bool add(std::string entry)
    {
        log.push_back(std::move(entry));
        return true;
    }
    std::vector<std::string> log;
};

TEST(ApplicationTest, WalksTheLifeCycleInPlatformOrder)
{
    ScopedLogCapture logs;
    auto journal = std::make_shared<Journal>();
    Application app(journal);
    EXPECT_EQ(Application::shared(), &app);
    EXPECT_TRUE(app.launch());
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    app.enterBackground();
    app.enterBackground(); // already there
    app.enterForeground();
    EXPECT_TRUE(app.openURL("weather:place/Oslo"));
    EXPECT_FALSE(app.openURL("http://elsewhere"));
    app.terminate();
    // A second terminate must add nothing: the expected list holds a single willTerminate.
    app.terminate();
    // Terminating from the active state first passes through willResignActive and
    // didEnterBackground. The repeated enterBackground leaves no extra pair, and returning to the
    // foreground ends with a second didBecomeActive.
    EXPECT_EQ(journal->log,
              (std::vector<std::string>{"willFinishLaunching", "didFinishLaunching", "didBecomeActive",
                                        "willResignActive", "didEnterBackground", "willEnterForeground",
                                        "didBecomeActive", "openURL weather:place/Oslo", "openURL http://elsewhere",
                                        "willResignActive", "didEnterBackground", "willTerminate"}));
    // The delegate would claim this scheme, so the false result comes from the application having
    // terminated.
    EXPECT_FALSE(app.openURL("weather:late"));
}

TEST(ApplicationTest, InterceptorsSeeCallsLastInstalledFirstAndForward)
{
    auto journal = std::make_shared<Journal>();
    Application app(journal);
    std::vector<std::string> order;
    app.addInterceptor([&](Application&, const ApplicationEvent& event, const std::function<bool()>& forward) {
        order.push_back(strCat("first ", toString(event.kind)));
        return forward();
    });
    // The returned identifier is kept because removeInterceptor needs it further down.
    const int second = app.addInterceptor(
        [&](Application&, const ApplicationEvent& event, const std::function<bool()>& forward) {
            order.push_back(strCat("second ", toString(event.kind)));
            // Claims the links it knows; passes the rest on.
            if (event.kind == ApplicationEvent::Kind::OpenURL && event.url.starts_with("service:"))
                return true;
            return forward();
        });
    app.launch();
    // The newest interceptor is outermost: it records its entry before forward() runs the older
    // one, so each event yields a second/first pair.
    EXPECT_EQ(order, (std::vector<std::string>{"second willFinishLaunching", "first willFinishLaunching",
                                               "second didFinishLaunching", "first didFinishLaunching",
                                               "second didBecomeActive", "first didBecomeActive"}));
    EXPECT_EQ(journal->log.size(), 3u);
    EXPECT_TRUE(app.openURL("service:token"));
    EXPECT_EQ(journal->log.size(), 3u); // swallowed before the delegate
    app.removeInterceptor(second);
    order.clear();
    // With the claiming interceptor gone, the link travels through the remaining one to the
    // delegate, whose answer comes back as the result.
    EXPECT_TRUE(app.openURL("weather:x"));
    EXPECT_EQ(order, (std::vector<std::string>{"first openURL"}));
}

TEST(ApplicationTest, BackgroundTasksIndicatorAndExceptionHandlerChain)
{
    ScopedLogCapture logs;
    // An application without a delegate has to work too.
    Application app(nullptr);
    bool expired = false;
    const auto task = app.beginBackgroundTask("upload", [&] {
        expired = true;
        // The identifier is written out because task cannot be named inside its own initializer.
        // It relies on the first task of a fresh application being number 1.
        app.endBackgroundTask(1);
    });
    EXPECT_NE(task, 0u);
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
    app.expireBackgroundTasks();
    EXPECT_TRUE(expired);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    // The task has already ended, so ending it again must only log a message.
    app.endBackgroundTask(task);
    EXPECT_TRUE(logs.contains("which is not running"));

    // Requests are counted, not stored as a flag: two shows and one hide leave the indicator
    // visible. The next hide brings the count to zero, and one more must leave it hidden.
    app.setNetworkActivityIndicatorVisible(true);
    app.setNetworkActivityIndicatorVisible(true);
    app.setNetworkActivityIndicatorVisible(false);
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    app.setNetworkActivityIndicatorVisible(false);
    app.setNetworkActivityIndicatorVisible(false);
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());

    std::vector<std::string> seen;
    auto original = Application::setUncaughtExceptionHandler([&](const std::string& d) { seen.push_back("app " + d); });
    // The capture is evaluated before the new handler is installed, so previous holds the app's
    // handler. Looking it up inside the body would find this same lambda and recurse without end.
    Application::setUncaughtExceptionHandler([&, previous = Application::uncaughtExceptionHandler()](
                                                                 const std::string& d) {
        seen.push_back("crash reporter " + d);
        previous(d);
    });
    Application::reportUncaughtException("boom");
    EXPECT_EQ(seen, (std::vector<std::string>{"crash reporter boom", "app boom"}));
    // The handlers refer to the local vector seen, so they must not stay installed after this test
    // returns.
    Application::setUncaughtExceptionHandler(original);
}

} // namespace
} // namespace platform
