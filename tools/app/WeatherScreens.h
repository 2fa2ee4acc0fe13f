#pragma once
// WeatherScreens: the screens that ze-weather's tour walks through. The root is the one the device
// profile's idiom asks for (ZEApplicationRoot): on a phone the application's navigation controller
// with the place list at the root and each place's detail pushed on top; on a pad the split screen,
// the place list beside the selected place's forecast pages.
//
// Life cycle: 1. made before launch (the application delegate shows root()); 2. followRoot with the
// window's root once launched, as saved state may have replaced the built one; 3. setPlaces once the
// run's places are known and kept in the place store; 4. perform each tour step.
//
// Thread: main.

#include "app/ZEForecastPlace.h"
#include "platform/core/Result.h"
#include "tools/app/WeatherRun.h"
#include "tools/app/WeatherTour.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ZEForecastListViewController;
class ZENavigationController;
class ZESplitViewController;

namespace platform {
class AlertView;
class ApplicationDriver;
class ViewController;
} // namespace platform

namespace weather {

class WeatherScreens {
public:
    WeatherScreens();

    const std::shared_ptr<platform::ViewController>& root() const { return root_; }
    // Walks the screens under `root` from now on.
    void followRoot(std::shared_ptr<platform::ViewController> root);
    // Whether the detail is shown beside the list (the pad's split screen).
    bool showsDetailBesideList() const { return split_ != nullptr; }

    // The places of the run, which "detail N" counts: each place the run names, in its order, with
    // the place found (none when none was) and why it has no forecast to show, if so. A detail of a
    // place not found fails, saying so; of one the list does not hold (removed, or dropped from a
    // phone's list of a few), it fails too, or in the default tour is skipped, said in one line.
    void setPlaces(std::vector<PlaceResult> places);
    // The same for places found, each with its forecast.
    void setPlaces(const std::vector<std::shared_ptr<ZEForecastPlace>>& places);
    // What a step waits for (a search's answer, a download) is waited for no longer once
    // `stopRequested` holds; the step then ends as it stands. It is asked on the main thread while a
    // step waits, and may read what another thread sets (a stop signal heard there). Without it a
    // step waits out its time.
    void stopWaitingWhen(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }

    // Takes one step. While an alert holds the screen, a step of a tour file that would tap or type
    // behind it is refused, with the alert's title and the steps that answer it ("tap-label Later");
    // the default tour answers each alert shown with its cancel button first, saying so.
    // Fails for a detail beyond the places, a screen the step cannot reach, what a
    // step waits for not coming in `timeoutSeconds` (a wait that lasts is said, with what it waits
    // for), a pick whose forecast was refused (at once), or a driver command the driver refuses.
    // Each failure begins with where the step comes from (whereStepIs).
    platform::Result<void> perform(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds = 20);

    // Waits at most `timeoutSeconds` until every place the list shows has its forecast or has
    // failed: the run's places and the place found at the device's position, which comes in on its
    // own time and, being the favourite, changes the rows a step counts and what a pick shows. A
    // wait that lasts is said; one that ends unsettled is said too, and the tour goes on.
    void waitForPlacesListed(platform::ApplicationDriver& driver, double timeoutSeconds);

    // Walks the first-run introduction shown over the root as a first-time user does: each page,
    // Back from the second page, then Next while a page shows it and Get started where it does not,
    // answering every alert that covers a page before it taps; `shoot` is given a file name for
    // each screen ("00-intro-1-page-1.png", ...). Fails when no introduction is shown, a button it
    // taps does nothing, or it does not end.
    platform::Result<void> walkIntroduction(platform::ApplicationDriver& driver,
        const std::function<void(const std::string&)>& shoot, double timeoutSeconds = 20);

    // Asks `screen`, when it is the place list, to open its first row (the widget's link).
    static void openTopForecastPlaceFromDeepLink(const std::shared_ptr<platform::ViewController>& screen);
    // The forecast address of the place `screen` shows when it is a place-detail screen.
    static std::optional<std::string> placeAddressShownBy(const std::shared_ptr<platform::ViewController>& screen);

private:
    // The newest alert shown, which holds the screen; null when none is.
    static std::shared_ptr<platform::AlertView> shownAlert();
    // Why `step` cannot be taken while `alert` holds the screen (it would tap or type behind it);
    // nothing for a step that answers the alert or touches no screen.
    static std::optional<std::string> refusalUnderAlert(const TourStep& step, const platform::AlertView& alert);
    // Answers every alert shown, newest first, each with its cancel button (else its first),
    // saying so after `who` ("default tour step 3 (pick-1)", "the introduction").
    static platform::Result<void> answerAlerts(const std::string& who, platform::ApplicationDriver& driver);

    // Runs the main loop until `condition` holds (true), `timeoutSeconds` pass or a stop is
    // requested (false); a long wait is said after `who`, or after the step's tour line.
    bool waitFor(platform::ApplicationDriver& driver, const std::string& who, const std::function<bool()>& condition,
        const std::string& what, double timeoutSeconds) const;
    bool waitFor(platform::ApplicationDriver& driver, const TourStep& step, const std::function<bool()>& condition,
        const std::string& what, double timeoutSeconds) const;
    // Waits at most `timeoutSeconds` for the now forecast of the detail's `place` where it gets one;
    // one that did not come is named once and not waited for again in the run.
    void waitForNowForecast(const TourStep& step, platform::ApplicationDriver& driver, const std::function<bool()>& arrived,
        const ZEForecastPlace& place, double timeoutSeconds);

    platform::Result<void> performStep(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds);
    // The phone's place list with nothing over it: what it presents dismissed, the details popped.
    void backToPhoneList();
    platform::Result<void> performOnPhone(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds);
    platform::Result<void> performOnPad(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds);
    platform::Result<void> performScreenStep(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds);
    // The list's own entry for the run's place a detail step names (see setPlaces); nullptr when a
    // default tour's step is skipped.
    platform::Result<std::shared_ptr<ZEForecastPlace>> listedPlaceOf(const TourStep& step) const;
    // Whether `listed`, a place of the list, is one of the run's places (one found, at its address).
    bool isPlaceOfRun(const std::shared_ptr<ZEForecastPlace>& listed) const;
    // The place list at the bottom of the phone's stack or in the pad's master column.
    std::shared_ptr<ZEForecastListViewController> placeList() const;

    std::shared_ptr<platform::ViewController> root_;
    std::shared_ptr<ZENavigationController> navigation_; // phone
    std::shared_ptr<ZESplitViewController> split_;       // pad
    std::vector<PlaceResult> places_;
    std::function<bool()> stopRequested_ = [] { return false; };
    // The now-forecast addresses a step waited for in vain: later steps show them without waiting.
    std::set<std::string> nowForecastsMissing_;
    // The place the default tour's list editing removed, which its next search puts back.
    std::optional<std::string> removedByDefaultTour_;
};

} // namespace weather
