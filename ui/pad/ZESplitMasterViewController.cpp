/*
 * Ties the pad's place list to the detail screen beside it and runs the search, settings and
 * warnings popovers. A chosen row is turned into a place through ZEPlaceManager and handed to
 * detailViewController_; places are compared as shared objects, by pointer. Several overrides let
 * the base list do its work first and then put the selection back, since a reload drops it, while
 * removing the position place moves the detail first. The search popover's screen is held apart
 * from the popover itself, so closing the popover in code keeps its results for the next showing.
 */
#include "ui/pad/ZESplitMasterViewController.h"

#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/NavigationBar.h"
#include "ui/pad/ZESplitViewController.h"
#include "ui/phone/ZEForecastTextViewController.h"

using namespace platform;

namespace {

constexpr IndexPath kFavouriteRow{0, 0};
// Top row of the recently visited places: insertForecastPlace puts a new place here, and
// removeLocationCellIfNeeded falls back to it.
constexpr IndexPath kFirstRecentRow{1, 0};

// The number of characters (not bytes) of UTF-8 `text`.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so only bytes that start a character are
    // counted. "Ål" is the three bytes C3 85 6C: 85 is skipped and the count is 2, still below
    // kMinimumSearchLength, though the byte length would have reached it.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

void ZESplitMasterViewController::viewDidLoad()
{
    ZEForecastListViewController::viewDidLoad();
    // A place the detail already holds wins over the first row, so a list view that loads late
    // does not switch the detail to another place.
    if (detailViewController_ && detailViewController_->forecastPlace())
        selectForecastPlace(detailViewController_->forecastPlace());
    else
        selectForecastPlaceAtFirstIndexPath();
    navigationItem().setRightBarButtonItem(editBarButton());
}

void ZESplitMasterViewController::placesDidChange()
{
    // Before the view is loaded no selection is attempted; viewDidLoad makes it from the detail's
    // place later.
    ZEForecastListViewController::placesDidChange();
    if (isViewLoaded())
        selectDetailPlace();
}

void ZESplitMasterViewController::selectDetailPlace()
{
    const std::shared_ptr<ZEForecastPlace> shown = detailViewController_ ? detailViewController_->forecastPlace() : nullptr;
    // With no place shown, the row gets the kNotFound sentinel and the first-row branch below is
    // taken. A row that is found is looked up again, because it counts only if it holds the very
    // object the detail shows. The row is then selected on the table directly, which leaves the
    // detail's page alone.
    const IndexPath row = shown ? ZEPlaceManager::indexPathForPlace(shown) : IndexPath{0, ZEPlaceManager::kNotFound};
    if (row.row != ZEPlaceManager::kNotFound && ZEPlaceManager::forecastPlaceForIndexPath(row) == shown)
        tableView()->selectRowAtIndexPath(row, false, TableViewScrollPosition::None);
    else
        selectForecastPlaceAtFirstIndexPath();
}

void ZESplitMasterViewController::viewDidAppear(bool animated)
{
    ZEForecastListViewController::viewDidAppear(animated);
    // Showing the list reloads it; the detail's place stays the selected row.
    if (detailViewController_ && detailViewController_->forecastPlace())
        selectForecastPlace(detailViewController_->forecastPlace());
}

std::shared_ptr<BarButtonItem> ZESplitMasterViewController::editBarButton()
{
    const char* key = tableView()->isEditing() ? "ZECommonDone" : "ZECommonEdit";
    // The button ends up in this screen's own navigation item, so a strong pointer in its handler
    // would make a cycle and the screen would never be freed.
    std::weak_ptr<ZESplitMasterViewController> weak = std::static_pointer_cast<ZESplitMasterViewController>(shared_from_this());
    return std::make_shared<BarButtonItem>(ZELocalizationManager::localizedStringForKey(key), BarButtonItemStyle::Bordered,
        [weak](BarButtonItem&) {
            if (auto list = weak.lock())
                list->didPressEditButton();
        });
}

void ZESplitMasterViewController::didPressEditButton()
{
    // The mode is switched before the button is rebuilt, because editBarButton picks its title
    // from isEditing() at the moment it is made. The selection is restored last, after the change
    // of mode.
    tableView()->setEditing(!tableView()->isEditing(), true);
    navigationItem().setRightBarButtonItem(editBarButton());
    if (auto navigation = navigationController())
        navigation->refreshBar();
    if (detailViewController_ && detailViewController_->forecastPlace())
        selectForecastPlace(detailViewController_->forecastPlace());
}

// ---- Places ----------------------------------------------------------------------------------

void ZESplitMasterViewController::selectForecastPlaceAtIndexPath(IndexPath path)
{
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (place)
        tableView()->selectRowAtIndexPath(path, false, TableViewScrollPosition::None);
    // The detail reloads only for another place (an absent one clears it).
    if (detailViewController_ && place != detailViewController_->forecastPlace())
        detailViewController_->setForecastPlace(place);
}

void ZESplitMasterViewController::selectForecastPlaceAtFirstIndexPath()
{
    // Either a favourite or at least one recent place is enough for the base to find a first row.
    // With neither, there is no row to select and only the detail is left to clear.
    if (ZEPlaceManager::hasFavouritePlace() || ZEPlaceManager::numberOfPlacesForSection(1) > 0) {
        ZEForecastListViewController::selectForecastPlaceAtFirstIndexPath();
        return;
    }
    if (detailViewController_ && detailViewController_->forecastPlace())
        detailViewController_->setForecastPlace(nullptr);
}

void ZESplitMasterViewController::didSelectRowAtIndexPath(TableView& table, IndexPath path)
{
    // The base handles the tap first. The list gives way only if the detail now holds the tapped
    // place, so a tap on a row without a place, or one that did not change the detail to it,
    // leaves the list where it is.
    ZEForecastListViewController::didSelectRowAtIndexPath(table, path);
    const auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (place && detailViewController_ && detailViewController_->forecastPlace() == place)
        showDetail();
}

void ZESplitMasterViewController::showDetail()
{
    // Without a detail screen, or with one that is not inside a split container, this does
    // nothing.
    if (auto container = detailViewController_ ? detailViewController_->forecastSplitViewController() : nullptr)
        container->showDetailViewController();
}

void ZESplitMasterViewController::insertForecastPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    // The search bar is done with first: ending its editing reloads the list, which would drop
    // the selection made below.
    searchBar()->setText("");
    searchBar()->resignFirstResponder();
    // Has to follow the end of editing: searchBarTextDidEndEditing turns this button on while
    // searchScreen_ still has results.
    searchBar()->setShowsSearchResultsButton(false);
    const std::optional<std::string> address = place ? place->forecastURL() : std::nullopt;
    // A place whose address the store already knows is selected as the stored object instead of
    // being added a second time. A null place, or one without an address, gives no match here;
    // null then fails the next test too, and nothing changes.
    std::shared_ptr<ZEForecastPlace> stored = address ? ZEPlaceManager::forecastPlaceWithURL(*address) : nullptr;
    if (stored) {
        selectForecastPlace(stored);
        showDetail();
    } else if (place && ZEPlaceManager::addLastVisitedPlace(place)) {
        // Reached only when the store has accepted the place, so the new row has a place behind
        // it. If the store refuses it, neither the list nor the detail changes.
        tableView()->insertRowsAtIndexPaths({kFirstRecentRow}, TableViewRowAnimation::Fade);
        // Queued first: the queue's report reloads the list, which would drop a selection made before.
        place->startLoadingIfNeeded();
        tableView()->selectRowAtIndexPath(kFirstRecentRow, false, TableViewScrollPosition::Top);
        if (detailViewController_)
            detailViewController_->setForecastPlace(place);
        showDetail();
    }
}

