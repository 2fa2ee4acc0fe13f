/*
 * Draws one place as a row with hand-computed frames, driven by the stored place, the row type and
 * the editing flag. setForecastPlace fills the columns and labels, setForecastPlaceType sets the
 * status line and the name's position, and both refresh what is hidden. The two title constraints
 * serve as stored numbers: the type setter changes their constants and the layout methods read
 * them. The reuse identifier picks the small or large layout. Nothing here watches the place, so a
 * changed state shows in full only after setForecastPlace runs again.
 */
#include "ui/views/ZEForecastPlaceCell.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "ui/views/ZEFonts.h"
#include "ui/views/ZESectionHeaderView.h"

#include <algorithm>

using namespace platform;

namespace {

constexpr double kNameLeft = 15;
constexpr double kNameGap = 4;
constexpr double kNameHeight = 22;
constexpr double kNameFontSize = 19;
// ZEFittingFontSize steps down by half points, so a long name goes through at most ten smaller
// sizes between 19 and 14.
constexpr double kNameMinimumFontSize = 14;
constexpr double kColumnsTopGap = 4;

std::shared_ptr<Label> makeLabel(double size, const Color& color)
{
    auto label = Label::make();
    label->setFont(ZELightFont(size));
    label->setTextColor(color);
    label->setBackgroundColor(std::nullopt);
    return label;
}

const Color kNameColor(0.012, 0.302, 0.349, 1.0);
const Color kStatusColor(0.0, 0.475, 0.633, 1.0);

} // namespace

std::shared_ptr<ZEForecastPlaceCell> ZEForecastPlaceCell::make(bool large, double width)
{
    // isSmall() compares this identifier, so it decides the row's layout and must agree with the
    // height chosen below.
    auto cell = View::make<ZEForecastPlaceCell>(TableViewCellStyle::Default, large ? kLargeIdentifier : kSmallIdentifier);
    cell->setFrame(Rect(0, 0, width, large ? kLargeHeight : kSmallHeight));
    cell->layoutSubviews();
    return cell;
}

void ZEForecastPlaceCell::init()
{
    ZEForecastCell::init();
    nameLabel_ = makeLabel(kNameFontSize, kNameColor);
    editingNameLabel_ = makeLabel(kNameFontSize, kNameColor);
    editingTypeLabel_ = makeLabel(13, kStatusColor);
    statusLabel_ = makeLabel(13, kStatusColor);
    statusIcon_ = ImageView::make();
    statusIcon_->setContentMode(ContentMode::ScaleAspectFit);
    reloadImageView_ = ImageView::make(imageNamed("reload_icon"));
    activityIndicatorView_ = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    activityIndicatorView_->setHidesWhenStopped(true);
    forecastContainerView_ = makeView();
    // The element type is spelled out because the pointers are of different classes and no common
    // type could be deduced.
    for (const std::shared_ptr<View>& view : std::initializer_list<std::shared_ptr<View>>{
             statusIcon_, statusLabel_, nameLabel_, editingNameLabel_, editingTypeLabel_, forecastContainerView_,
             reloadImageView_, activityIndicatorView_})
        contentView()->addSubview(view);
    // Four columns, numbered by their tags in the order they stand.
    for (int i = 0; i < 4; ++i) {
        // Tag 0 is the coming hours and 1 to 3 are the days. layoutColumns places by tag and
        // setForecasts fills by tag, so step i of the summary lands in column i. Build order
        // equals tag order, which lets setupTimeStyle address the same columns by position.
        auto column = ZEForecastView::make(ZEForecastView::Layout::Column);
        column->setTag(i);
        addForecastView(column, forecastContainerView_);
    }
    // These start at the values for a row without a status line; setForecastPlaceType uses the
    // same 7 and 197 for it.
    titleTopConstraint_ = LayoutConstraint::make(nameLabel_, LayoutAttribute::Top, LayoutRelation::Equal, contentView(),
                                                 LayoutAttribute::Top, 1, 7);
    titleWidthConstraint_ = LayoutConstraint::make(nameLabel_, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                   LayoutAttribute::NotAnAttribute, 1, 197);
    // Has to follow the loop above, since the time style setters skip positions that do not exist
    // yet.
    setupTimeStyle();
    if (isPad())
        setupSelectedBackground();
    // No place is set yet, so this hides the columns, the reload mark and the status until the
    // setters run.
    updateVisibility();
}

