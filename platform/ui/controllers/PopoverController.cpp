#include "platform/ui/controllers/PopoverController.h"

#include "platform/core/Log.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/controls/Toolbar.h"
#include "platform/ui/view/Window.h"

#include <algorithm>
#include <array>
#include <optional>

namespace platform {
namespace {
constexpr Size kDefaultContentSize{320, 480};
constexpr const char* kPopoverControllerLog = "PopoverController";
// The arrow's width where it joins the panel, and the panel's corner radius, which the arrow keeps
// clear of.
constexpr double kPopoverArrowBase = 26;
constexpr double kPopoverCornerRadius = 8;
// Half the narrowest base an arrow keeps symmetric with before its tip leans instead.
constexpr double kMinimumArrowHalfBase = 6;
const Color kPopoverBorderColour = Color::fromWhite(0.6);

bool hasPopoverArea(Size size) { return size.width > 0 && size.height > 0; }
} // namespace

// The panel's arrow: a triangle whose tip, in the middle of one side, points at the anchor and whose
// base joins the panel. It takes no touches: one on it is a touch outside the panel.
class PopoverController::Arrow : public View {
public:
    Arrow(const Rect& frame, std::weak_ptr<PopoverController> owner) : View(frame), owner_(std::move(owner))
    {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }

    void drawRect(const Rect&) override
    {
        std::shared_ptr<PopoverController> owner = owner_.lock();
        GraphicsContext* context = GraphicsContext::current();
        if (!owner || !context)
            return;
        // The triangle's box and tip, placed by the controller in window coordinates, in this view's.
        const Rect triangleBox = owner->arrowFrame();
        const Rect box(triangleBox.minX() - frame().minX(), triangleBox.minY() - frame().minY(), triangleBox.width(),
                       triangleBox.height());
        const Point tip{owner->arrowTip().x - frame().minX(), owner->arrowTip().y - frame().minY()};
        Point baseStart;
        Point baseEnd;
        switch (owner->popoverArrowDirection()) {
        case PopoverArrowDirectionUp:
            baseStart = {box.minX(), box.maxY()};
            baseEnd = {box.maxX(), box.maxY()};
            break;
        case PopoverArrowDirectionDown:
            baseStart = {box.minX(), box.minY()};
            baseEnd = {box.maxX(), box.minY()};
            break;
        case PopoverArrowDirectionLeft:
            baseStart = {box.maxX(), box.minY()};
            baseEnd = {box.maxX(), box.maxY()};
            break;
        case PopoverArrowDirectionRight:
            baseStart = {box.minX(), box.minY()};
            baseEnd = {box.minX(), box.maxY()};
            break;
        default:
            return;
        }
        BezierPath triangle;
        triangle.moveTo(baseStart);
        triangle.addLineTo(tip);
        triangle.addLineTo(baseEnd);
        triangle.closePath();
        context->setFillColor(owner->arrowColor());
        context->fillPath(triangle);
        // The panel's border goes on along the arrow's two sides, not across its base.
        BezierPath sides;
        sides.moveTo(baseStart);
        sides.addLineTo(tip);
        sides.addLineTo(baseEnd);
        sides.setLineWidth(0.5);
        context->setStrokeColor(kPopoverBorderColour);
        context->strokePath(sides);
        // A base that runs into the panel's corner squares that corner, its border along the
        // panel's edge.
        if (const Rect corner = owner->arrowCorner_; !corner.isEmpty()) {
            const Rect patch(corner.minX() - frame().minX(), corner.minY() - frame().minY(), corner.width(), corner.height());
            BezierPath square;
            square.moveTo({patch.minX(), patch.minY()});
            square.addLineTo({patch.maxX(), patch.minY()});
            square.addLineTo({patch.maxX(), patch.maxY()});
            square.addLineTo({patch.minX(), patch.maxY()});
            square.closePath();
            context->fillPath(square);
            const bool vertical = owner->popoverArrowDirection() == PopoverArrowDirectionUp
                || owner->popoverArrowDirection() == PopoverArrowDirectionDown;
            // The panel's edge is the patch's side at the window's side of the arrow.
            const bool atStart = vertical ? patch.minX() <= box.minX() : patch.minY() <= box.minY();
            BezierPath edge;
            if (vertical) {
                const double x = atStart ? patch.minX() + 0.25 : patch.maxX() - 0.25;
                edge.moveTo({x, patch.minY()});
                edge.addLineTo({x, patch.maxY()});
            } else {
                const double y = atStart ? patch.minY() + 0.25 : patch.maxY() - 0.25;
                edge.moveTo({patch.minX(), y});
                edge.addLineTo({patch.maxX(), y});
            }
            edge.setLineWidth(0.5);
            context->strokePath(edge);
        }
    }
    std::string className() const override { return "PopoverArrow"; }

private:
    std::weak_ptr<PopoverController> owner_;
};

// Covers the window under the panel: a touch on it is a touch outside the popover, unless it falls
// on a pass-through view, which the backdrop then lets the touch reach.
class PopoverController::Backdrop : public View {
public:
    Backdrop(const Rect& frame, std::weak_ptr<PopoverController> owner) : View(frame), owner_(std::move(owner)) {}

