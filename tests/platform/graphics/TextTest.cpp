/*
 * Exercises font lookup, text measuring, wrapping and drawing, and holds the results against known
 * glyph widths, Pango and fontconfig asked directly, or layouts built on the spot. The table from
 * textCases() feeds two tests: one compares the sizes from measureText with a fresh layout's, the
 * other compares the pixels from drawText with a fresh layout's. Both ask for the same case more
 * than once in one process, so a result kept from an earlier case or round has a chance to turn up
 * in the wrong place. The Liberation fonts must be installed where fontconfig finds them, because
 * widths and file names are checked against them.
 */
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextLayout.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(TextTest, FontNamesMapToLiberationFaces)
{
    struct Case {
        const char* name;
        bool found;
        bool bold;
    };
    // Light counts as regular and Medium as bold, so weights between the two faces are settled one
    // way or the other. An unknown family or suffix gives no font at all rather than a near match.
    const Case cases[] = {
        {"HelveticaNeue", true, false},   {"HelveticaNeue-Light", true, false}, {"HelveticaNeue-Bold", true, true},
        {"HelveticaNeue-Medium", true, true}, {"System", true, false},         {"Arial-BoldMT", true, true},
        {"Comic Sans", false, false},     {"HelveticaNeue-Heavyish", false, false},
    };
    for (const Case& c : cases) {
        std::optional<Font> font = Font::named(c.name, 14);
        // A mismatch here ends the test, while the checks below let the remaining names run.
        ASSERT_EQ(font.has_value(), c.found) << c.name;
        if (font) {
            EXPECT_EQ(font->isBold(), c.bold) << c.name;
            // The font keeps the name it was asked for, not that of the Liberation face behind it.
            EXPECT_EQ(font->fontName(), c.name);
            EXPECT_EQ(font->pointSize(), 14);
        }
    }
    EXPECT_FALSE(Font::named("HelveticaNeue", 0));
    // NaN compares false with everything, so a check such as size <= 0 would not catch it.
    EXPECT_FALSE(Font::named("HelveticaNeue", std::nan("")));
}

TEST(TextTest, TheFaceInUseComesFromLiberationFonts)
{
    // pango asks fontconfig; what it resolves the family to must be the installed Liberation file,
    // not a fallback face with other metrics.
    PangoFontDescription* desc = Font::systemFont(12).newPangoDescription();
    // The default font map is borrowed and must not be released; the context made from it is ours
    // to unref.
    PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoFont* font = pango_context_load_font(ctx, desc);
    ASSERT_NE(font, nullptr);
    // Describes the font that was loaded, which can differ from the one requested in desc. The
    // family string belongs to this description, so it is compared before the free.
    PangoFontDescription* used = pango_font_describe(font);
    EXPECT_STREQ(pango_font_description_get_family(used), "Liberation Sans");
    pango_font_description_free(used);
    g_object_unref(font);
    g_object_unref(ctx);
    pango_font_description_free(desc);

    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Liberation Sans:bold"));
    // Both substitutions have to run before FcFontMatch, which expects a completed pattern. The
    // null config means the current one.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // fontconfig returns its closest match even when the family is missing, so a non-null result
    // proves little; the file path below does.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcChar8* file = nullptr;
    // The string is owned by match, so match is destroyed after the last use of file.
    ASSERT_EQ(FcPatternGetString(match, FC_FILE, 0, &file), FcResultMatch);
    EXPECT_NE(std::string(reinterpret_cast<char*>(file)).find("liberation2/LiberationSans-Bold"), std::string::npos)
        << file;
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
}

