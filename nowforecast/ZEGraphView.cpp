/*
 * Computes where the ticks, labels and caption of two axes go, then paints them and places the
 * content view in the space left over. layoutGraph() is the pure part: it sizes the bottom strip
 * and right column from the text metrics, fixes the three frames, and lets the axis helpers append
 * bars and texts. drawRect() runs it afresh on each visible pass and replays the result, so no
 * layout is kept between passes except the axis frames. The property setters change a record
 * through changeAxis(), which asks for the redraw.
 */
#include "nowforecast/ZEGraphView.h"

#include "nowforecast/BezierPath+Ze_no.h"
#include "platform/foundation/StringUtils.h"
#include "platform/graphics/GraphicsContext.h"

#include <algorithm>

namespace nowforecast {

using platform::Color;
using platform::EdgeInsets;
using platform::Font;
using platform::Rect;
using platform::Size;

namespace {

// The distance between tick positions along an axis of `length`: the first position sits at one end
// and the last at the other.
double tickStep(long numberOfTicks, double length)
{
    // Five ticks over 100 points lie 25 apart. With one tick or none the divisor is 1, which
    // avoids dividing by zero.
    return length / static_cast<double>(numberOfTicks >= 2 ? numberOfTicks - 1 : 1);
}

bool isMajorTick(long index, const ZEGraphAxis& axis)
{
    // The first test guards the remainder against a zero interval. With an interval of 5, indices
    // 0, 5 and 10 pass.
    return axis.majorInterval > 0 && index % axis.majorInterval == 0;
}

// The label with the most characters; between equally long ones the first in map order.
const std::string& longestLabel(const ZEGraphAxis& axis)
{
    // Static, so the returned reference stays valid when the axis has no labels. Otherwise it
    // points into the axis's own map and lives only as long as that entry.
    static const std::string empty;
    const std::string* longest = &empty;
    std::size_t longestCount = 0;
    for (const auto& [index, text] : axis.majorTickLabels) {
        std::size_t count = platform::composedCharacterCount(text);
        if (count > longestCount) {
            longest = &text;
            longestCount = count;
        }
    }
    return *longest;
}

void layoutXAxis(GraphLayout& layout, const ZEGraphAxis& x, const ZEGraphAxis& y, const GraphTextMetrics& metrics)
{
    const Rect& frame = layout.xAxisFrame;
    const double step = tickStep(x.numberOfTicks, frame.width());
    // Keeps the latest bar for the caption below. All bars share one top and length, so whichever
    // was last gives the same level.
    Rect last;
    for (long i = 0; i < x.numberOfTicks; ++i) {
        if (!isMajorTick(i, x))
            continue;
        // The left inset shifts the ticks without changing their spacing: with a frame from 0 to
        // 100, 11 ticks and an inset of 4, tick 5 is centred at 54.
        const double cx = frame.minX() + static_cast<double>(i) * step + x.insets.left;
        Rect bar = roundedRect(Rect(cx - x.majorTickWidth / 2, frame.minY(), x.majorTickWidth, x.majorTickLength));
        layout.bars.push_back({bar, x.majorTickColor});
        last = bar;
        if (auto label = x.majorTickLabels.find(i); label != x.majorTickLabels.end()) {
            Size size = metrics.measure(label->second, x.majorTickFont);
            Rect rect = Rect(cx - size.width / 2, bar.maxY() + x.labelSpacing, size.width, size.height).integral();
            layout.texts.push_back({label->second, rect, x.majorTickFont, x.majorTickFontColor});
        }
    }
    // The caption starts where the vertical axis's labels start, level with the tick labels.
    Size size = metrics.measure(x.descriptionText, x.majorTickFont);
    // Repeats the sum by which layoutYAxis() places its labels: column edge, left inset, tick
    // length, label spacing. A change to one has to be made in the other to keep them aligned.
    Rect caption = Rect(layout.yAxisFrame.minX() + y.insets.left + y.majorTickLength + y.labelSpacing,
                        last.maxY() + x.labelSpacing, size.width, size.height)
                       .integral();
    layout.texts.push_back({x.descriptionText, caption, x.majorTickFont, x.majorTickFontColor});
}

void layoutYAxis(GraphLayout& layout, const ZEGraphAxis& y, const GraphTextMetrics& metrics)
{
    const Rect& frame = layout.yAxisFrame;
    const double step = tickStep(y.numberOfTicks, frame.height());
    const double bx = frame.minX() + y.insets.left;
    for (long i = 0; i < y.numberOfTicks; ++i) {
        if (!isMajorTick(i, y))
            continue;
        // Index 0 sits at the bottom; indices grow upwards.
        const double cy = frame.maxY() - y.insets.bottom - static_cast<double>(i) * step;
        // Length and width swap roles compared with the x axis: here the tick's length runs
        // horizontally and its thickness is centred on cy. In a frame from 0 to 200 with five
        // ticks and no bottom inset, index 0 lies at 200 and index 4 at 0.
        Rect bar = roundedRect(Rect(bx, cy - y.majorTickWidth / 2, y.majorTickLength, y.majorTickWidth));
        layout.bars.push_back({bar, y.majorTickColor});
        if (auto label = y.majorTickLabels.find(i); label != y.majorTickLabels.end()) {
            Size size = metrics.measure(label->second, y.majorTickFont);
            Rect rect = Rect(bar.maxX() + y.labelSpacing, cy - size.height / 2, size.width, size.height).integral();
            layout.texts.push_back({label->second, rect, y.majorTickFont, y.majorTickFontColor});
        }
    }
}

} // namespace

GraphTextMetrics GraphTextMetrics::platformMetrics()
{
    return {
        [](const Font& font) { return font.lineHeight(); },
        [](std::string_view text, const Font& font) {
            platform::TextAttributes attributes;
            attributes.font = font;
            return platform::measureText(text, attributes);
        },
    };
}

GraphLayout layoutGraph(const Rect& bounds, const ZEGraphAxis& x, const ZEGraphAxis& y, const EdgeInsets& ci,
                        const GraphTextMetrics& metrics)
{
    // A line height of 15, spacing 2, tick length 10 and insets of 3 and 3 give a strip of 33.
    const double strip = metrics.lineHeight(x.majorTickFont) + x.labelSpacing + x.majorTickLength +
                         x.insets.top + x.insets.bottom;
    const double labelWidth = metrics.measure(longestLabel(y), y.majorTickFont).width;
    const double column = labelWidth + y.labelSpacing + y.majorTickLength + y.insets.left + y.insets.right;
    const double W = bounds.width();
    const double H = bounds.height();
    // Bounds 320 wide with a column of 40 and side insets of 10 leave a content width of 260. The
    // unrounded size is reused for both axis frames, so each frame is rounded once, from exact
    // values.
    const Rect content(ci.left, ci.top, W - column - ci.left - ci.right, H - strip - ci.top - ci.bottom);

    GraphLayout layout;
    layout.xAxisFrame = Rect(ci.left, H - strip, content.width(), strip).integral();
    layout.yAxisFrame = Rect(W - column, ci.top, column, content.height()).integral();
    layout.contentFrame = content.integral();
    // All frames must be set before this call: the x axis places its caption by yAxisFrame as well
    // as its own frame.
    layoutXAxis(layout, x, y, metrics);
    layoutYAxis(layout, y, metrics);
    return layout;
}

ZEGraphView::ZEGraphView(const Rect& frame) : View(frame), contentView_(platform::makeView()) {}

// Goes through the virtual modify functions, so a subclass that keeps its records elsewhere is
// served too. They take a callback without a result, hence the wrapper that carries the answer out
// in `changed`.
void ZEGraphView::changeAxis(bool x, const std::function<bool(ZEGraphAxis&)>& change)
{
    bool changed = false;
    auto apply = [&](ZEGraphAxis& axis) { changed = change(axis); };
    x ? modifyXAxis(apply) : modifyYAxis(apply);
    if (changed)
        setNeedsDisplay();
}

void ZEGraphView::setXAxisMajorTickColor(const Color& color)
{
    // The comma expression assigns and then yields true, so a redraw is requested even when the
    // colour is the same.
    changeAxis(true, [&](ZEGraphAxis& a) { return a.majorTickColor = color, true; });
}

void ZEGraphView::setYAxisMajorTickColor(const Color& color)
{
    changeAxis(false, [&](ZEGraphAxis& a) { return a.majorTickColor = color, true; });
}

void ZEGraphView::setXAxisMajorTickFontColor(const Color& color)
{
    changeAxis(true, [&](ZEGraphAxis& a) { return a.majorTickFontColor = color, true; });
}

void ZEGraphView::setYAxisMajorTickFontColor(const Color& color)
{
    changeAxis(false, [&](ZEGraphAxis& a) { return a.majorTickFontColor = color, true; });
}

namespace {

bool replaceFont(ZEGraphAxis& axis, std::optional<Font> font)
{
    // The false result tells changeAxis() to skip the redraw, and the old font stays in place.
    if (!font)
        return false;
    axis.majorTickFont = *font;
    return true;
}

} // namespace

void ZEGraphView::setXAxisMajorTickFont(std::string_view name)
{
    // The lookup runs inside the callback because it needs the axis's current point size; the size
    // setters do the reverse and reuse the current name.
    changeAxis(true, [&](ZEGraphAxis& a) { return replaceFont(a, Font::named(name, a.majorTickFont.pointSize())); });
}

void ZEGraphView::setYAxisMajorTickFont(std::string_view name)
{
    changeAxis(false, [&](ZEGraphAxis& a) { return replaceFont(a, Font::named(name, a.majorTickFont.pointSize())); });
}

void ZEGraphView::setXAxisMajorTickFontSize(double size)
{
    changeAxis(true, [&](ZEGraphAxis& a) { return replaceFont(a, Font::named(a.majorTickFont.fontName(), size)); });
}

void ZEGraphView::setYAxisMajorTickFontSize(double size)
{
    changeAxis(false, [&](ZEGraphAxis& a) { return replaceFont(a, Font::named(a.majorTickFont.fontName(), size)); });
}

void ZEGraphView::setContentView(std::shared_ptr<platform::View> view)
{
    // Removal comes first, so passing the view already in place takes it out and adds it again at
    // the front. Passing null leaves the graph without a content view.
    if (contentView_)
        contentView_->removeFromSuperview();
    contentView_ = std::move(view);
    if (contentView_)
        addSubview(contentView_);
    setNeedsDisplay();
}

void ZEGraphView::drawRect(const Rect&)
{
    // A hidden view keeps the axis frames of its last visible pass.
    if (isHidden())
        return;
    GraphLayout layout = layoutGraph(bounds(), xAxis(), yAxis(), contentInsets(), textMetrics_);
    // Writing the frame through modifyXAxis() rather than changeAxis() keeps a drawing pass from
    // requesting another one.
    modifyXAxis([&](ZEGraphAxis& a) { a.frame = layout.xAxisFrame; });
    modifyYAxis([&](ZEGraphAxis& a) { a.frame = layout.yAxisFrame; });
    // Only the painting depends on a context. Without one the axis frames are still recorded and
    // the content view is still placed.
    if (platform::GraphicsContext* context = platform::GraphicsContext::current()) {
        for (const GraphLayout::Bar& bar : layout.bars) {
            context->setFillColor(bar.color);
            context->fillRect(bar.rect);
        }
        for (const GraphLayout::Text& text : layout.texts) {
            platform::TextAttributes attributes;
            attributes.font = text.font;
            attributes.color = text.color;
            context->drawText(text.text, text.rect, attributes);
        }
    }
    if (auto content = contentView()) {
        // The frame is set before the redraw is requested, so the content draws itself at its new
        // size.
        content->setFrame(layout.contentFrame);
        content->setNeedsDisplay();
    }
}

} // namespace nowforecast