    std::shared_ptr<View> hitTest(Point point, const Event* event) override
    {
        std::shared_ptr<PopoverController> owner = owner_.lock();
        if (!owner || !pointInside(point, event))
            return nullptr;
        for (const std::shared_ptr<View>& view : owner->passthroughViews()) {
            if (view->window() != window() || view->isHidden())
                continue;
            if (view->pointInside(convertPointToView(point, view.get()), event))
                return nullptr;
        }
        return shared_from_this();
    }

    void touchesBegan(const TouchSet&, const Event&) override
    {
        if (std::shared_ptr<PopoverController> owner = owner_.lock())
            owner->userTappedOutside();
    }
    void touchesMoved(const TouchSet&, const Event&) override {}
    void touchesEnded(const TouchSet&, const Event&) override {}
    void touchesCancelled(const TouchSet&, const Event&) override {}
    std::string className() const override { return "PopoverBackdrop"; }

private:
    std::weak_ptr<PopoverController> owner_;
};

std::shared_ptr<PopoverController> PopoverController::make(std::shared_ptr<ViewController> content)
{
    return std::make_shared<PopoverController>(std::move(content));
}

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

PopoverController::~PopoverController()
{
    if (panel_)
        hide();
}

void PopoverController::setContentViewController(std::shared_ptr<ViewController> content)
{
    if (content == content_)
        return;
    if (!panel_) {
        content_ = std::move(content);
        return;
    }
    std::shared_ptr<ViewController> old = std::move(content_);
    content_ = std::move(content);
    if (old) {
        old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded())
            old->view()->removeFromSuperview();
        old->endAppearanceTransition();
    }
    if (content_) {
        content_->beginAppearanceTransition(true, false);
        const std::shared_ptr<View>& view = content_->view();
        view->setFrame(panel_->bounds());
        panel_->addSubview(view);
        content_->endAppearanceTransition();
    }
}

Size PopoverController::popoverContentSize() const
{
    if (hasPopoverArea(contentSize_))
        return contentSize_;
    if (!content_)
        return kDefaultContentSize;
    const Size preferred = content_->preferredContentSize();
    if (hasPopoverArea(preferred))
        return preferred;
    // A navigation controller is as large as the screen it shows, with its bars.
    if (auto* navigation = dynamic_cast<NavigationController*>(content_.get())) {
        const std::shared_ptr<ViewController> top = navigation->topViewController();
        Size size = top ? top->preferredContentSize() : Size{};
        if (hasPopoverArea(size)) {
            if (!navigation->isNavigationBarHidden())
                size.height += navigation->navigationBar()->frame().height();
            if (!navigation->isToolbarHidden())
                size.height += Toolbar::kHeight;
            return size;
        }
    }
    return kDefaultContentSize;
}

