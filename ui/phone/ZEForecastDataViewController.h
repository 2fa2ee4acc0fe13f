#pragma once
// ZEForecastDataViewController: one place on the phone: its forecast as a table with one section per
// day, the now-forecast row (the precipitation of the coming minutes) at the head of the first day,
// a button that makes the place the favourite, a button to its text forecasts, and the meteogram
// while the device is held in landscape.
//
// The table model is the screen's own copy of the place's days; row 0 of section 0 is the
// now-forecast row and the first day's steps follow from row 1. One row is drawn tall (the big
// row): the now-forecast row while the coming minutes bring precipitation, else the first step.
// Whether the now-forecast row is collapsed is this screen's own state.
//
// The now-forecast:
//   1. is fetched once the view is loaded (setPlace asks for it; the fetch starts when the fetcher,
//      made by viewDidLoad, exists), and again when the screen appears or the application becomes
//      active and the one held is due;
//   2. a delivered now-forecast is shown once the screen has appeared (held until then) and arms
//      the refresh timer: the whole seconds until its next update plus 10 s, or 600 s when it has
//      none ahead; the timer runs on the platform clock and stops while the screen is away.
//
// A screen opened by the widget link or restored follows the forecast queue: while its place (or,
// for the favourite's screen, whatever becomes the favourite) reloads, the progress overlay shows.
//
// A place with no forecast to show yet (the widget's link opens the favourite's screen whatever
// state the favourite is in) never leaves a blank table: while its forecast or its position is on
// the way the progress overlay shows; once either has failed, the screen says so where the table
// stands, with a Try again button. The favourite's screen takes the place that is the favourite
// now while it has none to show (the place found at the position replaces the one searching).
//
// Thread: main.

#include "app/ZEForecastConnection.h"
#include "app/ZEForecastPlace.h"
#include "nowforecast/ForecastFetcherManager.h"
#include "nowforecast/NowForecast.h"
#include "nowforecast/ZENowForecastCell.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/tables/TableView.h"
#include "ui/views/ZEForecastCell.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPProgressHUD;

// The app-group defaults key saying the now-forecast tutorial has been shown.
inline constexpr const char* kZEForecastHasUserSeenNowForecastTutorial = "ZEForecastHasUserSeenNowForecastTutorial";

class ZEForecastDataViewController : public platform::ViewController,
                                     public platform::TableViewDataSource,
                                     public platform::TableViewDelegate,
                                     public ZEForecastConnectionDelegate {
public:
    static constexpr const char* kRestorationIdentifier = "ZEForecastDataViewController";
    static constexpr double kBigRowHeight = 145.0;
    static constexpr double kRowHeight = 45.0;
    static constexpr double kHeaderHeight = 22.0;
    // The refresh interval when the now-forecast names no next update ahead.
    static constexpr double kDefaultRefreshInterval = 600.0;

    using FavouriteSelected = std::function<void(const std::shared_ptr<ZEForecastPlace>&)>;

    static std::shared_ptr<ZEForecastDataViewController> make() { return ViewController::make<ZEForecastDataViewController>(); }
    // Lets saved state bring the screen back: registers its restoration class and allows the
    // place's archived classes (and only those) to be decoded from the saved state.
    static void registerRestorationClass();
    ~ZEForecastDataViewController() override;

    // The place shown; setting one rebuilds the table (when loaded) and fetches its now-forecast.
    const std::shared_ptr<ZEForecastPlace>& place() const { return place_; }
    void setPlace(std::shared_ptr<ZEForecastPlace> place);
    // Opened from the favourite row: the screen then follows whatever place becomes the favourite.
    bool placeIsFirstListViewCell() const { return placeIsFirstListViewCell_; }
    void setPlaceIsFirstListViewCell(bool first) { placeIsFirstListViewCell_ = first; }
    // Makes the screen follow the forecast queue (the widget link and restoration do); again does
    // nothing. The screen stops following when it goes.
    void followForecastQueue();
    bool isFollowingForecastQueue() const { return queueObserver_ != nullptr; }
    // Run by the favourite button with the place shown.
    void setFavouriteSelected(FavouriteSelected action) { favouriteSelected_ = std::move(action); }
    // Run by the Try again button shown when the place's forecast or position could not be had
    // (the list gives what a tap on the place's row does); without it the button queues the place's
    // download again.
    void setRetry(std::function<void()> retry) { retry_ = std::move(retry); }
    // The place's state changed without the forecast queue saying so (its position was not found,
    // or is looked up again): what shows where the table stands follows.
    void forecastStateDidChange();
    // Whether the screen says the place's forecast or position could not be had, in the table's
    // stead; its title, message and Try again button.
    bool isShowingFailure() const { return failureView_ && !failureView_->isHidden(); }
    const std::shared_ptr<platform::Label>& failureTitleLabel() { view(); return failureTitle_; }
    const std::shared_ptr<platform::Label>& failureMessageLabel() { view(); return failureMessage_; }
    const std::shared_ptr<platform::Button>& retryButton() { view(); return retryButton_; }
    void didPressRetryButton();

    const std::shared_ptr<const nowforecast::NowForecast>& nowForecast() const { return nowForecast_; }
    // Shows `forecast` (none: no now-forecast) once the screen has appeared; until then it is held.
    void setNowForecast(std::shared_ptr<const nowforecast::NowForecast> forecast);
    // Asks for a fresh now-forecast; unless `forced`, not while one is being fetched.
    void fetchNowForecastForced(bool forced);

    // The table model: per day (sorted), its steps; section 0 starts with the now-forecast row.
    int numberOfDays() const { return static_cast<int>(days_.size()); }
    std::optional<platform::IndexPath> bigCellIndexPath() const { return bigCellIndexPath_; }
    bool isNowForecastRowHidden() const { return nowForecastRowHidden_; }
    // Seconds until the pending refresh, or nullopt when none is pending.
    std::optional<double> nowForecastUpdateInterval() const;
    // The refresh interval for `forecast` (see the class comment).
    static double refreshIntervalForNowForecast(const std::shared_ptr<const nowforecast::NowForecast>& forecast);

    const std::shared_ptr<platform::TableView>& tableView() { view(); return tableView_; }
    const std::shared_ptr<platform::Button>& favouriteButton() { view(); return favouriteButton_; }
    // The tutorial's overlay while it shows, and its Close button (which answers once the overlay
    // has faded in).
    std::shared_ptr<platform::View> tutorialView() const { return tutorialView_.lock(); }
    std::shared_ptr<platform::Button> tutorialCloseButton() const { return tutorialCloseButton_.lock(); }
    // The loading overlay while one shows or is hiding.
    std::shared_ptr<QPProgressHUD> loadingHUD() const { return loadingHUD_.lock(); }

    void didPressFavouriteButton();
    void didPressTextForecastButton();
    void showMeteogramViewController();
    void dismissMeteogramViewController();
    void showLoadingSpinner();
    void hideLoadingSpinner();

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Taken off the navigation stack (back, or the widget's link resetting the view), the screen
    // takes the text forecasts or the meteogram it presented along: the meteogram has no way out of
    // its own but turning the phone upright, which only this screen hears.
    void willMoveToParentViewController(platform::ViewController* parent) override;
    std::string className() const override { return kRestorationIdentifier; }
    // Saved: the place, whether it is the favourite's screen, the tall row and the now-forecast.
    // A restored screen shows them as they were and follows the forecast queue.
    void encodeRestorableState(platform::KeyedArchiver& coder) const override;
    void decodeRestorableState(platform::KeyedUnarchiver& coder) override;

    // Table.
    int numberOfSections(platform::TableView& table) override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<double> heightForHeaderInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::View> viewForHeaderInSection(platform::TableView& table, int section) override;
    void willDisplayCell(platform::TableView& table, platform::TableViewCell& cell, platform::IndexPath path) override;
    // The header title of `section`: the day's name and date ("Monday, 1. June").
    std::string titleForDay(int section) const;

    // Forecast queue.
    bool shouldListenToUpdateForPlace(const std::shared_ptr<ZEForecastPlace>& place) const;
    void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place) override;
    void forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place) override;
    void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place, const std::optional<platform::Error>& error) override;

