#pragma once
// The RoruDev library's text utilities: first-letter case changes, the server's
// Norwegian entities and markup, padding, date formatting, Norwegian ordering and folder paths.
//
// Strings are UTF-8. Where a length or a position is counted it is counted in UTF-16 units, as the
// texts' original platform counts characters.
//
// Thread: any. Date formatting and collation use this thread's own shared formatter and collator.

#include "platform/core/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// `text` with its first character in capitalised (respectively lower-case) form and the rest
// untouched; an empty text comes back unchanged.
std::string stringByCapitalizingFirstLetter(std::string_view text);
std::string stringByLowercasingFirstLetter(std::string_view text);

// Replaces the server's Norwegian letter entities ("&AElig;", "&aelig;", "&Oslash;", "&oslash;",
// "&Aring;", "&aring;") by their letters, literally and case-sensitively.
std::string stringByReplacingNorwegianHTMLMarkup(std::string_view text);

// Removes every tag of server-written HTML: each "<p>" becomes a line break, every other "<...>"
// goes, "&nbsp;" becomes a blank, and white space is trimmed at both ends. Meant for server HTML:
// prose holding a literal "<" followed later by ">" loses the text between them. One pass, linear in
// the text. A tag is everything from a "<" to the first ">" after it, also when that holds another
// "<" (such a tag goes whole).
std::string stringByRemovingMarkup(std::string_view text);

// A relative-time text for `date` as seen from the clock's now: "Moments ago", "%d minutes ago",
// "Yesterday", "Last week", "%d weeks ago" and so on, counts rounded to the nearest whole (halves up).
// Looked up with the English text as key in the library's texts (roruDevBundleLocalizedStringFromKey).
std::string stringWithDifferenceFromDate(platform::Date date);

enum class PaddingStyle : std::int32_t {
    Leading = 0,  // padding in front: "007"
    Trailing = 2, // padding behind: "700"
};

// `text` padded to `length` UTF-16 units with `padding` repeated cyclically. A length that is not
// more than the text's gives the text unchanged. Returns nothing for a negative length, or when
// padding is needed and `padding` is empty.
std::optional<std::string> stringByPaddingString(std::string_view text, std::string_view padding,
    std::int32_t length, PaddingStyle style = PaddingStyle::Leading);

// `date` written with `format` in `zone` (the device's zone when none is given) and `locale` ("nb_NO"
// when none is given), through this thread's shared formatter. Nothing for an empty format. This is
// the formatting entry point of the forecast model and the now-forecast module.
std::optional<std::string> stringFromDate(platform::Date date, std::string_view format,
    const std::optional<platform::TimeZone>& zone = std::nullopt,
    const std::optional<platform::Locale>& locale = std::nullopt);

// The ordering of `text` against `other` by the Norwegian Bokmål collation, ignoring letter case.
std::weak_ordering compareWithNorwegianLocalization(std::string_view text, std::string_view other);

// The current date as "yyyy-MM-dd'T'HH:mm:ss" in the device's zone and locale.
std::string dateString();

// The upper-case text form of a new random UUID ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), different
// on every call.
std::string uniqueString();

// The hardware model identifier, as modelNumber() gives it.
std::string platformString();

// The application's Caches and Documents folders.
std::string cacheDirectoryString();
std::string documentsDirectoryString();
