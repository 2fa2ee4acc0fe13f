#pragma once
// ZEForecastTextCell: one text forecast or warning: a title, a detail line with the warning type and
// the period, and the body, wrapped to the table's width. The text forecast screen fills one cell to
// show a row and another (its prototype) to measure the row's height.
//
// Thread: main.

#include "app/ZEForecastText.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/tables/TableView.h"
#include "platform/ui/tables/TableViewCell.h"

class ZEForecastTextCell : public platform::TableViewCell {
public:
    using TableViewCell::TableViewCell;
    static constexpr const char* kIdentifier = "ZEForecastTextCell";
    static std::shared_ptr<ZEForecastTextCell> make();

    // Fills the labels from `text` and wraps them to `table`'s width.
    void setText(const ZEForecastText& text, const platform::TableView& table);
    // The height the filled cell needs: its labels' wrapped heights and the margins.
    double fittingHeight() const;

    const std::shared_ptr<platform::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::Label>& detailLabel() const { return detailLabel_; }
    const std::shared_ptr<platform::Label>& bodyLabel() const { return bodyLabel_; }
    const std::shared_ptr<platform::LayoutConstraint>& leftConstraint() const { return leftConstraint_; }

    void layoutSubviews() override;

    void init() override;

private:
    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::Label> detailLabel_;
    std::shared_ptr<platform::Label> bodyLabel_;
    std::shared_ptr<platform::LayoutConstraint> leftConstraint_;
};
