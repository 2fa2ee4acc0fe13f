#pragma once
// WeatherApp: ze-weather as the whole application. It starts the application as the platform would,
// with the device profile's idiom and screen, the application delegate and every service; finds and
// loads the places as the headless run does; plays the tour, writing a PNG of every screen it shows;
// prints the forecasts; and ends as the device would end it: once the remote configuration's fetch
// has its answer (its switch decides whether the screens are saved), it goes to the background,
// where the services finish their background tasks, then terminates and waits for the services to
// send what they hold, so nothing is lost at exit.
// The run ends within 10 s of its last screen: the services share one deadline (all of that time but
// what the exit needs), every wait of the ending takes what is left of it, and once it has passed
// every network transfer fails at once, so no server can hold the end up by never answering or by
// answering a byte at a time. What is not sent stays stored for the next launch. The services end
// in the order of serviceEndings() (ServiceEndings.h).
//
// SIGINT and SIGTERM end the run early the same way: the step under way finishes (what it waits for
// is waited for no longer), the rest of the tour is skipped, and the application ends with the flush.
// A signal during the ending (or a second one) ends its waiting at once. Whatever a thread is blocked
// on, the process ends within 10 s of the first signal (ExitWatchdog.h). The application ending
// itself during a step ("Ja" on the language alert) ends the tour there too, with no screen written
// after it; the run then ends as after its last step.
//
//   weather::WeatherApp app(options, tour);
//   int status = app.run();
//
// Thread: main (it runs the main run loop).

#include "tools/app/WeatherOptions.h"
#include "tools/app/WeatherTour.h"

#include <optional>
#include <string>
#include <vector>

namespace weather {

class WeatherApp {
public:
    // `tour` null: the default tour over the places of the run.
    WeatherApp(WeatherOptions options, std::optional<std::vector<TourStep>> tour);

    // The process's exit status: 0 when every place was printed and saved, 1 otherwise (a failed
    // place, an unsaved store, a screen that could not be written, or a tour step that failed);
    // 128 + the signal's number when SIGINT or SIGTERM ended the run early, whether or not its
    // ending finished: a stopped run did not do all it was asked to. The application ending itself
    // is no failure of the run.
    int run();

private:
    WeatherOptions options_;
    std::optional<std::vector<TourStep>> tour_;
};

} // namespace weather
