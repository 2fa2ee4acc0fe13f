/*
 * One-call forms of the regex class, which compile the pattern with default options on every call,
 * so a pattern used often is cheaper kept as a regex object. An empty pattern or one that does not
 * compile yields no regex, and the functions turn that into false, nothing or an empty list
 * instead of reporting an error.
 */
#include "services/toolbox/text/String+TBXRegexAdditions.h"

bool tbx_matchesPattern(std::string_view text, std::string_view pattern)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    return regex && regex->matchesString(text);
}

std::optional<std::vector<std::optional<std::string>>> tbx_subPatternsOfPattern(std::string_view text,
    std::string_view pattern)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    // Nothing can mean either an unusable pattern or a text that does not match as a whole.
    return regex ? regex->subPatternsOfString(text) : std::nullopt;
}

std::optional<std::string> tbx_firstSubStringMatchedByPattern(std::string_view text, std::string_view pattern)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    return regex ? regex->firstSubStringMatchedInString(text) : std::nullopt;
}

bool tbx_subStringMatchesPattern(std::string_view text, std::string_view pattern)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    return regex && regex->matchesSubStringInString(text);
}

std::optional<SVC_TBXRegexEnumerator> tbx_segmentEnumeratorForPattern(std::string_view text, std::string_view pattern)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    // The enumerator has its own shared reference to the regex, so it stays usable after this
    // local one is gone.
    return regex ? std::optional(regex->segmentEnumeratorForString(text)) : std::nullopt;
}

std::optional<SVC_TBXRegexEnumerator> tbx_matchSegmentEnumeratorForPattern(std::string_view text,
    std::string_view pattern)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    return regex ? std::optional(regex->matchSegmentEnumeratorForString(text)) : std::nullopt;
}

std::optional<std::string> tbx_stringByReplacingMatchesOfPattern(std::string_view text, std::string_view pattern,
    std::string_view replacement)
{
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    // Here nothing means only an unusable pattern; a text without matches still comes back as a
    // string.
    return regex ? std::optional(regex->stringByReplacingMatchesInString(text, replacement)) : std::nullopt;
}

std::vector<std::string> tbx_allSubstringsMatchedByPattern(std::string_view text, std::string_view pattern)
{
    std::vector<std::string> out;
    if (std::optional<SVC_TBXRegexEnumerator> matches = tbx_matchSegmentEnumeratorForPattern(text, pattern)) {
        while (std::optional<SVC_TBXRegexStringSegment> segment = matches->nextObject())
            out.push_back(segment->string());
    }
    return out;
}
