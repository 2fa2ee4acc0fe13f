#pragma once
// ZESearchViewController: the results panel of the place search. The place list owns the search
// bar and hands the panel the text on every change; the panel searches the forecast server for the
// whole text, shows the places found with a spinner and an error line, and reports a picked place
// (placeSelected) and a single tap on its background (dismissed).
//
// States: 1. no text: no results, table hidden, alpha 0.8; 2. text given: any running search is
// stopped and a new one started; 3. loading: results dropped, spinner running; 4. results, or the
// error line with the empty or the failure text; clearing the text goes back to 1.
//
// Thread: main.

#include "app/ZESearchTextConnection.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/tables/TableView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZESearchViewController : public platform::ViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public ZESearchTextConnectionDelegate {
public:
    static constexpr const char* kCellIdentifier = "ZESearchCell";
    static constexpr double kPanelHeight = 357;

    static std::shared_ptr<ZESearchViewController> make() { return ViewController::make<ZESearchViewController>(); }
    // Stops the running search; nothing more is delivered.
    ~ZESearchViewController() override;

    const std::string& searchText() const { return searchText_; }
    // A non-empty text starts a search for it; an empty one stops the search and clears the panel.
    void setSearchText(std::string text);
    void setPlaceSelected(std::function<void(const std::shared_ptr<ZEForecastPlace>&)> block) { placeSelected_ = std::move(block); }
    void setDismissed(std::function<void()> block) { dismissed_ = std::move(block); }
    // The room below the table (the keyboard's height).
    void setBottomPadding(double padding);
    double bottomPadding() const { return bottomPadding_; }
    int numberOfPlacesFound() const { return static_cast<int>(places_.size()); }
    const std::vector<std::shared_ptr<ZEForecastPlace>>& places() const { return places_; }
    bool isSearching() const { return placeConnection_ != nullptr; }

    const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<platform::Label>& errorLabel() const { return errorLabel_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }

    void reloadResults();
    // Shows the error line with `text`, or hides it for nullopt.
    void setErrorText(std::optional<std::string> text);
    void startDownloadingPlacesForString(const std::string& text);
    void stopDownloadingPlaces();

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void touchesEnded(const platform::TouchSet& touches, const platform::Event& event) override;

    // Table.
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    void didSelectRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

    // Search connection.
    void searchTextConnectionDidStartLoading(ZESearchTextConnection& connection) override;
    void searchTextConnectionDidFailLoadingWithError(ZESearchTextConnection& connection, const platform::Error& error) override;
    void searchTextConnectionDidFinishLoadingWithResults(ZESearchTextConnection& connection,
        const std::vector<std::shared_ptr<ZEForecastPlace>>& places) override;

private:
    std::string searchText_;
    std::function<void(const std::shared_ptr<ZEForecastPlace>&)> placeSelected_;
    std::function<void()> dismissed_;
    double bottomPadding_ = 0;
    std::vector<std::shared_ptr<ZEForecastPlace>> places_;
    std::shared_ptr<ZESearchTextConnection> placeConnection_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::Label> errorLabel_;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicatorView_;
};