void ZEForecastPlaceCell::setupTimeStyle()
{
    setForecastTimeStyleForViewAtIndex(1, 0);
    setForecastTimeStyleForViewsInRange(4, 1, 3);
}

void ZEForecastPlaceCell::setupSelectedBackground()
{
    if (auto image = imageNamed("cell_selected_background")) {
        auto background = ImageView::make(image->resizableImage(EdgeInsets{2, 0, 2, 0}, ImageResizingMode::Stretch));
        setSelectedBackgroundView(background);
    }
}

void ZEForecastPlaceCell::layoutSubviews()
{
    // The base class goes first so that the content view's bounds are current; with four views it
    // leaves the columns alone.
    ZEForecastCell::layoutSubviews();
    const Size size = contentView()->bounds().size;
    statusIcon_->setFrame(Rect(kNameLeft, 9, 14, 14));
    statusLabel_->setFrame(Rect(kNameLeft + 20, 5, size.width - kNameLeft - 30, 20));
    editingNameLabel_->setFrame(Rect(kNameLeft, 10, size.width - 2 * kNameLeft, kNameHeight));
    editingTypeLabel_->setFrame(Rect(kNameLeft, 10 + kNameHeight, size.width - 2 * kNameLeft, 18));
    if (isSmall())
        layoutSmallRow();
    else
        layoutLargeRow();
    // Spinner and reload mark share a centre 30 points from the right edge, so one can take the
    // other's place: at width 320 both centre on 290.
    activityIndicatorView_->setFrame(Rect(size.width - 40, (size.height - 20) / 2, 20, 20));
    reloadImageView_->setFrame(Rect(size.width - 42, (size.height - 24) / 2, 24, 24));
}

void ZEForecastPlaceCell::layoutName(double top, double width)
{
    // A long name is drawn smaller before it is shortened, and shortened only where even that
    // does not fit.
    const Font font = ZELightFont(kNameFontSize);
    // Fitting starts from the full 19 points and not from the label's present font, so a row
    // reused for a shorter name gets its size back.
    nameLabel_->setFont(font.withSize(ZEFittingFontSize(nameLabel_->text(), font, width, kNameMinimumFontSize)));
    nameLabel_->setFrame(Rect(kNameLeft, top, width, kNameHeight));
}

void ZEForecastPlaceCell::layoutColumns(double x, double y, double height, bool showsHours, bool showsDays)
{
    // The header's captions stand at the row's width less a fixed distance, whatever the
    // accessory: the columns are placed in the row's coordinates, then moved into the content view.
    const double columnWidth = ZESectionHeaderView::dayColumnWidth();
    const double firstDay = ZESectionHeaderView::firstDayColumnX(bounds().width()) - contentView()->frame().minX();
    // The columns are placed relative to x. With x 100, firstDay 150 and columns 50 wide, the
    // container is 200 wide and the columns start at 0, 50, 100 and 150. With x equal to firstDay
    // the first day starts at 0 and the hours column, then hidden, falls left of the container.
    forecastContainerView_->setFrame(Rect(x, y, firstDay + 3 * columnWidth - x, height));
    for (const std::shared_ptr<ZEForecastView>& column : forecastViews()) {
        const int tag = column->tag();
        if (tag == 0) {
            column->setHidden(!showsHours);
            column->setShowsTime(true);
            column->setFrame(Rect(firstDay - columnWidth - x, 0, columnWidth, height));
        } else {
            // Where the caption above names the day, the column shows its symbol and temperature.
            column->setShowsTime(showsDays);
            column->setFrame(Rect(firstDay - x + (tag - 1) * columnWidth, 0, columnWidth, height));
        }
    }
}