void ZESplitMasterViewController::removeLocationCellIfNeeded()
{
    // Read before the base removes the row, while the selection still tells whether the position
    // place is the one chosen. With a row such as {1, 2} selected, the detail is left as it is.
    const std::optional<IndexPath> selected = tableView()->indexPathForSelectedRow();
    if (selected && *selected == kFavouriteRow && detailViewController_) {
        // The position place is about to go: the detail moves to the first recently visited place,
        // or shows nothing when there is none.
        if (ZEPlaceManager::isLastVisitedEmpty())
            detailViewController_->setForecastPlace(nullptr);
        else
            selectForecastPlaceAtIndexPath(kFirstRecentRow);
    }
    ZEForecastListViewController::removeLocationCellIfNeeded();
}

void ZESplitMasterViewController::searchLocationConnectionDidFinishLoadingLocationPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    ZEForecastListViewController::searchLocationConnectionDidFinishLoadingLocationPlace(place);
    // Three outcomes: a selected row in section 0 passes the newly found place to the detail, a
    // selected recent place stays as the user chose it, and no selection at all falls back to the
    // first row.
    const std::optional<IndexPath> selected = tableView()->indexPathForSelectedRow();
    if (selected && selected->section == 0 && detailViewController_)
        detailViewController_->setForecastPlace(place);
    else if (!selected)
        selectForecastPlaceAtFirstIndexPath();
}

