/*
 * Shows a list of texts in a table whose rows differ in height, and reports the table's total
 * height as the preferred size. Heights come from filling one cell that is never displayed and
 * asking what it needs at the table's current width. That width is remembered, and a layout pass
 * at another width measures everything again. A reload is followed by updatePreferredContentSize,
 * so the reported size follows the rows.
 */
#include "ui/phone/ZEForecastTextViewController.h"

#include "platform/graphics/Image.h"

#include <algorithm>

using namespace platform;

void ZEForecastTextViewController::setTexts(std::vector<ZEForecastText> texts)
{
    texts_ = std::move(texts);
    // Before the view is loaded the texts are just stored; viewDidLoad connects the table to them
    // later.
    if (tableView_) {
        tableView_->reloadData();
        updatePreferredContentSize();
    }
}

void ZEForecastTextViewController::loadView()
{
    tableView_ = TableView::make(Rect(0, 0, 320, 480));
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(tableView_);
}

void ZEForecastTextViewController::viewDidLoad()
{
    auto self = std::static_pointer_cast<ZEForecastTextViewController>(shared_from_this());
    // Data source and delegate come before the size update, which lays out the table and needs
    // their row counts and heights.
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    updatePreferredContentSize();
    ZEModalViewController::viewDidLoad();
}

void ZEForecastTextViewController::viewWillLayoutSubviews()
{
    ZEModalViewController::viewWillLayoutSubviews();
    // heightForRowAtIndexPath records the new width during the reload, so the next pass finds both
    // equal and stops: rows measured at 320 are measured once more at 568, then left alone. With
    // no texts nothing would record a width, and the table would reload at every pass, hence the
    // check for empty.
    if (!texts_.empty() && tableView_->bounds().width() != measuredWidth_) {
        tableView_->reloadData();
        updatePreferredContentSize();
    }
}

void ZEForecastTextViewController::updatePreferredContentSize()
{
    // As tall as the rows (a popover shows it so on a pad), but never nothing at all.
    tableView_->layoutIfNeeded();
    // The layout above brings the content height up to date first. Rows of 61 and 81 points give
    // 142; no rows give 44.
    setPreferredContentSize(Size{tableView_->frame().size.width, std::max(kMinimumHeight, tableView_->contentSize().height)});
}

std::shared_ptr<ZEForecastTextCell> ZEForecastTextViewController::cellForText(const ZEForecastText& text)
{
    // The cast yields null both for an empty reuse queue and for a cell of another type, and
    // either case leads to a new cell.
    auto cell = std::dynamic_pointer_cast<ZEForecastTextCell>(tableView_->dequeueReusableCell(ZEForecastTextCell::kIdentifier));
    if (!cell)
        cell = ZEForecastTextCell::make();
    cell->setText(text, *tableView_);
    return cell;
}

int ZEForecastTextViewController::numberOfRowsInSection(TableView&, int)
{
    return static_cast<int>(texts_.size());
}

std::shared_ptr<TableViewCell> ZEForecastTextViewController::cellForRowAtIndexPath(TableView&, IndexPath path)
{
    return cellForText(texts_.at(static_cast<std::size_t>(path.row)));
}

std::optional<double> ZEForecastTextViewController::heightForRowAtIndexPath(TableView&, IndexPath path)
{
    const ZEForecastText& text = texts_.at(static_cast<std::size_t>(path.row));
    if (!prototypeCell_) {
        prototypeCell_ = ZEForecastTextCell::make();
    }
    measuredWidth_ = tableView_->bounds().width();
    // Takes the same text and table as cellForText, so the measured wrapping matches the displayed
    // row.
    prototypeCell_->setText(text, *tableView_);
    return prototypeCell_->fittingHeight() + 1.0;
}
