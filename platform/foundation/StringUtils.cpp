/*
 * Decodes UTF-8 into code points and builds the string operations on that walk: cutting, trimming,
 * casing, searching, comparing and reading numbers. Positions stay byte offsets into the caller's
 * text, so a result can be cut straight from the original bytes, and UTF-16 counts are added up
 * during the walk rather than by converting. Folded searches turn each code point into a
 * comparison key, join the needle's keys into one pattern and match it against the keys of the
 * text. Case mapping and grapheme counting go through ICU strings instead. The number readers
 * share one blank-skipping step and then look at single ASCII bytes.
 */
#include "platform/foundation/StringUtils.h"

#include "platform/foundation/CLocale.h"
#include "platform/foundation/IcuSupport.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

using icu_support::toUnicode;
using icu_support::toUTF8;

namespace {

// One code point of UTF-8 text and the bytes it came from.
struct CodePoint {
    UChar32 value;  // U+FFFD for a bad sequence
    // The half-open byte range [begin, end) in the text that was walked. It is kept even for a bad
    // sequence, so copying by range preserves the original bytes although `value` is U+FFFD.
    std::size_t begin;
    std::size_t end;
};

// Calls `visit(CodePoint)` for each code point until it returns false.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t begin = offset;
        UChar32 c = 0;
        // U8_NEXT moves `offset` past at least one byte even when the sequence is bad, so the loop
        // always ends. It reports a bad sequence as a negative value.
        U8_NEXT(bytes, offset, length, c);
        if (c < 0)
            c = 0xFFFD;
        if (!visit(CodePoint{c, static_cast<std::size_t>(begin), static_cast<std::size_t>(offset)}))
            return;
    }
}

std::vector<CodePoint> codePoints(std::string_view text)
{
    std::vector<CodePoint> result;
    forEachCodePoint(text, [&](CodePoint cp) {
        result.push_back(cp);
        return true;
    });
    return result;
}

