/*
 * Keeps a list of segments with a selected and a touched index, and works out layout, hit testing
 * and drawing from them on demand: no segment rectangle is cached. Drawing and touches both take
 * their areas from rectForSegmentAtIndex, so what is seen and what is hit agree. Methods that
 * change one existing segment find it through segmentFor, which logs a bad index, while the
 * getters use the silent segmentAt. During a touch only touched_ moves; endTracking turns the
 * release into a selection and an event.
 */
#include "platform/ui/controls/SegmentedControl.h"

#include "platform/core/Log.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
constexpr double kHeight = 29;
constexpr double kSegmentPadding = 10;
constexpr double kCornerRadius = 4;
} // namespace

// The frame starts with no width. The owner's layout has to supply one, and intrinsicContentSize
// reports the natural value for it.
SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) : Control(Rect(0, 0, 0, kHeight))
{
    for (const std::string& title : titles)
        segments_.push_back({title, std::nullopt});
    // The segments share out a new width: drawn again, never stretched.
    setContentMode(ContentMode::Redraw);
    // The corners outside the outline and the unfilled segments let what lies behind the control
    // show through.
    setOpaque(false);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitButton);
}

// Negative indexes give null too, so the result of segmentAtPoint can be passed on unchecked,
// kSegmentedControlNoSegment included.
const SegmentedControl::Segment* SegmentedControl::segmentAt(int index) const
{
    return index >= 0 && index < numberOfSegments() ? &segments_[static_cast<size_t>(index)] : nullptr;
}

// The pointer leads into segments_, so it is good only until the next insertion or removal.
SegmentedControl::Segment* SegmentedControl::segmentFor(int index, const char* operation)
{
    if (index >= 0 && index < numberOfSegments())
        return &segments_[static_cast<size_t>(index)];
    Log::error("SegmentedControl",
               strCat(operation, ": segment ", index, " is out of range (", numberOfSegments(), " segments)"));
    return nullptr;
}

