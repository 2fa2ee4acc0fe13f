/*
 * Runs a modal alert from show to dismissal and draws its panel itself. Shown alerts sit in one
 * process-wide list, which keeps them alive and whose order decides which alert in a window the
 * shared shade lies under. A tap, from a touch or from code, goes through tapButton to dismiss,
 * which tells the delegate, takes the alert out of the window and the list, and then places the
 * shade anew. Measuring, drawing, layout and hit testing share textHeight and buttonFrame, so a
 * button is touched where it is drawn. Button n is entry n of buttons_ and also subview n, and
 * both have to be kept in step.
 */
#include "platform/ui/controls/AlertView.h"

#include "platform/core/Log.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/view/Window.h"

#include <algorithm>

namespace platform {
namespace {

constexpr double kWidth = 270;
constexpr double kPadding = 18;
constexpr double kTitleMessageGap = 4;
constexpr double kButtonHeight = 44;
constexpr double kCornerRadius = 13;

// Holds strong references, oldest first. New alerts are appended in show and erased in dismiss,
// and placeDimmingView relies on that order to find the newest.
std::vector<std::shared_ptr<AlertView>>& shownAlerts()
{
    static std::vector<std::shared_ptr<AlertView>> alerts;
    return alerts;
}

// The shade over the screen behind the alerts: one in a window, however many alerts it shows, so a
// second alert does not darken the first. An alert holds the screen: a touch outside its panel lands
// on the shade and goes nowhere, so nothing behind the alert can be tapped while it is up.
class DimmingView : public View {
public:
    using View::View;
    std::string className() const override { return "AlertDimmingView"; }
    void touchesBegan(const TouchSet&, const Event&) override {}
    void touchesMoved(const TouchSet&, const Event&) override {}
    void touchesEnded(const TouchSet&, const Event&) override {}
    void touchesCancelled(const TouchSet&, const Event&) override {}
};

// Where a button of the alert lies: it draws nothing (the alert draws its buttons) and takes no
// touch of its own, which goes on to the alert. It carries the button's title as what it says to a
// screen reader, so the button is found by its title as a user finds it.
class AlertButtonView : public View {
public:
    using View::View;
    std::string className() const override { return "AlertButton"; }
};

// Recognises the shade by its type among the window's direct subviews, so no pointer to it has to
// be stored. Returns null when the window has none.
std::shared_ptr<View> dimmingViewIn(const Window& window)
{
    for (const std::shared_ptr<View>& view : window.subviews())
        if (std::dynamic_pointer_cast<DimmingView>(view))
            return view;
    return nullptr;
}

// Puts `window`'s shade right under the newest alert it shows, or takes it away when it shows none.
void placeDimmingView(Window& window)
{
    std::shared_ptr<View> dimming = dimmingViewIn(window);
    std::shared_ptr<AlertView> top;
    // Runs to the end without stopping at a match, so the last one found, the newest alert in this
    // window, wins. Alerts shown without a window or in another one are passed over.
    for (const std::shared_ptr<AlertView>& alert : shownAlerts())
        if (alert->window().get() == &window)
            top = alert;
    if (!top) {
        if (dimming)
            dimming->removeFromSuperview();
        return;
    }
    if (!dimming) {
        dimming = View::make<DimmingView>();
        dimming->setBackgroundColor(Color::fromWhite(0, 0.4));
        dimming->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    }
    // Set on a reused shade too, so it covers the window's present bounds.
    dimming->setFrame(window.bounds());
    // Out first: moved within the window, the place below the alert would count the shade's own.
    dimming->removeFromSuperview();
    window.insertSubviewBelow(dimming, *top);
}

// Used for measuring in textHeight and for drawing in drawRect. A font changed in just one of
// those places would make the text miss the space kept for it.
TextAttributes titleAttributes()
{
    TextAttributes attributes;
    attributes.font = Font::boldSystemFont(17);
    attributes.alignment = TextAlignment::Center;
    return attributes;
}

TextAttributes messageAttributes()
{
    TextAttributes attributes;
    attributes.font = Font::systemFont(13);
    attributes.alignment = TextAlignment::Center;
    return attributes;
}

} // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate))
{
    // The cancel title goes in first, which is what makes its index 0. Without one, the first
    // other button takes index 0.
    if (!cancelButtonTitle.empty()) {
        hasCancel_ = true;
        buttons_.push_back(std::move(cancelButtonTitle));
    }
    for (std::string& other : otherButtonTitles)
        buttons_.push_back(std::move(other));
    setOpaque(false);
    setAccessibilityLabel(title_);
}

void AlertView::init()
{
    View::init();
    // Follows the order of buttons_, so that layoutSubviews can match a subview to its button by
    // position.
    for (const std::string& title : buttons_)
        addButtonView(title);
}

void AlertView::addButtonView(const std::string& title)
{
    auto button = View::make<AlertButtonView>();
    button->setOpaque(false);
    button->setIsAccessibilityElement(true);
    button->setAccessibilityLabel(title);
    addSubview(button);
    setNeedsLayout();
}

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate, std::string cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles)
{
    return View::make<AlertView>(std::move(title), std::move(message), std::move(delegate),
                                 std::move(cancelButtonTitle), std::move(otherButtonTitles));
}

