/*
 * Replaces characters with HTML references and turns references back into characters, working on
 * UTF-16 units because the entity tables are searched by unit. Escaping goes forward, copying
 * untouched runs between replacements. Unescaping goes backward from the last "&", so a
 * replacement does not shift the positions still to be visited, and text it produces is not
 * decoded a second time: "&amp;lt;" gives "&lt;".
 */
#include "services/toolbox/String+TBXNSStringHTMLAdditions.h"

#include "platform/foundation/StringUtils.h"

#include <algorithm>
#include <optional>

namespace {

bool isSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

void appendDecimalReference(std::u16string& out, char32_t codePoint)
{
    const std::string reference = "&#" + std::to_string(codePoint) + ";";
    out.append(reference.begin(), reference.end());
}

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code unit, from 1 to 65534, a numeric reference such as "&#65;" or "&#x41;" names, when it is one.
std::optional<char16_t> numericReference(std::u16string_view candidate)
{
    // The candidate includes its "&" and ";", so the shortest numeric form, one decimal digit, has
    // 4 units.
    if (candidate.size() < 4 || candidate[1] != u'#')
        return std::nullopt;
    const bool hex = candidate[2] == u'x' || candidate[2] == u'X';
    // Drops the prefix and the final ";": "&#x41;" has 6 units and keeps 2 from index 3, "&#65;"
    // has 5 and keeps 2 from index 2. "&#x;" leaves no digits and is refused below.
    const std::u16string_view digits = candidate.substr(hex ? 3 : 2, candidate.size() - (hex ? 4 : 3));
    if (digits.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char16_t c : digits) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        // Stopping inside the loop keeps a long run of digits from overflowing the sum.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    if (value < 1 || value > 65534)
        return std::nullopt;
    return static_cast<char16_t>(value);
}

// The candidate reference of 4 to 10 characters starting at `amp`: up to the first ";" before `end`.
std::optional<std::u16string_view> candidateAt(const std::u16string& units, std::size_t amp, std::size_t end)
{
    const std::size_t semicolon = units.find(u';', amp + 1);
    // The bound keeps a reference from ending in a ";" that a later replacement produced. In
    // "&lt&#59;" the second reference becomes ";" at index 3, which is also the bound for the
    // first "&", so the result stays "&lt;".
    if (semicolon == std::u16string::npos || semicolon >= end)
        return std::nullopt;
    const std::size_t length = semicolon - amp + 1;
    if (length < 4 || length > 10)
        return std::nullopt;
    // The view points into the caller's string and must not be read once that string is changed.
    return std::u16string_view(units.data() + amp, length);
}

std::optional<char16_t> namedReference(std::u16string_view candidate)
{
    // The table is ordered by unit, not by name, so this is a linear search; the whole spelling
    // must match, including case, "&" and ";".
    for (const TBXHTMLEntity& e : TBXHTMLFullEntities()) {
        const std::string_view name = e.entity;
        if (name.size() == candidate.size() && std::equal(name.begin(), name.end(), candidate.begin()))
            return e.unit;
    }
    return std::nullopt;
}

} // namespace

std::string tbx_stringByEscapingHTMLUsingTable(std::string_view text, std::span<const TBXHTMLEntity> table,
    bool escapingUnicode)
{
    if (text.empty())
        return std::string(text);
    const std::u16string units = platform::toUTF16(text);
    std::u16string out;
    out.reserve(units.size());
    // Start of the units not yet copied to the output; each replacement first flushes them, then
    // moves this past what it replaced.
    std::size_t runStart = 0;
    auto flushRun = [&](std::size_t end) { out.append(units, runStart, end - runStart); };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // The binary search needs the table sorted by ascending unit; in an unsorted one, entries
        // could be missed and their characters left unescaped.
        auto it = std::lower_bound(table.begin(), table.end(), unit,
            [](const TBXHTMLEntity& e, char16_t u) { return e.unit < u; });
        // The table is asked first, so a unit with a named entity gets that name even when
        // escapingUnicode is set.
        if (it != table.end() && it->unit == unit) {
            flushRun(i);
            out.append(it->entity, it->entity + std::char_traits<char>::length(it->entity));
            runStart = i + 1;
        } else if (escapingUnicode && unit > 127) {
            flushRun(i);
            char32_t codePoint = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
                // For the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
                // "&#128512;".
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                // Steps over the low half, so the next run starts after the pair and the half is
                // not escaped on its own.
                ++i;
            }
            appendDecimalReference(out, codePoint);
            runStart = i + 1;
        }
    }
    // Copies the tail after the last replacement, or the whole text when nothing was replaced.
    flushRun(units.size());
    return platform::fromUTF16(out);
}