TEST(TextTest, MeasurementIsStableAndScalesWithSize)
{
    TextAttributes attributes;
    attributes.font = *Font::named("HelveticaNeue", 12);
    Size a = measureText("Oslo", attributes);
    Size b = measureText("Oslo", attributes);
    EXPECT_EQ(a, b);
    // Liberation Sans is metric-compatible with the classic sans faces: (778 + 500 + 222 + 556) / 1000 em.
    EXPECT_NEAR(a.width, 2.056 * 12, 0.01);
    // One line is as tall as ascender plus descender. The line height may be more than that, never
    // less.
    EXPECT_NEAR(a.height, attributes.font.ascender() + attributes.font.descender(), 0.01);
    EXPECT_GE(attributes.font.lineHeight(), a.height);
    attributes.font = attributes.font.withSize(24);
    Size doubled = measureText("Oslo", attributes);
    // Doubling the size takes 24.672 to 49.344; the tolerance leaves room for rounding at either
    // size.
    EXPECT_NEAR(doubled.width, 2 * a.width, 0.05);
    attributes.font = *Font::named("HelveticaNeue-Bold", 12);
    EXPECT_GT(measureText("Oslo", attributes).width, a.width);
    EXPECT_EQ(measureText("", attributes).width, 0);
    // Wrapping at a narrow width gives more lines.
    Size wrapped = measureText("one two three four", attributes, 40);
    // The longest word, "three", is about 29 wide in this bold 12 font, so every word fits and no
    // line needs to overflow.
    EXPECT_LE(wrapped.width, 40);
    EXPECT_GT(wrapped.height, 2 * attributes.font.lineHeight() - 0.01);
    // Bad UTF-8 is measured, not rejected.
    EXPECT_GT(measureText("a\xff\xfe" "b", attributes).width, 0);
}

// Texts whose settings differ from another's in one thing a layout depends on, so a kept layout or
// size found under too loose a key would show as another case's.
struct TextCase {
    const char* text;
    const char* font;
    double size;
    TextAlignment alignment;
    LineBreakMode lineBreak;
    // Zero when the case sets no width; the drawing test then uses a rect 150 wide.
    double maxWidth;
    // Used when measuring. The drawing test passes no line limit.
    int maxLines;

    TextAttributes attributes() const
    {
        TextAttributes a;
        // value() throws if the table names an unknown font, so a mistyped row fails instead of
        // testing some other face.
        a.font = Font::named(font, size).value();
        a.alignment = alignment;
        a.lineBreakMode = lineBreak;
        return a;
    }
};

// Lets a failed expectation say which case it was in.
std::ostream& operator<<(std::ostream& out, const TextCase& c)
{
    return out << '"' << c.text << "\" " << c.font << " " << c.size << " width " << c.maxWidth << " lines " << c.maxLines;
}

const std::vector<TextCase>& textCases()
{
    // The fifth row, width 60 with natural alignment and word wrap, is the base for the five after
    // it, which each change one setting: alignment, line count or line break. A new row should
    // likewise differ from an existing one in a single setting, or a mix-up between the two could
    // go unseen.
    static const std::vector<TextCase> cases = {
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 0, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue-Bold", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 0, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue-Italic", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 0, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue", 15, TextAlignment::Natural, LineBreakMode::WordWrap, 0, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 60, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Center, LineBreakMode::WordWrap, 60, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 60, 2},
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::CharWrap, 60, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::TruncateTail, 60, 0},
        {"Vær og føre i Tromsø", "HelveticaNeue", 14, TextAlignment::Justified, LineBreakMode::WordWrap, 60, 0},
        {"Vær og føre i Bodø", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 0, 0},
        {"", "HelveticaNeue", 14, TextAlignment::Natural, LineBreakMode::WordWrap, 0, 0},
    };
    return cases;
}

TEST(TextTest, KeptMeasurementsMatchAFreshLayoutForEverySetting)
{
    // The first round meets each case anew, the second asks again after all the others have been
    // measured.
    for (int round = 0; round < 2; ++round) {
        for (const TextCase& c : textCases()) {
            detail::LayoutPtr fresh = detail::makeLayout(nullptr, c.text, c.attributes(), c.maxWidth, c.maxLines);
            // Compared exactly, since a kept size should be the very one a fresh layout gives.
            EXPECT_EQ(measureText(c.text, c.attributes(), c.maxWidth, c.maxLines), detail::layoutSize(fresh.get()))
                << "round " << round << ": " << c;
        }
    }
}

