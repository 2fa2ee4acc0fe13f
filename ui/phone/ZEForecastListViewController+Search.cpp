// ZEForecastListViewController's search: the search bar over the list, the panel of places found under
// it, and keeping the place picked there.

#include "ui/phone/ZEForecastListViewController.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "app/ZEPlaceManager.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/TextField.h"

#include <algorithm>

using namespace platform;

// Runs a search from the bar to a kept place. On a phone, focusing the bar lays a new panel over
// the list, each text change is passed to it, and losing focus fades it out. A picked place is
// added to the recently visited ones and then opened, or remembered in searchSelectedPlace_ while
// its forecast is not loaded. The panel pointer outlives the panel's removal from the view, so its
// result count can still be read.
void ZEForecastListViewController::setupSearchBar()
{
    searchBar_->setPlaceholder(ZELocalizationManager::localizedStringForKey("ZECommonSearch"));
    searchBar_->setBackgroundImage(imageNamed("table_view_background"));
    searchBar_->setDelegate(self());
}

void ZEForecastListViewController::insertForecastPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    if (ZEPlaceManager::addLastVisitedPlace(place))
        tableView_->reloadData();
    place->startLoadingIfNeeded();
    searchBar_->setText("");
    // Giving up focus ends editing, and that handler may turn the results button on; the button is
    // therefore switched off afterwards.
    searchBar_->resignFirstResponder();
    searchBar_->setShowsSearchResultsButton(false);
}

void ZEForecastListViewController::keyboardDidShow(const Notification& notification)
{
    const auto frame = keyboardFrameEnd(notification);
    if (!frame || !searchViewController_ || !isViewLoaded())
        return;
    const Rect converted = view()->convertRectFromView(*frame, nullptr);
    // The panel's frame reaches the bottom of the view, so the keyboard's height in this view's
    // coordinates becomes its bottom padding.
    searchViewController_->setBottomPadding(converted.height());
}

std::shared_ptr<ZESearchViewController> ZEForecastListViewController::searchViewController()
{
    auto panel = ZESearchViewController::make();
    // The list owns the panel and the panel owns this callback, so a strong capture would keep
    // both alive for ever.
    std::weak_ptr<ZEForecastListViewController> weak = self();
    panel->setPlaceSelected([weak](const std::shared_ptr<ZEForecastPlace>& picked) {
        auto list = weak.lock();
        if (!list || !picked)
            return;
        // A place the store already has for the same address is preferred to the picked object, so
        // its loaded forecast can be opened at once.
        std::shared_ptr<ZEForecastPlace> place;
        if (const auto address = picked->forecastURL())
            place = ZEPlaceManager::forecastPlaceWithURL(*address);
        if (!place)
            place = picked;
        list->insertForecastPlace(place);
        list->reloadFooterView();
        if (place->forecastState() == ZEForecastState::Loaded)
            list->selectForecastPlace(place);
        else
            list->searchSelectedPlace_ = place;
    });
    return panel;
}

void ZEForecastListViewController::addSearchViewController()
{
    // A panel still fading out is taken away first, so two never lie over the list.
    if (searchViewController_)
        removeSearchViewController();
    searchViewController_ = searchViewController();
    const Size size = view()->bounds().size;
    auto panelView = searchViewController_->view();
    // The panel fills what the bar leaves: a view 600 high with a bar of 44 gives it 556. The
    // maximum prevents a negative height when the view is lower than the bar.
    panelView->setFrame(Rect(0, searchBar_->bounds().height(), size.width, std::max(0.0, size.height - searchBar_->bounds().height())));
    panelView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    panelView->setAlpha(0.0);
    tableView_->setScrollEnabled(false);
    std::weak_ptr<SearchBar> bar = searchBar_;
    // Dismissing only gives up the bar's focus; the end of editing then fades the panel out.
    searchViewController_->setDismissed([bar] {
        if (auto searchBar = bar.lock())
            searchBar->resignFirstResponder();
    });
    // The containment order matters: the child is added before its view, and told it has moved
    // once the view is in place.
    addChildViewController(searchViewController_);
    view()->addSubview(panelView);
    searchViewController_->didMoveToParentViewController(this);
}

// Undoes addSearchViewController but keeps searchViewController_ set, so calling it again for the
// same panel must stay harmless.
void ZEForecastListViewController::removeSearchViewController()
{
    if (!searchViewController_)
        return;
    searchViewController_->willMoveToParentViewController(nullptr);
    searchViewController_->view()->removeFromSuperview();
    searchViewController_->removeFromParentViewController();
    tableView_->setScrollEnabled(true);
}

void ZEForecastListViewController::showSearchResultViewController(bool show)
{
    if (show) {
        // A new search drops the earlier pick that was still waiting for its forecast.
        searchSelectedPlace_.reset();
        addSearchViewController();
        auto panelView = searchViewController_->view();
        View::animate(kSearchPanelFade, [panelView] { panelView->setAlpha(kSearchPanelAlpha); });
        return;
    }
    if (!searchViewController_)
        return;
    // The completion holds the panel it was started for. If the bar regains focus during the fade,
    // searchViewController_ is a different panel by then and the comparison spares it.
    auto panel = searchViewController_;
    std::weak_ptr<ZEForecastListViewController> weak = self();
    View::animate(kSearchPanelFade, [panel] { panel->view()->setAlpha(0.0); }, [weak, panel](bool) {
        // Only the panel this fade was for goes; a newer one stays.
        if (auto list = weak.lock(); list && list->searchViewController_ == panel)
            list->removeSearchViewController();
    });
}

void ZEForecastListViewController::searchBarTextDidBeginEditing(SearchBar& bar)
{
    ZEAnalyticsManager::trackEventForAction("text_field_focus", "search_field");
    if (isPhone())
        showSearchResultViewController(true);
    // The button being on means an earlier search found places and its text is still in the bar.
    // The new panel is given that text, and the flag must be read before it is cleared below.
    if (bar.showsSearchResultsButton() && searchViewController_)
        searchViewController_->setSearchText(bar.text());
    bar.setShowsSearchResultsButton(false);
}

void ZEForecastListViewController::searchBarTextDidEndEditing(SearchBar& bar)
{
    if (isPhone())
        showSearchResultViewController(false);
    // Reads the count from the panel that is fading out, which is still set here.
    bar.setShowsSearchResultsButton(searchViewController_ && searchViewController_->numberOfPlacesFound() >= 1);
}

void ZEForecastListViewController::textDidChange(SearchBar& bar, const std::string&)
{
    if (searchViewController_)
        searchViewController_->setSearchText(bar.text());
}

void ZEForecastListViewController::searchBarSearchButtonClicked(SearchBar& bar)
{
    if (searchViewController_)
        searchViewController_->setSearchText(bar.text());
}

void ZEForecastListViewController::searchBarResultsListButtonClicked(SearchBar& bar)
{
    if (searchViewController_)
        searchViewController_->setSearchText(bar.text());
    // On a phone, focus builds a new panel; the results button is still on at that point, so the
    // new panel receives the text as well.
    bar.becomeFirstResponder();
}
