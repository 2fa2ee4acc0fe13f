/*
 * Keeps a title, title colour, image and background image per control state and resolves them
 * through one shared fallback, lookup, whenever the button is measured, drawn or asked. Setters
 * store the value and ask for a redraw, and those that can alter the natural size also invalidate
 * it. contentSize and drawRect have to agree on fonts, insets and the gap between image and title,
 * because the first reserves the room the second fills. A state change goes through
 * stateDidChange, which treats the size as stale too.
 */
#include "platform/ui/controls/Button.h"

#include "platform/core/Log.h"
#include "platform/graphics/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
constexpr double kImageTitleGap = 4;
constexpr double kSystemHighlightAlpha = 0.2;
} // namespace

Button::Button(ButtonType type) : type_(type), font_(Font::systemFont(type == ButtonType::System ? 17 : 15))
{
    setOpaque(false);
    // Its title and image are placed again for a new size, never stretched with it.
    setContentMode(ContentMode::Redraw);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitButton);
}

template <typename T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& table, unsigned state)
{
    // The exact state first, then the single most telling bit (disabled, then highlighted, then
    // selected), then normal.
    for (unsigned candidate : {state, state & ControlStateDisabled, state & ControlStateHighlighted,
                               state & ControlStateSelected}) {
        // A bit that is not set masks down to the normal state. Skipping it keeps the normal entry
        // from winning before the later bits are tried. For disabled plus selected, with entries
        // for selected and normal, the selected entry is found.
        if (candidate == ControlStateNormal)
            continue;
        if (auto found = table.find(candidate); found != table.end())
            return found->second;
    }
    if (auto found = table.find(ControlStateNormal); found != table.end())
        return found->second;
    return std::nullopt;
}

void Button::setTitle(std::string title, unsigned state)
{
    // An empty title is stored like any other and hides the fallback: set for the highlighted
    // state, it blanks the button while pressed instead of showing the normal title.
    titles_[state] = std::move(title);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

std::string Button::titleForState(unsigned state) const { return lookup(titles_, state).value_or(""); }

// Passing no colour drops the entry, so the state falls back through lookup again.
void Button::setTitleColor(std::optional<Color> color, unsigned state)
{
    if (color)
        titleColors_[state] = *color;
    else
        titleColors_.erase(state);
    setNeedsDisplay();
}

Color Button::titleColorForState(unsigned state) const
{
    // A stored colour wins over the built-in ones, and lookup falls back to the normal entry.
    // Setting just the normal colour therefore also turns off the built-in grey for disabled and
    // the fading for highlighted.
    if (std::optional<Color> color = lookup(titleColors_, state))
        return *color;
    if (type_ == ButtonType::Custom)
        return Color::white();
    if (state & ControlStateDisabled)
        return Color::fromWhite(0.6);
    const Color tint = tintColor();
    return (state & ControlStateHighlighted) ? tint.withAlpha(tint.alpha * kSystemHighlightAlpha) : tint;
}

void Button::setImage(std::optional<Image> image, unsigned state)
{
    if (image)
        images_[state] = std::move(*image);
    else
        images_.erase(state);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

std::optional<Image> Button::imageForState(unsigned state) const { return lookup(images_, state); }

void Button::setBackgroundImage(std::optional<Image> image, unsigned state)
{
    if (image)
        backgroundImages_[state] = std::move(*image);
    else
        backgroundImages_.erase(state);
    // contentSize leaves the background out, so a new one changes the drawing but not the natural
    // size.
    setNeedsDisplay();
}

std::optional<Image> Button::backgroundImageForState(unsigned state) const { return lookup(backgroundImages_, state); }

void Button::setTitleFont(const Font& font)
{
    font_ = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Button::setContentEdgeInsets(const EdgeInsets& insets)
{
    contentInsets_ = insets;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Button::stateDidChange()
{
    // Another state may bring a title or image of a different size, so the old measurement cannot
    // be kept.
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

// Image and title stand side by side: widths add up, and the taller one sets the height. A title
// 50.3 by 18 with an image 20 by 24 and no insets gives 74.3, rounded up to 75, by 24. Rounding up
// keeps a fraction of a point from cutting the title short. With neither, the insets alone remain.
Size Button::contentSize() const
{
    Size size;
    const std::string title = currentTitle();
    if (!title.empty()) {
        TextAttributes attributes;
        attributes.font = font_;
        size = measureText(title, attributes);
    }
    if (std::optional<Image> image = imageForState(state())) {
        const Size imageSize = image->size();
        size.width += imageSize.width + (title.empty() ? 0 : kImageTitleGap);
        size.height = std::max(size.height, imageSize.height);
    }
    return {std::ceil(size.width + contentInsets_.left + contentInsets_.right),
            std::ceil(size.height + contentInsets_.top + contentInsets_.bottom)};
}

Size Button::intrinsicContentSize() const { return contentSize(); }

Size Button::sizeThatFits(Size) const { return contentSize(); }

void Button::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const unsigned current = state();
    // Fills the full bounds, beneath the rest; the insets apply to the image and title alone.
    if (std::optional<Image> background = backgroundImageForState(current))
        context->drawImage(*background, bounds());

    const Rect content = bounds().inset(contentInsets_);
    const std::string title = titleForState(current);
    TextAttributes attributes;
    attributes.font = font_;
    attributes.color = titleColorForState(current);
    attributes.lineBreakMode = LineBreakMode::TruncateMiddle;
    const Size titleSize = title.empty() ? Size{} : measureText(title, attributes);
    std::optional<Image> image = imageForState(current);
    const Size imageSize = image ? image->size() : Size{};
    const double gap = image && !title.empty() ? kImageTitleGap : 0;
    // Capped so that content too wide starts at the left edge instead of spilling out on both
    // sides. With 100 points of room, an image of 20 and a title of 120, the total of 144 becomes
    // 100, x is the left edge, and the title is left 76 and truncated in the middle.
    const double total = std::min(imageSize.width + gap + titleSize.width, content.width());
    double x = content.midX() - total / 2;
    if (image) {
        context->save();
        // A custom button shows a press by fading its image; the built-in press effect of a system
        // button is in its title colour. The save and restore around this keep the alpha from
        // reaching the title.
        if (type_ == ButtonType::Custom && (current & ControlStateHighlighted))
            context->setAlpha(0.5);
        context->drawImage(*image, Rect(x, content.midY() - imageSize.height / 2, imageSize.width, imageSize.height));
        context->restore();
        x += imageSize.width + gap;
    }
    if (!title.empty()) {
        // Reaches zero when the image alone uses up the room, where the subtraction could go
        // negative.
        const double width = std::max(0.0, content.maxX() - x);
        context->drawText(title, Rect(x, content.midY() - titleSize.height / 2, width, titleSize.height), attributes);
    }
}

std::string Button::accessibilityLabel() const
{
    // A label set explicitly wins. Otherwise the title of the current state is read out, so the
    // spoken text follows the state.
    std::string label = View::accessibilityLabel();
    return label.empty() ? currentTitle() : label;
}

std::vector<std::string> Button::debugAttributes() const
{
    std::vector<std::string> attributes = Control::debugAttributes();
    attributes.insert(attributes.begin(), strCat("title=\"", currentTitle(), "\""));
    return attributes;
}

} // namespace platform
