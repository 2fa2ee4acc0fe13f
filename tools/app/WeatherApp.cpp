#include "tools/app/WeatherApp.h"

#include "app/ZEAnalyticsServices.h"
#include "app/ZEAppDelegate.h"
#include "app/ZELocationManager.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/core/Thread.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/net/NetworkEngine.h"
#include "platform/ui/application/ApplicationDriver.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/application/TerminationSignalWatch.h"
#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"
#include "services/crash/kit/Mayday.h"
#include "services/events/Tally.h"
#include "services/instanceid/ZVRInstanceID.h"
#include "services/measurement/api/RUZOzodidavo.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"
#include "tools/app/ContainerCheck.h"
#include "tools/app/EndingDeadline.h"
#include "tools/app/ExitWatchdog.h"
#include "tools/app/FetchAfterDefaultToken.h"
#include "tools/app/ServiceEndings.h"
#include "tools/app/WeatherHeadless.h"
#include "tools/app/WeatherRun.h"
#include "tools/app/WeatherScreens.h"
#include "ui/pad/ZEApplicationRoot.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include <malloc.h>

namespace weather {

namespace {

constexpr const char* kWeatherAppLog = "ze-weather";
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
            platform::Log::warning(kWeatherAppLog, "SIGINT and SIGTERM end the run at once: " + watch.error().localizedDescription());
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

// Stops the process the way a fault in the application would, once the crash kit has started, so
// that the next launch finds the report and sends it.
[[noreturn]] void crashOnPurpose()
{
    platform::Log::warning(kWeatherAppLog, "crashing on purpose (--crash-test)");
    Mayday::sharedInstance()->crash();
}

// The delegate's services as the device has them, with the measurement engine and the screens'
// deep links wired to this program.
ZEAppDelegate::Services liveServices()
{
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
    // Remote configuration's fetch on becoming active waits for the default token (see
    // FetchAfterDefaultToken.h).
    services.fetchRemoteConfig = [held = std::make_shared<FetchAfterDefaultToken>(std::move(services.fetchRemoteConfig),
                                      [] { return ZVRInstanceID::instanceID()->isFetchingDefaultToken(); })] { held->fetch(); };
    // Saved screens come back when the remote switch says so; the classes that make them again are
    // known before launch, when they are decoded.
    ZEApplicationRoot::registerRestorationClasses();
    services.placeAddressShownBy = [](const std::shared_ptr<platform::ViewController>& screen) {
        return WeatherScreens::placeAddressShownBy(screen);
    };
    services.openTopForecastPlaceFromDeepLink = [](const std::shared_ptr<platform::ViewController>& screen) {
        WeatherScreens::openTopForecastPlaceFromDeepLink(screen);
    };
    return services;
}

// One run of the application, step by step (see WeatherApp::run). It stays where it was made: the
// deadline, the signal listener and the observers refer to it.
class ApplicationRun {
public:
    // Start-up: the window of the device's screen, the delegate with every service, the ending's
    // deadline and the stop signals; the application is not launched yet.
    explicit ApplicationRun(const WeatherOptions& options);
    ApplicationRun(const ApplicationRun&) = delete;
    ApplicationRun& operator=(const ApplicationRun&) = delete;

    // Sends the searches for the run's places, so their round trips overlap the launch.
    void startSearches();
    // Launches the application as the platform would (crashing on purpose with --crash-test).
    void launch();
    // Takes the places of the run (the searches' answers, else the saved favourite), keeps them as
    // the user's and loads their forecasts.
    void findPlaces();
    // Walks the introduction a first launch shows, then the tour, taking every screen to be written
    // as a PNG; returns once the last screen is taken, while the last pictures are still drawn and
    // written.
    void playTour(const std::optional<std::vector<TourStep>>& tour);
    // Returns once every picture of the tour is written.
    void finishScreens();
    // Starts the one deadline the services share from here on.
    void beginEnding();
    void printForecasts();
    // Leaves as the device would (the background, termination), then waits for what the services
    // still have out and for the remote configuration's answer.
    void leave();
    // Ends each service in its order, within what is left of the deadline.
    void endServices();
    int exitStatus() const;

private:
    bool stopRequested() const { return stopSignal_ != 0; }
    // Draws the key window and writes it to the screens folder as `name`, on the writer's queue.
    void writeScreen(const std::string& name);