// The only space separator below 0x80 is the blank itself.
bool isWhitespace(UChar32 c) { return c < 0x80 ? c == 0x09 || c == 0x20 : u_charType(c) == U_SPACE_SEPARATOR; }
// The range 0x0A to 0x0D covers \n, \v, \f and \r. None of these counts as whitespace above, so
// the two predicates do not overlap.
bool isNewline(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isWhitespaceOrNewline(UChar32 c) { return isWhitespace(c) || isNewline(c); }

// Finds the first kept code point walking forwards, then moves the end back. `trims` sees code
// points, never single bytes of a longer sequence.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate trims)
{
    // Stays at the text's size when the text is empty or everything is trimmed. The check after
    // the walk relies on this, and the loop below relies on that check to have a last byte to
    // read.
    std::size_t begin = text.size();
    forEachCodePoint(text, [&](CodePoint cp) {
        if (trims(cp.value))
            return true;
        begin = cp.begin;
        return false;
    });
    if (begin == text.size())
        return {};
    // From the end, byte by byte while the bytes are ASCII: such a byte is a code point of its own
    // whatever stands before it, as no sequence continues with one. Whatever else is left at the end
    // is decoded forwards from the first kept code point, as the whole text would be.
    std::size_t end = text.size();
    // Needs no test against `begin`: the code point there is one that `trims` refused, so the loop
    // stops on it at the latest.
    while (static_cast<unsigned char>(text[end - 1]) < 0x80 && trims(static_cast<UChar32>(text[end - 1])))
        --end;
    // For "a", U+00A0 and a blank (4 bytes), the loop above drops the blank and leaves end at 3,
    // on a byte of U+00A0. The forward walk then sets end to 1 after "a" and leaves it there for
    // U+00A0, giving "a".
    if (static_cast<unsigned char>(text[end - 1]) >= 0x80) {
        const std::string_view kept = text.substr(begin, end - begin);
        forEachCodePoint(kept, [&](CodePoint cp) {
            // Each kept code point moves the end, so the last one decides. Trimmable code points
            // in the middle are passed over by the next kept one. Offsets are relative to `kept`,
            // hence the added `begin`.
            if (!trims(cp.value))
                end = begin + cp.end;
            return true;
        });
    }
    return std::string(text.substr(begin, end - begin));
}

// The result refers either to ICU's root locale or to `storage`, so the caller must keep `storage`
// alive for as long as it uses the reference.
const icu::Locale& caseLocale(const std::optional<Locale>& locale, icu::Locale& storage)
{
    if (!locale)
        return icu::Locale::getRoot();
    storage = icu_support::icuLocale(*locale);
    return storage;
}

// What a code point compares as under the options: itself, folded, without accents, at normal width.
// May be empty (an accent, when accents do not count).
icu::UnicodeString comparisonKey(UChar32 c, StringCompareOption options)
{
    icu::UnicodeString key(c);
    UErrorCode status = U_ZERO_ERROR;
    // NFKC is limited to the block of fullwidth and halfwidth forms: U+FF21 becomes "A", while
    // other compatibility characters, such as the ligature U+FB01, keep their own identity.
    if (hasOption(options, StringCompareOption::WidthInsensitive) && c >= 0xFF00 && c <= 0xFFEF) {
        if (const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status); U_SUCCESS(status))
            key = nfkc->normalize(key, status);
    }
    if (hasOption(options, StringCompareOption::DiacriticInsensitive)) {
        // ICU calls do nothing when they are handed a failed status, so a failure in the width
        // step must be cleared or accents would no longer be removed.
        status = U_ZERO_ERROR;
        if (const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status); U_SUCCESS(status)) {
            // NFD splits a letter from its accents: U+00E9 becomes "e" and U+0301, and dropping
            // the non-spacing mark leaves "e". If the normalizer is unavailable, the key stays as
            // it was.
            const icu::UnicodeString decomposed = nfd->normalize(key, status);
            key.remove();
            for (int32_t i = 0; i < decomposed.length();) {
                const UChar32 part = decomposed.char32At(i);
                if (u_charType(part) != U_NON_SPACING_MARK)
                    key.append(part);
                // A code point above U+FFFF takes two units, so a step of one would land in the
                // middle of a pair.
                i += U16_LENGTH(part);
            }
        }
    }
    // Folding can lengthen the key: "ß" becomes "ss". Code that uses keys must therefore not
    // assume one unit per code point.
    if (hasOption(options, StringCompareOption::CaseInsensitive))
        key.foldCase();
    return key;
}

// Ties a key to the bytes it came from: matching looks at `key`, and the range handed back is
// taken from `cp`.
struct KeyedCodePoint {
    CodePoint cp;
    icu::UnicodeString key;
};

std::vector<KeyedCodePoint> keyed(std::string_view text, StringCompareOption options)
{
    std::vector<KeyedCodePoint> result;
    forEachCodePoint(text, [&](CodePoint cp) {
        result.push_back({cp, comparisonKey(cp.value, options)});
        return true;
    });
    return result;
}

// The end (exclusive index into `hay`) of a match of `needle` starting at `start`, or nothing.
std::optional<std::size_t> matchAt(const std::vector<KeyedCodePoint>& hay, std::size_t start,
                                   const icu::UnicodeString& needle)
{
    // A match may not start on a mark that compares as nothing, as that would cut the mark off
    // from the letter before it.
    if (hay[start].key.isEmpty())
        return std::nullopt;
    // Counts UTF-16 units of `needle`, while `i` counts code points of `hay`. The two drift apart
    // when a key is empty or longer than one unit.
    int32_t matched = 0;
    std::size_t i = start;
    while (matched < needle.length()) {
        if (i == hay.size())
            return std::nullopt;
        const icu::UnicodeString& key = hay[i].key;
        // A key has to fit as a whole: the needle "s" does not match "ß", whose folded key "ss"
        // would be only half used. An empty key passes here and adds nothing, so accents inside a
        // match are stepped over.
        if (matched + key.length() > needle.length() || needle.compare(matched, key.length(), key) != 0)
            return std::nullopt;
        matched += key.length();
        ++i;
    }
    // Marks that compare as nothing belong to the character they follow.
    while (i < hay.size() && hay[i].key.isEmpty())
        ++i;
    // With accents ignored, "e" against "e", U+0301, "x" gives 2, so the range covers the accent
    // as well.
    return i;
}