std::vector<std::shared_ptr<View>> PopoverController::passthroughViews() const
{
    std::vector<std::shared_ptr<View>> views;
    for (const std::weak_ptr<View>& weak : passthrough_)
        if (std::shared_ptr<View> view = weak.lock())
            views.push_back(std::move(view));
    return views;
}

void PopoverController::setPassthroughViews(const std::vector<std::shared_ptr<View>>& views)
{
    passthrough_.assign(views.begin(), views.end());
}

Rect PopoverController::popoverFrame() const { return panel_ ? panel_->frame() : Rect(); }

Rect PopoverController::arrowFrame() const { return arrowView_ ? arrowFrame_ : Rect(); }

Color PopoverController::arrowColor() const
{
    const Color panel = panel_ && panel_->backgroundColor() ? *panel_->backgroundColor() : Color::white();
    auto* navigation = dynamic_cast<NavigationController*>(content_.get());
    if (!navigation)
        return panel;
    if (arrow_ == PopoverArrowDirectionUp && !navigation->isNavigationBarHidden())
        return navigation->navigationBar()->barTintColor().value_or(panel);
    if (arrow_ == PopoverArrowDirectionDown && !navigation->isToolbarHidden())
        return navigation->toolbar()->barTintColor().value_or(panel);
    return panel;
}

void PopoverController::presentPopoverFromRect(const Rect& rect, View& view, unsigned arrowDirections, bool /*animated*/)
{
    std::shared_ptr<Window> window = view.window();
    if (!window) {
        Log::error(kPopoverControllerLog, "Popover not presented: the view it points at is in no window");
        return;
    }
    show(view.convertRectToView(rect, window.get()), *window, arrowDirections);
}

void PopoverController::presentPopoverFromBarButtonItem(const BarButtonItem& item, unsigned arrowDirections,
                                                        bool /*animated*/)
{
    std::shared_ptr<View> view = item.view();
    std::shared_ptr<Window> window = view ? view->window() : nullptr;
    if (!window) {
        Log::error(kPopoverControllerLog, "Popover not presented: its bar button item is in no bar on screen");
        return;
    }
    // The arrow comes from the bar's edge under (or over) the item, not from inside the bar, where
    // it was drawn over the bar itself, in the bar's own colour.
    Rect anchor = view->convertRectToView(view->bounds(), window.get());
    for (std::shared_ptr<View> bar = view->superview(); bar; bar = bar->superview()) {
        if (dynamic_cast<NavigationBar*>(bar.get()) || dynamic_cast<Toolbar*>(bar.get())) {
            const Rect edges = bar->convertRectToView(bar->bounds(), window.get());
            anchor = Rect(anchor.minX(), edges.minY(), anchor.width(), edges.height());
            break;
        }
    }
    show(anchor, *window, arrowDirections);
}