    const WeatherOptions& options_;
    std::shared_ptr<platform::Window> window_;
    // The services are set up before the screens make the application's root, and go to the
    // delegate once it is made.
    ZEAppDelegate::Services services_;
    WeatherScreens screens_;
    platform::ApplicationDriver driver_;
    EndingDeadline ending_;
    std::atomic<int> stopSignal_ = 0;
    StopSignalListener stopSignals_;
    // Becoming active fetches the remote configuration; the ending waits for its outcome, which
    // comes in after the round trips of the instance identity.
    bool remoteConfigAnswered_ = false;
    bool remoteConfigFetched_ = false;
    bool remoteConfigActivated_ = false;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> remoteConfigObservations_;
    int status_ = 0;
    // Made before the launch: it hears the downloads the launch starts (the place at the device's
    // position), so that none is taken for a saved copy.
    WeatherRun run_{kPhaseTimeoutSeconds, [this] { return stopRequested(); }};
    std::optional<PlaceSearches> searches_;
    std::vector<PlaceResult> results_;
    // Each screen is laid out, recorded and frozen on the main thread, drawn on a queue of its own and
    // encoded and written on another, so that work overlaps the next steps of the tour. Encoding a
    // screen takes longer than drawing one, so the drawn ones are encoded side by side. A picture
    // holds megabytes: at most three are drawn and not yet written.
    static constexpr int kMaximumScreensWaiting = 3;
    std::shared_ptr<platform::DispatchQueue> screenDrawer_ = platform::DispatchQueue::create("ze-weather.screens.draw");
    std::shared_ptr<platform::DispatchQueue> screenWriter_ =
        platform::DispatchQueue::create("ze-weather.screens", platform::DispatchQueue::Attributes::Concurrent);
    platform::DispatchSemaphore screenSlots_{kMaximumScreensWaiting};
    // The tour comes back to screens it showed before: each distinct picture is encoded once.
    platform::PNGEncodingCache screenEncodings_;
    std::atomic<bool> screenFailed_ = false;
};

// The icons of the first screen, the list of places: its search bar's and table's background, the
// logo in its navigation bar (a text: the first use of the fonts), its settings button, and its
// cells' icons. The launch makes the screen only after the services' start-up, so the workers have
// them ready by then instead of the main thread reading and rendering each as the screen asks.
void loadFirstScreenImagesAhead()
{
    platform::loadImagesNamedAhead({"ze_logo", "table_view_background", "settings_icon", "reload_icon",
        "cell_selected_background", "favourite_forecast_icon", "local_forecast_icon"});
}

// The remote configuration's client opens its database (on a first launch, creates it) and reads
// its state back when it is first asked for, which the launch does on the main thread, waiting.
// Asked for here on a worker, that overlaps the rest of the start-up; the launch then takes the
// client made, or waits only for what is left of making it.
void openRemoteConfigurationAhead()
{
    platform::DispatchQueue::global()->async([] { (void)zvr::ZVRRemoteConfig::remoteConfig(); });
}

// Milliseconds since `startSeconds`, a reading of the clock's monotonic time.
double millisecondsSince(double startSeconds)
{
    return (platform::Clock::current().monotonicSeconds() - startSeconds) * 1000;
}

std::shared_ptr<platform::Window> deviceWindow()
{
    const platform::DeviceProfile device = platform::DeviceProfile::current();
    auto window = platform::Window::make({0, 0, device.screenWidth, device.screenHeight});
    window->setScale(device.scale);
    return window;
}

std::shared_ptr<ZEAppDelegate> applicationDelegate(
    ZEAppDelegate::Services services, const std::shared_ptr<platform::Window>& window, WeatherScreens& screens)
{
    auto delegate = ZEAppDelegate::make(std::move(services));
    delegate->setWindow(window);
    delegate->setViewController(screens.root());
    return delegate;
}

ApplicationRun::ApplicationRun(const WeatherOptions& options)
    : options_(options)
    , window_(deviceWindow())
    , services_(liveServices())
    , driver_(applicationDelegate(std::move(services_), window_, screens_))
    , ending_(kServicesSeconds,
          [] {
              platform::Log::warning(kWeatherAppLog, "the services' time is up; what they did not send goes at the next launch");
              platform::NetworkEngine::shared().failAllTransfers("the application is ending");
          })
    , stopSignals_([this](int signal) {
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        // Armed before anything else, as even the line below may block (on a paused terminal).
        ExitWatchdog::arm(kEndingSeconds, 128 + signal,
            "the run did not end within " + platform::formatFixed(kEndingSeconds, 0) + " s of " + name
                + ": it ends now, without the rest of its ending; what the services did not send stays stored");
        platform::Log::warning(kWeatherAppLog, "stopping on " + name);
        stopSignal_ = signal;
        ending_.interrupt();
    })
{
    // A step waiting for a server that holds its answer ends on a stop signal, instead of holding
    // the ending back for its whole wait.
    screens_.stopWaitingWhen([this] { return stopRequested(); });
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* answer : {kZESettingsManagerRemoteConfigFetchedNotification, kZESettingsManagerRemoteConfigFetchFailedNotification})
        remoteConfigObservations_.push_back(center.addObserver(answer, nullptr, nullptr, [this, answer](const platform::Notification&) {
            remoteConfigAnswered_ = true;
            remoteConfigFetched_ = remoteConfigFetched_ || answer == std::string_view(kZESettingsManagerRemoteConfigFetchedNotification);
        }));
    remoteConfigObservations_.push_back(center.addObserver(kZESettingsManagerRemoteConfigActivatedNotification, nullptr, nullptr,
        [this](const platform::Notification&) { remoteConfigActivated_ = true; }));
}

void ApplicationRun::launch()
{
    // The applications the device profile installs beside this one (ZE_INSTALLED_APPLICATIONS) take
    // the links of their schemes, the audience kit's panel hand-off among them; there is no such
    // application to run here, so opening one is a line on standard error. The line names the scheme
    // alone: what follows it may carry the device's identifiers.
    driver_.application().setURLOpener([](const std::string& url) { return platform::DeviceProfile::current().hasApplicationForURL(url); },
        [](const std::string& url) {
            const std::size_t end = url.find(':');
            platform::Log::info(kWeatherAppLog,
                "opened a link of scheme \u201c" + url.substr(0, end == std::string::npos ? 0 : end) + "\u201d in the application installed for it");
            return true;
        });
    driver_.launch();
    screens_.followRoot(window_->rootViewController());
    if (options_.crashTest)
        crashOnPurpose();
}

void ApplicationRun::startSearches()
{
    // Without places the run takes the saved favourite, read from the store once launched.
    searches_ = run_.searchesOfRun(options_.places);
}

void ApplicationRun::findPlaces()
{
    results_ = run_.placesOfRun(std::exchange(searches_, std::nullopt));
    // With the position forecast on, the list's favourite is the place at the device's position
    // (on a first launch, once the introduction ends), and the run's places are recently visited.
    const bool positionForecast = ZESettingsManager::shared()->isLocationForecastEnabled() && ZELocationManager::isLocationServicesAvailable();
    // The places are kept before their forecasts load: the store queues a new favourite's forecast
    // itself, and the run's load then leaves it queued. Kept after, a favourite whose download had
    // failed was queued a second time, failed again and brought up a second "Download failed".
    // A container that cannot be written keeps no place: said at the start, and the status says it
    // too, whether or not this run changed the places.
    if (platform::StoreFaults::containerFault()) {
        status_ = 1;
    } else if (!rememberPlaces(results_, positionForecast)) {
        platform::Log::error(kWeatherAppLog, "the places could not be saved in " + platform::UserDefaults::standardUserDefaults()->filePath());
        status_ = 1;
    }
    run_.loadForecasts(results_);
}

void ApplicationRun::writeScreen(const std::string& name)
{
    const std::string path = (std::filesystem::path(options_.screensDirectory) / name).string();
    const std::shared_ptr<platform::Window> shown = platform::Window::keyWindow();
    if (!shown) {
        platform::Log::error(kWeatherAppLog, "screen " + path + " not written: there is no key window");
        status_ = 1;
        return;
    }
    screenSlots_.wait();
    auto frozen = std::make_shared<platform::FrozenView>(*shown, shown->scale());
    screenDrawer_->async([frozen = std::move(frozen), path, this]() mutable {
        const double drawing = platform::Clock::current().monotonicSeconds();
        platform::Image image = frozen->draw();
        const double drawnMilliseconds = millisecondsSince(drawing);
        frozen.reset();
        screenWriter_->async([image = std::move(image), path, drawnMilliseconds, this] {
            const double writing = platform::Clock::current().monotonicSeconds();
            if (auto written = screenEncodings_.writePNG(image, path); !written.ok()) {
                platform::Log::error(kWeatherAppLog, "screen " + path + " not written: " + written.error().localizedDescription());
                screenFailed_ = true;
            } else {
                // What each screen cost on the application's own path, with a decimal point whatever
                // the locale; bench/app/screens_of_run.sh reads these.
                platform::Log::info(kWeatherAppLog, "screen " + path + " (drawn in " + platform::formatFixed(drawnMilliseconds, 1)
                        + " ms, encoded and written in " + platform::formatFixed(millisecondsSince(writing), 1) + " ms)");
            }
            screenSlots_.signal();
        });
    });
}

void ApplicationRun::playTour(const std::optional<std::vector<TourStep>>& tour)
{
    // "detail N" counts every place the run names; the default tour shows those with a forecast
    // and says which it leaves out.
    screens_.setPlaces(results_);
    std::vector<std::optional<std::string>> names;
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const PlaceResult& result = results_[i];
        if (result.place && !result.failure) {
            names.push_back(result.place->name());
            continue;
        }
        names.push_back(std::nullopt);
        if (!tour)
            platform::Log::info(kWeatherAppLog, "the tour leaves out place " + std::to_string(i + 1) + " of the run, \""
                    + (result.place ? result.place->name() : result.query) + "\": " + result.failure.value_or("no place found"));
    }