// The options that change what a code point compares as. hasOption with this mask is true when at
// least one of them is set, and that selects keyed matching over a plain byte search.
constexpr StringCompareOption kKeyOptions =
    StringCompareOption::CaseInsensitive | StringCompareOption::DiacriticInsensitive | StringCompareOption::WidthInsensitive;

// The index of the first character after leading blanks and line breaks.
std::size_t skipLeadingBlanks(std::string_view text)
{
    // The answer for a text that is empty or all blanks; the callers' bounds checks then find
    // nothing to read.
    std::size_t start = text.size();
    forEachCodePoint(text, [&](CodePoint cp) {
        if (isWhitespaceOrNewline(cp.value))
            return true;
        start = cp.begin;
        return false;
    });
    return start;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A text with no digits after the optional sign gives 0. Reading stops at the first byte that is
// not an ASCII digit.
template <typename Int>
Int leadingInteger(std::string_view text)
{
    std::size_t i = skipLeadingBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr Int max = std::numeric_limits<Int>::max();
    constexpr Int min = std::numeric_limits<Int>::min();
    Int value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Accumulate towards the sign so that the minimum itself is reachable; clamp on overflow.
        if (negative) {
            // The limit is tested before multiplying, as signed overflow is undefined. For 32 bits
            // and value -214748364, digit 8 gives the limit -214748364 and is accepted, reaching
            // -2147483648. Digit 9 gives -214748363, so the minimum is returned.
            if (value < (min + digit) / 10)
                return min;
            value = static_cast<Int>(value * 10 - digit);
        } else {
            // The mirror case: at 214748364 a 7 still fits and gives 2147483647, while an 8 lowers
            // the limit to 214748363 and returns the maximum. Digits after that are not looked at.
            if (value > (max - digit) / 10)
                return max;
            value = static_cast<Int>(value * 10 + digit);
        }
    }
    return value;
}

} // namespace

// ---- UTF-8 and UTF-16 -------------------------------------------------------------------------------

