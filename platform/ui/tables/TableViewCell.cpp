/*
 * Builds, measures, lays out and draws one table row: labels and an image inside a content view,
 * with an accessory, a separator and editing controls around it. Setters store state, then request
 * layout or drawing, or refresh the background or controls straight away. The rectangles of the
 * editing and reorder controls are computed from the editing state and act as its test: an empty
 * one means the control is absent, and measuring, layout and drawing all consult them. From back
 * to front, the cell stacks its background, its selection background, the content, then the
 * controls. init has to run before a cell is measured or laid out, since it makes the views both
 * rely on.
 */
#include "platform/ui/tables/TableViewCell.h"

#include "platform/core/Log.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/layout/LayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform {
namespace {
constexpr double kCellMargin = 15;
// Room for the drawn accessory. In a cell 320 wide the content ends at 290, and the checkmark
// drawn in drawRect runs from 291 to 305.
constexpr double kAccessoryWidth = 30;
constexpr double kEditingControlWidth = 38;
constexpr double kEditingControlSize = 22;
constexpr double kReorderControlWidth = 38;
// A floor for rows measured from their standard labels; a height decided by the content view's
// constraints is not raised to it.
constexpr double kMinimumRowHeight = 44;
// Space above and below the standard labels of a self-sizing row.
constexpr double kVerticalMargin = 11;
const Color kSelectedBackground = Color::fromWhite(0.85);
const Color kSeparatorColor = Color::fromRGB(0xC8C7CC);

// Draws what its owner asks, over the views below it; touches pass through to the owner.
class DrawingView final : public View {
public:
    explicit DrawingView(std::function<void(GraphicsContext&)> draw) : draw_(std::move(draw))
    {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }

    void drawRect(const Rect&) override
    {
        if (GraphicsContext* context = GraphicsContext::current())
            draw_(*context);
    }

private:
    std::function<void(GraphicsContext&)> draw_;
};

// Highlights or unhighlights every label in `view` and below it.
void highlightLabels(View& view, bool highlighted)
{
    // The walk goes through the whole subtree, so labels nested in custom content change with the
    // standard ones.
    if (auto* label = dynamic_cast<Label*>(&view))
        label->setHighlighted(highlighted);
    for (const std::shared_ptr<View>& subview : view.subviews())
        highlightLabels(*subview, highlighted);
}
} // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier))
{
    // Its separator's insets and its accessory stand at fixed distances from its edges: drawn again
    // for a new width, never stretched with it.
    setContentMode(ContentMode::Redraw);
}

void TableViewCell::init()
{
    setBackgroundColor(Color::white());
    contentView_ = makeView(bounds());
    contentView_->setOpaque(false);
    addSubview(contentView_);
    imageView_ = ImageView::make();
    contentView_->addSubview(imageView_);
    textLabel_ = Label::make();
    contentView_->addSubview(textLabel_);
    // The Default style leaves detailTextLabel_ null. Code shared by the styles must test it
    // first, while the layout branches of the other styles may use it directly.
    if (style_ != TableViewCellStyle::Default) {
        detailTextLabel_ = Label::make();
        detailTextLabel_->setTextColor(style_ == TableViewCellStyle::Subtitle ? Color::black()
                                                                              : Color::fromWhite(0.55));
        detailTextLabel_->setFont(Font::systemFont(style_ == TableViewCellStyle::Subtitle ? 12 : 17));
        contentView_->addSubview(detailTextLabel_);
    }
    if (style_ == TableViewCellStyle::Value1)
        detailTextLabel_->setTextAlignment(TextAlignment::Right);
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type)
{
    accessoryType_ = type;
    setNeedsLayout();
    setNeedsDisplay();
}

// The view is a child of the cell, not of the content view, which layout narrows to make room for
// it. The old view is taken out before the new one is stored, as the cell keeps no other reference
// to it.
void TableViewCell::setAccessoryView(std::shared_ptr<View> view)
{
    if (accessoryView_)
        accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_)
        addSubview(accessoryView_);
    setNeedsLayout();
    setNeedsDisplay();
}

