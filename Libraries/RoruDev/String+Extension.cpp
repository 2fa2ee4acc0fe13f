#include "Libraries/RoruDev/String+Extension.h"

#include "Libraries/RoruDev/Bundle+Extension.h"
#include "Libraries/RoruDev/DateFormatter+Extension.h"
#include "Libraries/RoruDev/Device+ZE.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Collator.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/UUID.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

using platform::StringCompareOption;

// `text` split after its first character (a whole surrogate pair when it starts with one).
std::pair<std::string, std::string> splitFirstCharacter(std::string_view text)
{
    std::string first = platform::substringToUTF16Index(text, 1);
    if (first.empty())
        first = platform::substringToUTF16Index(text, 2);
    return {first, std::string(text.substr(first.size()))};
}

// The library's text for `key`, its "%d" filled with `count`.
std::string countedText(std::string_view key, long count)
{
    return platform::stringByReplacingOccurrences(roruDevBundleLocalizedStringFromKey(key), "%d", std::to_string(count));
}

// Whether `tag` (from "<" to ">") ends in a paragraph tag, "<p>" in either case.
bool isParagraphTagEnd(std::string_view tag)
{
    return tag.size() >= 3 && tag[tag.size() - 3] == '<' && (tag[tag.size() - 2] == 'p' || tag[tag.size() - 2] == 'P');
}

// `text` with every "&nbsp;" (in any letter case) made a blank. Each "&" is tried against only the few
// bytes after it: a case-insensitive search of the whole rest of the text would fold all of it again
// for every entity, which grows with the square of the entities.
std::string replacingNonBreakingSpaces(std::string_view text)
{
    // Six characters of at most four bytes each: the longest spelling the case folding can match.
    constexpr std::size_t kLongestSpelling = 6 * 4;
    constexpr auto kOptions = StringCompareOption::CaseInsensitive | StringCompareOption::Anchored;
    constexpr std::string_view kEntity = "&nbsp;";
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', position)) {
        const std::string_view candidate = text.substr(amp, kEntity.size());
        std::optional<std::size_t> length;
        // Plain ASCII (nearly always) folds only to ASCII: compared directly, without the folding tables.
        if (std::all_of(candidate.begin(), candidate.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            if (candidate.size() == kEntity.size() && std::equal(candidate.begin(), candidate.end(), kEntity.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; }))
                length = kEntity.size();
        } else if (const auto match = platform::rangeOfString(text.substr(amp, kLongestSpelling), kEntity, kOptions)) {
            length = match->length;
        }
        result.append(text.substr(position, amp - position));
        if (length) {
            result += ' ';
            position = amp + *length;
        } else {
            result += '&';
            position = amp + 1;
        }
    }
    result.append(text.substr(position));
    return result;
}

} // namespace

std::string stringByCapitalizingFirstLetter(std::string_view text)
{
    auto [first, rest] = splitFirstCharacter(text);
    return platform::capitalizedString(first) + rest;
}

std::string stringByLowercasingFirstLetter(std::string_view text)
{
    auto [first, rest] = splitFirstCharacter(text);
    return platform::lowercaseString(first) + rest;
}

std::string stringByReplacingNorwegianHTMLMarkup(std::string_view text)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities{{
        {"&AElig;", "Æ"},
        {"&aelig;", "æ"},
        {"&Oslash;", "Ø"},
        {"&oslash;", "ø"},
        {"&Aring;", "Å"},
        {"&aring;", "å"},
    }};
    std::string result(text);
    for (const auto& [entity, letter] : kEntities)
        result = platform::stringByReplacingOccurrences(result, entity, letter);
    return result;
}

std::string stringByRemovingMarkup(std::string_view text)
{
    // Most texts hold neither a tag nor an entity: then only the trimming applies.
    if (text.find_first_of("<&") == std::string_view::npos)
        return platform::stringByTrimmingCharacters(text, platform::CharacterSet::WhitespaceAndNewline);
    // One pass: a tag runs from a "<" to the first ">" after it. A paragraph tag becomes a line break,
    // every other tag goes; a "<" with no ">" after it is kept with the rest of the text. Text that
    // merely ends in a paragraph tag ("a < b <p>") keeps what stands before the paragraph.
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('<', position);
        const std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
        if (close == std::string_view::npos) {
            result.append(text.substr(position));
            break;
        }
        result.append(text.substr(position, open - position));
        const std::string_view tag = text.substr(open, close + 1 - open);
        if (isParagraphTagEnd(tag)) {
            result.append(tag.substr(0, tag.size() - 3));
            result += '\n';
        }
        position = close + 1;
    }
    // Entities are replaced once the tags are gone, so an entity split by a tag is still read.
    return platform::stringByTrimmingCharacters(replacingNonBreakingSpaces(result), platform::CharacterSet::WhitespaceAndNewline);
}