void ZESplitMasterViewController::applicationDidBecomeActive()
{
    ZEForecastListViewController::applicationDidBecomeActive();
    // Editing is ended through the button's own handler, so the title and the selection change
    // along with the mode.
    if (tableView()->isEditing())
        didPressEditButton();
}

// ---- Popovers --------------------------------------------------------------------------------

void ZESplitMasterViewController::didPressSettingsButton()
{
    auto settings = ZENavigationController::make(settingsViewController());
    settings->setRestorationIdentifier("");
    // The popover is anchored to this bar button; without one, nothing is presented.
    if (const auto& item = navigationItem().leftBarButtonItem())
        presentPopoverWithViewController(settings, *item);
}

void ZESplitMasterViewController::presentPopoverWithViewController(const std::shared_ptr<ViewController>& controller, const BarButtonItem& item)
{
    dismissPopoverAnimated(false);
    popoverController_ = PopoverController::make(controller);
    popoverController_->setDelegate(std::static_pointer_cast<ZESplitMasterViewController>(shared_from_this()));
    popoverController_->presentPopoverFromBarButtonItem(item, PopoverArrowDirectionUp, true);
}

void ZESplitMasterViewController::presentPopoverWithViewController(const std::shared_ptr<ViewController>& controller, const Rect& rect,
                                                                   unsigned arrowDirections)
{
    dismissPopoverAnimated(false);
    popoverController_ = PopoverController::make(controller);
    popoverController_->setDelegate(std::static_pointer_cast<ZESplitMasterViewController>(shared_from_this()));
    popoverController_->presentPopoverFromRect(rect, *view(), arrowDirections, true);
}

void ZESplitMasterViewController::didPressExtremeButton()
{
    auto navigation = ZENavigationController::make(extremeForecastViewController());
    navigation->setRestorationIdentifier("");
    const std::shared_ptr<Button>& button = extremeButton();
    // The button's frame is in its superview's coordinates, while the popover expects a rectangle
    // in the list's view. For a button at (10, 5) in a bar placed at (0, 700) of that view, the
    // anchor starts at (10, 705).
    const Rect anchor = button->superview() ? button->superview()->convertRectToView(button->frame(), view().get()) : button->frame();
    // The button stands in the list's bottom corner: the warnings open above or beside it.
    presentPopoverWithViewController(navigation, anchor, PopoverArrowDirectionDown | PopoverArrowDirectionLeft);
    // The audience measurement counts the phone's screens only.
    ZEAnalyticsManager::trackScreenView("obs-forecast");
}

