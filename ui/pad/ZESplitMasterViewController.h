#pragma once
// ZESplitMasterViewController: the place list of the pad's split screen. It is the phone's place
// list with the pad's differences: choosing a place shows it in the detail screen beside the list
// instead of pushing a detail screen; search results and settings appear in popovers; the bar
// carries an Edit/Done button; and the list keeps the detail's place selected: after loading, after
// editing, after a position fix and whenever the store's places change (a place added, removed or
// moved by anyone), the selected row is the detail's place, or, when the detail shows none or a
// place the store no longer holds, the first row, whose place the detail then shows.
//
// At most one popover is shown: presenting one dismisses the other, rotation dismisses it, and a
// dismissal by the user forgets it (for search, the search screen too). Search results appear
// from the third character typed; below three characters the results popover is closed, so a
// result of a longer text can never be picked.
//
// Thread: main.

#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PopoverController.h"
#include "ui/pad/ZESplitDetailViewController.h"
#include "ui/phone/ZEForecastListViewController.h"

#include <memory>

class ZESplitMasterViewController : public ZEForecastListViewController, public platform::PopoverControllerDelegate {
public:
    // Search results are asked for from this many characters on.
    static constexpr std::size_t kMinimumSearchLength = 3;

    static std::shared_ptr<ZESplitMasterViewController> make() { return ViewController::make<ZESplitMasterViewController>(); }

    const std::shared_ptr<ZESplitDetailViewController>& detailViewController() const { return detailViewController_; }
    // Set by the container before the list's view loads.
    void setDetailViewController(std::shared_ptr<ZESplitDetailViewController> detail) { detailViewController_ = std::move(detail); }
    const std::shared_ptr<platform::PopoverController>& popoverController() const { return popoverController_; }
    // The search screen the results popover shows; none when no search popover was made since the last dismissal.
    const std::shared_ptr<ZESearchViewController>& searchScreen() const { return searchScreen_; }

    std::shared_ptr<platform::BarButtonItem> editBarButton();
    void didPressEditButton();
    // Whether the current popover shows a navigation controller whose visible screen is a T.
    template <typename T>
    bool isPopoverContentViewControllerKindOfClass() const;
    void presentPopoverForSearchIfNeeded();
    void presentPopoverWithViewController(const std::shared_ptr<platform::ViewController>& controller, const platform::BarButtonItem& item);
    // From `rect` in the list's view, the arrow pointing one of `arrowDirections`.
    void presentPopoverWithViewController(const std::shared_ptr<platform::ViewController>& controller, const platform::Rect& rect,
                                          unsigned arrowDirections = platform::PopoverArrowDirectionUp);
    void dismissPopoverAnimated(bool animated);

    // ZEForecastListViewController.
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void didPressSettingsButton() override;
    // The warnings in a popover over the list, pointing at the warnings button: a tap beside it
    // closes it, as the phone's screen closes by its Close button.
    void didPressExtremeButton() override;
    void removeLocationCellIfNeeded() override;
    void selectForecastPlaceAtIndexPath(platform::IndexPath path) override;
    // With the list empty the detail beside it is cleared: no place's pages stand beside a list
    // that no longer has that place.
    void selectForecastPlaceAtFirstIndexPath() override;
    // A tap on a place's row; in a collapsed container the detail then shows in the list's stead.
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    // What choosing a place does beyond showing it in the detail: in a collapsed container the list
    // slides away, leaving the detail.
    void showDetail();
    void insertForecastPlace(const std::shared_ptr<ZEForecastPlace>& place) override;
    void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;
    void textDidChange(platform::SearchBar& bar, const std::string& text) override;
    void searchBarTextDidBeginEditing(platform::SearchBar& bar) override;
    void searchBarTextDidEndEditing(platform::SearchBar& bar) override;
    void searchBarSearchButtonClicked(platform::SearchBar& bar) override;
    void searchBarResultsListButtonClicked(platform::SearchBar& bar) override;
    void searchLocationConnectionDidFinishLoadingLocationPlace(const std::shared_ptr<ZEForecastPlace>& place) override;

    // PopoverControllerDelegate.
    void popoverControllerDidDismissPopover(platform::PopoverController& popover) override;

protected:
    void applicationDidBecomeActive() override;
    void placesDidChange() override;

private:
    void forgetSearch();
    // Selects the row of the detail's place; without one in the store, the first row (and the
    // detail shows its place).
    void selectDetailPlace();

    std::shared_ptr<platform::PopoverController> popoverController_;
    std::shared_ptr<ZESplitDetailViewController> detailViewController_;
    std::shared_ptr<ZESearchViewController> searchScreen_;
};

template <typename T>
bool ZESplitMasterViewController::isPopoverContentViewControllerKindOfClass() const
{
    if (!popoverController_)
        return false;
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(popoverController_->contentViewController());
    return navigation && std::dynamic_pointer_cast<T>(navigation->visibleViewController()) != nullptr;
}
