#pragma once
// String+TBXRegexAdditions: one-call forms of SVC_TBXRegex. Each compiles `pattern` with the default
// options (newline support on, case sensitive); a pattern that does not compile behaves as one that
// matches nothing.
//
// Thread: any.

#include "services/toolbox/text/SVC_TBXRegex.h"

bool tbx_matchesPattern(std::string_view text, std::string_view pattern);
std::optional<std::vector<std::optional<std::string>>> tbx_subPatternsOfPattern(std::string_view text,
    std::string_view pattern);
std::optional<std::string> tbx_firstSubStringMatchedByPattern(std::string_view text, std::string_view pattern);
bool tbx_subStringMatchesPattern(std::string_view text, std::string_view pattern);
// Nothing when the pattern does not compile.
std::optional<SVC_TBXRegexEnumerator> tbx_segmentEnumeratorForPattern(std::string_view text, std::string_view pattern);
std::optional<SVC_TBXRegexEnumerator> tbx_matchSegmentEnumeratorForPattern(std::string_view text,
    std::string_view pattern);
// Nothing when the pattern does not compile.
std::optional<std::string> tbx_stringByReplacingMatchesOfPattern(std::string_view text, std::string_view pattern,
    std::string_view replacement);
// The text of every match, in order.
std::vector<std::string> tbx_allSubstringsMatchedByPattern(std::string_view text, std::string_view pattern);