PopoverArrowDirection PopoverController::place(const Rect& anchor, const Window& window, unsigned arrowDirections)
{
    // The room the panel may take: the window less its margins.
    const Rect room = window.bounds().insetBy(kScreenMargin, kScreenMargin);
    Size size = popoverContentSize();
    size = {std::min(size.width, room.width()), std::min(size.height, room.height())};
    struct Option {
        PopoverArrowDirection direction;
        Rect frame;
        double spare; // room on that side less what the panel and its arrow need
    };
    const double a = kArrowLength;
    const std::array<Option, 4> options{{
        {PopoverArrowDirectionUp, Rect(anchor.midX() - size.width / 2, anchor.maxY() + a, size.width, size.height),
         room.maxY() - anchor.maxY() - a - size.height},
        {PopoverArrowDirectionDown,
         Rect(anchor.midX() - size.width / 2, anchor.minY() - a - size.height, size.width, size.height),
         anchor.minY() - a - room.minY() - size.height},
        {PopoverArrowDirectionLeft, Rect(anchor.maxX() + a, anchor.midY() - size.height / 2, size.width, size.height),
         room.maxX() - anchor.maxX() - a - size.width},
        {PopoverArrowDirectionRight,
         Rect(anchor.minX() - a - size.width, anchor.midY() - size.height / 2, size.width, size.height),
         anchor.minX() - a - room.minX() - size.width},
    }};
    const Option* chosen = nullptr;
    for (const Option& option : options) {
        if (!(arrowDirections & option.direction))
            continue;
        if (option.spare >= 0) {
            chosen = &option;
            break;
        }
        if (!chosen || option.spare > chosen->spare)
            chosen = &option;
    }
    Rect frame = chosen->frame;
    frame.origin.x = std::clamp(frame.origin.x, room.minX(), room.maxX() - size.width);
    frame.origin.y = std::clamp(frame.origin.y, room.minY(), room.maxY() - size.height);
    panel_->setFrame(frame);

    // The arrow on the side facing the anchor, symmetric about the anchor's middle: full width where
    // the panel's side has room, narrower near a corner; nearer the corner than a rounded corner
    // leaves room for, its base runs to the panel's edge and squares that corner. Only an anchor
    // beyond the panel's end (a panel shifted far from it) gets a full-width arrow kept off the
    // corner, its tip leaning toward the anchor. Returns the base's middle and half its width along
    // the panel's side.
    const auto alongSide = [](double middle, double sideStart, double sideEnd) {
        const double room = std::min(middle - (sideStart + kPopoverCornerRadius), (sideEnd - kPopoverCornerRadius) - middle);
        if (room >= kMinimumArrowHalfBase)
            return std::pair{middle, std::min(kPopoverArrowBase / 2, room)};
        const double toEdge = std::min(middle - sideStart, sideEnd - middle);
        if (toEdge >= kMinimumArrowHalfBase)
            return std::pair{middle, std::min(kPopoverArrowBase / 2, toEdge)};
        const double inset = kPopoverCornerRadius + kPopoverArrowBase / 2;
        return std::pair{std::clamp(middle, sideStart + inset, std::max(sideStart + inset, sideEnd - inset)), kPopoverArrowBase / 2};
    };
    // The corner under a base nearer the panel's end than its corner's radius.
    const auto cornerUnder = [](double baseStart, double baseEnd, double sideStart, double sideEnd) -> std::optional<double> {
        if (baseStart < sideStart + kPopoverCornerRadius)
            return sideStart;
        if (baseEnd > sideEnd - kPopoverCornerRadius)
            return sideEnd - kPopoverCornerRadius;
        return std::nullopt;
    };
    Rect arrow;
    arrowCorner_ = Rect();
    switch (chosen->direction) {
    case PopoverArrowDirectionUp:
    case PopoverArrowDirectionDown: {
        const auto [x, half] = alongSide(anchor.midX(), frame.minX(), frame.maxX());
        const bool up = chosen->direction == PopoverArrowDirectionUp;
        const double y = up ? frame.minY() - a : frame.maxY();
        arrow = Rect(x - half, y, 2 * half, a);
        arrowTip_ = {std::clamp(anchor.midX(), arrow.minX(), arrow.maxX()), up ? arrow.minY() : arrow.maxY()};
        if (const auto cornerX = cornerUnder(arrow.minX(), arrow.maxX(), frame.minX(), frame.maxX()))
            arrowCorner_ = Rect(*cornerX, up ? frame.minY() : frame.maxY() - kPopoverCornerRadius, kPopoverCornerRadius, kPopoverCornerRadius);
        break;
    }
    default: {
        const auto [y, half] = alongSide(anchor.midY(), frame.minY(), frame.maxY());
        const bool left = chosen->direction == PopoverArrowDirectionLeft;
        const double x = left ? frame.minX() - a : frame.maxX();
        arrow = Rect(x, y - half, a, 2 * half);
        arrowTip_ = {left ? arrow.minX() : arrow.maxX(), std::clamp(anchor.midY(), arrow.minY(), arrow.maxY())};
        if (const auto cornerY = cornerUnder(arrow.minY(), arrow.maxY(), frame.minY(), frame.maxY()))
            arrowCorner_ = Rect(left ? frame.minX() : frame.maxX() - kPopoverCornerRadius, *cornerY, kPopoverCornerRadius, kPopoverCornerRadius);
        break;
    }
    }
    arrowFrame_ = arrow;
    arrowView_->setFrame(arrowCorner_.isEmpty() ? arrow : arrow.unionWith(arrowCorner_));
    arrowView_->setNeedsDisplay();
    return chosen->direction;
}

