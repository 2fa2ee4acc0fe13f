#pragma once
// TableViewCell: one row of a table view. The standard styles lay out a text label, a detail label
// and an image view in the content view; custom cells add their own subviews to contentView().
// The accessory (a disclosure chevron, a check mark, or a view of the caller's) sits at the right.
//
// Selection: a selected or highlighted cell (unless its selection style is None) shows its
// selectedBackgroundView (default: a light grey view) behind the content, above its
// backgroundView; the cell's own background colour is left as its code set it.
//
// A cell made with a reuse identifier goes back to its table's pool when its row scrolls away or is
// reloaded; prepareForReuse runs before the table hands it out again.
//
// Editing: while its table is in editing mode the cell shows the editing control of its editing
// style at the left (the content moves right unless shouldIndentWhileEditing is off) and, for a row
// that can move, the reorder control (three grey lines) in place of the accessory. The table sets
// the editing style and the reorder control; the cell only shows them, above its background, its
// selected background and its content.
//
// Self-sizing: sizeThatFits gives the height the content needs at a width, for tables whose row
// height is the automatic dimension: from the content view's constraints when it has any, else from
// the standard labels. Custom cells may override it.
//
// Thread: main thread.

#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewCell : public View {
public:
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);
    static std::shared_ptr<TableViewCell> make(TableViewCellStyle style, std::string reuseIdentifier)
    {
        return View::make<TableViewCell>(style, std::move(reuseIdentifier));
    }

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    const std::shared_ptr<View>& contentView() const { return contentView_; }
    const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
    // Null for the default style, which has no detail.
    const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    // Shown instead of the accessory type's mark while set.
    const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style);
    // Behind the content, filling the cell; null for none.
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    // Shown above the background view while the cell is selected or highlighted; null gives the
    // default one back.
    const std::shared_ptr<View>& selectedBackgroundView();
    void setSelectedBackgroundView(std::shared_ptr<View> view);

    // Where the line under the row starts and ends (left and right insets); set by the table from
    // its own separator inset and style. Nullopt: no line.
    const std::optional<EdgeInsets>& separatorInset() const { return separatorInset_; }
    void setSeparatorInset(std::optional<EdgeInsets> insets);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);
    // Set by the table from its delegate; None outside editing mode.
    TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    bool shouldIndentWhileEditing() const { return shouldIndentWhileEditing_; }
    void setShouldIndentWhileEditing(bool indents);
    bool showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(bool shows);
    // Where the editing control and the reorder control are, in the cell's space; empty while not shown.
    Rect editingControlRect() const;
    Rect reorderControlRect() const;

    // Resets the selection and highlight; subclasses clear their own content too.
    virtual void prepareForReuse();

    // View.
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    std::vector<std::string> debugAttributes() const override;

    // Builds the content view and labels (called by View::make).
    void init() override;

private:
    friend class TableView;
    void setEditingStyle(TableViewCellEditingStyle style);
    // Width kept at the right for the accessory or the reorder control.
    double accessoryWidth() const;
    // Width kept at the left for the editing control.
    double editingIndent() const;
    void updateBackground();
    // Shows the editing and reorder controls in a view above every other while either is shown.
    void updateControlsView();
    void drawControls(GraphicsContext& context) const;

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    std::shared_ptr<View> controlsView_;
    std::optional<EdgeInsets> separatorInset_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::None;
    bool shouldIndentWhileEditing_ = true;
    bool showsReorderControl_ = false;
};

} // namespace platform
