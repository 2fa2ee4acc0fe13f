#pragma once
// ZEForecastListViewController: the phone's root screen: the user's places in two sections, the
// favourite (which may be the place found for the device's position) and the recently visited
// places, kept in step with the forecast queue and the position search. It opens the place detail,
// the extreme warnings, search (a panel under the search bar) and settings. It holds no places of
// its own: every row is read from the place store when the table asks.
//
// The application installs it inside a ZENavigationController:
//   auto list = ZEForecastListViewController::make();
//   window->setRootViewController(ZENavigationController::make(list));
// and, for the widget's link to a place not already shown, pops to it and calls
// openTopForecastPlaceFromDeepLink().
//
// Rows: section 0 holds the favourite (one row or none), section 1 the recently visited places in
// the store's order. A tap opens a loaded place, queues a failed one again, retries a failed
// position search, and otherwise only deselects. On a phone recently visited rows are removed by a
// swipe; rows move only in editing mode, which the pad's list switches on.
//
// The rows follow the place store: whoever changes the places it holds (this screen, the
// application loading the places of a run, another screen), the list reloads once the change is
// done, at the main run loop's next turn, with the warnings button, the section header and the
// footer, so whenever it is seen it shows what the store holds.
//
// The pad's master list derives from this screen and overrides the virtual steps.
//
// Its concerns are in files of their own: the table's data and cells (+Rows), editing (+Editing),
// search (+Search) and the warnings button (+Warnings); this file's .cpp holds the rest: set-up,
// restoration, opening places and screens, the position forecast and the forecast queue.
//
// Thread: main.

#include "app/ZEForecastConnection.h"
#include "app/ZEForecastPlace.h"
#include "app/ZEForecastText.h"
#include "app/ZESearchLocationConnection.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/SearchBar.h"
#include "platform/ui/tables/TableView.h"
#include "ui/search/ZESearchViewController.h"
#include "ui/views/ZEEmptyFooterView.h"
#include "ui/views/ZEForecastPlaceCell.h"
#include "ui/views/ZESectionHeaderView.h"

#include <memory>
#include <optional>
#include <vector>

class ZEForecastDataViewController;
class ZEForecastTextViewController;