bool isValidUTF8(std::string_view text)
{
    // Walks by itself instead of using forEachCodePoint, which reports a bad sequence as U+FFFD
    // and so could not tell it from a real U+FFFD in the text. Empty text is valid.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::u16string toUTF16(std::string_view text)
{
    const icu::UnicodeString unicode = toUnicode(text);
    // The length is passed along because ICU's buffer need not end in a zero, and the text may
    // contain zeros of its own.
    return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

std::string fromUTF16(std::u16string_view text)
{
    return toUTF8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

std::string_view trimmedSpacesAndTabs(std::string_view text)
{
    // Looking at bytes is enough here: the blank and the tab are ASCII and never occur inside a
    // multi-byte sequence. The result shares the caller's storage and must not outlive it.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // "a,,b" gives "a", "" and "b", and empty text gives one empty part. After a trailing
        // separator `start` equals the size, which substr still accepts, so the last part is
        // empty.
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    forEachCodePoint(text, [&](CodePoint cp) {
        // One unit up to U+FFFF, two above. A bad sequence counts as one, being read as U+FFFD.
        units += U16_LENGTH(cp.value);
        return true;
    });
    return units;
}

std::string substringToUTF16Index(std::string_view text, std::size_t count)
{
    std::size_t units = 0;
    std::size_t end = 0;
    forEachCodePoint(text, [&](CodePoint cp) {
        units += U16_LENGTH(cp.value);
        // The code point is counted before it is accepted. For "a😀" with count 2, the total goes
        // from 1 to 3 at the emoji, so only "a" is kept.
        if (units > count)
            return false;
        end = cp.end;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string substringFromUTF16Index(std::string_view text, std::size_t index)
{
    std::size_t units = 0;
    // Used when `index` is at or past the end, which gives an empty string rather than a failing
    // substr.
    std::size_t begin = text.size();
    forEachCodePoint(text, [&](CodePoint cp) {
        // Tested before the code point is counted. For "😀b" with index 1, the emoji starts at unit
        // 0 and is skipped whole, and "b" at unit 2 is the first to qualify, at byte 4.
        if (units >= index) {
            begin = cp.begin;
            return false;
        }
        units += U16_LENGTH(cp.value);
        return true;
    });
    return std::string(text.substr(begin));
}

std::size_t composedCharacterCount(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without ICU's break rules the count falls back to UTF-16 units, which is higher for text
    // with combined characters.
    if (U_FAILURE(status))
        return utf16Length(text);
    const icu::UnicodeString unicode = toUnicode(text);
    // The iterator keeps referring to this string, so it must stay unchanged and alive until the
    // loop is done.
    characters->setText(unicode);
    std::size_t count = 0;
    // Each step lands on the end of one cluster, so the number of steps is the number of clusters.
    // Empty text is done at the first step and gives 0.
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next())
        ++count;
    return count;
}

// ---- Trimming ---------------------------------------------------------------------------------------

std::string stringByTrimmingCharacters(std::string_view text, CharacterSet set)
{
    return set == CharacterSet::Whitespace ? trimmed(text, isWhitespace) : trimmed(text, isWhitespaceOrNewline);
}

std::string stringByTrimmingCharacters(std::string_view text, std::string_view characters)
{
    // Decoded once, since the predicate runs for many code points. An empty set trims nothing.
    const std::vector<CodePoint> set = codePoints(characters);
    return trimmed(text, [&](UChar32 c) {
        return std::any_of(set.begin(), set.end(), [c](const CodePoint& cp) { return cp.value == c; });
    });
}

// ---- Case -------------------------------------------------------------------------------------------

std::string uppercaseString(std::string_view text, const std::optional<Locale>& locale)
{
    // Holds the converted locale until the mapping on the next line is done.
    icu::Locale storage;
    return toUTF8(toUnicode(text).toUpper(caseLocale(locale, storage)));
}

std::string lowercaseString(std::string_view text, const std::optional<Locale>& locale)
{
    icu::Locale storage;
    return toUTF8(toUnicode(text).toLower(caseLocale(locale, storage)));
}

std::string capitalizedString(std::string_view text, const std::optional<Locale>& locale)
{
    icu::Locale storage;
    const icu::Locale& icuLocale = caseLocale(locale, storage);
    std::string result;
    result.reserve(text.size());
    std::size_t wordBegin = 0;
    // Appends the pending word, from `wordBegin` up to `end`. Two blanks in a row leave nothing
    // between them, and then nothing is added.
    auto flushWord = [&](std::size_t end) {
        if (end > wordBegin) {
            icu::UnicodeString word = toUnicode(text.substr(wordBegin, end - wordBegin));
            // The whole-string option makes ICU treat the word as one unit, so no break iterator
            // is needed and "o'neil" becomes "O'neil" with a small n.
            result += toUTF8(word.toTitle(nullptr, icuLocale, U_TITLECASE_WHOLE_STRING));
        }
    };
    forEachCodePoint(text, [&](CodePoint cp) {
        if (isWhitespaceOrNewline(cp.value)) {
            flushWord(cp.begin);
            // Blanks and line breaks are copied as they are, so the spacing of the text survives.
            result.append(text.substr(cp.begin, cp.end - cp.begin));
            wordBegin = cp.end;
        }
        return true;
    });
    // The last word has no blank after it to trigger the flush.
    flushWord(text.size());
    return result;
}

// ---- Searching, replacing, comparing ----------------------------------------------------------------

std::optional<TextRange> rangeOfString(std::string_view haystack, std::string_view needle, StringCompareOption options)
{
    if (needle.empty() || haystack.empty())
        return std::nullopt;
    const bool backwards = hasOption(options, StringCompareOption::Backwards);
    const bool anchored = hasOption(options, StringCompareOption::Anchored);

    // With nothing to fold, bytes can be searched directly. In valid UTF-8 a match of a whole
    // needle cannot begin inside another character.
    if (!hasOption(options, kKeyOptions)) {
        const std::size_t at = backwards ? haystack.rfind(needle) : haystack.find(needle);
        if (at == std::string_view::npos)
            return std::nullopt;
        // One search is enough for the anchor: find gives the lowest position, so an occurrence at
        // 0 would have been found, and rfind likewise finds one that ends the text.
        if (anchored && (backwards ? at + needle.size() != haystack.size() : at != 0))
            return std::nullopt;
        return TextRange{at, needle.size()};
    }

    const std::vector<KeyedCodePoint> hay = keyed(haystack, options);
    icu::UnicodeString pattern;
    for (const KeyedCodePoint& k : keyed(needle, options))
        pattern += k.key;
    // A needle made only of accents has an empty pattern when accents do not count. It would match
    // everywhere, so it is treated as not occurring.
    if (pattern.isEmpty())
        return std::nullopt;

    auto tryAt = [&](std::size_t start) -> std::optional<TextRange> {
        const auto end = matchAt(hay, start, pattern);
        if (!end || (anchored && backwards && *end != hay.size()))
            return std::nullopt;
        // Turns an index of code points back into bytes: the match ends where the next code point
        // begins, or at the end of the text. The length can differ from the needle's, as "e" may
        // match a two-byte "é".
        const std::size_t byteEnd = *end == hay.size() ? haystack.size() : hay[*end].cp.begin;
        return TextRange{hay[start].cp.begin, byteEnd - hay[start].cp.begin};
    };
    // Index 0 exists, since empty text was turned away at the top.
    if (anchored && !backwards)
        return tryAt(0);
    if (backwards) {
        // Tries starts from the last code point down to the first, so the first hit is the last
        // occurrence. The decrement inside the test lets the unsigned index reach 0 without
        // wrapping.
        for (std::size_t start = hay.size(); start-- > 0;) {
            if (auto range = tryAt(start))
                return range;
        }
        return std::nullopt;
    }
    for (std::size_t start = 0; start < hay.size(); ++start) {
        if (auto range = tryAt(start))
            return range;
    }
    return std::nullopt;
}

bool containsString(std::string_view haystack, std::string_view needle, StringCompareOption options)
{
    return rangeOfString(haystack, needle, options).has_value();
}

std::string stringByReplacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement,
                                         StringCompareOption options)
{
    // Folded matching keys the text once and walks it: searching what is left after each match
    // with rangeOfString would fold that rest again, once per occurrence.
    if (hasOption(options, kKeyOptions) && !hasOption(options, StringCompareOption::Anchored)
        && !hasOption(options, StringCompareOption::Backwards)) {
        icu::UnicodeString pattern;
        for (const KeyedCodePoint& k : keyed(target, options))
            pattern += k.key;
        if (pattern.isEmpty())
            return std::string(text);
        const std::vector<KeyedCodePoint> hay = keyed(text, options);
        std::string result;
        std::size_t copied = 0; // bytes of `text` already in result
        // Replacing "e" by "x" in "Éa-éa" without case and accents: the match at index 0 sets
        // copied to 2, the match at index 3 adds "a-" and "x" and sets copied to 6, and the tail
        // "a" completes "xa-xa".
        for (std::size_t start = 0; start < hay.size();) {
            const auto end = matchAt(hay, start, pattern);
            if (!end) {
                ++start;
                continue;
            }
            result.append(text.substr(copied, hay[start].cp.begin - copied));
            result.append(replacement);
            copied = *end == hay.size() ? text.size() : hay[*end].cp.begin;
            // Goes on behind the match, so occurrences do not overlap. It always advances, as a
            // non-empty pattern uses at least one code point.
            start = *end;
        }
        result.append(text.substr(copied));
        return result;
    }
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto range = rangeOfString(text.substr(position), target, options);
        // Also the way out for an empty target, which rangeOfString never finds; the text is then
        // copied unchanged below.
        if (!range)
            break;
        result.append(text.substr(position, range->location));
        result.append(replacement);
        // The range is relative to the rest that was searched, so it is added to `position`.
        position += range->location + range->length;
        // What follows the first match would count as a new start, and "aab" would lose both of
        // its "a"s to an anchored "a".
        if (hasOption(options, StringCompareOption::Anchored))
            break;
    }
    result.append(text.substr(std::min(position, text.size())));
    return result;
}

ComparisonResult compareStrings(std::string_view a, std::string_view b, StringCompareOption options)
{
    const std::vector<CodePoint> left = codePoints(a);
    const std::vector<CodePoint> right = codePoints(b);
    const bool numeric = hasOption(options, StringCompareOption::Numeric);
    auto isAsciiDigit = [](UChar32 c) { return c >= '0' && c <= '9'; };
    auto order = [](int c) {
        return c < 0 ? ComparisonResult::OrderedAscending
                     : c > 0 ? ComparisonResult::OrderedDescending : ComparisonResult::OrderedSame;
    };

    // The two indexes move separately, since digit runs of equal value can differ in length, as
    // "007" and "7" do.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (numeric && isAsciiDigit(left[i].value) && isAsciiDigit(right[j].value)) {
            // Compare the two digit runs by value: without leading zeros, the longer is larger.
            auto run = [&](const std::vector<CodePoint>& cps, std::size_t& k) {
                // Zeros are skipped only while another digit follows, so a run of nothing but
                // zeros still leaves "0" to compare.
                while (k < cps.size() && cps[k].value == '0' && k + 1 < cps.size() && isAsciiDigit(cps[k + 1].value))
                    ++k;
                std::string digits;
                for (; k < cps.size() && isAsciiDigit(cps[k].value); ++k)
                    digits.push_back(static_cast<char>(cps[k].value));
                return digits;
            };
            const std::string x = run(left, i);
            const std::string y = run(right, j);
            // Comparing lengths and then characters gives numeric order without converting, so
            // runs of any length work without overflow.
            if (x.size() != y.size())
                return order(x.size() < y.size() ? -1 : 1);
            if (const int c = x.compare(y); c != 0)
                return order(c);
            // Both indexes already stand behind their runs, so the steps at the end of the loop
            // must not be taken.
            continue;
        }
        const icu::UnicodeString x = comparisonKey(left[i].value, options);
        const icu::UnicodeString y = comparisonKey(right[j].value, options);
        if (const int c = x.compare(y); c != 0)
            return order(c);
        ++i;
        ++j;
    }
    if (i < left.size())
        return ComparisonResult::OrderedDescending;
    if (j < right.size())
        return ComparisonResult::OrderedAscending;
    return ComparisonResult::OrderedSame;
}

// ---- Reading numbers --------------------------------------------------------------------------------

double doubleValue(std::string_view text)
{
    // Marks out the number by hand before converting, so strtod_l is never given the hex, "inf" or
    // "nan" forms it would accept.
    std::size_t i = skipLeadingBlanks(text);
    const std::size_t begin = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && isDigit(text[i]); ++i)
            ++digits;
    }
    // Digits on either side of the point count together: ".5" and "5." are numbers, while "." or a
    // lone sign gives 0.
    if (digits == 0)
        return 0.0;
    // An exponent counts only when digits follow it: "2e" reads as 2.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with a separate index, so `i` stays in front of the "e" when no digit
        // follows.
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        if (k < text.size() && isDigit(text[k])) {
            for (i = k; i < text.size() && isDigit(text[i]); ++i) {
            }
        }
    }
    // strtod_l needs text ending in a zero, which a view does not promise. The copy also ends
    // exactly where the number does.
    const std::string number(text.substr(begin, i - begin));
    // The explicit C locale keeps "." as the decimal point whatever locale the process has set.
    return strtod_l(number.c_str(), nullptr, cLocale());
}

float floatValue(std::string_view text)
{
    return static_cast<float>(doubleValue(text));
}

std::int32_t intValue(std::string_view text)
{
    return leadingInteger<std::int32_t>(text);
}

std::int64_t longLongValue(std::string_view text)
{
    return leadingInteger<std::int64_t>(text);
}

bool boolValue(std::string_view text)
{
    std::size_t i = skipLeadingBlanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Zeros decide nothing by themselves: "0007" goes on to the 7 and is true, while "000" runs
    // out of text and is false.
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i == text.size())
        return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace platform
