/*
 * Turns search text into a list of places. setSearchText starts a connection or, for empty text,
 * clears the panel; the connection's reports then change places_, call reloadResults and set or
 * hide the message, in that order. places_ supplies the rows and decides whether the table is
 * visible, while searchText_ decides the panel's opacity. The outcome leaves through two
 * callbacks: placeSelected_ with the chosen place, and dismissed_ for a single tap on the panel.
 */
#include "ui/search/ZESearchViewController.h"

#include "app/ZELocalizationManager.h"
#include "platform/core/Log.h"
#include "platform/graphics/Font.h"
#include "ui/views/ZEFonts.h"

using namespace platform;

ZESearchViewController::~ZESearchViewController()
{
    if (placeConnection_) {
        // The delegate is cleared first, so that the stop has nobody to report to while this
        // object is being destroyed.
        placeConnection_->setDelegate({});
        placeConnection_->stopLoadingPlaces();
    }
}

void ZESearchViewController::loadView()
{
    auto root = makeView(Rect(0, 0, 320, kPanelHeight));
    root->setBackgroundColor(Color::fromWhite(1.0));
    tableView_ = TableView::make(Rect(0, 0, 320, kPanelHeight));
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    tableView_->setRowHeight(60);
    errorLabel_ = Label::make(Rect(20, 20, 280, 44));
    errorLabel_->setNumberOfLines(0);
    errorLabel_->setTextAlignment(TextAlignment::Center);
    errorLabel_->setFont(ZELightFont(16));
    errorLabel_->setTextColor(Color(0.0, 0.475, 0.633, 1.0));
    errorLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    errorLabel_->setHidden(true);
    activityIndicatorView_ = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    activityIndicatorView_->setHidesWhenStopped(true);
    activityIndicatorView_->setFrame(Rect(150, 30, 20, 20));
    root->addSubview(tableView_);
    // Added after the table, so the message and the spinner lie above it.
    root->addSubview(errorLabel_);
    root->addSubview(activityIndicatorView_);
    setView(root);
}