void PopoverController::show(const Rect& anchor, Window& window, unsigned arrowDirections)
{
    if (!(arrowDirections & PopoverArrowDirectionAny)) {
        Log::error(kPopoverControllerLog, "Popover not presented: no arrow direction permitted");
        return;
    }
    if (!content_) {
        Log::error(kPopoverControllerLog, "Popover not presented: it has no content");
        return;
    }
    if (panel_ && panel_->window().get() != &window)
        hide();
    const bool appearing = !panel_;
    if (appearing) {
        backdrop_ = View::make<Backdrop>(window.bounds(), weak_from_this());
        backdrop_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        panel_ = View::make<PopoverView>();
        panel_->setBackgroundColor(Color::white());
        panel_->setClipsToBounds(true);
        panel_->layer()->setCornerRadius(kPopoverCornerRadius);
        panel_->layer()->setBorderWidth(0.5);
        panel_->layer()->setBorderColor(kPopoverBorderColour);
        arrowView_ = View::make<Arrow>(Rect(), weak_from_this());
    }
    // Screens may name their size as their views load: load them before the size is read.
    const std::shared_ptr<View>& view = content_->view();
    if (auto* navigation = dynamic_cast<NavigationController*>(content_.get()))
        if (std::shared_ptr<ViewController> top = navigation->topViewController())
            top->view();
    arrow_ = place(anchor, window, arrowDirections);
    if (!appearing) {
        view->setFrame(panel_->bounds());
        return;
    }
    content_->beginAppearanceTransition(true, false);
    view->setFrame(panel_->bounds());
    panel_->addSubview(view);
    // An alert shown holds the screen: a popover opened while it is up opens beneath it.
    AlertView::addViewBeneathAlerts(window, backdrop_);
    AlertView::addViewBeneathAlerts(window, panel_);
    AlertView::addViewBeneathAlerts(window, arrowView_);
    content_->endAppearanceTransition();
}

void PopoverController::dismissPopoverAnimated(bool /*animated*/)
{
    if (panel_)
        hide();
}

void PopoverController::hide()
{
    std::shared_ptr<ViewController> content = content_;
    if (content)
        content->beginAppearanceTransition(false, false);
    if (content && content->isViewLoaded())
        content->view()->removeFromSuperview();
    std::shared_ptr<View> backdrop = std::move(backdrop_);
    std::shared_ptr<View> panel = std::move(panel_);
    std::shared_ptr<View> arrow = std::move(arrowView_);
    backdrop->removeFromSuperview();
    panel->removeFromSuperview();
    arrow->removeFromSuperview();
    arrow_ = PopoverArrowDirectionUnknown;
    if (content)
        content->endAppearanceTransition();
}

void PopoverController::userTappedOutside()
{
    if (!panel_)
        return;
    // The delegate may drop its reference to this popover when told.
    std::shared_ptr<PopoverController> keepAlive = weak_from_this().lock();
    std::shared_ptr<PopoverControllerDelegate> delegate = delegate_.lock();
    if (delegate && !delegate->popoverControllerShouldDismissPopover(*this))
        return;
    if (!panel_)
        return; // the delegate dismissed it itself
    hide();
    if (delegate)
        delegate->popoverControllerDidDismissPopover(*this);
}

} // namespace platform
