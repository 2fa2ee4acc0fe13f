/*
 * Builds and lays out an alert or action sheet and runs the chosen action. Actions gather in a
 * list; once the view is loaded, rebuildButtons makes one button for each, at the same index. Each
 * layout pass takes the order from displayOrder, sets the frames of text, buttons and cards for
 * the style, then draws separators from those frames. A tap leads to tapped, which dismisses a
 * presented alert before it triggers the action.
 */
#include "platform/ui/AlertController.h"

#include "platform/core/Log.h"

#include <algorithm>

namespace platform {
namespace {
constexpr double kAlertWidth = 270;
constexpr double kSheetMaxWidth = 304;
constexpr double kSheetMargin = 8;
constexpr double kTextPadding = 16;
constexpr double kButtonHeight = 44;
constexpr double kCornerRadius = 13;
constexpr double kHairline = 0.5;
const Color kDestructiveRed(1, 0.23, 0.19, 1);
const Color kSeparatorGray = Color::fromWhite(0.8);
} // namespace

void AlertAction::trigger()
{
    // An action without a handler just closes the alert.
    if (handler_)
        handler_(*this);
}

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style)
{
    setTitle(std::move(title));
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

void AlertController::setMessage(std::string message)
{
    message_ = std::move(message);
    // Before the view loads there is no label; loadView then picks up the stored text.
    if (messageLabel_) {
        messageLabel_->setText(message_);
        view()->setNeedsLayout();
    }
}

bool AlertController::addAction(const std::shared_ptr<AlertAction>& action)
{
    if (!action)
        return false;
    // displayOrder and the sheet's separate cancel card have room for one Cancel action, so a
    // second is refused and the list stays unchanged.
    if (action->style() == AlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(),
                    [](const auto& a) { return a->style() == AlertActionStyle::Cancel; })) {
        Log::error("AlertController", "AlertController can only have one action with a style of Cancel");
        return false;
    }
    actions_.push_back(action);
    // Before loading there is no card to hold buttons; loadView builds them for the actions added
    // so far.
    if (isViewLoaded())
        rebuildButtons();
    return true;
}

std::shared_ptr<Button> AlertController::buttonForAction(size_t index)
{
    // Loads the view if needed, because the buttons do not exist before that. The index follows
    // the order of addAction, not the order on screen.
    view();
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

void AlertController::loadView()
{
    ViewController::loadView();
    view()->setBackgroundColor(Color::fromWhite(0, 0.4));
    auto makeCard = [] {
        auto card = makeView();
        card->setBackgroundColor(Color::fromWhite(0.97));
        card->layer()->setCornerRadius(kCornerRadius);
        card->setClipsToBounds(true);
        return card;
    };
    // The title, message and ordinary buttons live in this card. Only an action sheet also gets a
    // cancel card, so a null cancelCard_ sends an alert's Cancel button to the main card.
    card_ = makeCard();
    view()->addSubview(card_);
    if (style_ == AlertControllerStyle::ActionSheet) {
        cancelCard_ = makeCard();
        view()->addSubview(cancelCard_);
    }
    auto makeLabel = [this](const std::string& text, const Font& font) {
        auto label = Label::make();
        label->setText(text);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        card_->addSubview(label);
        return label;
    };
    const bool alert = style_ == AlertControllerStyle::Alert;
    titleLabel_ = makeLabel(title(), alert ? Font::boldSystemFont(17) : Font::boldSystemFont(13));
    messageLabel_ = makeLabel(message_, Font::systemFont(13));
    rebuildButtons();
}

void AlertController::rebuildButtons()
{
    for (const auto& button : buttons_)
        button->removeFromSuperview();
    // All buttons are made anew so that buttons_[i] keeps matching actions_[i]; the layout methods
    // index both lists with the same numbers.
    buttons_.clear();
    for (const auto& action : actions_) {
        auto button = Button::make(ButtonType::System);
        button->setTitle(action->title(), ControlStateNormal);
        const bool cancel = action->style() == AlertActionStyle::Cancel;
        button->setTitleFont(cancel ? Font::boldSystemFont(17) : Font::systemFont(17));
        if (action->style() == AlertActionStyle::Destructive)
            button->setTitleColor(kDestructiveRed, ControlStateNormal);
        button->setEnabled(action->isEnabled());
        // The controller owns the button and the button owns this closure, so a strong pointer
        // here would form a cycle and keep the alert alive.
        std::weak_ptr<AlertController> weak = std::static_pointer_cast<AlertController>(shared_from_this());
        std::weak_ptr<AlertAction> weakAction = action;
        button->addAction(
            [weak, weakAction](Control&) {
                auto self = weak.lock();
                auto tappedAction = weakAction.lock();
                if (self && tappedAction)
                    self->tapped(tappedAction);
            },
            ControlEventTouchUpInside);
        (cancel && cancelCard_ ? cancelCard_ : card_)->addSubview(button);
        buttons_.push_back(button);
    }
    view()->setNeedsLayout();
}

void AlertController::tapped(const std::shared_ptr<AlertAction>& action)
{
    // The button copied the enabled flag when it was built; the action may have been disabled
    // since.
    if (!action->isEnabled())
        return;
    // The handler runs once the alert is gone, so it may present from the same presenter.
    auto keep = shared_from_this();
    if (presentingViewController())
        dismissViewController(true, [action] { action->trigger(); });
    else
        action->trigger();
}

// Returns indices into actions_ and buttons_ from left to right or top to bottom. In a two-button
// alert Cancel comes first: OK, Cancel gives 1, 0. Otherwise it goes last: Cancel, A, B gives 1,
// 2, 0.
std::vector<size_t> AlertController::displayOrder() const
{
    std::vector<size_t> order;
    std::optional<size_t> cancel;
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->style() == AlertActionStyle::Cancel)
            cancel = i;
        else
            order.push_back(i);
    }
    if (cancel) {
        const bool sideBySide = style_ == AlertControllerStyle::Alert && actions_.size() == 2;
        order.insert(sideBySide ? order.begin() : order.end(), *cancel);
    }
    return order;
}

