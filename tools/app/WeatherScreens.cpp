#include "tools/app/WeatherScreens.h"

#include "app/ZEIntroViewController.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "platform/core/Log.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/application/ApplicationDriver.h"
#include "platform/ui/application/DriverCommand.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/SegmentedControl.h"
#include "platform/ui/controls/Switch.h"
#include "platform/ui/tables/TableView.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/web/WebView.h"
#include "ui/pad/ZEApplicationRoot.h"
#include "ui/pad/ZESplitDetailViewController.h"
#include "ui/pad/ZESplitMasterViewController.h"
#include "ui/pad/ZESplitViewController.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastListViewController.h"
#include "ui/phone/ZEForecastMeteogramViewController.h"
#include "ui/search/ZESearchViewController.h"
#include "ui/settings/ZESettingsTimeZoneViewController.h"
#include "ui/settings/ZESettingsViewController.h"

#include <algorithm>
#include <functional>

namespace weather {

namespace {

platform::Error stepError(const TourStep& step, const std::string& problem)
{
    return platform::Error::make("ze-weather", 1, whereStepIs(step) + ": " + problem);
}

// "1 recently visited place", "2 recently visited places".
std::string recentlyVisited(int rows)
{
    return std::to_string(rows) + (rows == 1 ? " recently visited place" : " recently visited places");
}

// A download the tour waits for (a now forecast, a meteogram) that has not come is no failure of the
// run: the screen is shown as the user would see it, still loading, and the run goes on.
void noteDownloadNotArrived(const TourStep& step, const std::string& what)
{
    platform::Log::warning("ze-weather", whereStepIs(step) + ": " + what + " has not come; shown as it loads");
}

} // namespace

// Runs the main loop until `condition` holds, at most `timeoutSeconds`, or until the run is asked to
// stop. A wait that lasts is said, after `who` ("tour line 3") with what it waits for, so that a held
// server is not taken for a run that hangs.
bool WeatherScreens::waitFor(platform::ApplicationDriver& driver, const std::string& who, const std::function<bool()>& condition,
    const std::string& what, double timeoutSeconds) const
{
    constexpr double kSayWaitingAfterSeconds = 2;
    const auto endsTheWait = [&] { return condition() || stopRequested_(); };
    const double first = std::min(kSayWaitingAfterSeconds, timeoutSeconds);
    if (driver.runUntil(endsTheWait, first))
        return condition();
    if (timeoutSeconds <= first)
        return false;
    platform::Log::info("ze-weather", who + ": waiting for " + what + " (at most " + platform::formatFixed(timeoutSeconds, 0) + " s)");
    return driver.runUntil(endsTheWait, timeoutSeconds - first) && condition();
}

bool WeatherScreens::waitFor(platform::ApplicationDriver& driver, const TourStep& step, const std::function<bool()>& condition,
    const std::string& what, double timeoutSeconds) const
{
    return waitFor(driver, whereStepIs(step), condition, what, timeoutSeconds);
}

namespace {

// The place list's own entry for `place`: the run's place itself, or the one listed at the same
// forecast address (read from the store after another process rewrote it, the list holds another
// object for the same place); nothing when the list does not have it.
std::shared_ptr<ZEForecastPlace> listedPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    if (ZEPlaceManager::indexPathForPlace(place).row != ZEPlaceManager::kNotFound)
        return place;
    const std::optional<std::string> address = place->forecastURL();
    if (!address)
        return nullptr;
    if (std::shared_ptr<ZEForecastPlace> favourite = ZEPlaceManager::favouritePlace(); favourite && favourite->forecastURL() == address)
        return favourite;
    return ZEPlaceManager::forecastPlaceWithURL(*address);
}

// Lets what a step set moving (a row fading in, a sheet sliding up) come to rest, so the screen
// is taken as the user sees it once it is still. Spinners and pulses move for ever and are not
// waited for; the wait ends after the longest transition at the latest.
void settle(platform::ApplicationDriver& driver)
{
    constexpr double kLongestTransitionSeconds = 1;
    driver.runUntil([] { return platform::Animator::shared().isSettled(kLongestTransitionSeconds); }, kLongestTransitionSeconds);
}

} // namespace

WeatherScreens::WeatherScreens()
{
    followRoot(ZEApplicationRoot::rootViewController());
}

void WeatherScreens::followRoot(std::shared_ptr<platform::ViewController> root)
{
    root_ = std::move(root);
    navigation_ = std::dynamic_pointer_cast<ZENavigationController>(root_);
    split_ = std::dynamic_pointer_cast<ZESplitViewController>(root_);
}

void WeatherScreens::setPlaces(std::vector<PlaceResult> places)
{
    // The lists follow the place store by themselves: nothing here tells them of the places kept.
    places_ = std::move(places);
}

void WeatherScreens::setPlaces(const std::vector<std::shared_ptr<ZEForecastPlace>>& places)
{
    std::vector<PlaceResult> shown;
    for (const std::shared_ptr<ZEForecastPlace>& place : places)
        shown.push_back(PlaceResult{place->name(), place, std::nullopt, std::nullopt, false});
    setPlaces(std::move(shown));
}

void WeatherScreens::openTopForecastPlaceFromDeepLink(const std::shared_ptr<platform::ViewController>& screen)
{
    if (auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(screen))
        list->openTopForecastPlaceFromDeepLink();
}

