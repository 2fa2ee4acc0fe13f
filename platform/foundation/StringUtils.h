#pragma once
// Text operations with the platform's string semantics over UTF-8 std::strings.
//
// Positions and lengths: functions named "UTF16" count UTF-16 code units, as the platform counts a
// string's characters (an emoji outside the Basic Multilingual Plane is 2, "å" is 1). Cuts never split
// a surrogate pair: they stop before it. Ranges returned by searches are byte ranges into the UTF-8
// text. Text that is not valid UTF-8 is read with U+FFFD in place of each bad sequence.
//
// Reading numbers: doubleValue/floatValue/intValue/longLongValue/boolValue read a leading number the
// way the platform's string readings do (leading blanks skipped, reading stops at the first character
// that does not belong, 0 when there is no number), always in the C locale.
//
// Thread: any; every function is stateless.

#include "platform/foundation/Locale.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- UTF-8 and UTF-16 -------------------------------------------------------------------------------

bool isValidUTF8(std::string_view text);
std::u16string toUTF16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string fromUTF16(std::u16string_view text);
std::size_t utf16Length(std::string_view text);
// The parts of `text` between the `separator`s: n separators give n + 1 parts, empty ones kept.
std::vector<std::string> split(std::string_view text, char separator);
// The first `count` UTF-16 units of `text`, one unit fewer when unit `count` would split a surrogate pair.
std::string substringToUTF16Index(std::string_view text, std::size_t count);
// `text` from UTF-16 unit `index` on, starting one unit later when `index` falls inside a pair.
std::string substringFromUTF16Index(std::string_view text, std::size_t index);
// The number of user-perceived characters (grapheme clusters): "👍🏽" and "e\u0301" are 1 each.
std::size_t composedCharacterCount(std::string_view text);

// ---- Trimming ---------------------------------------------------------------------------------------

enum class CharacterSet {
    Whitespace,            // Unicode space separators and the tab
    WhitespaceAndNewline,  // those and the line and paragraph separators (\n \r \v \f U+0085 U+2028 U+2029)
};
std::string stringByTrimmingCharacters(std::string_view text, CharacterSet set);
// Trims every code point that occurs in `characters` (itself UTF-8).
std::string stringByTrimmingCharacters(std::string_view text, std::string_view characters);
// `text` without the spaces and tabs at either end (the optional white space around HTTP fields),
// as a view into `text`.
std::string_view trimmedSpacesAndTabs(std::string_view text);

// ---- Case -------------------------------------------------------------------------------------------

// Full Unicode case mapping ("ß" upper-cases to "SS"); the locale matters for Turkish and Lithuanian
// only. Without a locale the mapping is the language-neutral one.
std::string uppercaseString(std::string_view text, const std::optional<Locale>& locale = std::nullopt);
std::string lowercaseString(std::string_view text, const std::optional<Locale>& locale = std::nullopt);
// Every word (a run between blanks and line breaks) with its first letter in title case and the rest
// in lower case: "oslo SENTRUM" → "Oslo Sentrum".
std::string capitalizedString(std::string_view text, const std::optional<Locale>& locale = std::nullopt);

// ---- Searching, replacing, comparing ----------------------------------------------------------------

enum class StringCompareOption : unsigned {
    None = 0,
    CaseInsensitive = 1,
    Anchored = 8,
    Backwards = 4,
    Numeric = 64,
    DiacriticInsensitive = 128,
    WidthInsensitive = 256,
};
constexpr StringCompareOption operator|(StringCompareOption a, StringCompareOption b)
{
    return static_cast<StringCompareOption>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(StringCompareOption set, StringCompareOption option)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}

// A byte range into UTF-8 text.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Where `needle` first occurs in `haystack` (last with Backwards; only at the start, or only at the end
// with Backwards, when Anchored). Case, diacritic and width options make letters that differ only in
// that way match. Returns nullopt when it does not occur, and always for an empty needle.
std::optional<TextRange> rangeOfString(std::string_view haystack, std::string_view needle,
                                       StringCompareOption options = StringCompareOption::None);
bool containsString(std::string_view haystack, std::string_view needle,
                    StringCompareOption options = StringCompareOption::None);
// Every non-overlapping occurrence of `target`, from the start, replaced. An empty target changes nothing.
std::string stringByReplacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement,
                                         StringCompareOption options = StringCompareOption::None);

enum class ComparisonResult { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };
// Compares code point by code point (by folded letters with CaseInsensitive). With Numeric, runs of
// ASCII digits compare by their value, so "9.3" < "10.0" and "file2" < "file10"; a text that is a
// prefix of the other comes first, so "1.2" < "1.2.0".
ComparisonResult compareStrings(std::string_view a, std::string_view b,
                                StringCompareOption options = StringCompareOption::None);

// ---- Reading numbers (the platform's string readings) ----------------------------------------------

// Leading blanks and line breaks, a sign, digits, a "." and digits, an exponent: "  -1.5e3x" → -1500,
// "1,5" → 1, "abc" → 0. Beyond the double range: ±HUGE_VAL; below: 0. No hex, no "inf", no "nan".
double doubleValue(std::string_view text);
float floatValue(std::string_view text);
// Leading blanks, a sign, digits: "12abc" → 12, "12.9" → 12. Values beyond the type clamp to its limits.
std::int32_t intValue(std::string_view text);
std::int64_t longLongValue(std::string_view text);
inline std::int64_t integerValue(std::string_view text) { return longLongValue(text); }
// After leading blanks, an optional sign and any zeros: true when the next character is "Y", "y",
// "T", "t" or a digit 1-9. "YES", "true", "1", "+01", " 0007" are true; "NO", "0", "", "-0" are false.
bool boolValue(std::string_view text);

} // namespace platform