// Places the non-empty labels and returns the height they use, or 0 without text, so the buttons
// then start at the card's top. With a title 20 high and a message 16 high, the title sits at 20,
// the message at 44, and the result is 60 + 16 = 76.
double AlertController::layoutText(double width)
{
    double y = 0;
    for (const auto& label : {titleLabel_, messageLabel_}) {
        const bool shown = !label->text().empty();
        label->setHidden(!shown);
        if (!shown)
            continue;
        // A y of 0 means no label has been placed yet, so a message without a title gets the full
        // top padding.
        y += y == 0 ? kTextPadding + 4 : 4;
        const Size size = label->sizeThatFits({width - 2 * kTextPadding, 10000});
        label->setFrame(Rect(kTextPadding, y, width - 2 * kTextPadding, size.height));
        y += size.height;
    }
    return y == 0 ? 0 : y + kTextPadding;
}

void AlertController::layoutAlert(const Rect& bounds, const std::vector<size_t>& order)
{
    const double width = std::min(kAlertWidth, bounds.width());
    const double textHeight = layoutText(width);
    // With a text height of 76, two buttons share one row and the card is 120 high; three are
    // stacked and make it 208. At width 270 the second of two starts at x 135.
    const bool sideBySide = order.size() == 2;
    const double buttonsHeight = sideBySide ? kButtonHeight : kButtonHeight * static_cast<double>(order.size());
    for (size_t row = 0; row < order.size(); ++row) {
        Rect frame = sideBySide ? Rect(width / 2 * static_cast<double>(row), textHeight, width / 2, kButtonHeight)
                                : Rect(0, textHeight + kButtonHeight * static_cast<double>(row), width, kButtonHeight);
        buttons_[order[row]]->setFrame(frame);
    }
    const double height = textHeight + buttonsHeight;
    // Button frames are relative to the card, so the card can be centred last, when its height is
    // known.
    card_->setFrame(Rect(bounds.midX() - width / 2, bounds.midY() - height / 2, width, height));
}

// Works upward from the bottom edge. In bounds of 320 by 480 the width is 304 and the bottom
// starts at 472; the cancel card takes 428 to 472, and the main card then ends at 420, leaving a
// gap of 8.
void AlertController::layoutActionSheet(const Rect& bounds, const std::vector<size_t>& order)
{
    const double width = std::min(kSheetMaxWidth, bounds.width() - 2 * kSheetMargin);
    const double x = bounds.midX() - width / 2;
    double bottom = bounds.maxY() - kSheetMargin;
    // For a sheet displayOrder puts Cancel last, so checking the last entry is enough. The test
    // for an empty list must come first, as back() needs an element.
    const bool hasCancel = !order.empty() && actions_[order.back()]->style() == AlertActionStyle::Cancel;
    cancelCard_->setHidden(!hasCancel);
    if (hasCancel) {
        buttons_[order.back()]->setFrame(Rect(0, 0, width, kButtonHeight));
        cancelCard_->setFrame(Rect(x, bottom - kButtonHeight, width, kButtonHeight));
        bottom -= kButtonHeight + kSheetMargin;
    }
    const size_t rows = order.size() - (hasCancel ? 1 : 0);
    const double textHeight = layoutText(width);
    for (size_t row = 0; row < rows; ++row)
        buttons_[order[row]]->setFrame(Rect(0, textHeight + kButtonHeight * static_cast<double>(row), width, kButtonHeight));
    const double height = textHeight + kButtonHeight * static_cast<double>(rows);
    card_->setFrame(Rect(x, bottom - height, width, height));
}

void AlertController::placeSeparators()
{
    // Frames may have changed since the last pass, so the old lines are removed; otherwise they
    // would pile up with each layout.
    for (const auto& separator : separators_)
        separator->removeFromSuperview();
    separators_.clear();
    auto addLine = [this](const Rect& line) {
        auto separator = makeView(line);
        separator->setBackgroundColor(kSeparatorGray);
        // The lines lie over the buttons' edges and must not take their touches.
        separator->setUserInteractionEnabled(false);
        card_->addSubview(separator);
        separators_.push_back(separator);
    };
    // A hairline above each button under the text or another button, and left of one beside another.
    for (const auto& button : buttons_) {
        // A sheet's Cancel button sits in its own card, and its frame means nothing in this one.
        if (button->superview() != card_)
            continue;
        const Rect f = button->frame();
        // Without text the top button starts at 0 and gets no line along the card's edge.
        if (f.minY() > 0)
            addLine(Rect(f.minX(), f.minY(), f.width(), kHairline));
        if (f.minX() > 0)
            addLine(Rect(f.minX(), f.minY(), kHairline, f.height()));
    }
}

void AlertController::viewWillLayoutSubviews()
{
    const Rect bounds = view()->bounds();
    const std::vector<size_t> order = displayOrder();
    if (style_ == AlertControllerStyle::Alert)
        layoutAlert(bounds, order);
    else
        layoutActionSheet(bounds, order);
    // Must follow the layout, since the lines are derived from the button frames just set.
    placeSeparators();
}

} // namespace platform