platform::Result<void> WeatherScreens::perform(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds)
{
    if (const std::shared_ptr<platform::AlertView> alert = shownAlert()) {
        // The default tour answers what comes up on its way (a download that failed, a position
        // not found) as a user would, with the button that leaves things as they are, and goes on.
        if (step.step > 0) {
            if (platform::Result<void> answered = answerAlerts(whereStepIs(step), driver); !answered.ok())
                return stepError(step, answered.error().localizedDescription());
        } else if (const std::optional<std::string> refusal = refusalUnderAlert(step, *alert)) {
            return stepError(step, *refusal);
        }
    }
    platform::Result<void> done = performStep(step, driver, timeoutSeconds);
    settle(driver);
    return done;
}

void WeatherScreens::waitForPlacesListed(platform::ApplicationDriver& driver, double timeoutSeconds)
{
    // What the list still waits for, said as a list of it: "the place at the device's position".
    const auto unsettled = [] {
        std::vector<std::shared_ptr<ZEForecastPlace>> listed = ZEPlaceManager::lastVisitedPlaces();
        if (std::shared_ptr<ZEForecastPlace> favourite = ZEPlaceManager::favouritePlace())
            listed.insert(listed.begin(), std::move(favourite));
        std::string open;
        for (const std::shared_ptr<ZEForecastPlace>& place : listed) {
            if (!place->isForecastStateProcessing())
                continue;
            open += open.empty() ? "" : ", ";
            open += place->forecastState() == ZEForecastState::PositionPending ? "the place at the device's position"
                                                                               : "the forecast of " + place->name();
        }
        return open;
    };
    const std::string open = unsettled();
    if (open.empty() || waitFor(driver, "the tour", [&] { return unsettled().empty(); }, open, timeoutSeconds))
        return;
    platform::Log::warning("ze-weather", "the tour: " + unsettled() + " did not come within " + platform::formatFixed(timeoutSeconds, 0)
            + " s; the steps go on without it");
}

std::shared_ptr<platform::AlertView> WeatherScreens::shownAlert()
{
    const std::vector<std::shared_ptr<platform::AlertView>> alerts = platform::AlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
}

namespace {

// The alert's buttons as the steps that answer it: "tap-label Later" or "tap-label Try again".
std::string answersOf(const platform::AlertView& alert)
{
    std::string answers;
    for (int index = 0; index < alert.numberOfButtons(); ++index) {
        if (index > 0)
            answers += index + 1 == alert.numberOfButtons() ? " or " : ", ";
        answers += "\"tap-label " + alert.buttonTitleAtIndex(index) + "\"";
    }
    return answers;
}

} // namespace

std::optional<std::string> WeatherScreens::refusalUnderAlert(const TourStep& step, const platform::AlertView& alert)
{
    if (step.kind == TourStep::Kind::DriverCommand) {
        // The tour was read with the driver's reader, so the command reads.
        const platform::Result<platform::DriverCommand> command = platform::DriverCommand::parse(step.command);
        using Verb = platform::DriverCommand::Verb;
        // What does not touch the screen (the device turned, the application sent away and back,
        // a link opened) is not held up by an alert.
        if (!command || (command->verb != Verb::Tap && command->verb != Verb::TapLabel && command->verb != Verb::Type))
            return std::nullopt;
        if (command->verb == Verb::TapLabel) {
            for (int index = 0; index < alert.numberOfButtons(); ++index)
                if (alert.buttonTitleAtIndex(index) == command->argument)
                    return std::nullopt;
        }
        // A tap on the alert's panel is the user's to make: on a button it answers the alert.
        if (command->verb == Verb::Tap && alert.convertRectToView(alert.bounds(), nullptr).contains(command->location))
            return std::nullopt;
    }
    return "the alert \"" + alert.title() + "\" holds the screen, and this step would " + (step.command.starts_with("type") ? "type" : "tap")
        + " behind it; answer it first (" + answersOf(alert) + ")";
}

platform::Result<void> WeatherScreens::answerAlerts(const std::string& who, platform::ApplicationDriver& driver)
{
    // Several may be up at once (two downloads that failed): each covers the one before, and the
    // newest is answered first. Answering one brings up no other by itself, so the alerts shown
    // bound the answers.
    for (std::size_t left = platform::AlertView::visibleAlerts().size(); left > 0; --left) {
        const std::shared_ptr<platform::AlertView> alert = shownAlert();
        if (!alert)
            break;
        // The cancel button leaves things as they are ("Later", "Close"); an alert without one is
        // answered with its first button.
        const int index = alert->cancelButtonIndex() >= 0 ? alert->cancelButtonIndex() : 0;
        const std::string title = alert->title();
        const std::string answer = alert->buttonTitleAtIndex(index);
        platform::Log::info("ze-weather", who + ": the alert \"" + title + "\" was shown; answered \"" + answer + "\" first");
        if (answer.empty() || !driver.tap(answer) || shownAlert() == alert)
            return platform::Error::make("ze-weather", 1, "the alert \"" + title + "\" could not be answered");
        settle(driver);
    }
    return {};
}

platform::Result<void> WeatherScreens::performStep(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds)
{
    if (step.kind == TourStep::Kind::DriverCommand) {
        if (platform::Result<void> done = driver.perform(step.command); !done.ok())
            return stepError(step, done.error().localizedDescription());
        return {};
    }
    if (step.kind == TourStep::Kind::Screen && (split_ || navigation_))
        return performScreenStep(step, driver, timeoutSeconds);
    if (split_)
        return performOnPad(step, driver, timeoutSeconds);
    // Saved state may have brought back a root of another kind: the tour cannot walk it.
    if (!navigation_)
        return stepError(step, "the screen shown is neither the place list's navigation nor the split screen");
    return performOnPhone(step, driver, timeoutSeconds);
}