    // Nobody watches these screens move: each is taken once it is still. Animated changes land at
    // once, as in a test of the interface, instead of holding the tour for their length.
    platform::View::setAnimationsEnabled(false);

    std::error_code error;
    std::filesystem::create_directories(options_.screensDirectory, error);
    const auto writeScreen = [this](const std::string& name) { this->writeScreen(name); };

    // A first launch shows the introduction over the list; the tour walks it page by page to its
    // end, as a user reads it. A screen the tour cannot reach is logged; it fails no place, so it
    // leaves the exit status alone.
    if (!stopRequested() && window_->rootViewController() && window_->rootViewController()->presentedViewController()) {
        if (auto walked = screens_.walkIntroduction(driver_, writeScreen); !walked.ok() && !stopRequested())
            platform::Log::error(kWeatherAppLog, walked.error().localizedDescription());
    }

    const std::vector<TourStep> steps =
        tour ? *tour : defaultTour(names, screens_.showsDetailBesideList(), platform::DeviceProfile::current().position.has_value());
    // A tour counts and picks the list's rows, which the place found at the device's position
    // changes when it comes (the favourite, taken out of the recently visited places), and its first
    // screen is to show every place listed with its forecast: it starts once that place is in with
    // its forecast, or has failed. It may take the lookup's time and then its forecast's.
    if (!stopRequested())
        screens_.waitForPlacesListed(driver_, 2 * kPhaseTimeoutSeconds);
    // Where the tour ends before its last step, one line says why and what is left out.
    const auto sayRestSkipped = [&steps](std::size_t index, const std::string& why) {
        const std::size_t skipped = steps.size() - index - 1;
        if (skipped > 0)
            platform::Log::info(kWeatherAppLog, whereStepIs(steps[index]) + ": " + why + "; "
                    + (skipped == 1 ? std::string("the step after it is") : "the " + std::to_string(skipped) + " steps after it are")
                    + " skipped");
    };
    for (std::size_t i = 0; i < steps.size() && !stopRequested(); ++i) {
        const TourStep& step = steps[i];
        // A step that failed is shown too: its screen is what went wrong. What a step waits for is
        // not waited for once a stop signal came: its failure then is the stop's, not the step's.
        if (auto done = screens_.perform(step, driver_); !done.ok() && !stopRequested())
            platform::Log::error(kWeatherAppLog, done.error().localizedDescription());
        driver_.runUntilIdle();
        // The application ended itself (as "Ja" on the language alert ends it, to start again in the
        // language chosen): its screens went with it, so nothing after it is shown or counted. The
        // pictures of the steps before it are written in full.
        if (driver_.application().isTerminated()) {
            sayRestSkipped(i, "the application ended itself here");
            return;
        }
        writeScreen(screenFileName(i, step));
        if (stopRequested())
            sayRestSkipped(i, "the run was stopped here");
    }
}