class ZEForecastListViewController : public platform::ViewController,
                                     public platform::TableViewDataSource,
                                     public platform::TableViewDelegate,
                                     public platform::SearchBarDelegate,
                                     public ZEForecastConnectionDelegate {
public:
    static constexpr const char* kRestorationIdentifier = "ZEForecastListViewController";
    // A recent place's row: as tall as the small place cell's layout, which puts the forecast
    // columns beside the name, under the section header's day captions.
    static constexpr double kRecentRowHeight = ZEForecastPlaceCell::kSmallHeight;
    static constexpr double kHeaderHeight = 22.0;
    // The search panel's alpha while shown, and the time its fades take.
    static constexpr double kSearchPanelAlpha = 0.8;
    static constexpr double kSearchPanelFade = 0.3;

    static std::shared_ptr<ZEForecastListViewController> make() { return ViewController::make<ZEForecastListViewController>(); }

    // Restoration. The list keeps no state of its own in a saved state: its rows come from the
    // place store, which keeps itself. A saved list is made again as a new list, only for a path
    // that ends in the list's own identifier (saved state is outside input: any other path makes
    // nothing, and the record is dropped).
    static std::shared_ptr<platform::ViewController> viewControllerWithRestorationIdentifierPath(
        const std::vector<std::string>& identifierPath, platform::KeyedUnarchiver& coder);
    // Lets saved state bring the list back: registers the restoration class above.
    static void registerRestorationClass();
    ~ZEForecastListViewController() override;

    const std::shared_ptr<platform::TableView>& tableView() { view(); return tableView_; }
    const std::shared_ptr<platform::SearchBar>& searchBar() { view(); return searchBar_; }
    const std::shared_ptr<ZEEmptyFooterView>& emptyFooterView() { view(); return emptyFooterView_; }
    const std::shared_ptr<platform::View>& defaultFooterView() { view(); return defaultFooterView_; }
    const std::shared_ptr<platform::Button>& extremeButton() { view(); return extremeButton_; }
    const std::vector<ZEForecastText>& extremeTexts() const { return extremeTexts_; }
    // The search panel last made (kept after it is taken off the screen).
    const std::shared_ptr<ZESearchViewController>& searchPanel() const { return searchViewController_; }
    // A place picked in search that opens once its download finishes.
    std::shared_ptr<ZEForecastPlace> searchSelectedPlace() const { return searchSelectedPlace_.lock(); }
    // The running position search, if any.
    const std::shared_ptr<ZESearchLocationConnection>& forecastLocation() const { return forecastLocation_; }

    // Opening places and screens.
    // The favourite, else the first recently visited place; nothing on the phone when the list is empty.
    virtual void selectForecastPlaceAtFirstIndexPath();
    virtual void selectForecastPlaceAtIndexPath(platform::IndexPath path);
    void selectForecastPlace(const std::shared_ptr<ZEForecastPlace>& place);
    // For the widget's link: the favourite's detail, following its download, pushed at once,
    // whether its forecast is shown, loading or its position is still looked up (the detail then
    // takes the place found). A favourite whose download or position lookup failed opens nothing:
    // the link does what a tap on its row does (loads or looks it up again).
    void openTopForecastPlaceFromDeepLink();
    // What a tap on the row at `path` does for a place whose forecast or position could not be
    // had: its download queued again, or the position looked up again (or, where the position is
    // refused, the alert saying so). Nothing for a place in another state.
    void retryForecastPlaceAtIndexPath(platform::IndexPath path);
    virtual void didPressSettingsButton();
    // A new screen each: the settings in their own navigation controller's root.
    std::shared_ptr<platform::ViewController> settingsViewController();

    // Position forecast.
    void startLocationSearchIfNeeded();
    void startLocationSearch();
    void stopLocationSearch();
    void insertLocationCellIfNeeded();
    virtual void removeLocationCellIfNeeded();
    virtual void searchLocationConnectionDidFinishLoadingLocationPlace(const std::shared_ptr<ZEForecastPlace>& place);
    void searchLocationConnectionDidFailLoadingLocationWithError(const platform::Error& error);
    void searchLocationConnectionDidFailLoadingLocationPlaceWithError(const std::optional<platform::Error>& error);
    void showAlertForLocationServicesDenied();
    void showAlertForLocationDownloadError();

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    std::string className() const override { return kRestorationIdentifier; }

    // Forecast queue.
    void forecastConnectionDidQueueForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place) override;
    void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place) override;
    void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place, const std::optional<platform::Error>& error) override;
    void forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection& connection,
        const std::shared_ptr<ZEForecastPlace>& place) override;
    void forecastConnectionDidFinishLoadingQueue(ZEForecastConnection& connection) override;

    // The table's data and cells (ZEForecastListViewController+Rows.cpp).
    void reloadTableWithSelectedIndexPath(std::optional<platform::IndexPath> path);
    void reloadTableCellForPlace(const std::shared_ptr<ZEForecastPlace>& place);
    void reloadTableCellForFavouritePlace();
    void reloadSectionHeader();
    void reloadFooterView();
    // The cell kind of a large row: 0 plain, 1 position forecast, 2 favourite.
    unsigned typeForLargeLayoutForRowAtIndexPath(platform::IndexPath path) const;
    int numberOfSections(platform::TableView& table) override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<double> heightForHeaderInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::View> viewForHeaderInSection(platform::TableView& table, int section) override;
    void willDisplayCell(platform::TableView& table, platform::TableViewCell& cell, platform::IndexPath path) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

    // Editing (ZEForecastListViewController+Editing.cpp): rows removed, moved, and coming and going
    // with the places.
    void insertRowAtIndexPath(platform::IndexPath path);
    void deleteRowAtIndexPath(platform::IndexPath path);
    bool canEditRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    platform::TableViewCellEditingStyle editingStyleForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<bool> shouldIndentWhileEditingRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    bool canMoveRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    platform::IndexPath targetIndexPathForMoveFromRowAtIndexPath(platform::TableView& table, platform::IndexPath source,
        platform::IndexPath proposed) override;
    void moveRowAtIndexPath(platform::TableView& table, platform::IndexPath from, platform::IndexPath to) override;
    void commitEditingStyle(platform::TableView& table, platform::TableViewCellEditingStyle style, platform::IndexPath path) override;

    // Search (ZEForecastListViewController+Search.cpp): the bar, the panel of places found, and the
    // place picked there kept.
    virtual void insertForecastPlace(const std::shared_ptr<ZEForecastPlace>& place);
    // A new search panel.
    std::shared_ptr<ZESearchViewController> searchViewController();
    void addSearchViewController();
    void removeSearchViewController();
    void showSearchResultViewController(bool show);
    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarTextDidEndEditing(platform::SearchBar& bar) override;
    void textDidChange(platform::SearchBar& bar, const std::string& text) override;
    void searchBarSearchButtonClicked(platform::SearchBar& bar) override;
    void searchBarResultsListButtonClicked(platform::SearchBar& bar) override;

    // The warnings button (ZEForecastListViewController+Warnings.cpp).
    void reloadExtremeForecast();
    // The warnings: presented over the list on a phone; the pad's list shows them in a popover.
    virtual void didPressExtremeButton();
    // A new screen of the warnings of every kept place, titled as such.
    std::shared_ptr<ZEForecastTextViewController> extremeForecastViewController();

