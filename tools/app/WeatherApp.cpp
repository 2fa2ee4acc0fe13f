#include "tools/app/WeatherApp.h"

#include "app/ZEAnalyticsServices.h"
#include "app/ZEAppDelegate.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/core/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkEngine.h"
#include "platform/ui/ApplicationDriver.h"
#include "platform/ui/TerminationSignalWatch.h"
#include "platform/ui/Window.h"
#include "services/core/ZVRDiaglogLogger.h"
#include "services/crash/kit/Mayday.h"
#include "services/events/Tally.h"
#include "services/kithost/Harbor.h"
#include "services/measurement/api/RUZOzodidavo.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"
#include "services/webanalytics/WAT.h"
#include "tools/app/EndingDeadline.h"
#include "tools/app/ForecastPrinter.h"
#include "tools/app/WeatherRun.h"
#include "tools/app/WeatherScreens.h"
#include "ui/pad/ZEApplicationRoot.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace weather {

namespace {

constexpr const char* kLogCategory = "ze-weather";
// How long each phase (searching, loading) may take in all.
constexpr double kPhaseTimeoutSeconds = 60;
// How long the application may take from its last screen to its exit, and the part of it kept for
// the steps after the services' waits (the services' own shutdown, the process's exit). The services
// have the rest, all together, to send what they hold; what is left stays stored and goes at the
// next launch.
constexpr double kEndingSeconds = 10;
constexpr double kExitReserveSeconds = 1.5;
constexpr double kServicesSeconds = kEndingSeconds - kExitReserveSeconds;

// SIGINT and SIGTERM, heard on a thread of their own, so that a signal reaches the ending even while
// the main thread waits there for a service. `onSignal` runs on that thread.
class StopSignalListener {
public:
    explicit StopSignalListener(std::function<void(int signal)> onSignal)
        : thread_(platform::Thread::startWithRunLoop("ze-weather-stop"))
    {
        auto watch = platform::TerminationSignalWatch::start(std::move(onSignal), *thread_->runLoop());
        if (watch.ok())
            watch_ = std::move(watch).value();
        else
            platform::Log::warning(kLogCategory, "SIGINT and SIGTERM end the run at once: " + watch.error().localizedDescription());
    }
    ~StopSignalListener()
    {
        // The thread ends first, so no call is under way when the watch goes.
        thread_.reset();
        watch_.reset();
    }
    StopSignalListener(const StopSignalListener&) = delete;
    StopSignalListener& operator=(const StopSignalListener&) = delete;

private:
    std::shared_ptr<platform::Thread> thread_;
    std::unique_ptr<platform::TerminationSignalWatch> watch_;
};

// Whether the crash kit still holds a report of an earlier run that its server has not taken.
bool crashKitHasReportsToSend()
{
    const auto controller = Mayday::sharedInstance()->crashReportingController();
    return controller && controller->hasReportsToSend();
}

// Stops the process the way a fault in the application would, once the crash kit has started, so
// that the next launch finds the report and sends it.
[[noreturn]] void crashOnPurpose()
{
    platform::Log::warning(kLogCategory, "crashing on purpose (--crash-test)");
    Mayday::sharedInstance()->crash();
}

} // namespace

WeatherApp::WeatherApp(WeatherOptions options, std::optional<std::vector<TourStep>> tour)
    : options_(std::move(options)), tour_(std::move(tour))
{
}

