/*
 * Reads a strings table, made of `key = value;` entries with comments between them, from a file or
 * from bytes into a Dictionary. The bytes are first turned into valid UTF-8, with a byte order
 * mark choosing the encoding, and a single forward pass then reads the entries. That pass keeps a
 * position and a line number, and its errors carry the line. Reading from a file adds the path to
 * such an error.
 */
#include "platform/foundation/StringsTable.h"

#include "platform/core/HexDigit.h"
#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StringUtils.h"

#include <optional>

namespace platform {
namespace {

// Decoding and parsing failures share one error code, so only the message tells them apart.
Error parseError(std::string what, int line)
{
    return makeCocoaError(kPropertyListReadCorruptError, strCat("Strings table: ", what, " at line ", line));
}

// Writes one to four bytes depending on the size of `c`: U+00E5 gives C3 A5 and U+20AC gives E2 82
// AC. Surrogates are not checked for, so callers must combine, replace or reject them first.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// `start` is the offset behind the byte order mark and must not exceed the size. Unlike the
// escapes in quoted strings, an unpaired surrogate here makes the whole text invalid.
std::optional<std::string> decodeUtf16(const Data& data, std::size_t start, bool bigEndian)
{
    // An odd number of bytes leaves half a unit at the end. Refusing it here also means the second
    // byte of each unit can be read without a check.
    if ((data.size() - start) % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = start; i < data.size(); i += 2) {
        auto unit = [&](std::size_t at) -> char32_t {
            return bigEndian ? (data[at] << 8) | data[at + 1] : data[at] | (data[at + 1] << 8);
        };
        char32_t c = unit(i);
        if (isHighSurrogate(c)) {
            // `i + 3` is the last byte of the second unit, so the bounds test has to come before
            // that unit is read.
            if (i + 3 >= data.size() || !isLowSurrogate(unit(i + 2)))
                return std::nullopt;
            // Each half carries ten bits: D83D and DC4D give 0x10000 + 0xF400 + 0x4D, which is
            // U+1F44D.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            // Skips the second half; the loop's own step covers the first.
            i += 2;
        } else if (isLowSurrogate(c)) {
            return std::nullopt;
        }
        appendUtf8(out, c);
    }
    return out;
}

Result<std::string> decodeText(const Data& data)
{
    // Both UTF-16 marks are tested before UTF-8 is assumed. The line in these errors is 1 because
    // lines are not counted until the text is decoded.
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        if (auto text = decodeUtf16(data, 2, false))
            return *text;
        return parseError("invalid UTF-16", 1);
    }
    if (data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        if (auto text = decodeUtf16(data, 2, true))
            return *text;
        return parseError("invalid UTF-16", 1);
    }
    // The UTF-8 mark is dropped, as the parser would otherwise meet it where the first key should
    // start and fail.
    std::size_t start = data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    std::string text(data.begin() + static_cast<long>(start), data.end());
    if (!isValidUTF8(text))
        return parseError("invalid UTF-8", 1);
    return text;
}

// Works on a view, so the text must outlive the parser. `pos_` and `line_` carry the state from
// one method to the next, and one object is meant for one pass.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Dictionary> parse()
    {
        Dictionary table;
        for (;;) {
            ZE_TRY(skipSpaceAndComments());
            // The end of the text is accepted only here, between entries. An entry broken off
            // later is an error.
            if (atEnd())
                return table;
            std::string key = ZE_TRY(readString());
            ZE_TRY(skipSpaceAndComments());
            // A key without a value stands for itself: `"Done";` stores "Done" under "Done".
            if (peek() == ';') {
                ++pos_;
                table.set(key, key);
                continue;
            }
            if (peek() != '=')
                return parseError("expected \u201c=\u201d or \u201c;\u201d after a key", line_);
            ++pos_;
            ZE_TRY(skipSpaceAndComments());
            std::string value = ZE_TRY(readString());
            ZE_TRY(skipSpaceAndComments());
            if (peek() != ';')
                return parseError("expected \u201c;\u201d after a value", line_);
            ++pos_;
            table.set(std::move(key), std::move(value));
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // Returns a zero character at the end, so a test for an expected character fails there without
    // a separate bounds check.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    char peekAt(std::size_t offset) const { return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0'; }

    // Runs before each token. It stops at the first character that belongs to neither space nor
    // comment and leaves it for the caller.
    Result<void> skipSpaceAndComments()
    {
        while (!atEnd()) {
            const char c = peek();
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && peekAt(1) == '*') {
                // An unterminated comment is reported where it opens, as the line reached by then
                // is the last one.
                const int startLine = line_;
                pos_ += 2;
                while (!atEnd() && !(peek() == '*' && peekAt(1) == '/')) {
                    if (peek() == '\n')
                        ++line_;
                    ++pos_;
                }
                if (atEnd())
                    return parseError("unterminated comment", startLine);
                pos_ += 2;
            } else if (c == '/' && peekAt(1) == '/') {
                // The line break itself is left for the outer loop, which counts it.
                while (!atEnd() && peek() != '\n')
                    ++pos_;
            } else {
                break;
            }
        }
        return {};
    }

    static bool isUnquotedCharacter(char c)
    {
        // The slash is allowed, so `a/b` can go without quotes; readString has to tell it from the
        // start of a comment.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
            || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    Result<std::string> readString()
    {
        if (peek() == '"')
            return readQuoted();
        const std::size_t start = pos_;
        // A slash ends the string only when it opens a comment: `a//b` reads as "a".
        while (!atEnd() && isUnquotedCharacter(peek()) && !(peek() == '/' && (peekAt(1) == '/' || peekAt(1) == '*')))
            ++pos_;
        // Nothing was read, so the character is one that needs quotes or the text is over. Without
        // this check an empty key would be accepted.
        if (pos_ == start)
            return parseError(atEnd() ? "unexpected end of text" : "expected a string", line_);
        return std::string(text_.substr(start, pos_ - start));
    }

    char32_t readHexUnit()
    {
        char32_t unit = 0;
        for (int i = 0; i < 4 && hexDigitValue(peek()) >= 0; ++i, ++pos_)
            unit = unit * 16 + static_cast<char32_t>(hexDigitValue(peek()));
        return unit;
    }

    // Expects `pos_` on the opening quote and leaves it behind the closing one.
    Result<std::string> readQuoted()
    {
        const int startLine = line_;
        ++pos_;
        std::string out;
        for (;;) {
            if (atEnd())
                return parseError("unterminated quoted string", startLine);
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c == '\n')
                ++line_;
            // Longer UTF-8 sequences pass through here byte by byte, since none of their bytes can
            // equal a quote or a backslash.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd())
                return parseError("unterminated quoted string", startLine);
            const char e = text_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                char32_t unit = readHexUnit();
                if (isHighSurrogate(unit) && peek() == '\\' && (peekAt(1) == 'U' || peekAt(1) == 'u')) {
                    const std::size_t mark = pos_;
                    pos_ += 2;
                    const char32_t low = readHexUnit();
                    if (isLowSurrogate(low))
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    else
                        pos_ = mark;
                }
                // A lone surrogate has no UTF-8 form; it becomes the replacement character.
                appendUtf8(out, isHighSurrogate(unit) || isLowSurrogate(unit) ? U'\uFFFD' : unit);
                break;
            }
            default:
                // Up to three octal digits, taken as a code point and not as a raw byte: `\101` is
                // 65, "A", and `\351` is 233, "é", which takes two bytes in UTF-8.
                if (e >= '0' && e <= '7') {
                    char32_t code = static_cast<char32_t>(e - '0');
                    for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i, ++pos_)
                        code = code * 8 + static_cast<char32_t>(peek() - '0');
                    appendUtf8(out, code);
                } else {
                    // An escaped line break skipped the count at the top of the loop, so it is
                    // counted here to keep later error lines right.
                    if (e == '\n')
                        ++line_;
                    out += e; // \" \\ \' and any other character stand for themselves
                }
            }
        }
    }

    std::string_view text_;
    // A byte offset into `text_`, not a count of characters.
    std::size_t pos_ = 0;
    int line_ = 1;
};

} // namespace

Result<Dictionary> StringsTable::parse(const Data& data)
{
    std::string text = ZE_TRY(decodeText(data));
    // The parser only views `text`, so the decoded string is held in a local until parsing is
    // over.
    return Parser(text).parse();
}

Result<Dictionary> StringsTable::tableWithContentsOfFile(const std::string& path)
{
    // A resource of the application, which may be installed as a link.
    Data data = ZE_TRY(FileManager::defaultManager()->contentsAtPath(path, FileManager::kDefaultReadLimit, SymbolicLinks::Follow));
    Result<Dictionary> table = parse(data);
    // The error is built anew to add the path, which parse does not know; its code and description
    // are carried over.
    if (!table)
        return makeCocoaError(table.error().code(), table.error().localizedDescription(), path);
    return table;
}

} // namespace platform