protected:
    // The favourite's row, and the first recently visited place's.
    static constexpr platform::IndexPath kFavouriteRow{0, 0};
    static constexpr platform::IndexPath kFirstRecentRow{1, 0};

    // Notifications.
    void settingsDidChangeLocationForecast();
    void applicationDidFinishShowingIntro();
    virtual void applicationDidBecomeActive();
    // The store's places changed: the rows, the warnings button, the header and the footer follow.
    virtual void placesDidChange();
    void keyboardDidShow(const platform::Notification& notification);

private:
    class LocationSearchForwarder;

    std::shared_ptr<ZEForecastPlaceCell> placeCellWithLargeLayoutForRowAtIndexPath(platform::IndexPath path);
    std::shared_ptr<ZEForecastPlaceCell> placeCellWithSmallLayoutForRowAtIndexPath(platform::IndexPath path);
    void searchLocationConnectionDidFailLoading();
    // The favourite changed, or its state did, where the forecast queue does not say so: the
    // favourite's details on the stack follow.
    void favouriteDidChange();
    void setupListeners();
    void setupNavigationBar();
    void setupSearchBar();
    // The warnings button for a list of `screen`'s size, and its action once the list is loaded.
    static std::shared_ptr<platform::Button> makeExtremeButton(platform::Size screen);
    void setupExtremeButton();
    void showAlert(const char* titleKey, const char* messageKey);
    bool isShowingAnotherScreen() const;
    std::shared_ptr<ZEForecastListViewController> self();

    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::SearchBar> searchBar_;
    std::shared_ptr<ZEEmptyFooterView> emptyFooterView_;
    std::shared_ptr<platform::View> defaultFooterView_;
    std::shared_ptr<platform::Button> extremeButton_;
    std::shared_ptr<ZESearchViewController> searchViewController_;
    std::vector<ZEForecastText> extremeTexts_;
    std::shared_ptr<ZESectionHeaderView> sectionHeaderView_;
    std::shared_ptr<ZESearchLocationConnection> forecastLocation_;
    std::weak_ptr<ZEForecastPlace> searchSelectedPlace_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> observations_;
    std::shared_ptr<ZEForecastConnectionDelegate> queueObserver_;
    // A reload for changed places is due at the next turn (several changes in a row reload once).
    bool placesReloadScheduled_ = false;
};
