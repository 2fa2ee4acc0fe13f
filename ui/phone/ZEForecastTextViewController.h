#pragma once
// ZEForecastTextViewController: the modal list of text forecasts: a place's ordinary texts (from
// the detail screen) or the warnings of all stored places (from the list). The caller sets the
// title and the texts and presents it in its own navigation controller; the close button comes from
// the modal base. Each row is as tall as its wrapped text needs, measured on a prototype row. Its
// preferred content size is its rows' height at its width, which a popover shows it at.
//
// Thread: main.

#include "app/ZEForecastText.h"
#include "platform/ui/tables/TableView.h"
#include "ui/settings/ZEModalViewController.h"
#include "ui/views/ZEForecastTextCell.h"

#include <vector>

class ZEForecastTextViewController : public ZEModalViewController,
                                     public platform::TableViewDataSource,
                                     public platform::TableViewDelegate {
public:
    static std::shared_ptr<ZEForecastTextViewController> make() { return ViewController::make<ZEForecastTextViewController>(); }

    const std::vector<ZEForecastText>& texts() const { return texts_; }
    void setTexts(std::vector<ZEForecastText> texts);
    const std::shared_ptr<platform::TableView>& tableView() { view(); return tableView_; }

    // A row filled with `text`: a reused one, or a new one.
    std::shared_ptr<ZEForecastTextCell> cellForText(const ZEForecastText& text);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    int numberOfRowsInSection(platform::TableView& table, int section) override;
    std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(platform::TableView& table, platform::IndexPath path) override;

private:
    // The height the screen asks for when it has no rows: one empty row's.
    static constexpr double kMinimumHeight = 44;

    void updatePreferredContentSize();

    std::vector<ZEForecastText> texts_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<ZEForecastTextCell> prototypeCell_;
    // The table's width when its rows were last measured: the texts wrap at the width they are
    // shown at, so a table made narrower or wider measures them again.
    double measuredWidth_ = 0;
};