// Labels draw through kept layouts. What they draw must be what a layout made for the drawing's
// own context draws, pixel for pixel, the first time and again, moved or (the long way) scaled.
TEST(TextTest, KeptLayoutsDrawAsLayoutsMadeForTheContext)
{
    struct Placement {
        const char* name;
        double dx, dy, scale;
    };
    // Fractional offsets move glyphs off whole units, and the scale changes their size on the
    // surface.
    const Placement placements[] = {{"in place", 0, 0, 1}, {"moved", 5.25, 7.5, 1}, {"scaled", 3, 2, 1.5}};
    auto draw = [](const TextCase& c, const Placement& p, bool kept) {
        ImageRenderer renderer({160, 70}, 2.0);
        GraphicsContext& context = renderer.context();
        cairo_t* cr = context.cairo();
        // Translating first keeps the offset out of the scaling: in "scaled", the rect's corner
        // (2.5, 3) lands at (3 + 2.5 * 1.5, 2 + 3 * 1.5) = (6.75, 6.5).
        cairo_translate(cr, p.dx, p.dy);
        cairo_scale(cr, p.scale, p.scale);
        const Rect rect(2.5, 3, c.maxWidth > 0 ? c.maxWidth : 150, 60);
        if (kept) {
            context.drawText(c.text, rect, c.attributes());
        } else {
            // The reference layout is made from cr after the transform is set, so it is laid out
            // for that placement.
            detail::LayoutPtr layout = detail::makeLayout(cr, c.text, c.attributes(), rect.size.width, 0);
            cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
            // cairo_clip also clears the current path, so the start point has to be set after it.
            cairo_clip(cr);
            cairo_move_to(cr, rect.origin.x, rect.origin.y);
            // The cases set no colour, so this must equal the default colour of TextAttributes.
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            pango_cairo_show_layout(cr, layout.get());
        }
        return renderer.finishImage();
    };
    for (const Placement& p : placements) {
        for (const TextCase& c : textCases()) {
            const Image expected = draw(c, p, false);
            for (int round = 0; round < 2; ++round) {
                const Image drawn = draw(c, p, true);
                // Counting first gives one message per case and round instead of one per pixel.
                int differing = 0;
                for (int y = 0; y < drawn.pixelHeight(); ++y)
                    for (int x = 0; x < drawn.pixelWidth(); ++x)
                        differing += drawn.pixel(x, y) != expected.pixel(x, y);
                EXPECT_EQ(differing, 0) << p.name << ", round " << round << ": " << c;
            }
        }
    }
}

TEST(TextTest, DrawsTextInItsColourInsideTheRect)
{
    ImageRenderer renderer({60, 20}, 1.0, true);
    TextAttributes attributes;
    attributes.font = Font::boldSystemFont(16);
    attributes.color = Color(0, 0, 1);
    renderer.context().drawText("IIII", Rect(2, 0, 56, 20), attributes);
    Image image = renderer.image();
    int blue = 0;
    for (int x = 0; x < 60; ++x) {
        Color c = image.pixel(x, 10);
        // Half-covered edge pixels mix blue with white and so keep a good deal of red; the limit
        // on red counts just the solid part of a stem.
        if (c.blue > 0.9 && c.red < 0.1)
            ++blue;
        EXPECT_TRUE(c.alpha > 0.99);
    }
    EXPECT_GE(blue, 4) << "each stem of the I's crosses the middle row";
    // The rect starts at x = 2, so column 1 lies outside it.
    EXPECT_EQ(image.pixel(1, 10), Color::white()) << "nothing left of the rect";
}