platform::Result<std::shared_ptr<ZEForecastPlace>> WeatherScreens::listedPlaceOf(const TourStep& step) const
{
    if (step.place >= places_.size())
        return stepError(step, "there is no place " + std::to_string(step.place + 1) + " (the run has " + std::to_string(places_.size()) + ")");
    const PlaceResult& result = places_[step.place];
    if (!result.place)
        return stepError(step, "place " + std::to_string(step.place + 1) + " of the run, \"" + result.query + "\", is not shown: "
                + result.failure.value_or("no place found"));
    if (std::shared_ptr<ZEForecastPlace> listed = listedPlace(result.place))
        return listed;
    // The phone keeps a few recently visited places: a run of more has its oldest ones dropped.
    std::string why = result.place->name() + " is not in the list";
    if (const std::int64_t kept = ZEPlaceManager::numberOfMaximumLastVisitedPlaces();
        kept != ZEPlaceManager::kUnlimited && static_cast<std::int64_t>(ZEPlaceManager::lastVisitedPlaces().size()) >= kept)
        why += " (it keeps the " + std::to_string(kept) + " recently visited places last added)";
    // The default tour shows what the list has and says what it leaves out.
    if (step.step > 0) {
        platform::Log::info("ze-weather", whereStepIs(step) + ": skipped: " + why);
        return std::shared_ptr<ZEForecastPlace>();
    }
    return stepError(step, why);
}

bool WeatherScreens::isPlaceOfRun(const std::shared_ptr<ZEForecastPlace>& listed) const
{
    // By address: a place picked in search is listed as an object of its own beside the run's.
    return listed && std::ranges::any_of(places_, [&](const PlaceResult& result) {
        return result.place && (result.place == listed || (listed->forecastURL() && result.place->forecastURL() == listed->forecastURL()));
    });
}

std::shared_ptr<ZEForecastListViewController> WeatherScreens::placeList() const
{
    const std::shared_ptr<platform::NavigationController> stack = split_ ? split_->masterViewController() : navigation_;
    if (!stack || stack->viewControllers().empty())
        return nullptr;
    return std::dynamic_pointer_cast<ZEForecastListViewController>(stack->viewControllers().front());
}

platform::Result<void> WeatherScreens::performOnPhone(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds)
{
    switch (step.kind) {
    case TourStep::Kind::List:
        backToPhoneList();
        return {};
    case TourStep::Kind::Detail: {
        const std::shared_ptr<ZEForecastPlace> listed = ZE_TRY(listedPlaceOf(step));
        if (!listed)
            return {};
        const std::shared_ptr<ZEForecastPlace>& place = places_[step.place].place;
        // From the list, as a user goes from one detail to another: a detail pushed over the one
        // shown left that one beneath it, still turning with the phone and presenting its own
        // meteogram.
        backToPhoneList();
        auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(navigation_->topViewController());
        if (!list)
            return stepError(step, "the place list is not shown");
        // As a tap on its row (the detail then carries the favourite button's action).
        list->selectForecastPlace(listed);
        auto detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation_->topViewController());
        if (!detail)
            return stepError(step, "the detail of " + place->name() + " is not shown");
        // The now-forecast graph is part of the screen: it is waited for where the place gets one.
        driver.runUntilIdle();
        waitForNowForecast(step, driver, [&] { return detail->nowForecast() != nullptr || !place->shouldSearchForNowForecast(); },
            *place, timeoutSeconds);
        return {};
    }
    case TourStep::Kind::Back:
        navigation_->popViewController(false);
        return {};
    case TourStep::Kind::Screen:
    case TourStep::Kind::DriverCommand:
        break;
    }
    return {};
}

void WeatherScreens::backToPhoneList()
{
    if (navigation_->presentedViewController())
        navigation_->dismissViewController(false);
    navigation_->popToRootViewController(false);
}

void WeatherScreens::waitForNowForecast(const TourStep& step, platform::ApplicationDriver& driver, const std::function<bool()>& arrived,
    const ZEForecastPlace& place, double timeoutSeconds)
{
    // The wait is shorter than a forecast download's own time-out: a held now-forecast download
    // costs the run one wait, said once, not one for every screen of the place.
    const std::string address = place.nowURL().value_or(place.name());
    if (nowForecastsMissing_.contains(address) || waitFor(driver, step, arrived, "the now forecast of " + place.name(), timeoutSeconds)
        || stopRequested_())
        return;
    nowForecastsMissing_.insert(address);
    platform::Log::warning("ze-weather", whereStepIs(step) + ": the now forecast of " + place.name() + " ("
            + address + ") did not come within " + platform::formatFixed(timeoutSeconds, 0)
            + " s; the place's screens are shown without it from here on");
}

