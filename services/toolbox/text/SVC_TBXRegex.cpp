/*
 * Wraps POSIX extended regular expressions for UTF-8 text: compiling, whole and partial matching,
 * walking through segments, and replacing. Searches go through runRegexOnUTF8(), which reports
 * byte ranges into the full text, with entry 0 the whole match and the rest the sub-expressions.
 * The enumerator calls it repeatedly, carrying its position, a match held back and the place of
 * the last empty match from one nextObject() to the next. Replacement runs two enumerators: one
 * cuts the template into literals and back references, the other cuts the text into matches and
 * the stretches between them.
 */
#include "services/toolbox/text/SVC_TBXRegex.h"

#include "platform/foundation/StringUtils.h"

#include <algorithm>
#include <cstdio>
#include <locale.h>

using Range = SVC_TBXRegexStringSegment::Range;

namespace {

// The byte length of the UTF-8 character at `offset`, at most the bytes left.
std::size_t utf8CharacterLength(std::string_view bytes, std::size_t offset)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[offset]);
    // Stray continuation bytes and leads from 0xF8 up count as one byte, so a caller with `offset`
    // inside the text moves on by at least one. A lead of 0xE2 gives 3, or 2 when only two bytes
    // are left.
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    return std::min(length, bytes.size() - offset);
}

std::string pointerText(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

// Compiling and matching run with a UTF-8 character type, whatever the process's locale, so "." and
// bracket expressions take whole characters: a search never stops inside a multi-byte character and
// segments are always valid UTF-8. Without a UTF-8 locale on the machine, matching falls back to bytes.
class ScopedUTF8CharacterType {
public:
    // uselocale() changes the calling thread only, so other threads keep their locale. previous_
    // stays null when the UTF-8 locale could not be made, and the destructor then has nothing to
    // restore.
    ScopedUTF8CharacterType() : previous_(utf8() ? uselocale(utf8()) : nullptr) {}
    ~ScopedUTF8CharacterType()
    {
        if (previous_)
            uselocale(previous_);
    }
    ScopedUTF8CharacterType(const ScopedUTF8CharacterType&) = delete;
    ScopedUTF8CharacterType& operator=(const ScopedUTF8CharacterType&) = delete;

private:
    static locale_t utf8()
    {
        // Made once and kept for the process.
        static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return locale;
    }
    locale_t previous_;
};

// Splits a replacement template at its back references: a backslash and digits, preceded by the
// start or by a character other than a backslash and any number of backslash pairs. Sub-expression
// 1 is that preceding text, 5 the digits.
const std::shared_ptr<SVC_TBXRegex>& backReferenceRegex()
{
    // The template "x\1y" splits into the match "x\1", with sub-expression 1 = "x" and 5 = "1",
    // and the unmatched "y". In "x\\1" the backslashes form a pair, so there is no reference and
    // the text stays whole. Without newline support, a newline counts as an ordinary preceding
    // character.
    static const std::shared_ptr<SVC_TBXRegex> regex = SVC_TBXRegex::regexWithPattern(
        R"(((^|[^\\])(\\\\)*)(\\([0-9]+)))", kTBXRegexOptionSupressNewlineSupport);
    return regex;
}

} // namespace

// MARK: SVC_TBXRegexStringSegment

SVC_TBXRegexStringSegment::SVC_TBXRegexStringSegment(std::shared_ptr<const std::string> utf8, std::vector<Range> matches,
    bool isMatch)
    : utf8_(std::move(utf8)), matches_(std::move(matches)), isMatch_(isMatch)
{
}

// Index 0 is the whole segment. A negative start marks a sub-expression that took no part, which
// gives nullopt, unlike one that matched an empty string: "(a)|b" on "b" has no sub-pattern 1.
std::optional<std::string> SVC_TBXRegexStringSegment::subPatternString(std::size_t index) const
{
    if (index >= matches_.size() || matches_[index].start < 0)
        return std::nullopt;
    const Range& r = matches_[index];
    return utf8_->substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.end - r.start));
}

std::string SVC_TBXRegexStringSegment::description() const
{
    std::string out = "SVC_TBXRegexStringSegment<" + pointerText(this) + "> { isMatch=" + (isMatch_ ? "YES" : "NO")
        + ", subPatterns=(";
    for (std::size_t i = 0; i < matches_.size(); ++i) {
        out += i ? ", \"" : " \"";
        out += subPatternString(i).value_or(std::string());
        out += '"';
    }
    return out + " ) }";
}