void AlertView::setTitle(std::string title)
{
    title_ = std::move(title);
    setAccessibilityLabel(title_);
    setNeedsDisplay();
}

void AlertView::setMessage(std::string message)
{
    message_ = std::move(message);
    setNeedsDisplay();
}

int AlertView::addButtonWithTitle(std::string title)
{
    // Comes before the push, since the move leaves title with no dependable content. The view and
    // the title are both added at the end, keeping their indexes equal.
    addButtonView(title);
    buttons_.push_back(std::move(title));
    setNeedsDisplay();
    return numberOfButtons() - 1;
}

std::string AlertView::buttonTitleAtIndex(int index) const
{
    if (index < 0 || index >= numberOfButtons())
        return {};
    return buttons_[static_cast<size_t>(index)];
}

int AlertView::firstOtherButtonIndex() const
{
    const int first = hasCancel_ ? 1 : 0;
    // With a cancel button alone, first is 1 and the count is 1, so the answer is -1. With a
    // single button and no cancel, it is 0.
    return first < numberOfButtons() ? first : -1;
}

void AlertView::show()
{
    if (visible_)
        return;
    // Needs the alert to be owned by a shared_ptr already, as it is when created through make.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    // Locked once and held to the end, so the delegate that hears willPresent also hears
    // didPresent, even if it is replaced or released in between.
    std::shared_ptr<AlertViewDelegate> delegate = delegate_.lock();
    if (delegate)
        delegate->willPresentAlertView(*this);
    visible_ = true;
    shownAlerts().push_back(self);
    if (std::shared_ptr<Window> window = Window::keyWindow()) {
        sizeToFit();
        setCenter({window->bounds().midX(), window->bounds().midY()});
        // Stays centred when the interface turns.
        setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                            AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
        window->addSubview(self);
        // Has to follow both the push into the list and addSubview: the shade is placed by looking
        // for listed alerts whose window is this one.
        placeDimmingView(*window);
    }
    Log::info("AlertView", strCat("Showing \"", title_, "\""));
    if (delegate)
        delegate->didPresentAlertView(*this);
}

bool AlertView::tapButton(int index)
{
    if (!visible_ || index < 0 || index >= numberOfButtons())
        return false;
    // The delegate may drop its last reference to the alert; keep it alive through the callbacks.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (std::shared_ptr<AlertViewDelegate> delegate = delegate_.lock())
        delegate->clickedButtonAtIndex(*this, index);
    // Does nothing if the callback above has already dismissed the alert; the tap still counts as
    // handled and returns true.
    dismiss(index);
    return true;
}

void AlertView::dismissWithClickedButtonIndex(int index, bool /*animated*/)
{
    if (!visible_)
        return;
    // The list may hold the last reference, and dismiss erases it there. This one keeps the object
    // alive until dismiss has finished with its members.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    dismiss(index);
}

// Callers must hold a strong reference across this call, because the members are still used after
// the list has let go. The alert counts as visible during willDismiss and no longer does in
// didDismiss.
void AlertView::dismiss(int index)
{
    // A delegate may dismiss the alert itself from clickedButtonAtIndex.
    if (!visible_)
        return;
    if (std::shared_ptr<AlertViewDelegate> delegate = delegate_.lock())
        delegate->willDismissWithButtonIndex(*this, index);
    visible_ = false;
    // Read before the removal, after which the alert no longer has a window to ask for.
    std::shared_ptr<Window> window = this->window();
    removeFromSuperview();
    std::erase_if(shownAlerts(), [this](const std::shared_ptr<AlertView>& alert) { return alert.get() == this; });
    // Runs once the alert is out of the list, so the shade drops beneath the next older alert in
    // this window, or goes away when none is left.
    if (window)
        placeDimmingView(*window);
    // Locked afresh, as the delegate may have gone or been replaced since willDismiss. By now the
    // alert is off the list, so the delegate sees the state after dismissal and can show another
    // alert.
    if (std::shared_ptr<AlertViewDelegate> delegate = delegate_.lock())
        delegate->didDismissWithButtonIndex(*this, index);
}

// Returns a copy, so a caller can dismiss alerts while walking through the result.
std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shownAlerts(); }

void AlertView::addViewBeneathAlerts(Window& window, const std::shared_ptr<View>& view)
{
    // The shade lies under the newest alert. With no shade there is no alert in this window to
    // stay beneath, and the view simply goes on top.
    if (std::shared_ptr<View> dimming = dimmingViewIn(window)) {
        view->removeFromSuperview();
        window.insertSubviewBelow(view, *dimming);
    } else {
        window.addSubview(view);
    }
}