// The one place that turns the selected and highlighted flags and the selection style into what is
// shown. Either flag marks the cell, so ending a highlight leaves a selected cell marked. Each
// setter of these values must end here.
void TableViewCell::updateBackground()
{
    const bool marked = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    if (contentView_)
        highlightLabels(*contentView_, marked);
    // The getter makes the default grey view when none is set, so the reference is never null
    // here.
    const std::shared_ptr<View>& selectedView = selectedBackgroundView();
    if (!marked) {
        selectedView->removeFromSuperview();
        return;
    }
    selectedView->setFrame(bounds());
    // Inserted when not yet in this cell, so repeated calls don't restack it. It goes just above
    // the background view, or at the very back without one; either way it stays under the content.
    if (selectedView->superview().get() != this) {
        if (backgroundView_ && backgroundView_->superview().get() == this)
            insertSubviewAbove(selectedView, *backgroundView_);
        else
            insertSubview(selectedView, 0);
    }
}

// No insets at all means no line is drawn. The line is painted by drawRect and takes no space, so
// a redraw is enough and layout is left alone.
void TableViewCell::setSeparatorInset(std::optional<EdgeInsets> insets)
{
    if (insets == separatorInset_)
        return;
    separatorInset_ = insets;
    setNeedsDisplay();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style)
{
    // Applied to the current state at once: a selected cell whose style becomes None loses its
    // mark here.
    selectionStyle_ = style;
    updateBackground();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view)
{
    if (view == backgroundView_)
        return;
    if (backgroundView_)
        backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        // Index 0 places it under a selection background that is already showing.
        insertSubview(backgroundView_, 0);
    }
}

const std::shared_ptr<View>& TableViewCell::selectedBackgroundView()
{
    if (!selectedBackgroundView_) {
        selectedBackgroundView_ = makeView(bounds());
        selectedBackgroundView_->setBackgroundColor(kSelectedBackground);
    }
    return selectedBackgroundView_;
}

// Passing null brings the default grey view back, because updateBackground asks the getter, which
// makes one. The old view is removed first, since updateBackground knows just the current one.
void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view)
{
    if (view == selectedBackgroundView_)
        return;
    if (selectedBackgroundView_)
        selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    updateBackground();
}

// The second argument is ignored here; the change shows without animation.
void TableViewCell::setSelected(bool selected, bool)
{
    selected_ = selected;
    updateBackground();
}

void TableViewCell::setHighlighted(bool highlighted, bool)
{
    highlighted_ = highlighted;
    updateBackground();
}

// Clears the two marks and nothing else. Text, image, accessory and editing state stay from the
// previous row, so whoever fills the cell again must set each of them, including those the new row
// leaves blank.
void TableViewCell::prepareForReuse()
{
    selected_ = false;
    highlighted_ = false;
    updateBackground();
}

void TableViewCell::setEditing(bool editing, bool)
{
    if (editing_ == editing)
        return;
    editing_ = editing;
    // Content and accessory move at the next layout, while the controls are refreshed right away.
    setNeedsLayout();
    updateControlsView();
}

void TableViewCell::setEditingStyle(TableViewCellEditingStyle style)
{
    if (editingStyle_ == style)
        return;
    editingStyle_ = style;
    setNeedsLayout();
    updateControlsView();
}

void TableViewCell::setShouldIndentWhileEditing(bool indents)
{
    // Moves the content alone. Without the indent the editing control still shows, lying over the
    // content's left edge.
    shouldIndentWhileEditing_ = indents;
    setNeedsLayout();
}

void TableViewCell::setShowsReorderControl(bool shows)
{
    if (showsReorderControl_ == shows)
        return;
    showsReorderControl_ = shows;
    setNeedsLayout();
    updateControlsView();
}

