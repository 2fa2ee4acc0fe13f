/*
 * Checks how markup becomes a flat list of blocks, a title and a list of image references. The
 * tests hand a string to WebViewPage::parse and compare the result with blocks built by hand
 * through the three helpers below. Blocks come in document order, and rows carry the number of
 * their table instead of being nested in it. No view, server or run loop is needed.
 */
#include "platform/ui/web/WebViewPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::WebPageBlock;
using platform::WebPageCell;
using platform::WebViewPage;
using Kind = WebPageBlock::Kind;

// Builds a block outside any table, hence the table number -1 and the single cell. The level
// matters for headings, where h3 gives 3; the other kinds here leave it at 0.
WebPageBlock text(Kind kind, std::string value, int level = 0)
{
    // A cell's members are given by position: text, image reference, alternative text, header
    // flag. The expected images further down rely on the same order.
    return WebPageBlock{kind, level, -1, {WebPageCell{std::move(value), {}, {}, false}}};
}

// Tables are numbered from 0 in page order, and rows of one table share the number. That is what
// keeps the neighbouring tables of the header cell case apart, as rows 0 and 1.
WebPageBlock row(int table, std::vector<WebPageCell> cells) { return WebPageBlock{Kind::Row, 0, table, std::move(cells)}; }

WebPageCell cell(std::string value, bool header = false) { return WebPageCell{std::move(value), {}, {}, header}; }