platform::Result<void> WeatherScreens::performOnPad(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds)
{
    const std::shared_ptr<ZENavigationController>& master = split_->masterViewController();
    switch (step.kind) {
    case TourStep::Kind::List:
        // The list with nothing over it, in its column beside the detail.
        if (auto detail = split_->splitDetailViewController(); detail && detail->popoverController())
            detail->popoverController()->dismissPopoverAnimated(false);
        if (auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(placeList()); list && list->popoverController())
            list->popoverController()->dismissPopoverAnimated(false);
        if (split_->presentedViewController())
            split_->dismissViewController(false);
        master->popToRootViewController(false);
        // As a tap on the detail's list button, which also turns that button back.
        if (!split_->isMasterViewControllerVisible()) {
            if (auto detail = split_->splitDetailViewController())
                detail->didPressToggleMasterButton();
            else
                split_->toggleMasterViewController();
        }
        // The detail beside the list shows the selected place's page, as the user sees it a moment
        // later: on a relaunch the list is the first screen, taken while that page was still on its
        // way, and the detail was blank.
        if (auto detail = split_->splitDetailViewController(); detail && detail->forecastPlace()) {
            const std::string page = "the page of " + detail->forecastPlace()->name();
            if (!waitFor(driver, step, [&] { return !detail->webView()->isLoading(); }, page, timeoutSeconds))
                noteDownloadNotArrived(step, page);
        }
        return {};
    case TourStep::Kind::Detail: {
        // As a tap on its row: the list selects it and the detail loads its pages. The run's place
        // may be listed as another object (the place found at the device's position is the
        // favourite, not the run's own), or not at all (removed).
        const std::shared_ptr<ZEForecastPlace> listed = ZE_TRY(listedPlaceOf(step));
        if (!listed)
            return {};
        const std::shared_ptr<ZEForecastPlace>& place = places_[step.place].place;
        auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(master->topViewController());
        auto detail = split_->splitDetailViewController();
        if (!list || !detail)
            return stepError(step, "the place list is not shown");
        list->selectForecastPlace(listed);
        list->showDetail();
        const std::string pages = "the pages of " + place->name();
        if (!waitFor(driver, step, [&] { return !detail->webView()->isLoading(); }, pages, timeoutSeconds))
            return stepError(step, pages + " did not load");
        if (!detail->forecastPlace() || detail->forecastPlace()->forecastURL() != place->forecastURL())
            return stepError(step, "the detail shows " + (detail->forecastPlace() ? detail->forecastPlace()->name() : std::string("no place"))
                    + ", not " + place->name());
        return {};
    }
    case TourStep::Kind::Back:
        // Beside the list nothing is stacked but what the list itself pushed (its search screens).
        master->popViewController(false);
        return {};
    case TourStep::Kind::Screen:
    case TourStep::Kind::DriverCommand:
        break;
    }
    return {};
}