std::string tbx_stringByEscapingForHTML(std::string_view text)
{
    return tbx_stringByEscapingHTMLUsingTable(text, TBXHTMLBasicEntities(), false);
}

std::string tbx_stringByEscapingForAsciiHTML(std::string_view text)
{
    // Units above 127 without a named entity become decimal references here, whereas
    // tbx_stringByEscapingForHTML() leaves those missing from its table as they are.
    return tbx_stringByEscapingHTMLUsingTable(text, TBXHTMLFullEntities(), true);
}

std::string tbx_stringByUnescapingFromHTML(std::string_view text)
{
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::u16string units = platform::toUTF16(text);
    std::size_t limit = units.size();
    // For the "&" at `limit`: where its own reference had to end (the "&" after it, as the text
    // was), and whether a replacement was made there (as "&amp;" gives). A low half must be read
    // within those bounds from an "&" that was written, so a replacement never completes a pair.
    std::size_t limitOfLimit = units.size();
    bool replacedAtLimit = false;
    // The test for 0 ends the loop; amp - 1 would wrap round there and start the search again from
    // the end.
    for (std::size_t amp = units.rfind(u'&'); amp != std::u16string::npos;
         amp = amp == 0 ? std::u16string::npos : units.rfind(u'&', amp - 1)) {
        // The bounds left by the "&" visited before, which follows this one in the text, are saved
        // before being overwritten for the next step.
        const std::size_t searchEnd = limit;
        const std::size_t followingEnd = limitOfLimit;
        const bool replacedAtSearchEnd = replacedAtLimit;
        limit = amp;
        limitOfLimit = searchEnd;
        replacedAtLimit = false;
        const std::optional<std::u16string_view> candidate = candidateAt(units, amp, searchEnd);
        if (!candidate)
            continue;
        if ((*candidate)[1] != u'#') {
            if (std::optional<char16_t> unit = namedReference(*candidate)) {
                units.replace(amp, candidate->size(), 1, *unit);
                replacedAtLimit = true;
            }
            continue;
        }
        const std::optional<char16_t> unit = numericReference(*candidate);
        if (!unit)
            continue;
        if (!isSurrogate(*unit)) {
            units.replace(amp, candidate->size(), 1, *unit);
            replacedAtLimit = true;
            continue;
        }
        // Half of a character outside the Basic Multilingual Plane: only a high half directly
        // followed by a reference to a low half makes a character. A lone half would leave the text
        // malformed, so it stays as written.
        const std::size_t next = amp + candidate->size();
        // The flag refuses an "&" that was itself decoded: in "&#xD83D;&amp;#xDE00;" the second
        // part has already become "&#xDE00;", but it was written as literal text.
        if (!isHighSurrogate(*unit) || next >= units.size() || units[next] != u'&' ||
            (next == searchEnd && replacedAtSearchEnd))
            continue;
        const std::optional<std::u16string_view> following = candidateAt(units, next, followingEnd);
        const std::optional<char16_t> low = following ? numericReference(*following) : std::nullopt;
        if (low && isLowSurrogate(*low)) {
            // Both references are replaced together: "&#55357;&#56832;" becomes the units D83D
            // DE00. The low one was visited first and left as written, so it is still there to be
            // read.
            units.replace(amp, candidate->size() + following->size(), std::u16string{*unit, *low});
            replacedAtLimit = true;
        }
    }
    return platform::fromUTF16(units);
}