// MARK: SVC_TBXRegexEnumerator

SVC_TBXRegexEnumerator::SVC_TBXRegexEnumerator(std::shared_ptr<const SVC_TBXRegex> regex, std::string_view text,
    bool allSegments)
    : regex_(std::move(regex)), utf8_(std::make_shared<const std::string>(text)), allSegments_(allSegments),
      validText_(platform::isValidUTF8(text))
{
}

// The segment shares ownership of the text, so it stays usable after the enumerator is gone.
SVC_TBXRegexStringSegment SVC_TBXRegexEnumerator::segment(std::vector<Range> matches, bool isMatch) const
{
    return SVC_TBXRegexStringSegment(utf8_, std::move(matches), isMatch);
}

// With all segments wanted, "b+" on "abbc" gives "a", "bb" and "c", then nothing. The first call
// already finds "bb" but returns the "a" before it and keeps the match in savedMatch_; the second
// returns it without searching; the third finds no match and returns the rest.
std::optional<SVC_TBXRegexStringSegment> SVC_TBXRegexEnumerator::nextObject()
{
    if (savedMatch_) {
        std::vector<Range> match = std::move(*savedMatch_);
        savedMatch_.reset();
        if (match[0].start == match[0].end)
            emptyMatchAt_ = static_cast<std::size_t>(match[0].end);
        return segment(std::move(match), true);
    }
    const std::string& text = *utf8_;
    // An empty text ends here at once, even for a pattern that can match the empty string.
    if (!validText_ || parseIndex_ >= text.size())
        return std::nullopt;

    // Right after an empty match, searching again from the same place would find it again.
    std::size_t searchFrom = parseIndex_;
    // Steps over one whole character, while parseIndex_ stays put so that the skipped character
    // still comes out as unmatched text. For "x*" on "ab" the segments are an empty match, "a", an
    // empty match, "b" and an empty match.
    if (emptyMatchAt_ == parseIndex_)
        searchFrom += utf8CharacterLength(text, parseIndex_);
    emptyMatchAt_.reset();

    std::vector<Range> match;
    // A search that resumes inside the text must not let "^" match there: "^a" on "aa" matches
    // only the first "a". treatStartAsBeginning_ lifts this for the replacement template.
    const bool notBeginning = searchFrom > 0 && !treatStartAsBeginning_;
    if (!regex_->runRegexOnUTF8(text, searchFrom, notBeginning, match)) {
        const std::size_t rest = parseIndex_;
        // Moving to the end makes later calls return nothing without searching again.
        parseIndex_ = text.size();
        if (!allSegments_)
            return std::nullopt;
        // Sized like a real match, so sub-pattern indexes mean the same on both kinds of segment;
        // only entry 0 is filled in.
        std::vector<Range> whole(regex_->subPatternCount() + 1);
        whole[0] = {static_cast<long>(rest), static_cast<long>(text.size())};
        return segment(std::move(whole), false);
    }
    const auto matchStart = static_cast<std::size_t>(match[0].start);
    if (allSegments_ && matchStart > parseIndex_) {
        std::vector<Range> between(regex_->subPatternCount() + 1);
        between[0] = {static_cast<long>(parseIndex_), static_cast<long>(matchStart)};
        // Moves past the held-back match now, since the next call returns it without touching
        // parseIndex_.
        parseIndex_ = static_cast<std::size_t>(match[0].end);
        savedMatch_ = std::move(match);
        return segment(std::move(between), false);
    }
    parseIndex_ = static_cast<std::size_t>(match[0].end);
    if (match[0].start == match[0].end)
        emptyMatchAt_ = parseIndex_;
    return segment(std::move(match), true);
}

std::string SVC_TBXRegexEnumerator::description() const
{
    return "SVC_TBXRegexEnumerator<" + pointerText(this) + "> { regex=" + regex_->description()
        + ", allSegments=" + (allSegments_ ? "YES" : "NO") + ", string=\"" + utf8_->substr(0, 20) + "...\" }";
}

// MARK: SVC_TBXRegex

SVC_TBXRegex::SVC_TBXRegex(PassKey, std::string pattern, TBXRegexOptions options)
    : pattern_(std::move(pattern)), options_(options)
{
    int flags = REG_EXTENDED;
    if (options & kTBXRegexOptionIgnoreCase)
        flags |= REG_ICASE;
    // Newline support is on unless suppressed: "^" and "$" then also match at line breaks, and "."
    // does not take a newline.
    if (!(options & kTBXRegexOptionSupressNewlineSupport))
        flags |= REG_NEWLINE;
    ScopedUTF8CharacterType utf8;
    compileError_ = regcomp(&compiled_, pattern_.c_str(), flags);
    compiledOk_ = compileError_ == 0;
}