Rect TableViewCell::editingControlRect() const
{
    if (!editing_ || editingStyle_ == TableViewCellEditingStyle::None)
        return {};
    // Spans the full row height, wider and usually taller than the disc drawn at its centre.
    return {0, 0, kEditingControlWidth, bounds().height()};
}

Rect TableViewCell::reorderControlRect() const
{
    if (!editing_ || !showsReorderControl_)
        return {};
    return {bounds().maxX() - kReorderControlWidth, 0, kReorderControlWidth, bounds().height()};
}

double TableViewCell::editingIndent() const
{
    // 38 while an editing control shows and the cell indents, otherwise 0, since an empty
    // rectangle has no width.
    return shouldIndentWhileEditing_ ? editingControlRect().width() : 0;
}

// Uses the given width, or the current one when it is 0 or less, and ignores the given height.
// Heights are rounded up so that fractional text heights are not cut.
Size TableViewCell::sizeThatFits(Size size) const
{
    const double width = (size.width > 0 ? size.width : bounds().width());
    const double contentWidth = std::max(0.0, width - accessoryWidth() - editingIndent());
    if (!contentView_->constraints().empty()) {
        // The content's constraints decide the height at the content view's width.
        auto pinned = LayoutConstraint::make(contentView_, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                             LayoutAttribute::NotAnAttribute, 1, contentWidth);
        // Fixes the width so that wrapping content reports its height at that width. The
        // constraint has to come off again before returning, or a later measurement at another
        // width would conflict with it.
        contentView_->addConstraint(pinned);
        const Size fitting = contentView_->systemLayoutSizeFittingSize({contentWidth, 0});
        contentView_->removeConstraint(pinned);
        return {width, std::ceil(fitting.height)};
    }
    // Subtitle labels are stacked, so their heights add up; the two value styles sit side by side,
    // so the taller one counts. Subtitle labels of 20 and 15 give 35 + 22 = 57, while a single
    // label of 20 gives 42 and is raised to 44.
    double height = textLabel_->sizeThatFits({contentWidth - 2 * kCellMargin, 0}).height;
    if (detailTextLabel_ && style_ == TableViewCellStyle::Subtitle)
        height += detailTextLabel_->sizeThatFits({contentWidth - 2 * kCellMargin, 0}).height;
    else if (detailTextLabel_)
        height = std::max(height, detailTextLabel_->sizeThatFits({contentWidth - 2 * kCellMargin, 0}).height);
    if (imageView_->image())
        height = std::max(height, imageView_->image()->size().height);
    return {width, std::max(kMinimumRowHeight, std::ceil(height + 2 * kVerticalMargin))};
}

double TableViewCell::accessoryWidth() const
{
    // The order decides which one wins: reorder control, then custom view, then drawn type. A
    // custom view 51 wide takes 66 with its margin, so in a cell 320 wide the content ends at 254,
    // exactly where layoutSubviews places the view.
    if (!reorderControlRect().isEmpty())
        return kReorderControlWidth;
    if (accessoryView_)
        return accessoryView_->frame().width() + kCellMargin;
    return accessoryType_ == TableViewCellAccessoryType::None ? 0 : kAccessoryWidth;
}