// For changes that can alter the natural width. A change of looks alone, such as enabling a
// segment, needs just setNeedsDisplay.
void SegmentedControl::segmentsChanged()
{
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void SegmentedControl::insertSegment(Segment segment, int index)
{
    // Keeps the insertion point within the vector: with three segments, index 7 becomes 3 and
    // appends, and a negative index becomes 0.
    const int at = std::clamp(index, 0, numberOfSegments());
    segments_.insert(segments_.begin() + at, std::move(segment));
    // The selection stays with its segment, not its position: with segment 1 selected, inserting
    // at 1 moves the selection to 2. With nothing selected, selected_ is -1, below any insertion
    // point, and stays as it is.
    if (selected_ >= at)
        ++selected_;
    segmentsChanged();
}

void SegmentedControl::insertSegmentWithTitle(std::string title, int index, bool)
{
    insertSegment({std::move(title), std::nullopt}, index);
}

void SegmentedControl::insertSegmentWithImage(Image image, int index, bool)
{
    insertSegment({{}, std::move(image)}, index);
}

void SegmentedControl::removeSegmentAtIndex(int index, bool)
{
    // Has to come before erase, which is undefined for a position outside the vector.
    if (!segmentFor(index, "removeSegmentAtIndex"))
        return;
    segments_.erase(segments_.begin() + index);
    // Losing the selected segment leaves none selected, and one removed before it shifts the index
    // down: with 2 selected, removing 0 gives 1. No event is sent either way.
    if (selected_ == index)
        selected_ = kSegmentedControlNoSegment;
    else if (selected_ > index)
        --selected_;
    segmentsChanged();
}

void SegmentedControl::removeAllSegments()
{
    segments_.clear();
    selected_ = kSegmentedControlNoSegment;
    segmentsChanged();
}

void SegmentedControl::setTitle(std::string title, int segment)
{
    Segment* changed = segmentFor(segment, "setTitle");
    if (!changed)
        return;
    changed->title = std::move(title);
    // contentWidth and drawRect look at the image first, so one left here would hide the new
    // title.
    changed->image.reset();
    segmentsChanged();
}

std::string SegmentedControl::titleForSegmentAtIndex(int segment) const
{
    const Segment* found = segmentAt(segment);
    return found ? found->title : std::string();
}

void SegmentedControl::setImage(Image image, int segment)
{
    Segment* changed = segmentFor(segment, "setImage");
    if (!changed)
        return;
    changed->image = std::move(image);
    changed->title.clear();
    segmentsChanged();
}

std::optional<Image> SegmentedControl::imageForSegmentAtIndex(int segment) const
{
    const Segment* found = segmentAt(segment);
    return found ? found->image : std::nullopt;
}

void SegmentedControl::setWidth(double width, int segment)
{
    Segment* changed = segmentFor(segment, "setWidth");
    if (!changed)
        return;
    // A NaN or infinite width would spread through the sums in rectForSegmentAtIndex to the other
    // segments. Those and negative widths become 0, which makes the segment flexible.
    changed->width = std::isfinite(width) ? std::max(0.0, width) : 0;
    segmentsChanged();
}

double SegmentedControl::widthForSegmentAtIndex(int segment) const
{
    const Segment* found = segmentAt(segment);
    return found ? found->width : 0;
}

void SegmentedControl::setEnabledForSegment(bool enabled, int segment)
{
    Segment* changed = segmentFor(segment, "setEnabledForSegment");
    if (!changed)
        return;
    changed->enabled = enabled;
    setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegmentAtIndex(int segment) const
{
    const Segment* found = segmentAt(segment);
    // A segment that doesn't exist counts as disabled. endTracking relies on this to ignore a
    // release that hits no segment.
    return found && found->enabled;
}

void SegmentedControl::setSelectedSegmentIndex(int index)
{
    // Every negative index is stored as the one constant, so comparing with
    // kSegmentedControlNoSegment is enough elsewhere. An index past the end leaves the selection
    // alone.
    if (index < 0)
        index = kSegmentedControlNoSegment;
    else if (!segmentFor(index, "setSelectedSegmentIndex"))
        return;
    if (selected_ == index)
        return;
    selected_ = index;
    setNeedsDisplay();
}

// Splits the width in two passes: first the totals, then the widths up to `segment`. In a box 300
// wide with one segment fixed at 100 and two flexible ones, each flexible one gets (300 - 100) / 2
// = 100. Apportioned, with contents of 40 and 80, the share is (300 - 100 - 120) / 2 = 40, which
// gives 80 and 120.
Rect SegmentedControl::rectForSegmentAtIndex(int segment) const
{
    if (!segmentAt(segment))
        return {};
    const Rect box = bounds();
    double fixed = 0, content = 0;
    int flexible = 0;
    for (const Segment& s : segments_) {
        fixed += s.width;
        if (s.width <= 0) {
            ++flexible;
            content += apportionsByContent_ ? contentWidth(s) : 0;
        }
    }
    // Even shares of the room the fixed segments (and, apportioned, the contents) leave.
    const double share = flexible > 0 ? (box.width() - fixed - content) / flexible : 0;
    // The share is negative when the fixed widths or contents need more than the box has. Without
    // the lower limit of 0 a width could turn negative and move the later segments back over the
    // earlier ones.
    const auto widthOf = [&](const Segment& s) {
        if (s.width > 0)
            return s.width;
        return std::max(0.0, apportionsByContent_ ? contentWidth(s) + share : share);
    };
    double x = box.minX();
    for (int i = 0; i < segment; ++i)
        x += widthOf(segments_[static_cast<size_t>(i)]);
    return {x, box.minY(), widthOf(segments_[static_cast<size_t>(segment)]), box.height()};
}

int SegmentedControl::segmentAtPoint(Point point) const
{
    // Segments with large fixed widths can reach past the control's edge, and their outer parts
    // must not count as hits.
    if (!bounds().contains(point))
        return kSegmentedControlNoSegment;
    for (int i = 0; i < numberOfSegments(); ++i)
        if (rectForSegmentAtIndex(i).contains(point))
            return i;
    return kSegmentedControlNoSegment;
}

// An image takes precedence over the title. The width is rounded up before the padding is added on
// both sides: 31.2 becomes 32 + 20 = 52.
double SegmentedControl::contentWidth(const Segment& segment) const
{
    const Size content = segment.image ? segment.image->size() : measureText(segment.title, {font_});
    return std::ceil(content.width) + 2 * kSegmentPadding;
}

void SegmentedControl::setApportionsSegmentWidthsByContent(bool apportions)
{
    if (apportionsByContent_ == apportions)
        return;
    apportionsByContent_ = apportions;
    setNeedsDisplay();
}

Size SegmentedControl::intrinsicContentSize() const
{
    // Every flexible segment is as wide as the widest content, as the platform lays them out, or
    // apportioned, as wide as its own.
    double widest = 0, fixed = 0, content = 0;
    int flexible = 0;
    for (const Segment& s : segments_) {
        if (s.width > 0) {
            fixed += s.width;
            continue;
        }
        ++flexible;
        widest = std::max(widest, contentWidth(s));
        content += contentWidth(s);
    }
    // With contents of 50 and 80 and no fixed widths, the even layout needs 2 * 80 = 160 so that
    // the wider one fits its share; apportioned, 50 + 80 = 130 is enough.
    return {fixed + (apportionsByContent_ ? content : flexible * widest), kHeight};
}

Size SegmentedControl::sizeThatFits(Size) const { return intrinsicContentSize(); }

bool SegmentedControl::beginTracking(Point location) { return continueTracking(location); }

// Returns true even when no segment is under the finger, so that a touch which slides off can come
// back and still select.
bool SegmentedControl::continueTracking(Point location)
{
    touched_ = segmentAtPoint(location);
    setNeedsDisplay();
    return true;
}

void SegmentedControl::endTracking(Point location, bool)
{
    // Cleared before any of the returns below, so the highlight goes away whether or not the touch
    // selects something.
    touched_ = kSegmentedControlNoSegment;
    setNeedsDisplay();
    // The release point alone decides, not the segment where the touch began.
    const int segment = segmentAtPoint(location);
    if (!isEnabledForSegmentAtIndex(segment))
        return;
    if (momentary_) {
        // The segment is selected only while the actions run, so that they can read it from
        // selectedSegmentIndex.
        selected_ = segment;
        sendActionsForControlEvents(ControlEventValueChanged);
        selected_ = kSegmentedControlNoSegment;
        return;
    }
    if (segment == selected_)
        return;
    // Set before the event, so the actions see the new selection.
    selected_ = segment;
    sendActionsForControlEvents(ControlEventValueChanged);
}

void SegmentedControl::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context || segments_.empty())
        return;
    const Color tint = isEnabled() ? tintColor() : tintColor().withAlpha(0.4);
    const Rect box = bounds().insetBy(0.5, 0.5);
    const BezierPath outline = BezierPath::roundedRect(box, kCornerRadius);
    context->save();
    context->clipToPath(outline);
    // The selected segment's title is cut out of its fill, so it takes the colour of what lies
    // behind the control: under a bar tinted like the control it stays readable.
    context->beginTransparencyLayer();
    for (int i = 0; i < numberOfSegments(); ++i) {
        const Segment& segment = segments_[static_cast<size_t>(i)];
        const Rect area = rectForSegmentAtIndex(i);
        const bool filled = i == selected_;
        // The selected fill wins over the touch highlight when both apply to a segment.
        if (filled || i == touched_) {
            context->setFillColor(filled ? tint : tint.withAlpha(0.1));
            context->fillRect(area);
        }
        // Each divider is centred on the edge shared with the previous segment and painted after
        // both fills, so neither covers half of it.
        if (i > 0) {
            context->setFillColor(tint);
            context->fillRect(Rect(area.minX() - 0.5, area.minY(), 1, area.height()));
        }
        // For a filled segment only the alpha of this colour matters: DestinationOut removes that
        // fraction of the fill. Black at full alpha cuts the title right out, while a disabled
        // segment's 0.4 leaves 60% of the fill in place.
        Color ink = filled ? Color::black() : tint;
        if (!segment.enabled)
            ink = ink.withAlpha(ink.alpha * 0.4);
        // Confines the blend mode to this one title or image; the next segment's fill must be
        // painted normally.
        context->save();
        if (filled)
            context->setBlendMode(BlendMode::DestinationOut);
        if (segment.image) {
            const Size size = segment.image->size();
            const Rect spot(area.midX() - size.width / 2, area.midY() - size.height / 2, size.width, size.height);
            context->drawImage(segment.image->tinted(ink), spot);
        } else {
            TextAttributes attributes{font_, ink, TextAlignment::Center, LineBreakMode::TruncateTail};
            const double height = std::min(measureText(segment.title, attributes).height, area.height());
            context->drawText(segment.title,
                Rect(area.minX() + 2, area.midY() - height / 2, std::max(0.0, area.width() - 4), height), attributes);
        }
        context->restore();
    }
    context->endTransparencyLayer();
    context->restore();
    // Drawn after the clip is lifted, because clipping to this same path would cut off the outer
    // half of the line.
    context->setStrokeColor(tint);
    context->setLineWidth(1);
    context->strokePath(outline);
}

std::vector<std::string> SegmentedControl::debugAttributes() const
{
    std::vector<std::string> attributes = Control::debugAttributes();
    std::string titles;
    for (const Segment& segment : segments_)
        titles += (titles.empty() ? "" : "|") + segment.title;
    attributes.push_back(strCat("segments=\"", titles, "\""));
    attributes.push_back(strCat("selectedSegment=", selected_));
    return attributes;
}

} // namespace platform
