/*
 * Shows one navigation item at a time: a title or title view in the middle, a left item or back
 * button on one side and a right item on the other. show() throws away the previous views and
 * builds new ones, and layoutSubviews places them from their current frame sizes, so buttons must
 * be sized before layout. A bar button item keeps a weak link to the view it is shown in, through
 * which later changes reach the button, while the button holds the item weakly in return. The
 * colour setters store their value and leave it to applyColours to hand it to the views that
 * exist.
 */
#include "platform/ui/controls/NavigationBar.h"

#include "platform/graphics/GraphicsContext.h"

#include "platform/core/Log.h"
#include "platform/ui/controls/Label.h"

#include <algorithm>

namespace platform {
namespace {
constexpr double kSideMargin = 8;
constexpr double kButtonGap = 8;
} // namespace

BarButtonItem::BarButtonItem(std::string title, BarButtonItemStyle style, Action action)
    : title_(std::move(title)), style_(style), action_(std::move(action))
{
}

BarButtonItem::BarButtonItem(Image image, BarButtonItemStyle style, Action action)
    : image_(std::move(image)), style_(style), action_(std::move(action))
{
}

BarButtonItem::BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}

void BarButtonItem::setTitle(std::string title)
{
    title_ = std::move(title);
    updateShownButton();
}

void BarButtonItem::setImage(std::optional<Image> image)
{
    image_ = std::move(image);
    updateShownButton();
}

void BarButtonItem::setEnabled(bool enabled)
{
    enabled_ = enabled;
    updateShownButton();
}

void BarButtonItem::updateShownButton()
{
    auto button = std::dynamic_pointer_cast<Button>(shownIn_.lock());
    // The custom view may itself be a Button, and then its title and image belong to its owner, so
    // the item must not overwrite them.
    if (!button || customView_)
        return;
    showOn(*button);
    // showOn has resized the button, so its neighbours and the room for the title have to be
    // worked out again.
    if (std::shared_ptr<View> bar = button->superview())
        bar->setNeedsLayout();
}

void BarButtonItem::showOn(Button& button) const
{
    // An image wins over the title. The one not shown is cleared, so switching between the two
    // leaves nothing of the old look on the button.
    if (image_) {
        button.setImage(*image_, ControlStateNormal);
        button.setTitle({}, ControlStateNormal);
    } else {
        button.setImage(std::nullopt, ControlStateNormal);
        button.setTitle(title_, ControlStateNormal);
    }
    button.setEnabled(enabled_);
    // Sizing comes last because it depends on the content set above, and the bar's layout takes
    // the button's frame size as it finds it.
    button.sizeToFit();
}

std::shared_ptr<View> BarButtonItem::view() const
{
    std::shared_ptr<View> view = shownIn_.lock();
    // The weak link can outlast the showing: a view still held elsewhere but taken off the bar has
    // no superview and is reported as null.
    return view && view->superview() ? view : nullptr;
}

