/*
 * Turns markup into a flat list of blocks in one forward scan. parse() gives the markup to a
 * Reader, whose loop in read() passes '<' to readMarkup, '&' to readEntityText and other
 * characters to appendText. Text gathers in text_, or in the last cell of row_ while cellOpen_ is
 * set. handle() decides from an element's name when that text is finished: closeBlock stamps it
 * with the current kind_ and level_, closeRow stamps a row with the current table_. So handle()
 * closes what is open first and sets the new values afterwards.
 */
#include "platform/ui/web/WebViewPage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

// Only `text` is lowered, so `prefix` must already be lower case.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    // `at` must not exceed text.size(), or this unsigned subtraction wraps to a huge number and
    // the length test passes.
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[at + i]) != prefix[i])
            return false;
    return true;
}

// Where `closing` ("</script") next starts at or after `from`, ignoring case; the end when never.
std::size_t findNoCase(std::string_view text, std::size_t from, std::string_view closing)
{
    for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1))
        if (startsWithNoCase(text, at, closing))
            return at;
    return text.size();
}

// Appends one code point as one to four UTF-8 bytes. The degree sign 0xB0 takes two: 0xC0 | 2 =
// 0xC2, then 0x80 | 0x30 = 0xB0.
void appendUTF8(std::string& out, std::uint32_t code)
{
    // Zero, surrogate halves and values above 0x10FFFF are no valid text, so a reference such as
    // &#0; yields the replacement character U+FFFD.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The named entities forecast pages use: markup's own, spacing, dashes and degrees, and the
// Norwegian letters.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 20> kEntities{{
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}, {"deg", 0xB0},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"minus", 0x2212}, {"middot", 0xB7},
    {"aelig", 0xE6}, {"AElig", 0xC6}, {"oslash", 0xF8}, {"Oslash", 0xD8}, {"aring", 0xE5}, {"Aring", 0xC5},
    {"copy", 0xA9}, {"shy", 0xAD},
}};

// Reads the entity at `text[at]` ('&'): the character it stands for and the length it takes, or
// nullopt when it is no entity this reader knows (the '&' is then text).
std::optional<std::pair<std::uint32_t, std::size_t>> readEntity(std::string_view text, std::size_t at)
{
    const std::size_t semicolon = text.find(';', at + 1);
    // Names and numbers are short; a far ';' belongs to something else.
    if (semicolon == std::string_view::npos || semicolon - at > 12 || semicolon == at + 1)
        return std::nullopt;
    const std::string_view body = text.substr(at + 1, semicolon - at - 1);
    // The length counts both the '&' and the ';', so a caller that adds it to its position lands
    // just after the entity.
    const std::size_t length = semicolon - at + 1;
    // The check above refused "&;", so the body has at least one character here.
    if (body[0] != '#') {
        // Names match by exact case, which is what keeps "aring" and "Aring" apart.
        for (const auto& [name, code] : kEntities)
            if (name == body)
                return std::make_pair(code, length);
        return std::nullopt;
    }
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // Eight digits at most keep the sum below within 32 bits: the largest are 0xFFFFFFFF and
    // 99999999. Range checking is left to appendUTF8.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t code = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
            digit = lower(c) - 'a' + 10;
        // A single wrong digit refuses the whole entity, so "&#12a;" stays text while "&#x12a;" is
        // read.
        if (digit < 0)
            return std::nullopt;
        // For "&#xB0;" the digits B and 0 give 11, then 11 * 16 + 0 = 176, the degree sign.
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    return std::make_pair(code, length);
}

// Compares exactly; element names arrive already lowered by readTag.
bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that start and end a block of text of their own.
bool isBlockElement(std::string_view name)
{
    return isOneOf(name, {"p", "div", "section", "article", "header", "footer", "main", "nav", "aside", "ul", "ol",
                          "dl", "dt", "dd", "blockquote", "pre", "form", "fieldset", "figure", "figcaption",
                          "address", "center", "body", "html", "head", "caption", "hr", "thead", "tbody", "tfoot",
                          "legend", "noscript"});
}

