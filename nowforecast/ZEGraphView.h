#pragma once
// ZEGraphView: a drawing view with a horizontal axis in a strip along its bottom edge, a vertical
// axis in a column along its right edge, and a content view in the rest of its bounds that draws the
// plot. The view knows nothing of what is plotted: its owner fills the two axis records (how many
// tick positions, which are major, their label texts, spacing and margins) and the content view
// draws itself.
//
// Each drawing pass (drawRect) lays the view out and draws both axes:
//   - strip height  s  = the x font's line height + x.labelSpacing + x.majorTickLength + x.insets.top
//                        + x.insets.bottom;
//   - column width  cw = width of the longest y label + y.labelSpacing + y.majorTickLength
//                        + y.insets.left + y.insets.right;
//   - content R = the bounds less the strip, the column and contentInsets;
//   - every majorInterval-th tick position gets a bar, and a label when the label map has its index;
//     the x axis also shows its caption (descriptionText) level with its labels, below the y labels.
// The axis frames are written back into the records; the content view is framed to R and redrawn.
// layoutGraph() gives the same geometry without drawing, for callers and tests.
//
// Redraws are requested by the eight tick-property setters that change something and by every
// contentView assignment; assigning a whole axis record, changing record fields through
// modifyXAxis/modifyYAxis or setting contentInsets does not ask for one: the owner does so itself.
//
// Thread: main thread.

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nowforecast {

struct ZEGraphAxis {
    // Tick position i gets a bar (and maybe a label) only when it is a multiple of this; 0 or a
    // negative value draws no tick at all.
    long majorInterval = 5;
    platform::Color majorTickColor = platform::Color::black();
    std::map<long, std::string> majorTickLabels;
    // Extent across the axis and thickness along it.
    double majorTickLength = 10;
    double majorTickWidth = 1;
    platform::Font majorTickFont = platform::Font::systemFont(12);
    platform::Color majorTickFontColor = platform::Color::black();
    // Kept for owners; nothing draws minor ticks.
    double minorTickLength = 5;
    double minorTickWidth = 1;
    long minorTicksPerInterval = 5;
    // Written by every drawing pass.
    platform::Rect frame;
    double labelSpacing = 0;
    long numberOfTicks = 0;
    platform::EdgeInsets insets;
    std::string descriptionText;
};

// How the graph measures text; the platform's fonts by default, fixed numbers in tests.
struct GraphTextMetrics {
    std::function<double(const platform::Font&)> lineHeight;
    std::function<platform::Size(std::string_view, const platform::Font&)> measure;

    static GraphTextMetrics platformMetrics();
};

// What one drawing pass puts where.
struct GraphLayout {
    struct Bar {
        platform::Rect rect;
        platform::Color color;
    };
    struct Text {
        std::string text;
        platform::Rect rect;
        platform::Font font;
        platform::Color color;
    };
    platform::Rect xAxisFrame;
    platform::Rect yAxisFrame;
    platform::Rect contentFrame;
    std::vector<Bar> bars;   // x axis bars first, then y axis bars
    std::vector<Text> texts; // x labels, the x caption, then y labels
};

GraphLayout layoutGraph(const platform::Rect& bounds, const ZEGraphAxis& xAxis, const ZEGraphAxis& yAxis,
                        const platform::EdgeInsets& contentInsets, const GraphTextMetrics& metrics);

class ZEGraphView : public platform::View {
public:
    explicit ZEGraphView(const platform::Rect& frame = {});
    static std::shared_ptr<ZEGraphView> make(const platform::Rect& frame = {})
    {
        return View::make<ZEGraphView>(frame);
    }

    virtual ZEGraphAxis xAxis() const { return xAxis_; }
    virtual void setXAxis(const ZEGraphAxis& axis) { xAxis_ = axis; }
    virtual void modifyXAxis(const std::function<void(ZEGraphAxis&)>& change) { change(xAxis_); }
    virtual ZEGraphAxis yAxis() const { return yAxis_; }
    virtual void setYAxis(const ZEGraphAxis& axis) { yAxis_ = axis; }
    virtual void modifyYAxis(const std::function<void(ZEGraphAxis&)>& change) { change(yAxis_); }

    platform::Color xAxisMajorTickColor() const { return xAxis().majorTickColor; }
    void setXAxisMajorTickColor(const platform::Color& color);
    platform::Color yAxisMajorTickColor() const { return yAxis().majorTickColor; }
    void setYAxisMajorTickColor(const platform::Color& color);
    platform::Color xAxisMajorTickFontColor() const { return xAxis().majorTickFontColor; }
    void setXAxisMajorTickFontColor(const platform::Color& color);
    platform::Color yAxisMajorTickFontColor() const { return yAxis().majorTickFontColor; }
    void setYAxisMajorTickFontColor(const platform::Color& color);
    // The font by name, at the current size; a name without a font changes nothing.
    std::string xAxisMajorTickFont() const { return xAxis().majorTickFont.fontName(); }
    void setXAxisMajorTickFont(std::string_view name);
    std::string yAxisMajorTickFont() const { return yAxis().majorTickFont.fontName(); }
    void setYAxisMajorTickFont(std::string_view name);
    // The font's size, with the current name; a size without a font changes nothing.
    double xAxisMajorTickFontSize() const { return xAxis().majorTickFont.pointSize(); }
    void setXAxisMajorTickFontSize(double size);
    double yAxisMajorTickFontSize() const { return yAxis().majorTickFont.pointSize(); }
    void setYAxisMajorTickFontSize(double size);

    virtual std::shared_ptr<platform::View> contentView() const { return contentView_; }
    // Takes the old content view out, puts `view` in front of the graph's subviews and asks for a
    // redraw (also when `view` is the one in place).
    virtual void setContentView(std::shared_ptr<platform::View> view);
    virtual platform::EdgeInsets contentInsets() const { return contentInsets_; }
    virtual void setContentInsets(const platform::EdgeInsets& insets) { contentInsets_ = insets; }

    const GraphTextMetrics& textMetrics() const { return textMetrics_; }
    void setTextMetrics(GraphTextMetrics metrics) { textMetrics_ = std::move(metrics); }

    void drawRect(const platform::Rect& rect) override;
    std::string className() const override { return "ZEGraphView"; }

private:
    // Applies `change` to the axis's record and redraws when it reports a change.
    void changeAxis(bool x, const std::function<bool(ZEGraphAxis&)>& change);

    ZEGraphAxis xAxis_;
    ZEGraphAxis yAxis_;
    std::shared_ptr<platform::View> contentView_;
    platform::EdgeInsets contentInsets_;
    GraphTextMetrics textMetrics_ = GraphTextMetrics::platformMetrics();
};

} // namespace nowforecast