void BarButtonItem::trigger()
{
    // The enabled flag is tested here too, so a direct call obeys it as well as a tap on the
    // button.
    if (enabled_ && action_)
        action_(*this);
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {}

void NavigationBar::setBarTintColor(std::optional<Color> color)
{
    barTint_ = color;
    applyColours();
}

void NavigationBar::setTitleColor(std::optional<Color> color)
{
    titleColor_ = color;
    applyColours();
}

void NavigationBar::setTranslucent(bool translucent)
{
    translucent_ = translucent;
    applyColours();
}

std::optional<Image> NavigationBar::backgroundImage(BarPosition position, BarMetrics metrics) const
{
    auto found = backgroundImages_.find({position, metrics});
    return found == backgroundImages_.end() ? std::nullopt : std::optional(found->second);
}

void NavigationBar::setBackgroundImage(std::optional<Image> image, BarPosition position, BarMetrics metrics)
{
    // No image erases the entry, but a null Image is stored and counts as found: drawRect then
    // draws no background for Top and does not fall back to Any.
    if (image)
        backgroundImages_[{position, metrics}] = std::move(*image);
    else
        backgroundImages_.erase({position, metrics});
    setNeedsDisplay();
}

void NavigationBar::setShadowImage(std::optional<Image> image)
{
    shadowImage_ = std::move(image);
    setNeedsDisplay();
}

void NavigationBar::setTopAttachedHeight(double height)
{
    topAttachedHeight_ = std::max(0.0, height);
    // The strip is created at the first height above 0 and kept from then on; going back to 0 just
    // hides it.
    if (!statusBackground_) {
        if (topAttachedHeight_ == 0)
            return;
        statusBackground_ = makeView();
        statusBackground_->setUserInteractionEnabled(false);
        statusBackground_->setAutoresizingMask(AutoresizingFlexibleWidth);
        insertSubview(statusBackground_, 0);
        // The strip did not exist when the colours were last applied, so they are applied again to
        // give it the bar's.
        applyColours();
    }
    statusBackground_->setHidden(topAttachedHeight_ == 0);
    // The strip lies outside the bar's bounds, right above them: height 20 on a bar 320 wide gives
    // (0, -20, 320, 20).
    statusBackground_->setFrame(Rect(0, -topAttachedHeight_, bounds().width(), topAttachedHeight_));
}

void NavigationBar::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const Rect box = bounds();
    std::optional<Image> background = backgroundImage(BarPosition::Top);
    if (!background)
        background = backgroundImage(BarPosition::Any);
    if (background && !background->isNull())
        context->drawImage(*background, box);
    // There are three cases: no shadow image draws a half-point line along the bottom edge, a null
    // Image draws nothing, and a real one is tiled along the bottom.
    if (!shadowImage_) {
        context->setFillColor(Color::fromWhite(0, 0.3));
        context->fillRect(Rect(box.minX(), box.maxY() - 0.5, box.width(), 0.5));
    } else if (!shadowImage_->isNull()) {
        const double height = std::min(shadowImage_->size().height, box.height());
        context->drawTiledImage(*shadowImage_, Rect(box.minX(), box.maxY() - height, box.width(), height));
    }
}

void NavigationBar::applyColours()
{
    // Translucency scales the tint's own alpha instead of replacing it: a tint with alpha 0.5 ends
    // up at 0.425.
    const Color bar = barTint_.value_or(Color::fromWhite(0.97));
    // A translucent bar lets a little of what lies under it through.
    setBackgroundColor(translucent_ ? bar.withAlpha(bar.alpha * 0.85) : bar);
    if (statusBackground_)
        statusBackground_->setBackgroundColor(backgroundColor());
    if (titleLabel_)
        titleLabel_->setTextColor(titleColor_.value_or(Color::black()));
}

void NavigationBar::didMoveToWindow() { applyColours(); }

std::shared_ptr<Button> NavigationBar::makeItemButton(const std::shared_ptr<BarButtonItem>& item)
{
    auto button = Button::make(ButtonType::System);
    // The font is set before showOn, which sizes the button to its title; set afterwards, the bold
    // text would sit in a frame measured for the default font.
    if (item->style() == BarButtonItemStyle::Done)
        button->setTitleFont(Font::boldSystemFont(17));
    item->showOn(*button);
    // The button must not keep the item alive; once the item has gone, a tap does nothing.
    std::weak_ptr<BarButtonItem> weak = item;
    button->addAction(
        [weak](Control&) {
            if (std::shared_ptr<BarButtonItem> strong = weak.lock())
                strong->trigger();
        },
        ControlEventTouchUpInside);
    return button;
}

