#include "platform/ui/controls/VisualEffectView.h"

#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A window of a black left half and a white right half (the edge at x 20), with `effect` over it.
std::shared_ptr<Window> halvesUnder(const std::shared_ptr<View>& effect)
{
    auto window = Window::make(Rect(0, 0, 40, 20));
    auto black = makeView(Rect(0, 0, 20, 20));
    black->setBackgroundColor(Color::black());
    auto white = makeView(Rect(20, 0, 20, 20));
    white->setBackgroundColor(Color::white());
    window->addSubview(black);
    window->addSubview(white);
    window->addSubview(effect);
    return window;
}

TEST(VisualEffectViewTest, BlursTheEdgeBeneathAndTintsIt)
{
    for (BlurEffectStyle style : {BlurEffectStyle::ExtraLight, BlurEffectStyle::Light, BlurEffectStyle::Dark}) {
        auto effect = VisualEffectView::make(style, Rect(0, 0, 40, 10));
        auto window = halvesUnder(effect);
        Image image = window->snapshot(1.0);
        const Color tint = VisualEffectView::tintColor(style);
        auto tinted = [&](double grey) { return grey * (1 - tint.alpha) + tint.red * tint.alpha; };
        auto grey = [&](int x, int y) { return image.pixel(x, y).red; };
        const std::string what = describeViewTree(*effect);
        // Far from the edge: the colour beneath under the tint.
        EXPECT_NEAR(grey(1, 5), tinted(0), 0.03) << what;
        EXPECT_NEAR(grey(38, 5), tinted(1), 0.03) << what;
        // At the edge: black and white mixed.
        EXPECT_GT(grey(19, 5), tinted(0.2)) << what;
        EXPECT_LT(grey(20, 5), tinted(0.8)) << what;
        // Below the effect view nothing changes.
        EXPECT_LT(grey(19, 15), 0.02) << what;
        EXPECT_GT(grey(20, 15), 0.98) << what;
    }
}

TEST(VisualEffectViewTest, InsideAFadingPanelTheBackdropStillShowsBlurred)
{
    auto panel = makeView(Rect(0, 0, 40, 10));
    panel->setAlpha(0.5);
    auto effect = VisualEffectView::make(BlurEffectStyle::Light, panel->bounds());
    panel->addSubview(effect);
    auto window = halvesUnder(panel);
    Image image = window->snapshot(1.0);
    // The blurred edge (about half grey, plus the tint) shows at half strength over the black: a
    // panel that saw no backdrop would show only half the tint there.
    const Color tint = VisualEffectView::tintColor(BlurEffectStyle::Light);
    EXPECT_GT(image.pixel(19, 5).red, 0.5 * tint.alpha + 0.1);
}

TEST(VisualEffectViewTest, ContentViewFillsTheEffectAndDrawsSharpOverIt)
{
    auto effect = VisualEffectView::make(BlurEffectStyle::Dark, Rect(0, 0, 40, 10));
    auto label = makeView(Rect(18, 2, 4, 6));
    label->setBackgroundColor(Color(1, 0, 0));
    effect->contentView()->addSubview(label);
    effect->setFrame(Rect(0, 0, 40, 12));
    auto window = halvesUnder(effect);
    window->layoutIfNeeded();
    EXPECT_EQ(effect->contentView()->frame(), Rect(0, 0, 40, 12));
    Image image = window->snapshot(1.0);
    EXPECT_EQ(image.pixel(19, 5), Color(1, 0, 0));
    EXPECT_NE(describeViewTree(*effect).find("style=dark"), std::string::npos);
}

} // namespace
} // namespace platform