void ZEForecastPlaceCell::layoutSmallRow()
{
    const Size size = contentView()->bounds().size;
    const double columnWidth = ZESectionHeaderView::dayColumnWidth();
    const double firstDay = ZESectionHeaderView::firstDayColumnX(bounds().width()) - contentView()->frame().minX();
    const double hours = firstDay - columnWidth;
    // The test is on the width the name would have left: hours at 109 leaves 109 - 4 - 15 = 90 and
    // keeps the column, 108 leaves 89 and drops it, and the name may then reach up to the first
    // day.
    const bool showsHours = hours - kNameGap - kNameLeft >= kSmallNameMinimumWidth;
    const double containerX = showsHours ? hours : firstDay;
    // The columns cap the name's width even while they are hidden, so the name does not change
    // size when the forecast arrives.
    layoutName(titleTopConstraint_->constant(),
               std::max(0.0, std::min(titleWidthConstraint_->constant(), containerX - kNameGap - kNameLeft)));
    layoutColumns(containerX, 0, size.height, showsHours, false);
}

void ZEForecastPlaceCell::layoutLargeRow()
{
    // The name over the four columns, which stand where the small rows below have theirs.
    const Size size = contentView()->bounds().size;
    const double top = titleTopConstraint_->constant();
    layoutName(top, std::max(0.0, std::min(titleWidthConstraint_->constant(), size.width - kNameLeft)));
    // With a status line the columns start at 27 + 22 + 4 = 53, leaving 47 of a content view 100
    // high; the clamp below stops a shorter row from giving a negative height.
    const double columnsTop = top + kNameHeight + kColumnsTopGap;
    const double firstDay = ZESectionHeaderView::firstDayColumnX(bounds().width()) - contentView()->frame().minX();
    const double x = std::max(0.0, firstDay - ZESectionHeaderView::dayColumnWidth());
    layoutColumns(x, columnsTop, std::max(0.0, size.height - columnsTop), true, true);
}

void ZEForecastPlaceCell::setForecastPlace(std::shared_ptr<ZEForecastPlace> place)
{
    forecastPlace_ = std::move(place);
    // A null place leaves the old steps in the columns, and updateVisibility hides their
    // container. The place is stored first because the updates below read it.
    if (forecastPlace_)
        setForecasts(forecastPlace_->forecastSummary());
    updateLabels();
    updateVisibility();
    updateAccessoryStyle();
}

void ZEForecastPlaceCell::setForecastPlaceType(unsigned type)
{
    forecastPlaceType_ = type;
    updateVisibilityForStatus();
    updateStatusLabel();
    updateStatusIcon();
    const bool withStatus = type == 1 || type == 2;
    // 27 puts the name below the status label, which ends at 25. Layout passes read these
    // constants, hence the setNeedsLayout below.
    titleTopConstraint_->setConstant(withStatus ? 27 : 7);
    titleWidthConstraint_->setConstant(withStatus ? 290 : 197);
    setNeedsLayout();
}

void ZEForecastPlaceCell::setEditing(bool editing, bool animated)
{
    // The base call comes first because updateVisibility reads isEditing(). The accessory needs no
    // update, as its condition does not depend on editing.
    ZEForecastCell::setEditing(editing, animated);
    updateVisibility();
}

bool ZEForecastPlaceCell::shouldShowEditingMode() const
{
    return isEditing() && isPad();
}

bool ZEForecastPlaceCell::shouldShowActivityIndicator() const
{
    return !shouldShowEditingMode() && forecastPlace_ && forecastPlace_->isForecastStateProcessing();
}

bool ZEForecastPlaceCell::shouldShowDisclosureIndicator() const
{
    return forecastPlace_ && forecastPlace_->isForecastStateNormal() && isPhone();
}

void ZEForecastPlaceCell::updateLabels()
{
    updateNameLabel();
    updateStatusLabel();
    editingTypeLabel_->setText(forecastPlace_ ? forecastPlace_->type() : std::string());
}

