/*
 * Derives the look from the button's own state: corners follow each layout pass, while a title
 * colour change updates the border and reapplies the highlight fill.
 */
#include "Libraries/QPProgressHUD/QPProgressHUDRoundedButton.h"

#include <cmath>

using platform::Color;

void QPProgressHUDRoundedButton::init()
{
    Button::init();
    layer()->setBorderWidth(1.0);
}

void QPProgressHUDRoundedButton::layoutSubviews()
{
    Button::layoutSubviews();
    // Rounds up: a height of 25 gives a radius of 13.
    layer()->setCornerRadius(std::ceil(bounds().height() / 2));
}

platform::Size QPProgressHUDRoundedButton::intrinsicContentSize() const
{
    if (allControlEvents() == 0)
        return {0, 0};
    platform::Size size = Button::intrinsicContentSize();
    return {size.width + 20, size.height};
}

void QPProgressHUDRoundedButton::setTitleColor(std::optional<Color> color, unsigned state)
{
    Button::setTitleColor(color, state);
    // Passes the unchanged flag to recompute the fill, which depends on a title colour.
    setHighlighted(isHighlighted());
    layer()->setBorderColor(color.value_or(Color::clear()));
}

void QPProgressHUDRoundedButton::setHighlighted(bool highlighted)
{
    Button::setHighlighted(highlighted);
    setBackgroundColor(highlighted ? titleColorForState(platform::ControlStateSelected).withAlpha(0.1) : Color::clear());
}
