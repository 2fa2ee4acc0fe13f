/*
 * Builds the two layouts of the now-forecast row in code and hands them out by name. Both builders
 * start from one shared status row, which creates the views, adds them to the content view and
 * connects the cell's outlets; each builder then adds only the constraints that place the chart
 * and fix the row's vertical layout. Once a cell is returned, the pulse is driven and the spoken
 * label is read through those outlets.
 */
#include "nowforecast/ZENowForecastCell.h"

#include "platform/foundation/Bundle.h"

#include <cassert>

namespace nowforecast {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutRelation;
using platform::Rect;

namespace {

constexpr double kCellWidth = 320;
constexpr double kLargeCellHeight = 150;
constexpr double kSmallCellHeight = 44;
// The format strings in makeStatusRow() spell this 15 and the pulse's 12 as literals, so a change
// to either constant has to be made there as well.
constexpr double kEdge = 15;
constexpr double kPulseSize = 12;
// The status line starts right of the pulse; the screen moves it to 10 when the pulse is hidden.
constexpr double kLabelSpaceBesidePulse = kEdge + kPulseSize + 8;

std::string mainBundleText(std::string_view key)
{
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

// Holds the views strongly while a layout is being built, because the cell's own outlets are weak.
struct CellViews {
    std::shared_ptr<ZENowForecastCell> cell;
    std::shared_ptr<platform::Label> status;
    std::shared_ptr<ZENowGraphView> graph;
    std::shared_ptr<platform::ActivityIndicatorView> indicator;
    std::shared_ptr<PulseView> pulse;
    std::shared_ptr<LayoutConstraint> spaceLeftForLabel;
};

void addFormat(platform::View& holder, std::string_view format, const LayoutConstraint::Views& views)
{
    auto constraints = LayoutConstraint::constraintsWithVisualFormat(format, 0, {}, views);
    // A rejected format stops a build with assertions; without them its constraints are left out
    // and the rest of the layout still stands.
    assert(constraints && "the cell layouts' formats are fixed");
    if (constraints)
        holder.addConstraints(constraints.value());
}

// Builds a.attribute = b.other * 1 + constant. The caller still has to add the result to a view.
std::shared_ptr<LayoutConstraint> relate(const std::shared_ptr<platform::View>& a, LayoutAttribute attribute,
                                         const std::shared_ptr<platform::View>& b, LayoutAttribute other,
                                         double constant = 0)
{
    return LayoutConstraint::make(a, attribute, LayoutRelation::Equal, b, other, 1, constant);
}

// The views both layouts share, placed on the status row: pulse, status line, indicator.
CellViews makeStatusRow(const char* name, double height)
{
    CellViews v;
    v.cell = platform::View::make<ZENowForecastCell>(platform::TableViewCellStyle::Default, name);
    v.cell->setFrame(Rect(0, 0, kCellWidth, height));
    v.cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    const auto& content = v.cell->contentView();
    content->setFrame(v.cell->bounds());

    v.status = platform::Label::make();
    v.status->setFont(platform::Font::systemFont(15));
    // The status line keeps its text's height; the chart takes the rest of the row.
    v.status->setContentHuggingPriority(platform::kLayoutPriorityDefaultHigh, platform::LayoutAxis::Vertical);
    v.pulse = PulseView::make(Rect(0, 0, kPulseSize, kPulseSize));
    v.indicator = platform::ActivityIndicatorView::make(platform::ActivityIndicatorStyle::Gray);
    v.graph = ZENowGraphView::make();
    // The chart is added first, so it lies behind the other three views.
    for (const std::shared_ptr<platform::View>& view :
         std::initializer_list<std::shared_ptr<platform::View>>{v.graph, v.pulse, v.status, v.indicator}) {
        // Without this, each view's frame would be turned into constraints of its own, which would
        // conflict with the ones added below.
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(view);
    }
    LayoutConstraint::Views views{{"pulse", v.pulse}, {"status", v.status}, {"indicator", v.indicator}};
    addFormat(*content, "H:|-15-[pulse(12)]", views);
    addFormat(*content, "V:[pulse(12)]", views);
    // The right gap may grow but not shrink below 15: in a 320-point row with the pulse showing,
    // the text gets at most 320 - 35 - 15 = 270 points.
    addFormat(*content, "H:[status]-(>=15)-|", views);
    // Starts at 15 + 12 + 8 = 35. It is built apart from the format strings so that the cell can
    // keep hold of it and its constant can be changed later.
    v.spaceLeftForLabel = relate(v.status, LayoutAttribute::Left, content, LayoutAttribute::Left, kLabelSpaceBesidePulse);
    content->addConstraint(v.spaceLeftForLabel);
    // Pulse and indicator follow the status line's centre, so a layout has to place only the
    // status line vertically.
    content->addConstraint(relate(v.pulse, LayoutAttribute::CenterY, v.status, LayoutAttribute::CenterY));
    // The indicator spins in the middle of the row while the status line is still empty.
    content->addConstraint(relate(v.indicator, LayoutAttribute::CenterX, content, LayoutAttribute::CenterX));
    content->addConstraint(relate(v.indicator, LayoutAttribute::CenterY, v.status, LayoutAttribute::CenterY));

    v.cell->setStatusLabel(v.status);
    v.cell->setGraphView(v.graph);
    v.cell->setActivityIndicator(v.indicator);
    v.cell->setSpaceLeftForLabel(v.spaceLeftForLabel);
    v.cell->setPulseView(v.pulse);
    return v;
}

std::shared_ptr<ZENowForecastCell> largeCell()
{
    CellViews v = makeStatusRow(kZENowForecastLargeCell, kLargeCellHeight);
    LayoutConstraint::Views views{{"status", v.status}, {"graph", v.graph}};
    addFormat(*v.cell->contentView(), "H:|-5-[graph]-5-|", views);
    addFormat(*v.cell->contentView(), "V:|-10-[status]-4-[graph]|", views);
    return v.cell;
}

std::shared_ptr<ZENowForecastCell> smallCell()
{
    CellViews v = makeStatusRow(kZENowForecastSmallCell, kSmallCellHeight);
    v.graph->setHidden(true);
    LayoutConstraint::Views views{{"status", v.status}, {"graph", v.graph}};
    addFormat(*v.cell->contentView(), "H:|[graph]|", views);
    // A hidden view still takes part in layout, so the chart is pinned to the bottom with zero
    // height and claims no room from the status line.
    addFormat(*v.cell->contentView(), "V:[graph(0)]|", views);
    v.cell->contentView()->addConstraint(
        relate(v.status, LayoutAttribute::CenterY, v.cell->contentView(), LayoutAttribute::CenterY));
    return v.cell;
}

} // namespace

ZENowForecastCell::ZENowForecastCell(platform::TableViewCellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)), localized_(mainBundleText)
{
}

std::shared_ptr<ZENowForecastCell> ZENowForecastCell::loadFromInterfaceFile(std::string_view name)
{
    if (name == kZENowForecastLargeCell)
        return largeCell();
    if (name == kZENowForecastSmallCell)
        return smallCell();
    return nullptr;
}

void ZENowForecastCell::startLoadingAnimation()
{
    // The outlet is weak, so this is null once the view is gone; without assertions the call then
    // does nothing.
    auto pulse = pulseView();
    assert(pulse && "both cell layouts connect the pulse view");
    if (pulse)
        pulse->show();
}

void ZENowForecastCell::stopLoadingAnimation()
{
    auto pulse = pulseView();
    assert(pulse && "both cell layouts connect the pulse view");
    if (pulse)
        pulse->hide();
}

std::string ZENowForecastCell::accessibilityLabel() const
{
    if (auto graph = graphView()) {
        if (const auto& forecast = graph->nowForecast()) {
            std::string summary = forecast->accessibilityLabel(localized_);
            // An empty summary counts as no summary, and the label stored on the cell is used
            // instead.
            if (!summary.empty())
                return summary;
        }
    }
    return TableViewCell::accessibilityLabel();
}

} // namespace nowforecast