void ZEForecastPlaceCell::updateNameLabel()
{
    std::string name;
    if (forecastPlace_) {
        name = forecastPlace_->name();
        const ZEForecastState state = forecastPlace_->forecastState();
        if (name.empty() && (state == ZEForecastState::PositionPending || state == ZEForecastState::PositionFailed))
            name = ZELocalizationManager::localizedStringForKey("ZECommonSearching");
    }
    // Both labels carry the same name, so entering or leaving editing just swaps which one is
    // hidden.
    nameLabel_->setText(name);
    editingNameLabel_->setText(name);
}

void ZEForecastPlaceCell::updateStatusLabel()
{
    switch (forecastPlaceType_) {
    case 1: statusLabel_->setText(ZELocalizationManager::localizedStringForKey("ZEForecastListViewControllerPositionForecast")); break;
    case 2: statusLabel_->setText(ZELocalizationManager::localizedStringForKey("ZECommonMyFavourite")); break;
    default: statusLabel_->setText({}); break;
    }
}

void ZEForecastPlaceCell::updateStatusIcon()
{
    statusIcon_->setImage(forecastPlaceType_ == 2 ? imageNamed("favourite_forecast_icon") : imageNamed("local_forecast_icon"));
}

void ZEForecastPlaceCell::updateVisibility()
{
    const bool editing = shouldShowEditingMode();
    forecastContainerView_->setHidden(editing || !forecastPlace_ || !forecastPlace_->isForecastStateNormal());
    reloadImageView_->setHidden(editing || !forecastPlace_ || !forecastPlace_->isForecastStateError());
    updateVisibilityForStatus();
    updateVisibilityForLabels();
    updateVisibilityForActivityIndicator();
}

void ZEForecastPlaceCell::updateVisibilityForStatus()
{
    const bool hidden = shouldShowEditingMode() || forecastPlaceType_ == 0;
    statusIcon_->setHidden(hidden);
    statusLabel_->setHidden(hidden);
}

void ZEForecastPlaceCell::updateVisibilityForLabels()
{
    const bool editing = shouldShowEditingMode();
    editingNameLabel_->setHidden(!editing);
    editingTypeLabel_->setHidden(!editing);
    nameLabel_->setHidden(editing);
}

void ZEForecastPlaceCell::updateVisibilityForActivityIndicator()
{
    if (shouldShowActivityIndicator()) {
        // Starting is skipped while the spinner runs; stopping also hides it, because init() set
        // hidesWhenStopped.
        if (!activityIndicatorView_->isAnimating())
            activityIndicatorView_->startAnimating();
    } else {
        activityIndicatorView_->stopAnimating();
    }
}

void ZEForecastPlaceCell::updateAccessoryStyle()
{
    setAccessoryType(shouldShowDisclosureIndicator() ? TableViewCellAccessoryType::DisclosureIndicator
                                                     : TableViewCellAccessoryType::None);
}

std::string ZEForecastPlaceCell::accessibilityLabel() const
{
    std::string forecast;
    if (auto single = std::dynamic_pointer_cast<ZEForecastView>(forecastContainerView_)) {
        forecast = single->accessibilityLargeFrontPage();
    } else {
        // Subviews come in the order they were added, so the columns are spoken from the coming
        // hours to the last day.
        std::vector<std::shared_ptr<ZEForecastView>> views;
        for (const auto& subview : forecastContainerView_->subviews()) {
            if (auto view = std::dynamic_pointer_cast<ZEForecastView>(subview))
                views.push_back(view);
        }
        if (isPad()) {
            for (const auto& view : views)
                forecast += view->accessibilityLargeFrontPage() + ", ";
        } else {
            forecast = ZEForecastView::accessibilityTextSmallFrontPageForMultipleViews(views);
        }
    }
    // The cast relies on ZEPlaceRowKind using the same numbers as the row types.
    const std::string place = forecastPlace_ ? forecastPlace_->accessibilityLabelForPlaceType(static_cast<ZEPlaceRowKind>(forecastPlaceType_))
                                             : std::string();
    return place + ", " + forecast;
}

void ZEForecastPlaceCell::accessibilityElementDidBecomeFocused()
{
    ZEAnalyticsManager::trackEventForAction("voice_over", "main_page");
}