void ZESplitMasterViewController::dismissPopoverAnimated(bool animated)
{
    if (!popoverController_)
        return;
    // The member is emptied before the dismissal starts, so code that runs during it already finds
    // no popover. searchScreen_ is deliberately untouched; callers that want the results gone call
    // forgetSearch as well.
    auto popover = std::move(popoverController_);
    popover->dismissPopoverAnimated(animated);
}

void ZESplitMasterViewController::presentPopoverForSearchIfNeeded()
{
    // searchScreen_ is set on both ways out of this method, which is why callers may use it
    // without a check. An existing screen is reused with its results, and a search popover already
    // showing is not presented again at each keystroke.
    if (!searchScreen_)
        searchScreen_ = searchViewController();
    if (isPopoverContentViewControllerKindOfClass<ZESearchViewController>())
        return;
    // The inset takes 10 points off the top and the bottom: a bar 44 high gives an anchor 24 high,
    // so the arrow's tip reaches into the bar.
    presentPopoverWithViewController(NavigationController::make(searchScreen_), searchBar()->frame().insetBy(0, 10));
    // Typing goes on while the results show.
    if (popoverController_)
        popoverController_->setPassthroughViews({searchBar()});
}

void ZESplitMasterViewController::forgetSearch()
{
    searchScreen_.reset();
}

void ZESplitMasterViewController::popoverControllerDidDismissPopover(PopoverController&)
{
    // Serves the settings and warnings popovers too, as they share this delegate. The popover is
    // already closed here, so the member is just released.
    searchBar()->resignFirstResponder();
    popoverController_.reset();
    forgetSearch();
}

void ZESplitMasterViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration)
{
    // The anchor rectangle was worked out for the old layout. The search screen survives, so its
    // results can be shown again after the rotation.
    dismissPopoverAnimated(false);
    ZEForecastListViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
}

// ---- Search bar ------------------------------------------------------------------------------

void ZESplitMasterViewController::textDidChange(SearchBar&, const std::string& text)
{
    // "Osl" opens the popover and searches; cutting it to "Os" closes the results. Empty text goes
    // further: it closes whichever popover is showing and drops a search screen kept from earlier.
    if (characterCount(text) >= kMinimumSearchLength) {
        presentPopoverForSearchIfNeeded();
        searchScreen_->setSearchText(text);
        return;
    }
    // Shorter text: the results of a longer one must not stay there to be picked.
    if (text.empty() || isPopoverContentViewControllerKindOfClass<ZESearchViewController>()) {
        dismissPopoverAnimated(false);
        forgetSearch();
    }
}

void ZESplitMasterViewController::searchBarTextDidBeginEditing(SearchBar& bar)
{
    // The button being shown means earlier results are still held, so returning to the bar brings
    // them back without typing.
    if (bar.showsSearchResultsButton())
        presentPopoverForSearchIfNeeded();
    ZEForecastListViewController::searchBarTextDidBeginEditing(bar);
}

void ZESplitMasterViewController::searchBarTextDidEndEditing(SearchBar& bar)
{
    dismissPopoverAnimated(true);
    ZEForecastListViewController::searchBarTextDidEndEditing(bar);
    // The results stay at hand behind the bar's results-list button.
    bar.setShowsSearchResultsButton(searchScreen_ && searchScreen_->numberOfPlacesFound() >= 1);
}

void ZESplitMasterViewController::searchBarSearchButtonClicked(SearchBar& bar)
{
    // Unlike typing, the search button opens the popover for short text as well, but the text is
    // passed on only from three characters.
    presentPopoverForSearchIfNeeded();
    if (characterCount(bar.text()) >= kMinimumSearchLength)
        searchScreen_->setSearchText(bar.text());
    ZEForecastListViewController::searchBarSearchButtonClicked(bar);
}

void ZESplitMasterViewController::searchBarResultsListButtonClicked(SearchBar& bar)
{
    presentPopoverForSearchIfNeeded();
    ZEForecastListViewController::searchBarResultsListButtonClicked(bar);
}