void TableViewCell::layoutSubviews()
{
    View::layoutSubviews();
    const Rect box = bounds();
    if (backgroundView_)
        backgroundView_->setFrame(box);
    if (selectedBackgroundView_ && selectedBackgroundView_->superview().get() == this)
        selectedBackgroundView_->setFrame(box);
    // Repeated on each layout so the controls follow new bounds and return to the front of
    // subviews added since.
    updateControlsView();
    const double accessory = accessoryWidth();
    const double indent = editingIndent();
    // With both controls showing, a cell 320 wide gives its content 320 - 38 - 38 = 244, starting
    // at 38. The clamp keeps a very narrow cell from getting a negative width.
    contentView_->setFrame(Rect(indent, 0, std::max(0.0, box.width() - accessory - indent), box.height()));
    // In editing mode the reorder control takes the accessory's place.
    const bool reordering = !reorderControlRect().isEmpty();
    if (accessoryView_)
        accessoryView_->setHidden(reordering);
    if (accessoryView_ && !reordering) {
        // The accessory view keeps the size its owner gave it; just its position is set.
        const Size size = accessoryView_->frame().size;
        accessoryView_->setFrame(
            Rect(box.maxX() - kCellMargin - size.width, (box.height() - size.height) / 2, size.width, size.height));
    }

    // From here on, positions are in the content view's own coordinates, so the indent is not
    // added again.
    const Rect content = contentView_->bounds();
    double x = kCellMargin;
    if (imageView_->image()) {
        const Size size = imageView_->image()->size();
        imageView_->setFrame(Rect(x, (content.height() - size.height) / 2, size.width, size.height));
        // The labels start after the image and another margin: an image 29 wide moves x from 15 to
        // 59.
        x += size.width + kCellMargin;
    } else {
        imageView_->setFrame({});
    }
    const double width = std::max(0.0, content.width() - x - kCellMargin);
    switch (style_) {
    case TableViewCellStyle::Default:
        textLabel_->setFrame(Rect(x, 0, width, content.height()));
        break;
    case TableViewCellStyle::Subtitle: {
        const double textHeight = textLabel_->intrinsicContentSize().height;
        const double detailHeight = detailTextLabel_->intrinsicContentSize().height;
        // Centres the two labels as one block. Heights of 20 and 15 in a content height of 44 give
        // a top of 4.5, with the detail starting at 24.5.
        const double top = (content.height() - textHeight - detailHeight) / 2;
        textLabel_->setFrame(Rect(x, top, width, textHeight));
        detailTextLabel_->setFrame(Rect(x, top + textHeight, width, detailHeight));
        break;
    }
    case TableViewCellStyle::Value1: {
        // The detail text is served first and the main label gets what is left, less a gap of 7.5.
        // With a width of 290 and a detail 60 wide, the detail starts at 245 and the label is
        // 222.5 wide.
        const double detailWidth = std::min(width, detailTextLabel_->intrinsicContentSize().width);
        detailTextLabel_->setFrame(Rect(x + width - detailWidth, 0, detailWidth, content.height()));
        textLabel_->setFrame(Rect(x, 0, std::max(0.0, width - detailWidth - kCellMargin / 2), content.height()));
        break;
    }
    case TableViewCellStyle::Value2: {
        // A fixed column of 70, so the details line up from row to row; the detail text starts 6
        // beyond it.
        const double labelWidth = std::min(width, 70.0);
        textLabel_->setFrame(Rect(x, 0, labelWidth, content.height()));
        detailTextLabel_->setFrame(Rect(x + labelWidth + 6, 0, std::max(0.0, width - labelWidth - 6), content.height()));
        break;
    }
    }
}

void TableViewCell::updateControlsView()
{
    const bool shown = !editingControlRect().isEmpty() || !reorderControlRect().isEmpty();
    if (!shown) {
        // The view is detached but kept, ready for the next time editing begins.
        if (controlsView_)
            controlsView_->removeFromSuperview();
        return;
    }
    if (!controlsView_) {
        // The cell owns this view and the view owns the callback, so a strong pointer here would
        // form a cycle and neither would be freed.
        std::weak_ptr<View> weakCell = weak_from_this();
        controlsView_ = View::make<DrawingView>([weakCell](GraphicsContext& context) {
            if (auto cell = std::static_pointer_cast<TableViewCell>(weakCell.lock()))
                cell->drawControls(context);
        });
    }
    // Above the backgrounds, the selection's included, and above the content.
    if (controlsView_->superview().get() != this)
        addSubview(controlsView_);
    else if (subviews().back() != controlsView_)
        bringSubviewToFront(*controlsView_);
    // Covers the whole cell, so drawControls can use the cell's control rectangles as they are.
    controlsView_->setFrame(bounds());
    // A change of editing style may leave the frame as it was, so the redraw is asked for
    // explicitly.
    controlsView_->setNeedsDisplay();
}