TEST(TextTest, AttributedRunsChangeMeasureAndColour)
{
    TextAttributes base;
    base.font = Font::systemFont(12);
    AttributedString plain("12°", base);
    AttributedString mixed("12°", base);
    // The range covers the two digits; the degree sign keeps the base font and colour.
    mixed.addFont(0, 2, Font::boldSystemFont(24));
    mixed.addColor(0, 2, Color(1, 0, 0));
    mixed.addColor(100, 5, Color(0, 1, 0)); // beyond the end: ignored
    EXPECT_GT(measureAttributedText(mixed).width, measureAttributedText(plain).width);

    ImageRenderer renderer({60, 40}, 1.0, true);
    renderer.context().drawAttributedText(mixed, Rect(0, 0, 60, 40));
    Image image = renderer.image();
    bool sawRed = false;
    for (int y = 0; y < 40 && !sawRed; ++y)
        for (int x = 0; x < 30; ++x)
            sawRed = sawRed || (image.pixel(x, y).red > 0.9 && image.pixel(x, y).green < 0.2);
    EXPECT_TRUE(sawRed);
}

// A warning's body ended a line with "18 m/" and began the next with "s.": the line-breaking rules
// allow a break after a slash, and at the space between a number and its unit. At every width a
// number stays on one line with its unit and a unit with a slash stays whole, in plain and in
// attributed text; words that only begin like a unit still break from the number before them.
TEST(TextTest, ANumberKeepsItsUnitAtEveryWidth)
{
    TextAttributes attributes;
    attributes.font = Font::systemFont(14);
    struct Case {
        std::string text;
        std::vector<std::string> whole;
    };
    // The pieces listed must not be split. The range "5,8 – 14,4 mm" may break around its dash, so
    // just its last number is tied to the unit, and "m/s" is listed without a number to test the
    // slash alone.
    const Case cases[] = {
        {"Gale expected, up to 18 m/s from the west.", {"18 m/s"}},
        {"Wind 20 km/h and -3 \u00b0C, rain 5,8 \u2013 14,4 mm today", {"20 km/h", "-3 \u00b0C", "14,4 mm"}},
        {"Vind i m/s og km/h, 90 % sjanse", {"m/s", "km/h", "90 %"}},
        {"Kuling 18\u00a0m/s.", {"18\u00a0m/s"}},
    };
    for (const Case& c : cases) {
        // Attributed text breaks where the plain text does.
        AttributedString attributed(c.text, attributes);
        // The colour run ends inside the text, and that boundary must not add or remove a break.
        attributed.addColor(0, 4, Color(1, 0, 0));
        // Rounded up so that the loop can reach a width where the whole text fits on one line.
        const double full = std::ceil(measureText(c.text, attributes).width);
        for (double width = 10; width <= full; width += 1) {
            const std::vector<std::string> lines = wrappedLines(c.text, attributes, width);
            // With one font throughout, equal heights mean equal numbers of lines.
            EXPECT_EQ(measureAttributedText(attributed, width).height, measureText(c.text, attributes, width).height)
                << c.text << " at width " << width;
            for (const std::string& piece : c.whole) {
                // "18 m/s" is about 42 wide at this size, so narrower widths demand nothing of it.
                if (measureText(piece, attributes).width > width)
                    continue; // alone wider than the line: broken as any word is
                // Each line is searched by itself, so a piece split across two lines is found in
                // neither.
                EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.find(piece) != std::string::npos; }))
                    << "\"" << piece << "\" broken at width " << width << ": " << ::testing::PrintToString(lines);
            }
        }
    }
    // "5 mai" is a date, not five metres: it breaks as words do.
    bool broken = false;
    const std::string date = "Fra 5 mai til 7 juni";
    for (double width = 10; width < measureText(date, attributes).width; width += 1) {
        const std::vector<std::string> lines = wrappedLines(date, attributes, width);
        // One width that gives a line such as "Fra 5", with "mai" on the next, is enough.
        broken = broken || std::ranges::any_of(lines, [](const std::string& line) { return line.ends_with(" 5"); });
    }
    EXPECT_TRUE(broken);
}

} // namespace
} // namespace platform