// What blocks a page's markup gives, from the forecast server's overview page to broken markup.
TEST(WebViewPage, ReadsTheBlocksOfAPage)
{
    struct Case {
        const char* name;
        std::string markup;
        std::vector<WebPageBlock> blocks;
    };
    // In the entities case &#248; is decimal and &#xE5; hexadecimal, an unknown name stays as
    // written, and &#0; becomes U+FFFD, the bytes EF BF BD. The two no-break spaces, C2 A0 each,
    // must both survive, while runs of ordinary white space shrink to one space.
    const std::vector<Case> cases = {
        {"overview page",
         "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" /><title>Oslo</title></head>\n<body>\n<h1>Oslo</h1>\n"
         "<table class=\"overview\">\n<tr><td>Today</td><td>3° / 9°</td><td>0.4 mm</td></tr>\n"
         "<tr><td>Tomorrow</td><td>2° / 7°</td><td>0.0 mm</td></tr>\n</table>\n</body>\n</html>\n",
         {text(Kind::Heading, "Oslo", 1), row(0, {cell("Today"), cell("3° / 9°"), cell("0.4 mm")}),
          row(0, {cell("Tomorrow"), cell("2° / 7°"), cell("0.0 mm")})}},
        {"white space collapses, br breaks the line",
         "<p>  Clear \n\t sky<BR/>then   rain </p><p></p><div>\n</div>",
         {text(Kind::Paragraph, "Clear sky\nthen rain")}},
        {"inline markup gives its text", "<p>Wind <b>strong</b> from <a href=\"#\">north</a>.</p>",
         {text(Kind::Paragraph, "Wind strong from north.")}},
        {"headings, lists and loose text", "intro<h3>Week</h3><ul><li>Mon<li>Tue</ul>outro",
         {text(Kind::Paragraph, "intro"), text(Kind::Heading, "Week", 3), text(Kind::ListItem, "Mon"),
          text(Kind::ListItem, "Tue"), text(Kind::Paragraph, "outro")}},
        {"scripts, styles, comments and templates show nothing",
         "<style>p{color:red}</style><script>document.write('<p>x</p>')</SCRIPT><!-- <p>hidden</p> -->"
         "<template><p>later</p></template><p>shown</p>",
         {text(Kind::Paragraph, "shown")}},
        {"entities", "<p>&lt;3&gt; &amp; 5&deg; &oslash;&#248;&#xE5;&AElig; &bogus; &#0; & alone&nbsp;&nbsp;x</p>",
         {text(Kind::Paragraph, "<3> & 5° øøåÆ &bogus; \xEF\xBF\xBD & alone\xC2\xA0\xC2\xA0x")}},
        {"header cells, and a cell without its row element", "<table><th>Day</th><td>Mon</td></table><table><tr><td>x</td></tr></table>",
         {row(0, {cell("Day", true), cell("Mon")}), row(1, {cell("x")})}},
        {"cells outside any table make one", "<p>a</p><td>b</td><th>c</th>", {text(Kind::Paragraph, "a"), row(0, {cell("b"), cell("c", true)})}},
        {"an empty row shows nothing", "<table><tr><td> </td></tr><tr><td>a<div>b</div></td></tr></table>",
         {row(0, {cell("a\nb")})}},
        {"broken markup keeps its text", "<p>a < b <p>c</p><p>unclosed <b", {text(Kind::Paragraph, "a < b"), text(Kind::Paragraph, "c"),
                                                                            text(Kind::Paragraph, "unclosed")}},
        {"an unclosed comment ends the page", "<p>a</p><!-- <p>b</p>", {text(Kind::Paragraph, "a")}},
        {"an unclosed script ends the page", "<p>a</p><script>var b = '<p>b</p>';", {text(Kind::Paragraph, "a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WebViewPage page = WebViewPage::parse(c.markup);
        EXPECT_EQ(page.blocks(), c.blocks);
        // Holds because none of these cases expects an image block. A case with images alone has
        // blocks but no text, so it would need an expectation of its own.
        EXPECT_EQ(page.hasText(), !c.blocks.empty());
    }
    EXPECT_EQ(WebViewPage::parse("<title> Oslo \n &amp; Akershus </title><p>x</p>").title(), "Oslo & Akershus");
}

// Images: every reference in document order, in their own block outside tables and in their cell
// inside them, whatever way the attribute is written.
TEST(WebViewPage, ReadsImagesWhereverTheMarkupPutsThem)
{
    // The attributes come in upper case, in single quotes, without quotes and with spaces around
    // the equals sign, and each form must read the same.
    const WebViewPage page = WebViewPage::parse(
        "<p>Before<IMG ALT='Sun' SRC='sun.svg'>after</p>"
        "<table><tr><td><img src=cloud.svg alt=\"Cloud &amp; rain\"><img src=\"second.svg\">4°</td><td><img src=\"\"></td></tr></table>"
        "<object type=\"image/svg+xml\" data=\"chart.svg?t=1&amp;u=2\"></object><embed src = \"map.svg\">");
    // Six elements give five references, since the empty src counts for nothing. Entities in an
    // address are decoded too, so &amp; in the chart's query arrives as a plain &.
    EXPECT_EQ(page.imageReferences(), (std::vector<std::string>{"sun.svg", "cloud.svg", "second.svg", "chart.svg?t=1&u=2", "map.svg"}));
    // An image inside a paragraph splits it in three: text, image, text. A cell holds one image,
    // the first, so second.svg appears among the references but in no block. The cell with the
    // empty src stays as an empty cell beside the filled one, which keeps the row's column count.
    const std::vector<WebPageBlock> expected = {
        text(Kind::Paragraph, "Before"),
        WebPageBlock{Kind::Image, 0, -1, {WebPageCell{{}, "sun.svg", "Sun", false}}},
        text(Kind::Paragraph, "after"),
        row(0, {WebPageCell{"4°", "cloud.svg", "Cloud & rain", false}, cell("")}),
        WebPageBlock{Kind::Image, 0, -1, {WebPageCell{{}, "chart.svg?t=1&u=2", {}, false}}},
        WebPageBlock{Kind::Image, 0, -1, {WebPageCell{{}, "map.svg", {}, false}}},
    };
    EXPECT_EQ(page.blocks(), expected);
    EXPECT_TRUE(page.hasText());
    // A page of images alone has no text: the web view shows its first image fitted instead.
    EXPECT_FALSE(WebViewPage::parse("<body style=\"margin:0\"><img src=\"map.svg\" alt=\"Map\" /></body>").hasText());
}

// Deep nesting and long runs cost nothing but their length: the reader keeps no stack.
TEST(WebViewPage, DeepNestingIsReadInOnePass)
{
    // The 11 characters repeated 200000 times make 2.2 million, with 400000 elements left open. A
    // reader that called itself for each level could run out of call stack here.
    std::string markup;
    for (int i = 0; i < 200000; ++i)
        markup += "<div><span>";
    markup += "deep";
    const WebViewPage page = WebViewPage::parse(markup);
    // Stops the test before blocks()[0] is read from an empty list. The open elements before the
    // text must add no blocks of their own.
    ASSERT_EQ(page.blocks().size(), 1U);
    EXPECT_EQ(page.blocks()[0].cells[0].text, "deep");
}

} // namespace