platform::Result<void> WeatherScreens::performScreenStep(const TourStep& step, platform::ApplicationDriver& driver, double timeoutSeconds)
{
    const std::string& word = step.command;
    const auto fail = [&](const std::string& what) -> platform::Result<void> { return stepError(step, what); };
    // A tap at the middle of `view` as the user's finger gives it.
    const auto tap = [&](const std::shared_ptr<platform::View>& view, const std::string& what) -> platform::Result<void> {
        if (!view || !driver.tap(*view))
            return fail(what + " cannot be tapped");
        driver.runUntilIdle();
        return {};
    };
    const auto wait = [&](const std::function<bool()>& condition, const std::string& what) -> platform::Result<void> {
        if (!waitFor(driver, step, condition, what, timeoutSeconds))
            return fail(what + " did not come");
        return {};
    };
    const auto waitForDownload = [&](const std::function<bool()>& condition, const std::string& what) {
        if (!waitFor(driver, step, condition, what, timeoutSeconds))
            noteDownloadNotArrived(step, what);
    };
    const std::shared_ptr<ZEForecastListViewController> list = placeList();
    if (!list)
        return fail("the place list is not shown");
    // The places found for what was typed: the pad's list shows them in a popover of its own.
    const auto searchPanel = [&]() -> std::shared_ptr<ZESearchViewController> {
        if (auto master = std::dynamic_pointer_cast<ZESplitMasterViewController>(list))
            return master->searchScreen();
        return list->searchPanel();
    };
    auto phoneDetail = [&] { return navigation_ ? std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation_->topViewController()) : nullptr; };
    auto padDetail = [&] { return split_ ? split_->splitDetailViewController() : nullptr; };
    auto padPagesLoaded = [&] {
        auto detail = padDetail();
        return detail && !detail->webView()->isLoading() && !detail->mapBar()->isDownloading();
    };

    const std::optional<ScreenAction> action = screenActionFor(word);
    if (!action)
        return fail("unknown step \"" + word + "\"");
    const bool detailStep = *action == ScreenAction::Page || *action == ScreenAction::Map || *action == ScreenAction::MapType
        || *action == ScreenAction::HideMaster || *action == ScreenAction::Locate;
    // A window too narrow for both columns shows one: a step on the list, with the detail shown in
    // its stead, first brings the list back with the detail's list button, as a user does.
    if (split_ && !detailStep && split_->isCollapsed() && !split_->isMasterViewControllerVisible()) {
        if (auto detail = padDetail())
            detail->didPressToggleMasterButton();
        else
            split_->toggleMasterViewController();
        driver.runUntil([] { return false; }, ZESplitViewController::kToggleDuration + 0.1);
    }
    switch (*action) {
    case ScreenAction::Search: {
        // The default tour's search after its list editing puts back the place the editing
        // removed, whichever place the list had in that row.
        std::string text = step.text;
        if (step.step > 0 && removedByDefaultTour_)
            text = *std::exchange(removedByDefaultTour_, std::nullopt);
        ZE_TRY(tap(list->searchBar(), "the search bar"));
        // What an earlier search left in the bar goes first, key by key as a user takes it away:
        // the text typed replaces it.
        for (std::size_t keys = list->searchBar()->text().size(); keys > 0 && !list->searchBar()->text().empty(); --keys)
            driver.deleteBackward();
        if (!list->searchBar()->text().empty())
            return fail("the search bar's text \"" + list->searchBar()->text() + "\" cannot be taken away");
        if (!driver.typeText(text))
            return fail("the search bar takes no text");
        // The wait ends with the search's answer: places, or none.
        ZE_TRY(wait([&] {
            auto panel = searchPanel();
            return panel && !panel->isSearching() && (panel->numberOfPlacesFound() > 0 || panel->searchText() == text);
        }, "the answer of the search for \"" + text + "\""));
        if (searchPanel()->numberOfPlacesFound() == 0)
            platform::Log::warning("ze-weather", whereStepIs(step) + ": no place found for \"" + text + "\"");
        return {};
    }
    case ScreenAction::Pick: {
        auto panel = searchPanel();
        // A search that found nothing leaves nothing to pick: the screen is shown as it is.
        if (panel && !panel->isSearching() && panel->numberOfPlacesFound() == 0) {
            platform::Log::warning("ze-weather", whereStepIs(step) + ": nothing found to pick");
            return {};
        }
        if (!panel || static_cast<int>(step.place) >= panel->numberOfPlacesFound())
            return fail("there is no place " + std::to_string(step.place + 1) + " found");
        const auto before = phoneDetail();
        const std::shared_ptr<ZEForecastPlace> found = panel->places()[step.place];
        ZE_TRY(tap(panel->tableView()->cellForRowAtIndexPath({0, static_cast<int>(step.place)}), "the place found"));
        // The list keeps the place (its own entry when it had one) and loads it, then shows it. A
        // download that failed, which the list says with its "Download failed" alert, ends the wait
        // at once: nothing more will come.
        std::shared_ptr<ZEForecastPlace> picked = found->forecastURL() ? ZEPlaceManager::forecastPlaceWithURL(*found->forecastURL()) : nullptr;
        if (!picked)
            picked = found;
        const auto refused = [&] { return !list->searchSelectedPlace() && picked->forecastState() == ZEForecastState::Failed; };
        const std::string refusal = "the forecast of " + picked->name() + " could not be loaded (\"Download failed\")";
        if (split_) {
            const auto shown = [&] {
                auto detail = padDetail();
                return detail && detail->forecastPlace() && detail->forecastPlace()->forecastURL() == picked->forecastURL()
                    && detail->forecastPlace()->isForecastStateNormal() && padPagesLoaded();
            };
            ZE_TRY(wait([&] { return shown() || refused(); }, "the pages of " + picked->name()));
            return shown() ? platform::Result<void>() : fail(refusal);
        }
        // The list loads the place, then opens its detail by itself.
        const auto opened = [&] { auto detail = phoneDetail(); return detail && detail != before; };
        ZE_TRY(wait([&] { return opened() || refused(); }, "the detail of " + picked->name()));
        if (!opened())
            return fail(refusal);
        auto detail = phoneDetail();
        waitForNowForecast(step, driver, [&] { return detail->nowForecast() != nullptr || !detail->place()->shouldSearchForNowForecast(); },
            *detail->place(), timeoutSeconds);
        return {};
    }
    case ScreenAction::Favourite: {
        auto detail = phoneDetail();
        if (!detail)
            return fail("no detail is shown");
        // The first rain a user sees comes with the now-forecast tutorial over the whole screen; the
        // user closes it with its Close button, which answers once the tutorial has faded in.
        if (auto close = detail->tutorialCloseButton()) {
            ZE_TRY(wait([&] { return close->allControlEvents() != 0; }, "the now-forecast tutorial shown"));
            ZE_TRY(tap(close, "the now-forecast tutorial's Close button"));
            ZE_TRY(wait([&] { return !detail->tutorialView(); }, "the now-forecast tutorial closed"));
        }
        ZE_TRY(tap(detail->favouriteButton(), "the favourite button"));
        return wait([&] { return navigation_->topViewController() == list; }, "the list with the new favourite");
    }
    case ScreenAction::Delete: {
        platform::IndexPath row{1, static_cast<int>(step.place)};
        const int listed = list->tableView()->numberOfRowsInSection(1);
        if (step.step > 0 && listed == 0) {
            platform::Log::info("ze-weather", whereStepIs(step) + ": skipped: the list has no recently visited place to remove");
            return {};
        }
        // The default tour removes a place of the run, counted among the run's places. The list may
        // hold fewer rows (a place found at the device's position is the favourite, not a row), or
        // another place in the row (the one found at the position, moved down when the position
        // forecast went off): the last row that holds a place of the run is removed instead, and
        // with none the step is left out.
        if (step.step > 0 && (row.row >= listed || !isPlaceOfRun(ZEPlaceManager::forecastPlaceForIndexPath(row)))) {
            int last = listed - 1;
            while (last >= 0 && !isPlaceOfRun(ZEPlaceManager::forecastPlaceForIndexPath({1, last})))
                --last;
            const std::string held = row.row < listed ? "its row " + std::to_string(row.row + 1) + " holds "
                    + ZEPlaceManager::forecastPlaceForIndexPath(row)->name() + ", no place of the run"
                                                      : "the list has " + recentlyVisited(listed);
            if (last < 0) {
                platform::Log::info("ze-weather", whereStepIs(step) + ": skipped: " + held + ", and no other row holds one");
                return {};
            }
            platform::Log::info("ze-weather", whereStepIs(step) + ": " + held + "; its row " + std::to_string(last + 1) + " is removed instead");
            row.row = last;
        }
        if (row.row >= listed)
            return fail("there is no recently visited place " + std::to_string(step.place + 1));
        const std::shared_ptr<ZEForecastPlace> removed = ZEPlaceManager::forecastPlaceForIndexPath(row);
        auto cell = list->tableView()->cellForRowAtIndexPath(row);
        std::shared_ptr<platform::Window> window = platform::Window::keyWindow();
        if (!cell || !window)
            return fail("the row of the place is not shown");
        // A tap on the row's delete control in editing mode, else a leftward swipe across the row,
        // shows its Delete button; a tap on that removes the place.
        // The list reloading under the gesture (a forecast of another row arriving) takes the Delete
        // button away again; the gesture is made again on the row as it is then, a few times.
        constexpr int kGestures = 3;
        for (int gesture = 0; gesture < kGestures && !list->tableView()->rowShowingDeleteConfirmation(); ++gesture) {
            cell = list->tableView()->cellForRowAtIndexPath(row);
            if (!cell)
                return fail("the row of the place is not shown");
            if (list->tableView()->isEditing()) {
                const platform::Rect control = cell->convertRectToView(cell->editingControlRect(), nullptr);
                driver.tap(platform::Point{control.midX(), control.midY()});
            } else {
                const platform::Rect frame = cell->convertRectToView(cell->bounds(), nullptr);
                window->swipe(platform::Point{frame.maxX() - 30, frame.midY()}, platform::Size{-150, 0});
            }
            driver.runUntilIdle();
        }
        if (!list->tableView()->rowShowingDeleteConfirmation())
            return fail("the row shows no Delete button");
        const int rows = list->tableView()->numberOfRowsInSection(1);
        if (!driver.tap("Delete"))
            return fail("the Delete button cannot be tapped");
        ZE_TRY(wait([&] { return list->tableView()->numberOfRowsInSection(1) == rows - 1; }, "the row's removal"));
        if (step.step > 0 && removed)
            removedByDefaultTour_ = removed->name();
        // Removing the pad's selected row shows the first place beside the list: its page is waited for.
        if (split_)
            return wait(padPagesLoaded, "the page of the place shown after the removal");
        return {};
    }
    case ScreenAction::Edit:
    case ScreenAction::Done: {
        if (!split_)
            return fail("only the pad's list has " + word);
        // Found by what it says to a screen reader, as a blind user finds it.
        platform::BarButtonItem* item = list->navigationItem().rightBarButtonItem().get();
        if (!item || !driver.tap(item->title()))
            return fail("no button reads \"" + (item ? item->title() : word) + "\"");
        driver.runUntilIdle();
        return wait([&] { return list->tableView()->isEditing() == (*action == ScreenAction::Edit); }, "the list's editing mode");
    }
    case ScreenAction::Move: {
        auto table = list->tableView();
        const int rows = table->numberOfRowsInSection(1);
        // The default tour counted the run's places; with fewer rows listed there is nothing to move.
        if (step.step > 0 && table->isEditing() && static_cast<int>(std::max(step.place, step.to)) >= rows) {
            platform::Log::info("ze-weather", whereStepIs(step) + ": skipped: the list has " + recentlyVisited(rows)
                    + ", too few to move one");
            return {};
        }
        if (!table->isEditing() || static_cast<int>(std::max(step.place, step.to)) >= rows)
            return fail("rows " + std::to_string(step.place + 1) + " and " + std::to_string(step.to + 1) + " cannot be moved");
        auto cell = table->cellForRowAtIndexPath({1, static_cast<int>(step.place)});
        std::shared_ptr<platform::Window> window = platform::Window::keyWindow();
        if (!cell || !window)
            return fail("the row to move is not shown");
        const auto moved = ZEPlaceManager::forecastPlaceForIndexPath({1, static_cast<int>(step.place)});
        // The row's reorder control dragged down (or up) by as many rows and a quarter more: a row
        // takes another's place once its middle has passed that row's middle, and dragged by whole
        // rows the two middles only meet.
        const platform::Rect handle = cell->convertRectToView(cell->reorderControlRect(), nullptr);
        const double rowsAway = static_cast<double>(step.to) - static_cast<double>(step.place);
        const double overshoot = rowsAway > 0 ? 0.25 : rowsAway < 0 ? -0.25 : 0;
        window->swipe(platform::Point{handle.midX(), handle.midY()},
            platform::Size{0, (rowsAway + overshoot) * cell->bounds().height()});
        driver.runUntilIdle();
        if (ZEPlaceManager::forecastPlaceForIndexPath({1, static_cast<int>(step.to)}) != moved)
            return fail("the row did not move");
        return {};
    }
    case ScreenAction::Texts: {
        auto detail = phoneDetail();
        platform::BarButtonItem* item = detail ? detail->navigationItem().rightBarButtonItem().get() : nullptr;
        ZE_TRY(tap(item ? item->view() : nullptr, "the text forecast button"));
        return wait([&] { return detail->presentedViewController() != nullptr; }, "the text forecasts");
    }
    case ScreenAction::Meteogram: {
        auto detail = phoneDetail();
        if (!detail)
            return fail("no detail is shown");
        driver.rotate(platform::DeviceOrientation::LandscapeLeft);
        auto meteogram = std::dynamic_pointer_cast<ZEForecastMeteogramViewController>(detail->presentedViewController());
        if (!meteogram)
            return fail("turning the phone showed no meteogram");
        waitForDownload([&] { return meteogram->state() != ZEForecastMeteogramViewController::State::Loading; }, "the meteogram");
        return {};
    }
    case ScreenAction::Warnings: {
        // The button shows only while a kept place has a warning: without one there is no screen.
        if (list->extremeButton()->isHidden()) {
            platform::Log::info("ze-weather", whereStepIs(step) + ": no place has a warning to show");
            return {};
        }
        ZE_TRY(tap(list->extremeButton(), "the extreme-warnings button"));
        return wait([&] {
            // The pad's list shows them in a popover.
            if (auto master = std::dynamic_pointer_cast<ZESplitMasterViewController>(list); master && master->popoverController())
                return master->popoverController()->isPopoverVisible();
            const std::vector<std::shared_ptr<platform::ViewController>> presenters{root_, list->navigationController(), list};
            return std::any_of(presenters.begin(), presenters.end(), [](const auto& c) { return c && c->presentedViewController(); });
        }, "the warnings");
    }
    case ScreenAction::Settings: {
        platform::BarButtonItem* item = (split_ ? list->navigationItem().leftBarButtonItem() : list->navigationItem().rightBarButtonItem()).get();
        return tap(item ? item->customView() : nullptr, "the settings button");
    }
    case ScreenAction::TimeZones: {
        // The phone presents the settings; the pad's list shows them in a popover.
        std::shared_ptr<platform::ViewController> shown = list->presentedViewController();
        if (auto master = std::dynamic_pointer_cast<ZESplitMasterViewController>(list); master && master->popoverController())
            shown = master->popoverController()->contentViewController();
        auto settings = std::dynamic_pointer_cast<platform::NavigationController>(shown);
        auto screen = settings ? std::dynamic_pointer_cast<ZESettingsViewController>(settings->topViewController()) : nullptr;
        if (!screen)
            return fail("the settings are not shown");
        ZE_TRY(tap(screen->tableView()->cellForRowAtIndexPath({0, 0}), "the time-zone row"));
        return wait([&] { return std::dynamic_pointer_cast<ZESettingsTimeZoneViewController>(settings->topViewController()) != nullptr; },
            "the time-zone list");
    }
    case ScreenAction::Position: {
        auto settings = std::dynamic_pointer_cast<platform::NavigationController>(list->presentedViewController());
        auto screen = settings ? std::dynamic_pointer_cast<ZESettingsViewController>(settings->topViewController()) : nullptr;
        if (!screen)
            return fail(split_ ? "only the phone's settings have the position switch" : "the settings are not shown");
        auto cell = screen->tableView()->cellForRowAtIndexPath({0, 0});
        auto toggle = cell ? std::dynamic_pointer_cast<platform::Switch>(cell->accessoryView()) : nullptr;
        ZE_TRY(tap(toggle, "the position switch"));
        // Refused (the device gives no position), the switch is back off and the alert says why.
        if (!toggle->isOn()) {
            if (const auto& alert = screen->alert(); alert && alert->isVisible())
                platform::Log::info("ze-weather", whereStepIs(step) + ": the position switch went back off: \""
                        + alert->title() + "\"");
            return {};
        }
        // On, the list beneath makes a position place the favourite, looks up the place at the
        // device's position and loads its forecast.
        ZE_TRY(wait([] {
            auto favourite = ZEPlaceManager::favouritePlace();
            return favourite && !favourite->isForecastStateProcessing();
        }, "the place at the device's position"));
        if (auto favourite = ZEPlaceManager::favouritePlace(); !favourite->isForecastStateNormal())
            return fail("the place at the device's position or its forecast could not be loaded");
        return {};
    }
    case ScreenAction::Page:
    case ScreenAction::Map:
    case ScreenAction::MapType:
    case ScreenAction::HideMaster:
    case ScreenAction::Locate:
        break;
    }
    // The steps of the pad's detail.
    auto detail = padDetail();
    if (!detail)
        return fail("\"" + word + "\" needs the pad's detail");
    if (*action != ScreenAction::HideMaster) {
        // Beside an empty list the detail is blank: it has no pages and no map.
        if (!detail->forecastPlace())
            return fail("the detail shows no place, so it has no \"" + word + "\"");
        if (split_->isCollapsed() && split_->isMasterViewControllerVisible())
            return fail("the list covers the detail in a window this narrow; a place opened (\"detail N\") shows it");
    }
    if (*action == ScreenAction::Page || *action == ScreenAction::Map) {
        const int segment = *action == ScreenAction::Map ? static_cast<int>(ZESplitDetailViewController::Map) : static_cast<int>(step.place);
        auto control = detail->segmentedControl();
        if (segment >= control->numberOfSegments())
            return fail("there is no page " + std::to_string(segment + 1));
        // As a tap on the page's segment.
        control->setSelectedSegmentIndex(segment);
        control->sendActionsForControlEvents(platform::ControlEventValueChanged);
        return wait(padPagesLoaded, "the page");
    }
    if (*action == ScreenAction::MapType)
        return tap(detail->mapBar()->mapTypeButton(), "the map type button");
    if (*action == ScreenAction::Locate) {
        if (detail->segmentedControl()->selectedSegmentIndex() != ZESplitDetailViewController::Map)
            return fail("the map is not shown");
        // The button shows only where the application may use the device's position.
        const std::shared_ptr<platform::Button>& locate = detail->mapBar()->locateButton();
        if (!locate || locate->isHidden())
            return fail("the map shows no locate button: the device gives no position");
        ZE_TRY(tap(locate, "the map's locate button"));
        // One fix, then the map page centred on it.
        ZE_TRY(wait([&] { return !detail->locationManager() && padPagesLoaded(); }, "the map at the device's position"));
        const std::optional<platform::LocationCoordinate2D> position = platform::DeviceProfile::current().position;
        const std::string centre = position ? platform::formatCLocale("#lat=%f&lon=%f&", position->latitude, position->longitude) : "";
        if (centre.empty() || detail->previousWebURL().value_or("").find(centre) == std::string::npos)
            return fail("the map is not centred on the device's position");
        return {};
    }
    // Hide the master: slide the list away. A window too narrow for both columns slid it away
    // already when a place was opened: the default tour's step has nothing left to do there.
    if (!split_->isMasterViewControllerVisible() && split_->isCollapsed() && step.step > 0) {
        platform::Log::info("ze-weather", whereStepIs(step) + ": skipped: the detail is shown alone already (a window this narrow shows one column)");
        return {};
    }
    if (!split_->isMasterViewControllerVisible())
        return fail("the list is hidden already");
    // A popover still open (the map type chooser) goes as the finger lands outside it.
    if (detail->popoverController())
        detail->popoverController()->dismissPopoverAnimated(false);
    platform::BarButtonItem* item = detail->navigationItem().leftBarButtonItem().get();
    ZE_TRY(tap(item ? item->view() : nullptr, "the list button"));
    // The list slides away: the screen is taken once it is gone.
    driver.runUntil([] { return false; }, ZESplitViewController::kToggleDuration + 0.1);
    return {};
}

