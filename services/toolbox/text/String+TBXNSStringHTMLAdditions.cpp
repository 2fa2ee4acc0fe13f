/*
 * Replaces characters with HTML references and references with characters, working on UTF-16
 * copies because the entity tables are keyed by code unit. Both directions copy untouched
 * stretches in bulk and insert replacements between them. Escaping looks each unit up in the table
 * it is given and can fall back to a decimal reference. Unescaping goes from one "&" to the next
 * and lets referenceAt decide whether a numeric or named reference stands there.
 */
#include "services/toolbox/text/String+TBXNSStringHTMLAdditions.h"

#include "platform/foundation/StringUtils.h"

#include <algorithm>
#include <optional>

namespace {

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
    // The shortest numeric form has four characters, as in "&#9;", which also guarantees that
    // candidate[2] exists.
    if (candidate.size() < 4 || candidate[1] != u'#')
        return std::nullopt;
    const bool hex = candidate[2] == u'x' || candidate[2] == u'X';
    // Cuts off the prefix and the final ";": "&#x41;" leaves "41", giving 4 * 16 + 1 = 65. "&#x;"
    // leaves nothing and is refused.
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
        // Tested after each digit, so value is small before every multiplication and cannot
        // overflow however many digits follow.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    if (value < 1 || value > 65534)
        return std::nullopt;
    return static_cast<char16_t>(value);
}

std::optional<char16_t> namedReference(std::u16string_view candidate)
{
    // A linear search, since a table ordered by code unit gives no help in finding a name. Names
    // include their "&" and ";", and the sizes are compared first because std::equal reads as many
    // units from candidate as the name has.
    for (const TBXHTMLEntity& e : TBXHTMLFullEntities()) {
        const std::string_view name = e.entity;
        if (name.size() == candidate.size() && std::equal(name.begin(), name.end(), candidate.begin()))
            return e.unit;
    }
    return std::nullopt;
}

// A reference starting at `amp`: the unit it names and its length, when the text up to the first
// ";" before `end` (the next "&") is one of 4 to 10 characters.
struct Reference {
    char16_t unit;
    std::size_t length;
};

std::optional<Reference> referenceAt(std::u16string_view units, std::size_t amp, std::size_t end)
{
    const std::size_t semicolon = units.find(u';', amp + 1);
    // After the last "&", end is npos, so a ";" anywhere later passes this test and only the
    // length limit below applies.
    if (semicolon == std::u16string_view::npos || semicolon >= end)
        return std::nullopt;
    const std::size_t length = semicolon - amp + 1;
    if (length < 4 || length > 10)
        return std::nullopt;
    const std::u16string_view candidate = units.substr(amp, length);
    const std::optional<char16_t> unit = candidate[1] == u'#' ? numericReference(candidate) : namedReference(candidate);
    return unit ? std::optional<Reference>(Reference{*unit, length}) : std::nullopt;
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
    std::size_t runStart = 0;
    // Copies the literal units from runStart up to a replacement in one go; runStart then moves
    // past what was replaced.
    auto flushRun = [&](std::size_t end) { out.append(units, runStart, end - runStart); };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // Binary search, hence the need for a sorted table. It comes before the numeric fallback,
        // so a non-ASCII character in the table gets its named entity.
        auto it = std::lower_bound(table.begin(), table.end(), unit,
            [](const TBXHTMLEntity& e, char16_t u) { return e.unit < u; });
        if (it != table.end() && it->unit == unit) {
            flushRun(i);
            out.append(it->entity, it->entity + std::char_traits<char>::length(it->entity));
            runStart = i + 1;
        } else if (escapingUnicode && unit > 127) {
            flushRun(i);
            char32_t codePoint = unit;
            if (isHighSurrogate(unit) && i + 1 < units.size()) {
                // Joins both halves into one code point: D83D and DE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600, written "&#128512;". The extra step of i keeps the second half
                // from being handled again.
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            appendDecimalReference(out, codePoint);
            runStart = i + 1;
        }
    }
    flushRun(units.size());
    return platform::fromUTF16(out);
}

std::string tbx_stringByEscapingForHTML(std::string_view text)
{
    return tbx_stringByEscapingHTMLUsingTable(text, TBXHTMLBasicEntities(), false);
}

std::string tbx_stringByEscapingForAsciiHTML(std::string_view text)
{
    return tbx_stringByEscapingHTMLUsingTable(text, TBXHTMLFullEntities(), true);
}

std::string tbx_stringByUnescapingFromHTML(std::string_view text)
{
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    const std::u16string units = platform::toUTF16(text);
    std::u16string out;
    out.reserve(units.size());
    std::size_t copied = 0;
    // Every reference is read from the text as written, never from a replacement, so none is formed
    // by one ("&amp;lt;" becomes "&lt;", not "<").
    for (std::size_t amp = units.find(u'&'); amp != std::u16string::npos;) {
        const std::size_t nextAmp = units.find(u'&', amp + 1);
        const std::optional<Reference> reference = referenceAt(units, amp, nextAmp);
        // A lone half of a character outside the Basic Multilingual Plane would leave the text
        // malformed, so it stays as written; only a high half directly followed by a reference to a
        // low half makes a character.
        if (!reference || isLowSurrogate(reference->unit)) {
            // Nothing is copied here: copied stays where it was, so the text passed over goes out
            // unchanged with the next append.
            amp = nextAmp;
            continue;
        }
        std::u16string replacement(1, reference->unit);
        std::size_t end = amp + reference->length;
        if (isHighSurrogate(reference->unit)) {
            // The low half must start exactly where the high one ends. In "&#55357;&#56832;" the
            // first reference is 8 long and the next "&" is at 8, so both are consumed and end
            // becomes 16.
            const std::optional<Reference> low = end == nextAmp
                ? referenceAt(units, nextAmp, units.find(u'&', nextAmp + 1))
                : std::nullopt;
            if (!low || !isLowSurrogate(low->unit)) {
                amp = nextAmp;
                continue;
            }
            replacement += low->unit;
            end += low->length;
        }
        out.append(units, copied, amp - copied);
        out += replacement;
        // In "a&lt;b" the reference at 1 is 4 long, so "a" and "<" are written, copied becomes 5,
        // and the final append adds "b".
        copied = end;
        amp = units.find(u'&', end);
    }
    out.append(units, copied);
    return platform::fromUTF16(out);
}
