// Pages a web view is given: the blocks of text and the image references read from their markup.

#include "fuzz/FuzzSupport.h"
#include "platform/ui/web/WebViewPage.h"

#include <string>

namespace {

// These are HTML's five ASCII white-space characters. A UTF-8 no-break space is not among them, so
// text that starts or ends with one still passes the trimming check.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string html(reinterpret_cast<const char*>(data), size);
    const platform::WebViewPage page = platform::WebViewPage::parse(html);
    using Kind = platform::WebPageBlock::Kind;
    for (const std::string& reference : page.imageReferences())
        // Entities only ever shorten what the markup holds.
        fuzz::require(!reference.empty() && reference.size() <= html.size(), "an image reference the page cannot hold");
    for (const platform::WebPageBlock& block : page.blocks()) {
        fuzz::require(!block.cells.empty(), "a block without a cell");
        fuzz::require(block.kind == Kind::Row || block.cells.size() == 1, "a block other than a row with several cells");
        // Comparing the two conditions checks both directions: a heading needs a level from 1 to
        // 6, and a block of another kind must not have one, so a row with level 2 fails.
        fuzz::require((block.kind == Kind::Heading) == (block.level >= 1 && block.level <= 6), "a heading level out of range");
        fuzz::require((block.kind == Kind::Row) == (block.table >= 0), "a row outside a table, or a table number elsewhere");
        bool shows = false;
        for (const platform::WebPageCell& cell : block.cells) {
            const std::string& text = cell.text;
            // The empty test must come first, since front() and back() are undefined on an empty
            // string.
            fuzz::require(text.empty() || (!isBlank(text.front()) && !isBlank(text.back())), "text not trimmed");
            shows = shows || !text.empty() || !cell.image.empty();
        }
        // One cell with text or an image is enough, so a row may hold empty cells beside it.
        fuzz::require(shows, "a block that shows nothing");
    }
    return 0;
}