std::string stringWithDifferenceFromDate(platform::Date date)
{
    const double difference = date.timeIntervalSinceDate(platform::Clock::current().now());
    const double ago = -difference;
    if (difference > -60)
        return roruDevBundleLocalizedStringFromKey("Moments ago");
    if (difference > -3600) {
        const long minutes = std::lround(ago / 60);
        return minutes == 1 ? roruDevBundleLocalizedStringFromKey("1 minute ago") : countedText("%d minutes ago", minutes);
    }
    if (difference > -86400) {
        const long hours = std::lround(ago / 3600);
        return hours == 1 ? roruDevBundleLocalizedStringFromKey("1 hour ago") : countedText("%d hours ago", hours);
    }
    if (difference > -604800) {
        const long days = std::lround(ago / 86400);
        if (days == 7)
            return roruDevBundleLocalizedStringFromKey("Last week");
        return days == 1 ? roruDevBundleLocalizedStringFromKey("Yesterday") : countedText("%d days ago", days);
    }
    const long weeks = std::lround(ago / 86400 / 7);
    return weeks == 1 ? roruDevBundleLocalizedStringFromKey("Last week") : countedText("%d weeks ago", weeks);
}

std::optional<std::string> stringByPaddingString(
    std::string_view text, std::string_view padding, std::int32_t length, PaddingStyle style)
{
    if (length < 0)
        return std::nullopt;
    const std::size_t textLength = platform::utf16Length(text);
    if (static_cast<std::size_t>(length) <= textLength)
        return std::string(text);
    const std::u16string paddingUnits = platform::toUTF16(padding);
    if (paddingUnits.empty())
        return std::nullopt;

    std::u16string fill;
    for (std::size_t i = 0; i < static_cast<std::size_t>(length) - textLength; ++i)
        fill += paddingUnits[i % paddingUnits.size()];
    const std::string fillText = platform::fromUTF16(fill);
    return style == PaddingStyle::Trailing ? std::string(text) + fillText : fillText + std::string(text);
}

std::optional<std::string> stringFromDate(platform::Date date, std::string_view format,
    const std::optional<platform::TimeZone>& zone, const std::optional<platform::Locale>& locale)
{
    if (format.empty())
        return std::nullopt;
    return platform::DateFormatter::cached(
        format, zone.value_or(platform::TimeZone::defaultTimeZone()), locale.value_or(sharedNorwegianLocale()))
        .stringFromDate(date);
}

std::weak_ordering compareWithNorwegianLocalization(std::string_view text, std::string_view other)
{
    // A collator is costly to open; each thread keeps its own, as it keeps its formatter.
    thread_local const platform::Collator collator(sharedNorwegianLocale(), platform::Collator::Strength::Secondary);
    switch (collator.compare(text, other)) {
    case platform::ComparisonResult::OrderedAscending:
        return std::weak_ordering::less;
    case platform::ComparisonResult::OrderedDescending:
        return std::weak_ordering::greater;
    case platform::ComparisonResult::OrderedSame:
        break;
    }
    return std::weak_ordering::equivalent;
}

std::string dateString()
{
    const platform::DateFormatter formatter(
        "yyyy-MM-dd'T'HH:mm:ss", platform::TimeZone::defaultTimeZone(), platform::Locale::currentLocale());
    return formatter.stringFromDate(platform::Clock::current().now());
}

std::string uniqueString()
{
    return platform::UUID().UUIDString();
}

std::string platformString()
{
    return modelNumber();
}

std::string cacheDirectoryString()
{
    return platform::Container::cachesPath();
}

std::string documentsDirectoryString()
{
    return platform::Container::documentsPath();
}