SVC_TBXRegex::~SVC_TBXRegex()
{
    // A regex_t whose regcomp() failed must not be passed to regfree().
    if (compiledOk_)
        regfree(&compiled_);
}

// Returns null for an empty pattern without touching `error`, and for a pattern that does not
// compile after filling `error` in, if given. A caller therefore can't rely on `error` being set
// after a null result.
std::shared_ptr<SVC_TBXRegex> SVC_TBXRegex::regexWithPattern(std::string_view pattern, TBXRegexOptions options,
    platform::Error* error)
{
    if (pattern.empty())
        return nullptr;
    auto regex = std::make_shared<SVC_TBXRegex>(PassKey{}, std::string(pattern), options);
    if (regex->compiledOk_)
        return regex;
    if (error) {
        *error = platform::Error(kTBXRegexErrorDomain, kTBXRegexPatternErrorCode,
            platform::Dictionary{{kTBXRegexPatternErrorPattern, std::string(pattern)},
                {kTBXRegexPatternErrorErrorString, errorMessage(regex->compileError_, &regex->compiled_)}});
    }
    return nullptr;
}

std::string SVC_TBXRegex::errorMessage(int code, const regex_t* compiled)
{
    // The first call only measures: the length it returns includes the terminating NUL, so the
    // buffer is exactly large enough and its last character is dropped below.
    const std::size_t length = regerror(code, compiled, nullptr, 0);
    std::string text(length, '\0');
    if (length == 0 || regerror(code, compiled, text.data(), length) != length)
        return "internal error";
    text.pop_back(); // the terminating NUL
    return platform::isValidUTF8(text) ? text : "internal error";
}

std::string SVC_TBXRegex::escapedPatternForString(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // "1+1" becomes "1\+1". "]" and "}" need no backslash, because with their opening brackets
        // escaped they are ordinary characters. Bytes of multi-byte characters are never in this
        // set.
        if (std::string_view("$()*+.?[\\^{|").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// `from` must not exceed the text's size. On failure `matches` is left as it was.
bool SVC_TBXRegex::runRegexOnUTF8(std::string_view text, std::size_t from, bool notBeginningOfLine,
    std::vector<Range>& matches) const
{
    // The search sees text[from, end) as the whole string, so "^" can match at `from` unless told not to.
    std::vector<regmatch_t> raw(subPatternCount() + 1);
    raw[0].rm_so = 0;
    // With REG_STARTEND, regexec() takes the bounds of its input from raw[0], so the view needs no
    // terminating NUL.
    raw[0].rm_eo = static_cast<regoff_t>(text.size() - from);
    const int flags = REG_STARTEND | (notBeginningOfLine ? REG_NOTBOL : 0);
    ScopedUTF8CharacterType utf8;
    if (regexec(&compiled_, text.data() + from, raw.size(), raw.data(), flags) != 0)
        return false;
    matches.assign(raw.size(), Range{});
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Offsets come back relative to `from` and are shifted to the full text: searching "xxab"
        // from 2 for "ab" gives 0..2, stored as 2..4. Sub-expressions that took no part have -1
        // and keep the default range.
        if (raw[i].rm_so >= 0)
            matches[i] = {static_cast<long>(raw[i].rm_so + from), static_cast<long>(raw[i].rm_eo + from)};
    }
    return true;
}

// Testing the first match is enough, because POSIX matching takes the leftmost and then the
// longest: if the whole text can match, that is the match found. "a|ab" on "ab" gives 0..2 and so
// succeeds, while "b" starts at 1 and fails.
bool SVC_TBXRegex::matchesString(std::string_view text) const
{
    std::vector<Range> m;
    return platform::isValidUTF8(text) && runRegexOnUTF8(text, 0, false, m) && m[0].start == 0
        && m[0].end == static_cast<long>(text.size());
}

std::optional<std::vector<std::optional<std::string>>> SVC_TBXRegex::subPatternsOfString(std::string_view text) const
{
    std::vector<Range> m;
    if (!platform::isValidUTF8(text) || !runRegexOnUTF8(text, 0, false, m) || m[0].start != 0
        || m[0].end != static_cast<long>(text.size()))
        return std::nullopt;
    // Entry 0 is the whole text and the others follow the sub-expression numbers: "(a)|(b)" on "b"
    // gives "b", nullopt, "b".
    std::vector<std::optional<std::string>> out;
    for (const Range& r : m) {
        if (r.start < 0)
            out.emplace_back();
        else
            out.emplace_back(text.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.end - r.start)));
    }
    return out;
}

