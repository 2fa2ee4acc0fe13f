#include "Libraries/RoruDev/String+Extension.h"

#include "Libraries/RoruDev/DateFormatter+Extension.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DateFormatter.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <array>
#include <cctype>
#include <utility>

namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

char asciiLower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Replaces `from` (ASCII, matched without regard to ASCII letter case) by `to` everywhere in `text`.
void replaceAllIgnoringCase(std::string& text, std::string_view from, std::string_view to)
{
    auto sameIgnoringCase = [](char a, char b) { return asciiLower(a) == asciiLower(b); };
    for (auto at = text.begin();;) {
        at = std::search(at, text.end(), from.begin(), from.end(), sameIgnoringCase);
        if (at == text.end())
            return;
        const auto offset = static_cast<std::size_t>(at - text.begin());
        text.replace(offset, from.size(), to);
        at = text.begin() + static_cast<std::ptrdiff_t>(offset + to.size());
    }
}

bool isWhiteSpaceOrLineBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text)
{
    while (!text.empty() && isWhiteSpaceOrLineBreak(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpaceOrLineBreak(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

template <typename ChangeCase>
std::string withFirstCharacterChanged(std::string_view text, ChangeCase changeCase)
{
    icu::UnicodeString unicode = toUnicode(text);
    if (unicode.isEmpty())
        return std::string(text);
    const int32_t firstLength = U16_IS_LEAD(unicode.charAt(0)) && unicode.length() > 1 ? 2 : 1;
    icu::UnicodeString first(unicode, 0, firstLength);
    changeCase(first);
    return toUTF8(first) + toUTF8(icu::UnicodeString(unicode, firstLength));
}

} // namespace

bool containsString(std::string_view haystack, std::string_view needle, bool caseSensitive)
{
    if (needle.empty())
        return false;
    if (caseSensitive)
        return haystack.find(needle) != std::string_view::npos;
    icu::UnicodeString foldedHaystack = toUnicode(haystack).foldCase();
    icu::UnicodeString foldedNeedle = toUnicode(needle).foldCase();
    return foldedHaystack.indexOf(foldedNeedle) >= 0;
}

std::string stringByCapitalizingFirstLetter(std::string_view text)
{
    return withFirstCharacterChanged(text, [](icu::UnicodeString& c) { c.toTitle(nullptr); });
}

std::string stringByLowercasingFirstLetter(std::string_view text)
{
    return withFirstCharacterChanged(text, [](icu::UnicodeString& c) { c.toLower(); });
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
        replaceAll(result, entity, letter);
    return result;
}

std::string stringByRemovingMarkup(std::string_view text)
{
    // Tags are found in the original text and removed from the copy, so removing one tag can never
    // join the remains of two others into a new one.
    std::string result(text);
    replaceAllIgnoringCase(result, "<p>", "\n");
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t open = text.find('<', position);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = std::min(text.find('>', open), text.size());
        std::string tag(text.substr(open, close - open));
        tag += '>';
        replaceAll(result, tag, "");
        position = close;
    }
    replaceAllIgnoringCase(result, "&nbsp;", " ");
    return trimmed(result);
}

std::optional<std::string> stringByPaddingString(
    std::string_view text, std::string_view padding, std::int32_t length, PaddingStyle style)
{
    if (length < 0)
        return std::nullopt;
    const icu::UnicodeString unicodeText = toUnicode(text);
    if (length <= unicodeText.length())
        return std::string(text);
    const icu::UnicodeString unicodePadding = toUnicode(padding);
    if (unicodePadding.isEmpty())
        return std::nullopt;

    icu::UnicodeString fill;
    for (int32_t i = 0; i < length - unicodeText.length(); ++i)
        fill.append(unicodePadding.charAt(i % unicodePadding.length()));
    const std::string fillText = toUTF8(fill);
    return style == PaddingStyle::Trailing ? std::string(text) + fillText : fillText + std::string(text);
}

std::optional<std::string> stringFromDate(platform::Date date, std::string_view format,
    const std::optional<platform::TimeZone>& zone, const std::optional<platform::Locale>& locale)
{
    if (format.empty())
        return std::nullopt;
    platform::DateFormatter& formatter = sharedFormatter();
    formatter.setLocale(locale.value_or(sharedNorwegianLocale()));
    formatter.setTimeZone(zone.value_or(platform::TimeZone::defaultTimeZone()));
    formatter.setDateFormat(format);
    return formatter.stringFromDate(date);
}

std::weak_ordering compareWithNorwegianLocalization(std::string_view text, std::string_view other)
{
    // A collator is costly to open; each thread keeps its own, as it keeps its formatter.
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale("nb", "NO"), status));
        if (U_FAILURE(status) || !made) {
            platform::Log::error("String+Extension", "No Norwegian collation; ordering by code points");
            return std::unique_ptr<icu::Collator>();
        }
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    if (!collator) {
        const int order = toUnicode(text).foldCase().compare(toUnicode(other).foldCase());
        return order < 0 ? std::weak_ordering::less : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator->compare(toUnicode(text), toUnicode(other), status);
    if (order == UCOL_LESS)
        return std::weak_ordering::less;
    if (order == UCOL_GREATER)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::string dateString()
{
    const platform::DateFormatter formatter(
        "yyyy-MM-dd'T'HH:mm:ss", platform::TimeZone::defaultTimeZone(), platform::Locale::currentLocale());
    return formatter.stringFromDate(platform::Clock::current().now());
}

std::string cacheDirectoryString()
{
    return platform::Container::cachesPath();
}

std::string documentsDirectoryString()
{
    return platform::Container::documentsPath();
}