// Strips only what isBlank accepts. A no-break space is the bytes C2 A0 by now, so it survives at
// either end.
std::string trimmed(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

// One pass over the markup: text collects into the open block or table cell, and element starts
// and ends close them.
class WebViewPage::Reader {
public:
    explicit Reader(std::string_view markup) : markup_(markup) {}

    // Call once per Reader, since the finished page is moved out at the end.
    WebViewPage read()
    {
        while (at_ < markup_.size()) {
            const char c = markup_[at_];
            if (c == '<')
                readMarkup();
            else if (c == '&')
                readEntityText();
            else
                appendText(std::string_view(&markup_[at_++], 1));
        }
        // Markup may stop inside a cell or paragraph, so whatever is still open is finished here.
        // "<td>4" alone still gives a row.
        closeRow();
        closeBlock();
        return std::move(page_);
    }

private:
    struct Tag {
        std::string name;
        bool closing = false;
        std::vector<std::pair<std::string, std::string>> attributes;
        // The first attribute of a repeated name wins. A missing attribute and one without a value
        // both give "".
        std::string attribute(std::string_view wanted) const
        {
            for (const auto& [name, value] : attributes)
                if (name == wanted)
                    return value;
            return {};
        }
    };

    void readMarkup()
    {
        // Comments are tested before other "<!" markup because they may contain '>', which would
        // end them early in the branch below. An unclosed comment takes the rest of the markup.
        if (markup_.compare(at_, 4, "<!--") == 0) {
            const std::size_t end = markup_.find("-->", at_ + 4);
            at_ = end == std::string_view::npos ? markup_.size() : end + 3;
            return;
        }
        // Doctypes and processing instructions show nothing and end at the first '>'.
        if (at_ + 1 < markup_.size() && (markup_[at_ + 1] == '!' || markup_[at_ + 1] == '?')) {
            const std::size_t end = markup_.find('>', at_);
            at_ = end == std::string_view::npos ? markup_.size() : end + 1;
            return;
        }
        const bool closing = at_ + 1 < markup_.size() && markup_[at_ + 1] == '/';
        const std::size_t nameStart = at_ + (closing ? 2 : 1);
        // In "4 < 5" or "</ " no name follows, so just the '<' becomes text and the scan goes on
        // with the next character.
        if (nameStart >= markup_.size() || !isNameChar(markup_[nameStart])) {
            appendText("<"); // a '<' that starts no element is text
            ++at_;
            return;
        }
        at_ = nameStart;
        Tag tag = readTag(closing);
        if (!tag.closing && isOneOf(tag.name, {"script", "style", "template", "textarea", "title"})) {
            // Their content is not markup; only the title's text is kept.
            const std::size_t end = findNoCase(markup_, at_, "</" + tag.name);
            if (tag.name == "title")
                page_.title_ = collapsed(markup_.substr(at_, end - at_));
            // Stops on the closing tag itself, or at the end when there is none. The main loop
            // then reads "</script>" like any other tag, and handle() does nothing for it.
            at_ = end;
            return;
        }
        handle(tag);
    }

    // Reads the element's name and attributes up to and past its '>'; `at_` is on the name.
    Tag readTag(bool closing)
    {
        Tag tag;
        tag.closing = closing;
        while (at_ < markup_.size() && isNameChar(markup_[at_]))
            tag.name.push_back(lower(markup_[at_++]));
        // Each round moves at_ forward by at least one character, so the loop ends on any input.
        // Quoted values are jumped over whole, so a '>' inside one does not end the tag.
        while (at_ < markup_.size() && markup_[at_] != '>') {
            // Blanks, stray quotes and the '/' of "<br/>" are passed over between attributes.
            if (!isNameChar(markup_[at_])) {
                ++at_;
                continue;
            }
            std::string name;
            while (at_ < markup_.size() && isNameChar(markup_[at_]))
                name.push_back(lower(markup_[at_++]));
            while (at_ < markup_.size() && isBlank(markup_[at_]))
                ++at_;
            // Stays empty for an attribute with no '=', which is still recorded.
            std::string value;
            if (at_ < markup_.size() && markup_[at_] == '=') {
                ++at_;
                while (at_ < markup_.size() && isBlank(markup_[at_]))
                    ++at_;
                if (at_ < markup_.size() && (markup_[at_] == '"' || markup_[at_] == '\'')) {
                    const char quote = markup_[at_];
                    const std::size_t end = markup_.find(quote, at_ + 1);
                    // A quote that is never closed makes the value run to the end of the markup;
                    // the min below then keeps at_ from passing it.
                    const std::size_t stop = end == std::string_view::npos ? markup_.size() : end;
                    value = decoded(markup_.substr(at_ + 1, stop - at_ - 1));
                    at_ = std::min(stop + 1, markup_.size());
                } else {
                    const std::size_t start = at_;
                    // An unquoted value ends only at a blank or '>', so the slashes in src=a/b.png
                    // belong to it.
                    while (at_ < markup_.size() && !isBlank(markup_[at_]) && markup_[at_] != '>')
                        ++at_;
                    value = decoded(markup_.substr(start, at_ - start));
                }
            }
            tag.attributes.emplace_back(std::move(name), std::move(value));
        }
        if (at_ < markup_.size())
            ++at_; // the '>'
        return tag;
    }

    // Applies one tag to the open block, row and cell. No stack of open elements is kept, so a
    // closing tag acts the same whether or not its opening tag was seen; names not listed here
    // leave the text flowing on.
    void handle(const Tag& tag)
    {
        const std::string& name = tag.name;
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            // Must come before kind_ is set: it finishes the earlier text under the old kind and
            // resets the kind to Paragraph. A closing tag needs just that reset.
            closeBlock();
            if (!tag.closing) {
                kind_ = WebPageBlock::Kind::Heading;
                level_ = name[1] - '0';
            }
        } else if (name == "li") {
            closeBlock();
            if (!tag.closing)
                kind_ = WebPageBlock::Kind::ListItem;
        } else if (name == "br") {
            appendLineBreak();
        } else if (name == "table") {
            // The open row is closed while table_ still holds the number of the table it belongs
            // to.
            closeRow();
            closeBlock();
            if (!tag.closing)
                table_ = nextTable_++;
            else
                table_ = -1;
        } else if (name == "tr") {
            closeRow();
            closeBlock();
            // Set after closeRow, which clears it.
            rowOpen_ = !tag.closing;
        } else if (name == "td" || name == "th") {
            if (tag.closing) {
                // The cell stays in row_ until the row closes; text that follows goes to text_
                // again.
                cellOpen_ = false;
                return;
            }
            closeBlock();
            // A cell outside any table makes one of its own, as it is laid out as one.
            if (table_ < 0)
                table_ = nextTable_++;
            // Cells without a <tr> open a row themselves, and those that follow join it until
            // something closes the row.
            if (!rowOpen_) {
                closeRow();
                rowOpen_ = true;
            }
            // The cell is added before cellOpen_ is set, as target() writes to row_.back(). A
            // previous cell left unclosed simply stops receiving text.
            row_.push_back(WebPageCell{});
            row_.back().header = name == "th";
            cellOpen_ = true;
        } else if (isOneOf(name, {"img", "object", "embed"}) && !tag.closing) {
            const std::string source = tag.attribute(name == "object" ? "data" : "src");
            // An image without an address is dropped along with its alternative text.
            if (source.empty())
                return;
            // Recorded even when the cell below already has its one image, and repeated addresses
            // are kept.
            page_.images_.push_back(source);
            const std::string alt = collapsed(tag.attribute("alt"));
            if (cellOpen_) {
                if (row_.back().image.empty()) {
                    row_.back().image = source;
                    row_.back().alt = alt;
                }
                return;
            }
            // Ends the open text so the order is kept: "<p>A<img src=x>B</p>" gives paragraph A,
            // the image, then paragraph B.
            closeBlock();
            WebPageBlock block;
            block.kind = WebPageBlock::Kind::Image;
            block.cells.push_back(WebPageCell{{}, source, alt, false});
            page_.blocks_.push_back(std::move(block));
        } else if (isBlockElement(name)) {
            // A cell is a single piece of text, so inner blocks become line breaks:
            // "<p>A</p><p>B</p>" ends up as "A\n\nB" in the cell.
            if (cellOpen_)
                appendLineBreak();
            else
                closeBlock();
        }
    }

    void readEntityText()
    {
        if (auto entity = readEntity(markup_, at_)) {
            std::string text;
            // A numeric blank such as &#10; goes through appendText too and collapses like a typed
            // one.
            appendUTF8(text, entity->first);
            at_ += entity->second;
            // A no-break space stays a space, but one that white space never swallows.
            appendText(text, entity->first == 0xA0);
            return;
        }
        // Only the '&' is taken; the main loop reads the letters after it as ordinary text, so
        // "AT&T" comes through unchanged.
        appendText("&");
        ++at_;
    }

    // Relies on row_ being non-empty whenever cellOpen_ is true. closeRow upholds this by clearing
    // the flag before it empties the row.
    std::string& target() { return cellOpen_ ? row_.back().text : text_; }

    // Adds text, a run of white space becoming one blank (none at the start of a line).
    void appendText(std::string_view text, bool keepSpace = false)
    {
        // Looking at what is already written, not at the input, lets blanks collapse across calls
        // and tags: "A <b> B</b>" gives "A B".
        std::string& out = target();
        for (char c : text) {
            if (isBlank(c) && !keepSpace) {
                if (!out.empty() && out.back() != ' ' && out.back() != '\n')
                    out.push_back(' ');
            } else {
                out.push_back(c);
            }
        }
    }

    void appendLineBreak()
    {
        std::string& out = target();
        // Drops the blank before the break, while appendText drops the one after it: "A <br> B"
        // gives "A\nB". Breaks before any text are ignored.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        if (!out.empty())
            out.push_back('\n');
    }

    void closeBlock()
    {
        std::string text = trimmed(text_);
        text_.clear();
        if (!text.empty()) {
            WebPageBlock block;
            block.kind = kind_;
            block.level = kind_ == WebPageBlock::Kind::Heading ? level_ : 0;
            block.cells.push_back(WebPageCell{std::move(text), {}, {}, false});
            page_.blocks_.push_back(std::move(block));
        }
        // Reset even when there was no text, so an empty heading does not pass its kind on to what
        // follows.
        kind_ = WebPageBlock::Kind::Paragraph;
        level_ = 0;
    }

    void closeRow()
    {
        // Cleared before the early return, so a row without cells is closed as well.
        cellOpen_ = false;
        rowOpen_ = false;
        if (row_.empty())
            return;
        bool shows = false;
        for (WebPageCell& cell : row_) {
            cell.text = trimmed(cell.text);
            shows = shows || !cell.text.empty() || !cell.image.empty();
        }
        // A row with nothing to show is left out whole, but one that shows anything keeps its
        // empty cells, so later cells hold their column.
        if (shows) {
            WebPageBlock block;
            block.kind = WebPageBlock::Kind::Row;
            block.table = table_;
            block.cells = std::move(row_);
            page_.blocks_.push_back(std::move(block));
        }
        // Needed after the move too, since a moved-from vector has no promised content.
        row_.clear();
    }

    // Replaces known entities and copies the rest: "?x=1&amp;y=2" becomes "?x=1&y=2", and a bare
    // '&' stays.
    static std::string decoded(std::string_view text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == '&') {
                if (auto entity = readEntity(text, i)) {
                    appendUTF8(out, entity->first);
                    i += entity->second;
                    continue;
                }
            }
            out.push_back(text[i++]);
        }
        return out;
    }

    static std::string collapsed(std::string_view text)
    {
        std::string out;
        // Decoding comes first, so blanks written as entities collapse as well.
        for (char c : decoded(text)) {
            if (!isBlank(c))
                out.push_back(c);
            else if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
        }
        return trimmed(out);
    }

    // A view of the caller's markup, which must outlive the Reader. The page holds its own copies
    // of the text.
    std::string_view markup_;
    std::size_t at_ = 0;
    WebViewPage page_;
    // The block being read outside tables.
    std::string text_;
    // Kind for the text now gathering; closeBlock sets it back to Paragraph.
    WebPageBlock::Kind kind_ = WebPageBlock::Kind::Paragraph;
    int level_ = 0;
    // The table row being read.
    std::vector<WebPageCell> row_;
    // Tells an opened <tr> with no cells yet from no row at all.
    bool rowOpen_ = false;
    bool cellOpen_ = false;
    int table_ = -1;
    // Counts up and is not reset, so two tables in a page never share a number.
    int nextTable_ = 0;
};

WebViewPage WebViewPage::parse(std::string_view markup) { return Reader(markup).read(); }

// Neither the title nor alternative text counts.
bool WebViewPage::hasText() const
{
    return std::any_of(blocks_.begin(), blocks_.end(), [](const WebPageBlock& block) {
        return std::any_of(block.cells.begin(), block.cells.end(), [](const WebPageCell& cell) { return !cell.text.empty(); });
    });
}

} // namespace platform
