#pragma once
// WebViewPage: what the web view stand-in reads from a page's markup: its text, in blocks
// (headings, paragraphs, list items and table rows of cells), and the images it references, in
// document order. There is no browser engine behind it: styles and scripts are skipped, inline
// markup (links, emphasis, spans) gives its plain text, and runs of white space become one blank,
// as a browser shows them; <br> breaks the line.
//
//   WebViewPage page = WebViewPage::parse("<h1>Oslo</h1><table><tr><td>Today</td><td>4°</td></tr></table>");
//   page.blocks()[0]  → Heading, level 1, one cell "Oslo"
//   page.blocks()[1]  → Row of table 0, cells "Today" and "4°"
//
// Markup comes from outside: it is read in one pass, without recursion or backtracking, so the
// work grows with its length only and deep nesting costs nothing. Broken markup gives whatever
// text it holds; an unknown entity stays as written.
//
// Thread: any.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WebPageCell {
    std::string text;
    // The first image the cell (or image block) shows, as the markup gives its address; "" for none.
    std::string image;
    // The image's alternative text, shown when the image cannot be drawn.
    std::string alt;
    // A table header cell (<th>).
    bool header = false;

    friend bool operator==(const WebPageCell&, const WebPageCell&) = default;
};

struct WebPageBlock {
    enum class Kind { Paragraph, Heading, ListItem, Row, Image };
    Kind kind = Kind::Paragraph;
    // Heading level, 1 to 6; 0 for other kinds.
    int level = 0;
    // Rows of one table share a number, so their columns line up; -1 outside tables.
    int table = -1;
    // One cell for every kind but a row.
    std::vector<WebPageCell> cells;

    friend bool operator==(const WebPageBlock&, const WebPageBlock&) = default;
};

class WebViewPage {
public:
    static WebViewPage parse(std::string_view markup);

    // The text of <title>, white space collapsed.
    const std::string& title() const { return title_; }
    const std::vector<WebPageBlock>& blocks() const { return blocks_; }
    // Every image address the markup references (<img src>, <object data>, <embed src>), in
    // document order.
    const std::vector<std::string>& imageReferences() const { return images_; }
    // Whether any block has text to show (a page of images alone has none).
    bool hasText() const;

private:
    class Reader;

    std::string title_;
    std::vector<WebPageBlock> blocks_;
    std::vector<std::string> images_;
};

} // namespace platform