private:
    // The overlay while the place's forecast or position is on the way and none is shown; the
    // failure in the table's stead once it has failed.
    void showForecastStatus();
    void layoutFailureView();
    void placeRelatedSetups();
    void setupNavigationBar();
    void setupDictionary();
    void setupNowForecast();
    void addListeners();
    void startNowForecastUpdateTimer(const std::shared_ptr<const nowforecast::NowForecast>& forecast);
    void stopNowForecastUpdateTimer();
    void showNowForecast(std::shared_ptr<const nowforecast::NowForecast> forecast);
    void showTutorialIfUserHasNotSeenIt();
    void removeTutorialView();
    void orientationDidChange();
    void didBecomeActive();
    std::shared_ptr<platform::TableViewCell> nowForecastCell(platform::TableView& table);
    std::shared_ptr<nowforecast::ZENowForecastCell> shownNowForecastCell() const;
    const ZEForecastData& stepAt(platform::IndexPath path) const;
    std::weak_ptr<ZEForecastDataViewController> weakSelf();

    std::shared_ptr<ZEForecastPlace> place_;
    bool placeIsFirstListViewCell_ = false;
    FavouriteSelected favouriteSelected_;
    std::shared_ptr<const nowforecast::NowForecast> nowForecast_;
    // A now-forecast delivered before the screen first appeared.
    std::optional<std::shared_ptr<const nowforecast::NowForecast>> heldNowForecast_;
    std::vector<std::vector<ZEForecastData>> days_;
    std::optional<platform::IndexPath> bigCellIndexPath_;
    bool nowForecastRowHidden_ = false;
    bool viewDidAppear_ = false;
    // A fetch asked for before the fetcher existed, and whether it was forced.
    std::optional<bool> pendingFetch_;
    std::shared_ptr<nowforecast::ForecastFetcherManager> fetcherManager_;
    platform::RunLoop::TaskToken updateTimer_ = 0;
    platform::Date updateTimerFireDate_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> observations_;
    std::shared_ptr<ZEForecastConnectionDelegate> queueObserver_;
    std::function<void()> retry_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::Button> favouriteButton_;
    std::shared_ptr<platform::View> failureView_;
    std::shared_ptr<platform::Label> failureTitle_;
    std::shared_ptr<platform::Label> failureMessage_;
    std::shared_ptr<platform::Button> retryButton_;
    std::weak_ptr<platform::View> tutorialView_;
    std::weak_ptr<platform::Button> tutorialCloseButton_;
    std::weak_ptr<QPProgressHUD> loadingHUD_;
    // The text forecasts or the meteogram this screen presented, while they are shown.
    std::weak_ptr<platform::ViewController> presented_;
    // While what it presented is closed as the screen leaves its stack: the screen comes back into
    // view for that moment only in its container's bookkeeping, and no one sees it.
    bool closingAsItLeaves_ = false;
    // Whether the overlay was asked to show and not yet to hide: an overlay still fading out does
    // not count, so a reload right after a hide shows a new one.
    bool spinnerShown_ = false;
};
