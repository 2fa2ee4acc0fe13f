#pragma once
// SVC_TBXRegex: POSIX extended regular expressions over the UTF-8 bytes of a string: whole-string
// matching, sub-pattern extraction, search, splitting into matching and non-matching segments, and
// replacement with back references ("\1").
//
// Offsets are byte offsets into the UTF-8 text, but matching is by character whatever the process's
// locale: "." and bracket expressions take a whole character (an accented letter, an emoji), so no
// match or segment ever starts or ends inside one. Ignoring case covers non-ASCII letters too.
// Text that is not valid UTF-8 never matches.
//
// A pattern that can match the empty string still ends enumeration: after an empty match the next
// search starts one UTF-8 character further on, the skipped character belonging to the following
// non-matching segment.
//
// Thread: a regex is immutable once made and may be used from any thread; an enumerator belongs to
// one thread at a time.
//
//   auto digits = SVC_TBXRegex::regexWithPattern("[0-9]+");
//   digits->stringByReplacingMatchesInString("a1b22", "<\\0>");   // "a<1>b<22>"

#include "platform/core/Error.h"

#include <regex.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TBXRegexOptions = unsigned;
inline constexpr TBXRegexOptions kTBXRegexOptionIgnoreCase = 1;
// "^" and "$" match only at the ends of the text, and "." matches line breaks.
inline constexpr TBXRegexOptions kTBXRegexOptionSupressNewlineSupport = 2;

inline constexpr const char* kTBXRegexErrorDomain = "com.zeweather.TBXRegex";
inline constexpr std::int64_t kTBXRegexPatternErrorCode = -100;
inline constexpr const char* kTBXRegexPatternErrorPattern = "pattern";
inline constexpr const char* kTBXRegexPatternErrorErrorString = "patternError";

class SVC_TBXRegex;

// One piece of a text: a match with its sub-expressions, or the text between matches.
class SVC_TBXRegexStringSegment {
public:
    struct Range {
        long start = -1; // -1 when a sub-expression took no part in the match
        long end = -1;
    };

    SVC_TBXRegexStringSegment(std::shared_ptr<const std::string> utf8, std::vector<Range> matches, bool isMatch);

    bool isMatch() const { return isMatch_; }
    // The whole segment.
    std::string string() const { return subPatternString(0).value_or(std::string()); }
    // The text of sub-expression `index` (0 is the whole segment); nothing past the sub-pattern count
    // or for a sub-expression that took no part.
    std::optional<std::string> subPatternString(std::size_t index) const;
    std::string description() const;

private:
    std::shared_ptr<const std::string> utf8_;
    std::vector<Range> matches_;
    bool isMatch_;
};

// Walks the segments of one text in order, all of them or the matches only.
class SVC_TBXRegexEnumerator {
public:
    SVC_TBXRegexEnumerator(std::shared_ptr<const SVC_TBXRegex> regex, std::string_view text, bool allSegments);

    // When set, each search after the first treats its start as the beginning of the text, so "^"
    // can match there.
    void treatStartOfNewSegmentAsBeginningOfString(bool flag) { treatStartAsBeginning_ = flag; }
    // The next segment, or nothing at the end.
    std::optional<SVC_TBXRegexStringSegment> nextObject();
    std::string description() const;

private:
    SVC_TBXRegexStringSegment segment(std::vector<SVC_TBXRegexStringSegment::Range> matches, bool isMatch) const;

    std::shared_ptr<const SVC_TBXRegex> regex_;
    std::shared_ptr<const std::string> utf8_;
    bool allSegments_;
    bool validText_;
    bool treatStartAsBeginning_ = false;
    std::size_t parseIndex_ = 0;
    // Where the last empty match was handed out; the next search starts a character later.
    std::optional<std::size_t> emptyMatchAt_;
    std::optional<std::vector<SVC_TBXRegexStringSegment::Range>> savedMatch_;
};

class SVC_TBXRegex : public std::enable_shared_from_this<SVC_TBXRegex> {
public:
    // Nothing, and `error` untouched, for an empty pattern; nothing and, when `error` is given, an
    // error of code -100 with the pattern and the library's message, for a pattern that does not compile.
    static std::shared_ptr<SVC_TBXRegex> regexWithPattern(std::string_view pattern, TBXRegexOptions options = 0,
        platform::Error* error = nullptr);
    // The string with a backslash before each of $()*+.?[\^{| (not before ] or }).
    static std::string escapedPatternForString(std::string_view text);

    ~SVC_TBXRegex();
    SVC_TBXRegex(const SVC_TBXRegex&) = delete;
    SVC_TBXRegex& operator=(const SVC_TBXRegex&) = delete;

    std::size_t subPatternCount() const { return compiled_.re_nsub; }
    // Whether the first match covers the whole text.
    bool matchesString(std::string_view text) const;
    // When the whole text matches: the text, then each sub-expression's text (nothing for one that
    // took no part). Otherwise nothing.
    std::optional<std::vector<std::optional<std::string>>> subPatternsOfString(std::string_view text) const;
    std::optional<std::string> firstSubStringMatchedInString(std::string_view text) const;
    bool matchesSubStringInString(std::string_view text) const;
    SVC_TBXRegexEnumerator segmentEnumeratorForString(std::string_view text) const;
    SVC_TBXRegexEnumerator matchSegmentEnumeratorForString(std::string_view text) const;
    // Each match replaced by `replacement`, where "\N" stands for sub-expression N (nothing when N is
    // out of range or took no part). Other backslashes are copied as they stand. Text that is not
    // UTF-8 has no matches and comes back unchanged.
    std::string stringByReplacingMatchesInString(std::string_view text, std::string_view replacement) const;

    std::string description() const;

    // Runs the expression on text[from, end), which the caller has checked is UTF-8; match offsets
    // come back relative to the whole text. False when nothing matches. Used by the enumerator.
    bool runRegexOnUTF8(std::string_view text, std::size_t from, bool notBeginningOfLine,
        std::vector<SVC_TBXRegexStringSegment::Range>& matches) const;

private:
    struct PassKey {};

public:
    SVC_TBXRegex(PassKey, std::string pattern, TBXRegexOptions options);

private:
    static std::string errorMessage(int code, const regex_t* compiled);

    std::string pattern_;
    TBXRegexOptions options_;
    regex_t compiled_{};
    bool compiledOk_ = false;
    int compileError_ = 0;
};