// Height of the text area, which is also where the buttons begin. A title 20 high and a message 16
// high give 18 + 20 + 4 + 16 + 18 = 76. The gap counts only when both texts are present, and with
// neither the two paddings leave 36.
double AlertView::textHeight() const
{
    const double width = kWidth - 2 * kPadding;
    double height = kPadding;
    if (!title_.empty())
        height += measureText(title_, titleAttributes(), width).height;
    if (!title_.empty() && !message_.empty())
        height += kTitleMessageGap;
    if (!message_.empty())
        height += measureText(message_, messageAttributes(), width).height;
    return height + kPadding;
}

Size AlertView::sizeThatFits(Size) const
{
    // Two buttons share a row; other counts stack. With a text area of 76, two buttons make the
    // alert 120 high, three make it 208, and none leaves it at 76.
    const int rows = numberOfButtons() == 2 ? 1 : numberOfButtons();
    return {kWidth, textHeight() + rows * kButtonHeight};
}

Rect AlertView::buttonFrame(int index) const
{
    const double top = textHeight();
    const double width = bounds().width();
    if (numberOfButtons() == 2)
        return {index * width / 2, top, width / 2, kButtonHeight};
    // Stacked: the other buttons in order, the cancel button last.
    int row = index;
    // With a cancel button and two others, index 0 goes to row 2, index 1 to row 0 and index 2 to
    // row 1. Without a cancel button the row is the index itself.
    if (hasCancel_)
        row = index == 0 ? numberOfButtons() - 1 : index - 1;
    return {0, top + row * kButtonHeight, width, kButtonHeight};
}

void AlertView::layoutSubviews()
{
    View::layoutSubviews();
    const std::vector<std::shared_ptr<View>>& buttons = subviews();
    // Takes subview n to be button n, so a further subview added to the alert would be given a
    // button's frame and shift the match.
    for (std::size_t index = 0; index < buttons.size(); ++index)
        buttons[index]->setFrame(buttonFrame(static_cast<int>(index)));
    setNeedsDisplay();
}

void AlertView::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const Rect box = bounds();
    // Opaque: the screen behind is dimmed, never read through the alert.
    context->setFillColor(Color::fromWhite(0.97));
    context->fillPath(BezierPath::roundedRect(box, kCornerRadius));

    const double width = box.width() - 2 * kPadding;
    // Walks down the same paddings, gap and measured heights as textHeight. A change to one has to
    // be made in the other, or the text runs into the buttons.
    double y = kPadding;
    if (!title_.empty()) {
        const double height = measureText(title_, titleAttributes(), width).height;
        context->drawText(title_, Rect(kPadding, y, width, height), titleAttributes());
        y += height + kTitleMessageGap;
    }
    if (!message_.empty()) {
        const double height = measureText(message_, messageAttributes(), width).height;
        context->drawText(message_, Rect(kPadding, y, width, height), messageAttributes());
    }

    context->setStrokeColor(Color::fromWhite(0.8));
    context->setLineWidth(0.5);
    for (int index = 0; index < numberOfButtons(); ++index) {
        const Rect frame = buttonFrame(index);
        context->beginPath();
        context->moveTo({frame.minX(), frame.minY()});
        context->addLineTo({frame.maxX(), frame.minY()});
        // True just for the right-hand button of a pair, which starts at 135 in a panel 270 wide;
        // it gets the upright line between the two. Stacked buttons start at 0 and have a top line
        // alone.
        if (frame.minX() > 0) {
            context->moveTo({frame.minX(), frame.minY()});
            context->addLineTo({frame.minX(), frame.maxY()});
        }
        context->strokePath();

        TextAttributes attributes;
        // Without a cancel button cancelButtonIndex is -1, which matches no index, so no label is
        // bold.
        attributes.font = index == cancelButtonIndex() ? Font::boldSystemFont(17) : Font::systemFont(17);
        attributes.color = tintColor();
        attributes.alignment = TextAlignment::Center;
        const std::string& label = buttons_[static_cast<size_t>(index)];
        const double height = measureText(label, attributes, frame.width()).height;
        context->drawText(label, Rect(frame.minX(), frame.midY() - height / 2, frame.width(), height), attributes);
    }
}

void AlertView::touchesEnded(const TouchSet& touches, const Event&)
{
    if (touches.empty())
        return;
    // Where the finger lifts decides the button, since touchesBegan records nothing. Only the
    // first touch of the set is looked at.
    const Point location = touches.front()->locationInView(this);
    for (int index = 0; index < numberOfButtons(); ++index) {
        if (buttonFrame(index).contains(location)) {
            tapButton(index);
            return;
        }
    }
}

std::vector<std::string> AlertView::debugAttributes() const
{
    std::vector<std::string> attributes{strCat("title=\"", title_, "\"")};
    for (const std::string& button : buttons_)
        attributes.push_back(strCat("button=\"", button, "\""));
    return attributes;
}

} // namespace platform