void TableViewCell::drawControls(GraphicsContext& context) const
{
    if (const Rect control = editingControlRect(); !control.isEmpty()) {
        // A red disc with a bar (delete) or a green one with a cross (insert).
        const bool insert = editingStyle_ == TableViewCellEditingStyle::Insert;
        // In the column 38 wide, the disc of 22 runs from 8 to 30.
        const Rect disc(control.midX() - kEditingControlSize / 2, control.midY() - kEditingControlSize / 2,
                        kEditingControlSize, kEditingControlSize);
        context.setFillColor(Color::fromRGB(insert ? 0x4CD964 : 0xFF3B30));
        context.fillEllipseInRect(disc);
        context.setFillColor(Color::white());
        // The bar is shared by both styles; the insert style adds an upright one across it to make
        // the cross.
        context.fillRect(Rect(disc.minX() + 5, disc.midY() - 1, disc.width() - 10, 2));
        if (insert)
            context.fillRect(Rect(disc.midX() - 1, disc.minY() + 5, 2, disc.height() - 10));
    }
    if (const Rect grip = reorderControlRect(); !grip.isEmpty()) {
        context.setFillColor(Color::fromWhite(0.78));
        // Three bars 5 apart, the middle one on the row's centre line; subtracting 0.75 centres
        // each bar's thickness of 1.5.
        for (int line = -1; line <= 1; ++line)
            context.fillRect(Rect(grip.minX() + 9, grip.midY() + 5 * line - 0.75, grip.width() - 18, 1.5));
    }
}

void TableViewCell::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    if (separatorInset_) {
        const Rect box = bounds();
        const double width = box.width() - separatorInset_->left - separatorInset_->right;
        // Insets that together reach the cell's width leave no line.
        if (width > 0) {
            context->setFillColor(kSeparatorColor);
            // Lies inside the cell's bottom edge: at 43.5 in a row 44 high, from 15 to 320 with a
            // left inset of 15 and a width of 320.
            context->fillRect(Rect(box.minX() + separatorInset_->left, box.maxY() - 0.5, width, 0.5));
        }
    }
    // In editing mode the reorder control takes the accessory's place.
    if (!reorderControlRect().isEmpty())
        return;
    // A custom view replaces the drawn accessory. Past this point, a type other than Checkmark is
    // drawn as the chevron.
    if (accessoryView_ || accessoryType_ == TableViewCellAccessoryType::None)
        return;
    const Rect box = bounds();
    const double cx = box.maxX() - kCellMargin - 4, cy = box.midY();
    context->setLineWidth(2);
    context->beginPath();
    if (accessoryType_ == TableViewCellAccessoryType::Checkmark) {
        context->setStrokeColor(tintColor());
        context->moveTo({cx - 10, cy});
        context->addLineTo({cx - 5, cy + 5});
        context->addLineTo({cx + 4, cy - 6});
    } else {
        context->setStrokeColor(Color::fromWhite(0.75));
        context->moveTo({cx - 4, cy - 6});
        context->addLineTo({cx + 2, cy});
        context->addLineTo({cx - 4, cy + 6});
    }
    context->strokePath();
}

std::vector<std::string> TableViewCell::debugAttributes() const
{
    std::vector<std::string> attributes{strCat("reuse=\"", reuseIdentifier_, "\"")};
    if (selected_)
        attributes.emplace_back("selected");
    // The reorder flag is reported just while editing, matching when the control can show.
    if (editing_)
        attributes.emplace_back(showsReorderControl_ ? "editing reorder" : "editing");
    return attributes;
}

} // namespace platform
