// The fading label and its mask, checked by probing pixels of small drawings.
#include "services/toolbox/ui/SVC_TBXFadeTruncatingLabel.h"

#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::Image;
using platform::Label;
using platform::Rect;

namespace {

// A quarter of this width is 25, less than twice the height, 40, so the fades in the drawn labels
// are 25 columns long. The column ranges in the tests below depend on that.
constexpr double kWidth = 100, kHeight = 20;
// A short word, then one too long for any line: wrapped, the line would end after the first.
const std::string kLong = "MMMMMM MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";

// The strongest alpha in columns [from, to) of the image: how much text shows there.
double inkBetween(const Image& image, int from, int to)
{
    // The maximum is used because the gaps between letters would pull an average down.
    double ink = 0;
    for (int x = from; x < to; ++x)
        for (int y = 0; y < image.pixelHeight(); ++y)
            ink = std::max(ink, image.pixel(x, y).alpha);
    return ink;
}

// The comparison is exact and takes its height from the first image, so both have to be of the
// same size.
bool samePixels(const Image& a, const Image& b, int from, int to)
{
    for (int x = from; x < to; ++x)
        for (int y = 0; y < a.pixelHeight(); ++y)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// Draws either label class with the same text, font and frame, so that differences between two
// results come from the fading alone. The mode has no effect on a plain Label, for which the
// branch that sets it is not compiled.
template <typename L>
Image drawn(const std::string& text, std::uint32_t mode = kTBXFadeTruncateTail)
{
    auto label = L::make(Rect(0, 0, kWidth, kHeight));
    label->setText(text);
    label->setFont(platform::Font::systemFont(14));
    // Both classes get the same line break mode, so long text runs on to the edge in the plain
    // label too and can be compared.
    label->setLineBreakMode(platform::LineBreakMode::Clip);
    if constexpr (std::is_same_v<L, SVC_TBXFadeTruncatingLabel>)
        label->setTruncateMode(mode);
    // At scale 1 one pixel column is one point.
    return platform::snapshotView(*label, 1.0);
}

} // namespace

TEST(SVC_TBXFadeTruncatingLabelTest, TheMaskFadesTheAskedEndsOverTwiceTheHeightAtMostAQuarterOfTheWidth)
{
    // Alpha follows the distance from the faded edge to the pixel centre. With a 25 point tail,
    // column 87 has its centre at 87.5 and gives 12.5 / 25 = 0.5. With 8 points, column 96 gives
    // 3.5 / 8, about 0.44.
    const struct {
        Rect rect;
        bool head, tail;
        // alpha at x (middle row), within 0.06
        std::vector<std::pair<int, double>> probes;
    } cases[] = {
        // Fade of 25 points (a quarter of 100, under twice the height).
        {Rect(0, 0, 100, 20), false, true, {{0, 1}, {74, 1}, {87, 0.5}, {99, 0.02}}},
        {Rect(0, 0, 100, 20), true, false, {{0, 0.02}, {12, 0.5}, {25, 1}, {99, 1}}},
        {Rect(0, 0, 100, 20), true, true, {{0, 0.02}, {50, 1}, {99, 0.02}}},
        {Rect(0, 0, 100, 20), false, false, {{0, 1}, {99, 1}}},
        // Fade of 8 points: twice the height of a short rectangle.
        {Rect(0, 0, 100, 4), false, true, {{91, 1}, {96, 0.44}}},
        // A rectangle placed elsewhere gives the same mask.
        {Rect(30, 40, 100, 20), false, true, {{74, 1}, {87, 0.5}}},
    };
    for (const auto& c : cases) {
        const Image mask = SVC_TBXFadeTruncatingLabel::getLinearGradient(c.rect, c.head, c.tail);
        ASSERT_EQ(mask.pixelWidth(), int(c.rect.width()));
        ASSERT_EQ(mask.pixelHeight(), int(c.rect.height()));
        for (const auto& [x, alpha] : c.probes) {
            const platform::Color pixel = mask.pixel(x, mask.pixelHeight() / 2);
            EXPECT_NEAR(pixel.alpha, alpha, 0.06) << "x " << x << " head " << c.head << " tail " << c.tail
                                                  << " height " << c.rect.height();
            // The mask stays white throughout, and only its alpha carries the fade.
            EXPECT_EQ(pixel.red, 1.0);
        }
    }
    // A rectangle less than one pixel wide gives a null image.
    EXPECT_TRUE(SVC_TBXFadeTruncatingLabel::getLinearGradient(Rect(0, 0, 0.5, 20), true, true).isNull());
}

TEST(SVC_TBXFadeTruncatingLabelTest, OverflowingTextIsShownAtTheStartAndFadedTowardsTheEnd)
{
    const Image faded = drawn<SVC_TBXFadeTruncatingLabel>(kLong);
    const Image plain = drawn<Label>(kLong);
    EXPECT_GT(inkBetween(faded, 0, 10), 0.9);
    EXPECT_TRUE(samePixels(faded, plain, 0, 75)) << "before the fade the text is drawn as a label draws it";
    // This shows that there is text at the edge to begin with, so the weak ink checked next comes
    // from the fade and not from a gap.
    EXPECT_GT(inkBetween(plain, 96, 100), 0.9) << "the text runs on to the edge";
    EXPECT_LT(inkBetween(faded, 96, 100), 0.2);
    // In these columns the fade falls from about 0.58 to 0.42, and the limits leave room for the
    // soft edges of letters.
    const double midFade = inkBetween(faded, 85, 90);
    EXPECT_GT(midFade, 0.3);
    EXPECT_LT(midFade, 0.75);
}

TEST(SVC_TBXFadeTruncatingLabelTest, TheModeChoosesTheFadedEnds)
{
    const Image head = drawn<SVC_TBXFadeTruncatingLabel>(kLong, kTBXFadeTruncateHead);
    // The third column of a 25 point fade reaches only 2.5 / 25 = 0.1.
    EXPECT_LT(inkBetween(head, 0, 3), 0.2);
    EXPECT_GT(inkBetween(head, 96, 100), 0.9);

    // The modes are flags that can be combined. Columns 40 to 60 lie between the two fades and
    // keep full strength.
    const Image both = drawn<SVC_TBXFadeTruncatingLabel>(kLong, kTBXFadeTruncateHead | kTBXFadeTruncateTail);
    EXPECT_LT(inkBetween(both, 0, 3), 0.2);
    EXPECT_GT(inkBetween(both, 40, 60), 0.9);
    EXPECT_LT(inkBetween(both, 97, 100), 0.2);

    // With no flag set, even overflowing text is drawn exactly as a plain label draws it.
    const Image none = drawn<SVC_TBXFadeTruncatingLabel>(kLong, 0);
    EXPECT_TRUE(samePixels(none, drawn<Label>(kLong), 0, int(kWidth)));
}

TEST(SVC_TBXFadeTruncatingLabelTest, TextThatFitsIsLeftAlone)
{
    // The cast gives both list entries the same type, which the braced list needs.
    for (std::uint32_t mode : {std::uint32_t(kTBXFadeTruncateTail), kTBXFadeTruncateHead | kTBXFadeTruncateTail}) {
        const Image faded = drawn<SVC_TBXFadeTruncatingLabel>("Oslo", mode);
        EXPECT_GT(inkBetween(faded, 0, 10), 0.9);
        // The whole width is compared, so a fade applied to text that fits would be noticed at
        // either end.
        EXPECT_TRUE(samePixels(faded, drawn<Label>("Oslo"), 0, int(kWidth))) << mode;
    }
    // A label fresh from make() is used here, because drawn() sets the modes itself and would hide
    // the defaults.
    auto label = SVC_TBXFadeTruncatingLabel::make();
    EXPECT_EQ(label->truncateMode(), kTBXFadeTruncateTail);
    EXPECT_EQ(label->lineBreakMode(), platform::LineBreakMode::Clip);
    EXPECT_EQ(label->backgroundColor(), platform::Color::clear());
}