void ApplicationRun::finishScreens()
{
    // Every drawing has handed its picture to the writer before the writer's barrier.
    screenDrawer_->sync([] {});
    screenWriter_->syncBarrier([] {});
    // The drawings hand their frozen copies back to the main thread to be released.
    driver_.runUntilIdle();
    if (screenFailed_)
        status_ = 1;
}

void ApplicationRun::beginEnding()
{
    // Every wait from here takes what is left of the deadline, and once it has passed (or a stop
    // signal cut it short) every transfer fails at once, so each service stores what it did not
    // send and ends without waiting on its server.
    ending_.begin();
}

void ApplicationRun::printForecasts()
{
    if (!printResults(std::cout, results_, options_))
        status_ = 1;
}

void ApplicationRun::leave()
{
    platform::Log::info(kWeatherAppLog, "ending: the services have " + platform::formatFixed(ending_.remaining(), 1) + " s to send what they hold");
    // Nothing may still be downloading when the application ends.
    stopLoadingAll();
    // Every service's last sends start at once, side by side, and only then does the run wait for
    // what is still out. Waiting for one service first (the remote configuration's answer, then
    // every background task) let a server that held one request, or one service's upload, take the
    // whole ending from the others: their uploads went in its last second or not at all, and went
    // again at the next launch. The web-analytics hits go now; the application goes to the
    // background (the uploads of leaving start there) and terminates (the last measurement and
    // events of leaving) without waiting in between.
    // Going to the background saves the screens with the switch activated by then.
    const bool fetchedBeforeLeaving = remoteConfigFetched_;
    ZEAnalyticsServices::beginFlush(ending_.remaining());
    driver_.enterBackground();
    driver_.terminate();
    // The services finish what leaving started (the measurement engine's upload, for one) under
    // their background tasks, each at its server's pace, until they are done or their time is up.
    // The fetched configuration's switch decides whether the screens are saved for the next
    // launch: one that answers only now is activated and the screens saved again, as they would
    // have been had the application left after it.
    // On a container that cannot be written the answer could be neither kept nor decide a save (the
    // screens are not saved there): it is not waited for. On a first launch there the identity, which
    // can keep no check-in, may take the whole ending before the fetch can go.
    const bool awaitRemoteConfig = !platform::StoreFaults::containerFault().has_value();
    const bool settled = driver_.runUntil(
        [this, awaitRemoteConfig] {
            return (remoteConfigAnswered_ || !awaitRemoteConfig) && driver_.application().backgroundTaskCount() == 0;
        },
        ending_.remaining());
    if (remoteConfigFetched_ && !fetchedBeforeLeaving) {
        // The application's own listener activates an answer that comes while it still runs.
        if (!remoteConfigActivated_)
            ZESettingsManager::shared()->activateRemoteConfig();
        if (platform::Result<bool> saved = platform::StateRestoration::saveApplicationState(driver_.application()); !saved)
            platform::Log::error(kWeatherAppLog, "the screens could not be saved: " + saved.error().localizedDescription());
    }
    if (settled)
        return;
    if (!remoteConfigAnswered_ && awaitRemoteConfig)
        platform::Log::warning(kWeatherAppLog, "the remote configuration did not answer; the stored one stays in use");
    if (driver_.application().backgroundTaskCount() != 0) {
        std::string open;
        for (const std::string& name : driver_.application().backgroundTaskNames())
            open += (open.empty() ? "" : ", ") + name;
        platform::Log::warning(kWeatherAppLog, "background work was still open at the end (" + open + "); what it had not sent goes at the next launch");
    }
}