std::optional<std::string> SVC_TBXRegex::firstSubStringMatchedInString(std::string_view text) const
{
    std::vector<Range> m;
    if (!platform::isValidUTF8(text) || !runRegexOnUTF8(text, 0, false, m))
        return std::nullopt;
    // An empty match gives an empty string, not nullopt: "x*" on "ab" matches at 0 with no length.
    return std::string(text.substr(static_cast<std::size_t>(m[0].start), static_cast<std::size_t>(m[0].end - m[0].start)));
}

bool SVC_TBXRegex::matchesSubStringInString(std::string_view text) const
{
    std::vector<Range> m;
    return platform::isValidUTF8(text) && runRegexOnUTF8(text, 0, false, m);
}

SVC_TBXRegexEnumerator SVC_TBXRegex::segmentEnumeratorForString(std::string_view text) const
{
    // The enumerator shares ownership of the regex and copies the text, so neither has to outlive
    // the call.
    return SVC_TBXRegexEnumerator(shared_from_this(), text, true);
}

SVC_TBXRegexEnumerator SVC_TBXRegex::matchSegmentEnumeratorForString(std::string_view text) const
{
    return SVC_TBXRegexEnumerator(shared_from_this(), text, false);
}

// Replacing "([a-z]+)([0-9]+)" in "ab12" with "\2-\1" gives "12-ab"; "\0" stands for the whole
// match. The template is split once, before the loop, and its pieces are applied to each match. An
// empty replacement leaves no pieces, so matches are simply removed.
std::string SVC_TBXRegex::stringByReplacingMatchesInString(std::string_view text, std::string_view replacement) const
{
    // Text that is not UTF-8 has no matches, so it comes back as it is rather than emptied.
    if (!platform::isValidUTF8(text))
        return std::string(text);
    std::vector<SVC_TBXRegexStringSegment> pieces;
    if (!replacement.empty()) {
        SVC_TBXRegexEnumerator split = backReferenceRegex()->segmentEnumeratorForString(replacement);
        // Needed for adjacent references: in "\1\2" the first match has already consumed the digit
        // before the second backslash, so only "^" can match where the search resumes.
        split.treatStartOfNewSegmentAsBeginningOfString(true);
        while (std::optional<SVC_TBXRegexStringSegment> piece = split.nextObject())
            pieces.push_back(std::move(*piece));
    }
    std::string out;
    out.reserve(text.size());
    SVC_TBXRegexEnumerator segments = segmentEnumeratorForString(text);
    while (std::optional<SVC_TBXRegexStringSegment> segment = segments.nextObject()) {
        if (!segment->isMatch()) {
            out += segment->string();
            continue;
        }
        for (const SVC_TBXRegexStringSegment& piece : pieces) {
            if (!piece.isMatch()) {
                out += piece.string();
                continue;
            }
            // The match includes the text before the reference, so it has to be written out again:
            // for the piece "-\1" this adds the "-".
            out += piece.subPatternString(1).value_or(std::string());
            // Sub-expression 5 takes part in each match of the template pattern, so the value is
            // present.
            const std::string digits = *piece.subPatternString(5);
            // Digit runs too long to be a sub-expression number name none.
            if (digits.size() <= 4)
                out += segment->subPatternString(std::stoul(digits)).value_or(std::string());
        }
    }
    return out;
}

std::string SVC_TBXRegex::description() const
{
    std::string out = "SVC_TBXRegex<" + pointerText(this) + "> { pattern=\"" + pattern_
        + "\", rawNumSubPatterns=" + std::to_string(subPatternCount()) + ", options=(";
    if (options_ & kTBXRegexOptionIgnoreCase)
        out += " IgnoreCase";
    if (options_ & kTBXRegexOptionSupressNewlineSupport)
        out += " NoNewlineSupport";
    // Tests the two known bits rather than the whole value, so other bits alone still print as the
    // default.
    if (!(options_ & (kTBXRegexOptionIgnoreCase | kTBXRegexOptionSupressNewlineSupport)))
        out += " None(Default)";
    return out + " ) }";
}