void ZESearchViewController::viewDidLoad()
{
    auto self = std::static_pointer_cast<ZESearchViewController>(shared_from_this());
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    setTitle(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerTitle"));
    // A popover takes this size as it shows the panel, before the panel is first laid out.
    setPreferredContentSize(Size{tableView_->frame().size.width, kPanelHeight});
    // With no search text yet, this gives the panel its resting look: slightly transparent and
    // with the table hidden.
    reloadResults();
    ViewController::viewDidLoad();
}

void ZESearchViewController::viewDidLayoutSubviews()
{
    const Size size = view()->bounds().size;
    // The padding shortens the table from below: a height of 480 with a padding of 200 leaves 280.
    // A padding larger than the view gives a height of 0, not a negative one.
    tableView_->setFrame(Rect(0, 0, size.width, std::max(0.0, size.height - bottomPadding_)));
    errorLabel_->setFrame(Rect(20, 20, std::max(0.0, size.width - 40), 44));
    activityIndicatorView_->setFrame(Rect((size.width - 20) / 2, 30, 20, 20));
    // Asks for the full panel height whatever the padding is, so the padding moves the table's
    // lower edge without shrinking the panel.
    setPreferredContentSize(Size{tableView_->frame().size.width, kPanelHeight});
}

// Each non-empty text starts a new search in place of the running one. The old rows are not
// cleared here but when the new connection reports its start.
void ZESearchViewController::setSearchText(std::string text)
{
    searchText_ = std::move(text);
    if (!searchText_.empty()) {
        startDownloadingPlacesForString(searchText_);
        return;
    }
    // Stopped before the list is cleared, so that results of the abandoned search do not fill the
    // emptied panel.
    stopDownloadingPlaces();
    places_.clear();
    reloadResults();
    setErrorText(std::nullopt);
}

void ZESearchViewController::setBottomPadding(double padding)
{
    bottomPadding_ = padding;
    // The outlets are null until the view is loaded. A padding set earlier is kept and applied by
    // the first layout.
    if (isViewLoaded())
        viewDidLayoutSubviews();
}

// Has to be called after each change of places_ or searchText_, since the rows, the table's
// visibility and the opacity are all derived from them here. It loads the view if needed.
void ZESearchViewController::reloadResults()
{
    view(); // the outlets exist from here on
    tableView_->reloadData();
    // Single precision, as the panel always had it.
    view()->setAlpha(searchText_.empty() ? static_cast<double>(0.8f) : 1.0);
    tableView_->setHidden(places_.empty());
}

// nullopt hides the label. An empty string is a value and would leave the label visible without
// text.
void ZESearchViewController::setErrorText(std::optional<std::string> text)
{
    view();
    errorLabel_->setText(text.value_or(std::string()));
    errorLabel_->setHidden(!text);
}

void ZESearchViewController::startDownloadingPlacesForString(const std::string& text)
{
    // Ends the previous search first, so that one connection at a time fills the list. For an
    // empty text this stop is all that happens.
    stopDownloadingPlaces();
    if (text.empty())
        return;
    placeConnection_ = ZESearchTextConnection::create();
    placeConnection_->setDelegate(std::static_pointer_cast<ZESearchViewController>(shared_from_this()));
    placeConnection_->startLoadingPlacesForString(text);
}

void ZESearchViewController::stopDownloadingPlaces()
{
    if (placeConnection_) {
        // No more member access after the stop would be safe either way: the connection reports nothing.
        placeConnection_->stopLoadingPlaces();
        placeConnection_.reset();
    }
    // The spinner is missing when a search text is set before the view has been loaded.
    if (activityIndicatorView_)
        activityIndicatorView_->stopAnimating();
}

// The first touch with a tap count of one ends the panel and is not passed on, even when no
// callback is set. A double tap has a count of two and goes to the base class.
void ZESearchViewController::touchesEnded(const TouchSet& touches, const Event& event)
{
    for (const auto& touch : touches) {
        if (touch->tapCount() == 1) {
            // Nothing of this object is used after the callback, which may drop the panel.
            if (dismissed_)
                dismissed_();
            return;
        }
    }
    ViewController::touchesEnded(touches, event);
}

int ZESearchViewController::numberOfRowsInSection(TableView&, int)
{
    return static_cast<int>(places_.size());
}

std::shared_ptr<TableViewCell> ZESearchViewController::cellForRowAtIndexPath(TableView& table, IndexPath path)
{
    auto cell = table.dequeueReusableCell(kCellIdentifier);
    // Fonts and colours are set once, when the cell is made. A reused cell keeps them and gets new
    // texts below.
    if (!cell) {
        cell = TableViewCell::make(TableViewCellStyle::Subtitle, kCellIdentifier);
        cell->setSelectionStyle(TableViewCellSelectionStyle::Gray);
        cell->textLabel()->setFont(ZELightFont(18));
        cell->textLabel()->setTextColor(Color(0.012, 0.302, 0.349, 1.0));
        cell->detailTextLabel()->setFont(ZELightFont(14));
        cell->detailTextLabel()->setTextColor(Color(0.0, 0.475, 0.633, 1.0));
    }
    // The row must lie within places_; at() throws for a row outside it.
    const auto& place = places_.at(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(place->name());
    cell->detailTextLabel()->setText(place->aggregatedDescription());
    return cell;
}

void ZESearchViewController::didSelectRowAtIndexPath(TableView&, IndexPath path)
{
    // A row that is no longer in the list is ignored: with three places, row 3 does nothing. A
    // negative row becomes a huge number in the cast and fails the same test.
    if (placeSelected_ && static_cast<std::size_t>(path.row) < places_.size()) {
        // The block may drop this panel; hold what it needs.
        auto block = placeSelected_;
        block(places_[static_cast<std::size_t>(path.row)]);
    }
}

void ZESearchViewController::searchTextConnectionDidStartLoading(ZESearchTextConnection&)
{
    places_.clear();
    // Also loads the view when it does not exist yet, so the spinner used below is there even if
    // the search began before the panel was shown.
    reloadResults();
    setErrorText(std::nullopt);
    activityIndicatorView_->startAnimating();
}

void ZESearchViewController::searchTextConnectionDidFailLoadingWithError(ZESearchTextConnection&, const Error& error)
{
    // The log gets the domain, code and description, while the user sees a general text. The error
    // is read before the connection is released, as it may belong to it.
    Log::info("ui", "ZESearchViewController: Search failed with error: " + error.domain() + " " + std::to_string(error.code()) + " " + error.localizedDescription());
    placeConnection_.reset();
    activityIndicatorView_->stopAnimating();
    places_.clear();
    reloadResults();
    setErrorText(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerFailed"));
}

void ZESearchViewController::searchTextConnectionDidFinishLoadingWithResults(ZESearchTextConnection&,
    const std::vector<std::shared_ptr<ZEForecastPlace>>& places)
{
    // The search is over, so the connection is released; a set placeConnection_ thus stands for a
    // search still under way.
    placeConnection_.reset();
    activityIndicatorView_->stopAnimating();
    // Finding nothing is not a failure and has its own text. places_ is left alone here, which
    // relies on the start report having cleared it.
    if (places.empty()) {
        setErrorText(ZELocalizationManager::localizedStringForKey("ZESearchViewControllerEmpty"));
        return;
    }
    // Copies the list but shares the place objects. The reload follows the assignment, because the
    // table reads its row count from places_.
    places_ = places;
    reloadResults();
    setErrorText(std::nullopt);
}