int WeatherApp::run()
{
    const platform::DeviceProfile device = platform::DeviceProfile::current();
    auto window = platform::Window::make({0, 0, device.screenWidth, device.screenHeight});
    window->setScale(device.scale);

    // The engine starts when the service platform's app is configured (analytics start-up), found by
    // its class name.
    RUZOzodidavo::registerClass();
    // The kit host starts the event kit beside the crash kit when the program has it.
    Tally::registerKit();
    ZEAppDelegate::Measurement measurement;
    measurement.logEvent = [](const std::string& name, const std::optional<platform::Dictionary>& parameters) {
        RUZOzodidavo::logEventWithName(name, parameters.value_or(platform::Dictionary()));
    };
    measurement.setUserProperty = [](const std::optional<std::string>& value, const std::string& name) {
        RUZOzodidavo::setUserPropertyString(value ? std::optional<platform::Value>(*value) : std::nullopt, name);
    };
    ZEAppDelegate::Services services = ZEAppDelegate::live(std::move(measurement));
    // Saved screens come back when the remote switch says so; the classes that make them again are
    // known before launch, when they are decoded.
    ZEApplicationRoot::registerRestorationClasses();
    WeatherScreens screens;
    services.placeAddressShownBy = [](const std::shared_ptr<platform::ViewController>& screen) {
        return WeatherScreens::placeAddressShownBy(screen);
    };
    services.openTopForecastPlaceFromDeepLink = [](const std::shared_ptr<platform::ViewController>& screen) {
        WeatherScreens::openTopForecastPlaceFromDeepLink(screen);
    };
    auto delegate = ZEAppDelegate::make(std::move(services));
    delegate->setWindow(window);
    delegate->setViewController(screens.root());

    platform::ApplicationDriver driver(delegate);
    EndingDeadline ending(kServicesSeconds, [] {
        platform::Log::warning(kLogCategory, "the services' time is up; what they did not send goes at the next launch");
        platform::NetworkEngine::shared().failAllTransfers("the application is ending");
    });
    std::atomic<int> stopSignal = 0;
    const auto stopRequested = [&] { return stopSignal != 0; };
    StopSignalListener stopSignals([&](int signal) {
        platform::Log::warning(kLogCategory, std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        stopSignal = signal;
        ending.interrupt();
    });

    // Becoming active fetches the remote configuration; the ending waits for its outcome, which
    // comes in after the round trips of the instance identity.
    bool remoteConfigAnswered = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto fetchedObservation = center.addObserver(kZESettingsManagerRemoteConfigFetchedNotification, nullptr, nullptr,
        [&](const platform::Notification&) { remoteConfigAnswered = true; });
    auto failedObservation = center.addObserver(kZESettingsManagerRemoteConfigFetchFailedNotification, nullptr, nullptr,
        [&](const platform::Notification&) { remoteConfigAnswered = true; });

    driver.launch();
    screens.followRoot(window->rootViewController());
    if (options_.crashTest)
        crashOnPurpose();
    int status = 0;

    WeatherRun run(kPhaseTimeoutSeconds, stopRequested);
    std::vector<PlaceResult> results = run.placesOfRun(options_.places);
    run.loadForecasts(results);
    if (!rememberPlaces(results)) {
        platform::Log::error(kLogCategory, "the places could not be saved in " + platform::UserDefaults::standardUserDefaults()->filePath());
        status = 1;
    }

    std::vector<std::shared_ptr<ZEForecastPlace>> places;
    for (const PlaceResult& result : results) {
        if (result.place && !result.failure)
            places.push_back(result.place);
    }
    screens.setPlaces(places);

    std::error_code error;
    std::filesystem::create_directories(options_.screensDirectory, error);
    // Each screen is drawn on the main thread and encoded and written on a queue of its own, so the
    // encoding overlaps the next step of the tour. A picture holds megabytes: at most two wait.
    constexpr int kMaximumScreensWaiting = 2;
    auto screenWriter = platform::DispatchQueue::create("ze-weather.screens");
    std::atomic<bool> screenFailed = false;
    std::atomic<int> screensWaiting = 0;
    const auto writeScreen = [&](const std::string& name) {
        const std::string path = (std::filesystem::path(options_.screensDirectory) / name).string();
        const std::shared_ptr<platform::Window> shown = platform::Window::keyWindow();
        if (!shown) {
            platform::Log::error(kLogCategory, "screen " + path + " not written: there is no key window");
            status = 1;
            return;
        }
        if (screensWaiting >= kMaximumScreensWaiting)
            screenWriter->sync([] {});
        ++screensWaiting;
        screenWriter->async([image = shown->snapshot(), path, &screenFailed, &screensWaiting] {
            if (auto written = image.writePNG(path); !written.ok()) {
                platform::Log::error(kLogCategory, "screen " + path + " not written: " + written.error().localizedDescription());
                screenFailed = true;
            } else {
                platform::Log::info(kLogCategory, "screen " + path);
            }
            --screensWaiting;
        });
    };

    // A first launch shows the introduction over the list; the tour walks it page by page to its
    // end, as a user reads it.
    if (!stopRequested() && window->rootViewController() && window->rootViewController()->presentedViewController()) {
        if (auto walked = screens.walkIntroduction(driver, writeScreen); !walked.ok()) {
            platform::Log::error(kLogCategory, walked.error().localizedDescription());
            status = 1;
        }
    }

    const std::vector<TourStep> steps = tour_ ? *tour_ : defaultTour(places.size(), screens.showsDetailBesideList());
    for (std::size_t i = 0; i < steps.size() && !stopRequested(); ++i) {
        const TourStep& step = steps[i];
        if (auto done = screens.perform(step, driver); !done.ok()) {
            platform::Log::error(kLogCategory, done.error().localizedDescription());
            status = 1;
            continue;
        }
        driver.runUntilIdle();
        writeScreen(screenFileName(i, step));
    }
    screenWriter->sync([] {});
    if (screenFailed)
        status = 1;

    // The services share one deadline from the last screen on; every wait below takes what is left
    // of it, and once it has passed (or a stop signal cut it short) every transfer fails at once, so
    // each service stores what it did not send and ends without waiting on its server.
    ending.begin();

    for (const PlaceResult& result : results) {
        if (result.failure) {
            platform::Log::error(kLogCategory, "\"" + result.query + "\": " + *result.failure);
            status = 1;
            continue;
        }
        printPlaceForecast(std::cout, *result.place);
        std::cout << "\n";
    }
    std::cout.flush();

    char left[16];
    std::snprintf(left, sizeof left, "%.1f", ending.remaining());
    platform::Log::info(kLogCategory, std::string("ending: the services have ") + left + " s to send what they hold");
    // Nothing may still be downloading when the application ends.
    stopLoadingAll();
    // The fetched configuration is activated before leaving, where its switch decides whether the
    // screens are saved for the next launch.
    if (!driver.runUntil([&] { return remoteConfigAnswered; }, ending.remaining()))
        platform::Log::warning(kLogCategory, "the remote configuration did not answer; the stored one stays in use");
    // As on the device, the application first goes to the background, where the services finish
    // under background tasks what leaving started (the measurement engine's upload, for one); it
    // ends once they are done or their time here is up.
    driver.enterBackground();
    if (!driver.runUntil([&] { return driver.application().backgroundTaskCount() == 0; }, ending.remaining())) {
        std::string open;
        for (const std::string& name : driver.application().backgroundTaskNames())
            open += (open.empty() ? "" : ", ") + name;
        platform::Log::warning(kLogCategory, "background work was still open at the end (" + open + "); what it had not sent goes at the next launch");
    }
    driver.terminate();
    if (!ZEAnalyticsServices::flush(ending.remaining()))
        platform::Log::warning(kLogCategory, "the web-analytics hits were not all sent; they go at the next launch");
    // Nothing may run on the tracker's thread while the process takes down its statics; hits still
    // queued stay stored.
    WAT::shutdown();
    zvr::ZVRRemoteConfig::remoteConfig()->waitUntilIdle();
    // An earlier run's crash report goes to the server before the kit ends; one the server did not
    // take stays stored and goes at the next launch.
    if (!driver.runUntil([] { return !crashKitHasReportsToSend(); }, ending.remaining()))
        platform::Log::warning(kLogCategory, "a crash report was not sent; it goes at the next launch");
    Mayday::sharedInstance()->shutdown();
    // What the event kit has not sent stays in its files and goes at the next launch.
    Tally::shutdown(ending.remaining());
    // A settings download of the kit host that is still running ends here, storing nothing.
    Harbor::sharedSDK()->shutdown();
    // The core's diagnostic log sends nothing more; a post under way still settles its file.
    if (!zvr::ZVRDiaglogLogger::sharedInstance()->shutdown(ending.remaining()))
        platform::Log::warning(kLogCategory, "a diagnostic log post was still open at the end; its events go at the next launch");
    // Queued events reach the engine's store, so the next launch sends them; nothing runs after.
    RUZOzodidavo::shutdown();
    // A run ended by a signal says so, as the shell tells a process a signal ended.
    return stopSignal ? 128 + stopSignal : status;
}

} // namespace weather