void NavigationBar::show(const NavigationItem* item, const NavigationItem* backItem, std::function<void()> onBack)
{
    // Views are taken off the bar before the members are reset, since these are the bar's handles
    // for finding them. With a null item the method ends there and leaves the bar empty.
    for (const std::shared_ptr<View>& old : {std::shared_ptr<View>(titleLabel_), titleView_,
                                             std::shared_ptr<View>(back_), std::shared_ptr<View>(left_),
                                             std::shared_ptr<View>(right_), leftCustom_, rightCustom_}) {
        if (old)
            old->removeFromSuperview();
    }
    titleLabel_.reset();
    titleView_.reset();
    back_.reset();
    left_.reset();
    right_.reset();
    leftCustom_.reset();
    rightCustom_.reset();
    if (!item)
        return;

    if (item->titleView()) {
        titleView_ = item->titleView();
        // A new title view, or one its owner has resized since the bar last placed it, is taken at
        // its own size.
        if (sizedTitleView_.lock() != titleView_ || titleView_->frame().size != placedTitleViewSize_) {
            // When neither condition holds, the remembered size stands. A view 200 wide that the
            // bar squeezed to 120 comes back with a 120 frame; reading that as its own size would
            // keep it from growing back when there is room.
            sizedTitleView_ = titleView_;
            titleViewSize_ = titleView_->frame().size;
        }
        addSubview(titleView_);
    } else {
        titleLabel_ = Label::make();
        titleLabel_->setText(item->title());
        titleLabel_->setFont(Font::boldSystemFont(17));
        titleLabel_->setTextAlignment(TextAlignment::Center);
        addSubview(titleLabel_);
    }
    // Fills either the button or the custom view, never both, so the layout can treat the empty
    // one as absent.
    auto place = [this](const std::shared_ptr<BarButtonItem>& barItem, std::shared_ptr<Button>& button,
                        std::shared_ptr<View>& custom) {
        if (!barItem)
            return;
        if (barItem->customView()) {
            custom = barItem->customView();
            addSubview(custom);
        } else {
            button = makeItemButton(barItem);
            addSubview(button);
        }
        // This link is what updateShownButton and view() follow, so it has to be renewed each time
        // the item is shown.
        barItem->shownIn_ = custom ? custom : std::static_pointer_cast<View>(button);
    };
    // A left item takes the place of the back button. Otherwise the shown item decides whether to
    // hide the button, while its text comes from the item behind: the back button title if set,
    // else the title, else "Back". An item titled "Settings" gives "‹ Settings".
    if (item->leftBarButtonItem()) {
        place(item->leftBarButtonItem(), left_, leftCustom_);
    } else if (backItem && !item->hidesBackButton()) {
        back_ = Button::make(ButtonType::System);
        back_->setTitle(strCat("‹ ", backItem->backButtonTitle().value_or(
                                         backItem->title().empty() ? std::string("Back") : backItem->title())),
                        ControlStateNormal);
        back_->addAction([onBack = std::move(onBack)](Control&) {
            // Calling an empty std::function throws, so a bar shown without a handler needs this
            // test.
            if (onBack)
                onBack();
        }, ControlEventTouchUpInside);
        back_->sizeToFit();
        addSubview(back_);
    }
    place(item->rightBarButtonItem(), right_, rightCustom_);
    // The title label is new and gets its colour here, so this must follow its creation.
    applyColours();
    setNeedsLayout();
}

std::string NavigationBar::shownTitle() const { return titleLabel_ ? titleLabel_->text() : std::string(); }

void NavigationBar::layoutSubviews()
{
    View::layoutSubviews();
    const Rect box = bounds();
    // These two edges move inwards as views are placed. On a bar 320 wide, a left button of 60
    // sits at 8 and moves left to 76; a right button of 40 sits at 272 and moves right to 264.
    double left = kSideMargin, right = box.width() - kSideMargin;
    auto placeLeft = [&](const std::shared_ptr<View>& view) {
        if (!view)
            return;
        const Size size = view->frame().size;
        view->setFrame(Rect(left, (box.height() - size.height) / 2, size.width, size.height));
        left += size.width + kButtonGap;
    };
    auto placeRight = [&](const std::shared_ptr<View>& view) {
        if (!view)
            return;
        const Size size = view->frame().size;
        // The width comes off before placing, because a frame is given by its left edge.
        right -= size.width;
        view->setFrame(Rect(right, (box.height() - size.height) / 2, size.width, size.height));
        right -= kButtonGap;
    };
    placeLeft(back_);
    placeLeft(left_);
    placeLeft(leftCustom_);
    placeRight(right_);
    placeRight(rightCustom_);
    // The title stays centred on the bar, narrowed to clear the buttons on both sides. The title
    // label takes all that room; a title view of the item's keeps its own size where it fits (a
    // logo, a segmented control), never stretched to the bar's height or the room's width.
    const double half = std::max(0.0, std::min(box.midX() - left, right - box.midX()));
    if (titleLabel_)
        titleLabel_->setFrame(Rect(box.midX() - half, 0, 2 * half, box.height()));
    if (titleView_) {
        // Starts from the remembered size, not the current frame, so a view narrowed earlier
        // widens again when the bar does.
        const double width = std::min(titleViewSize_.width, 2 * half);
        const double height = std::min(titleViewSize_.height, box.height());
        titleView_->setFrame(Rect(box.midX() - width / 2, (box.height() - height) / 2, width, height));
        // Recorded so that show() can tell a size the bar gave from one the owner set later.
        placedTitleViewSize_ = titleView_->frame().size;
    }
}

std::vector<std::string> NavigationBar::debugAttributes() const
{
    return {strCat("title=\"", shownTitle(), "\"")};
}

} // namespace platform