void ApplicationRun::endServices()
{
    // A run stopped by a signal holds its ending back for nothing: it ends within its bound of the
    // signal (ExitWatchdog), and what was not sent goes at the next launch.
    for (const ServiceEnding& service : serviceEndings(std::bind_front(&platform::ApplicationDriver::runUntil, &driver_),
             [this](double seconds) { return !stopRequested() && ending_.holdFor(seconds); })) {
        // Answers that came in while an earlier service was waited for are taken first: once the
        // time is up a service is judged without any wait, and an upload its server took must
        // count as sent.
        driver_.runUntilIdle();
        if (!service.end(ending_.remaining()))
            platform::Log::warning(kWeatherAppLog, service.unsent);
    }
}

int ApplicationRun::exitStatus() const
{
    // A run ended by a signal says so, as the shell tells a process a signal ended.
    return stopSignal_ ? 128 + stopSignal_ : status_;
}

} // namespace

WeatherApp::WeatherApp(WeatherOptions options, std::optional<std::vector<TourStep>> tour)
    : options_(std::move(options)), tour_(std::move(tour))
{
}

int WeatherApp::run()
{
    // The allocator gives every thread that allocates under contention an arena of its own (up to
    // eight per core), and each keeps the memory freed into it. The screens' pictures and their
    // scratch images are megabytes, drawn and encoded on the dispatch workers: spread over a dozen
    // arenas they held about 4 MB more at the peak than in four, which is no slower.
    mallopt(M_ARENA_MAX, 4);
    // Drawing a screen makes and drops scratch images of megabytes: cairo replays each recorded
    // layer into a cleared image of the area it paints before blending it. Once enough of an
    // arena's top is free, the allocator gives it back to the kernel, keeping only its pad (small by
    // default), so each screen's scratch memory was new pages again: a fault for each, and for those
    // read before they were written (a blend reads its destination) a second fault that flushes the
    // page from every processor running one of the process's threads. A pad of 4 MiB keeps that much
    // at the top of each arena: the whole run takes about 5% less time and processor time for half a
    // megabyte more at the peak (8 MiB gained 7% for 1.5 MiB more, 16 MiB 8% for 3).
    mallopt(M_TOP_PAD, 4 << 20);
    // A container that cannot be written is said once, before any store meets it.
    (void)checkContainer();
    loadFirstScreenImagesAhead();
    openRemoteConfigurationAhead();
    ApplicationRun run(options_);
    run.startSearches();
    run.launch();
    run.findPlaces();
    run.playTour(tour_);
    // The ending's time counts from the last screen taken. The last pictures are drawn and written
    // while the application leaves.
    run.beginEnding();
    run.printForecasts();
    run.leave();
    run.finishScreens();
    run.endServices();
    return run.exitStatus();
}

} // namespace weather