platform::Result<void> WeatherScreens::walkIntroduction(platform::ApplicationDriver& driver,
    const std::function<void(const std::string&)>& shoot, double timeoutSeconds)
{
    auto intro = root_ ? std::dynamic_pointer_cast<platform::NavigationController>(root_->presentedViewController()) : nullptr;
    if (!intro)
        return platform::Error::make("ze-weather", 1, "the introduction is not shown in a navigation controller");
    int shots = 0;
    const auto shootPage = [&](const std::string& what) { shoot("00-intro-" + std::to_string(++shots) + "-" + what + ".png"); };
    const auto page = [&] { return std::dynamic_pointer_cast<ZEIntroViewController>(intro->topViewController()); };
    const auto stillShown = [&] { return root_->presentedViewController() == intro; };
    const auto press = [&](const std::shared_ptr<platform::Button>& button, const std::string& what) -> platform::Result<void> {
        // Alerts that came up over the page (downloads that failed) hold the screen: each is
        // answered with its cancel button first, as a first-time user answers them.
        if (platform::Result<void> answered = answerAlerts("the introduction", driver); !answered.ok())
            return platform::Error::make("ze-weather", 1, answered.error().localizedDescription() + " over the introduction");
        if (!button || !driver.tap(*button))
            return platform::Error::make("ze-weather", 1, "the introduction's " + what + " button cannot be tapped");
        driver.runUntilIdle();
        settle(driver);
        return {};
    };
    if (!page())
        return platform::Error::make("ze-weather", 1, "the introduction shows no page");
    shootPage("page-1");
    ZE_TRY(press(page()->nextButton(), "Next"));
    shootPage("page-2");
    ZE_TRY(press(page()->backButton(), "Back"));
    shootPage("back-page-1");
    // Next while the page shows it (a page that asks for the position goes on once the answer is
    // in), else Get started. Every button shown must do something: the introduction goes on or ends.
    for (int number = 2; stillShown(); ++number) {
        auto current = page();
        if (!current || number > 10)
            return platform::Error::make("ze-weather", 1, "the introduction does not end");
        if (!current->nextButton()->isHidden()) {
            ZE_TRY(press(current->nextButton(), "Next"));
            if (!driver.runUntil([&] { return !stillShown() || page() != current || !current->isAskingForLocation() || stopRequested_(); },
                    timeoutSeconds))
                return platform::Error::make("ze-weather", 1, "the introduction's question for the position was not answered");
            if (stopRequested_())
                return platform::Error::make("ze-weather", 1, "the introduction's walk was cut short");
            if (stillShown() && page() == current)
                return platform::Error::make("ze-weather", 1, "the introduction's Next button did nothing on page " + std::to_string(number));
        } else if (!current->getStartedButton()->isHidden()) {
            ZE_TRY(press(current->getStartedButton(), "Get started"));
            if (stillShown())
                return platform::Error::make("ze-weather", 1, "Get started did not end the introduction");
        } else {
            return platform::Error::make("ze-weather", 1, "page " + std::to_string(number) + " of the introduction offers no way on");
        }
        if (stillShown())
            shootPage("page-" + std::to_string(number));
    }
    return {};
}

std::optional<std::string> WeatherScreens::placeAddressShownBy(const std::shared_ptr<platform::ViewController>& screen)
{
    // Exactly the detail class: a screen derived from it shows something else.
    if (!screen || typeid(*screen) != typeid(ZEForecastDataViewController))
        return std::nullopt;
    const auto& place = static_cast<const ZEForecastDataViewController&>(*screen).place();
    if (!place)
        return std::nullopt;
    return place->forecastURL();
}

} // namespace weather
