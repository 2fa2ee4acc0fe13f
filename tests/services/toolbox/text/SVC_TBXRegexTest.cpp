/*
 * Exercises matching, segment enumeration, replacement and error reporting on UTF-8 text, both
 * through SVC_TBXRegex and through the tbx_ helpers that take the pattern with each call. A
 * pattern is first compiled into a regex object, or gives null when it cannot be used. An
 * enumerator made from that object hands out segments in text order until it returns nothing.
 * Non-ASCII characters are mostly spelled as bytes, so a match that cut one in two would show as a
 * difference.
 */
#include "services/toolbox/text/SVC_TBXRegex.h"
#include "services/toolbox/text/String+TBXRegexAdditions.h"

#include <gtest/gtest.h>

namespace {

// "a|1*|b|2*": the segments in order, matches marked with '*'.
std::string segments(std::string_view text, std::string_view pattern, bool allSegments = true)
{
    // The pattern has to compile, because the result is used directly.
    auto regex = SVC_TBXRegex::regexWithPattern(pattern);
    SVC_TBXRegexEnumerator e = allSegments ? regex->segmentEnumeratorForString(text)
                                           : regex->matchSegmentEnumeratorForString(text);
    std::string out;
    // The bound turns an enumerator stuck on an empty match into a failed comparison instead of a
    // hang.
    for (int guard = 0; guard < 100; ++guard) {
        std::optional<SVC_TBXRegexStringSegment> s = e.nextObject();
        if (!s)
            return out;
        // An empty match adds just "*". The separator depends on out being non-empty, so no
        // segments at all and a single empty unmatched segment both read as "".
        out += (out.empty() ? "" : "|") + s->string() + (s->isMatch() ? "*" : "");
    }
    return "did not end";
}

} // namespace

TEST(SVC_TBXRegexTest, EscapedPattern)
{
    EXPECT_EQ(SVC_TBXRegex::escapedPatternForString("a.b(c)"), "a\\.b\\(c\\)");
    // A closing bracket or brace stays bare, as it has no special meaning once its opening partner
    // is escaped. A closing parenthesis is escaped, as the case above shows.
    EXPECT_EQ(SVC_TBXRegex::escapedPatternForString("$*+?[]{}|^\\"), "\\$\\*\\+\\?\\[]\\{}\\|\\^\\\\");
    EXPECT_EQ(SVC_TBXRegex::escapedPatternForString(""), "");
    const std::string literal = "1+1=2? (yes) [really] {x}|^$\\";
    EXPECT_TRUE(tbx_matchesPattern(literal, SVC_TBXRegex::escapedPatternForString(literal)));
}

TEST(SVC_TBXRegexTest, WholeAndPartialMatches)
{
    auto b = SVC_TBXRegex::regexWithPattern("b");
    // matchesString needs the pattern to cover the whole text, while the SubString methods accept
    // a match anywhere inside it.
    EXPECT_FALSE(b->matchesString("abc"));
    EXPECT_TRUE(b->matchesSubStringInString("abc"));
    EXPECT_EQ(b->firstSubStringMatchedInString("abc"), "b");
    EXPECT_FALSE(b->firstSubStringMatchedInString("xyz"));
    EXPECT_TRUE(tbx_matchesPattern("abc", "a.c"));
    EXPECT_TRUE(tbx_matchesPattern("ABC", "abc") == false);
    EXPECT_TRUE(SVC_TBXRegex::regexWithPattern("abc", kTBXRegexOptionIgnoreCase)->matchesString("ABC"));
    EXPECT_FALSE(b->matchesSubStringInString("a\xff" "b")) << "not UTF-8";
}

TEST(SVC_TBXRegexTest, SubPatterns)
{
    auto alternatives = SVC_TBXRegex::regexWithPattern("(a)|(b)");
    EXPECT_EQ(alternatives->subPatternCount(), 2u);
    using Parts = std::vector<std::optional<std::string>>;
    // Entry 0 is the whole match and entry n is sub-pattern n, so two sub-patterns give three
    // entries. The alternative that took no part is nullopt, which keeps it apart from one that
    // matched empty text.
    EXPECT_EQ(alternatives->subPatternsOfString("b"), (Parts{"b", std::nullopt, "b"}));
    // Sub-patterns are given only for a match of the whole string, and neither alternative covers
    // both letters.
    EXPECT_FALSE(alternatives->subPatternsOfString("ab"));
    EXPECT_EQ(tbx_subPatternsOfPattern("key=value", "([a-z]+)=([a-z]*)"), (Parts{"key=value", "key", "value"}));
}

TEST(SVC_TBXRegexTest, Segments)
{
    EXPECT_EQ(segments("a1b2", "[0-9]"), "a|1*|b|2*");
    EXPECT_EQ(segments("a1b2", "[0-9]", false), "1*|2*");
    EXPECT_EQ(segments("12ab", "[0-9]+"), "12*|ab");
    EXPECT_EQ(segments("none", "[0-9]"), "none");
    EXPECT_EQ(segments("none", "[0-9]", false), "");
    EXPECT_EQ(segments("", "x"), "");
    EXPECT_EQ(tbx_allSubstringsMatchedByPattern("a1b22c333", "[0-9]+"), (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(segments("aXbXc", "^."), "a*|XbXc") << "later searches are not at the start of the text";
}

TEST(SVC_TBXRegexTest, EmptyMatchesEndEnumeration)
{
    // An empty match sits before each character and at the end, as in other regex libraries.
    EXPECT_EQ(segments("abc", "x*"), "*|a|*|b|*|c|*");
    // After "aa" is taken, the search at the same position finds an empty match before b. Then b
    // is passed over as unmatched, and a last empty match sits at the end.
    EXPECT_EQ(segments("aab", "a*"), "aa*|*|b|*");
    EXPECT_EQ(segments("h\xc3\xa9!", "x*"), "*|h|*|\xc3\xa9|*|!|*") << "advances by a whole character";
    EXPECT_EQ(segments("ab", "x*", false), "*|*|*");
    EXPECT_EQ(tbx_stringByReplacingMatchesOfPattern("abc", "x*", "-"), "-a-b-c-");
    // The empty matches before a, before b and at the end capture nothing and give "[]"; the comma
    // is captured and gives "[,]".
    EXPECT_EQ(tbx_stringByReplacingMatchesOfPattern("a,b", "(,)?", "[\\1]"), "[]a[,][]b[]");
}

TEST(SVC_TBXRegexTest, MatchingTakesWholeCharactersNotBytes)
{
    // "é" is two bytes, the emoji four (a surrogate pair in UTF-16): neither may be cut.
    const std::string e = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";
    EXPECT_EQ(segments("a" + smile + "b", "."), "a*|" + smile + "*|b*");
    EXPECT_EQ(segments(e + smile, "[^a]", false), e + "*|" + smile + "*");
    EXPECT_EQ(segments(smile + "1", "[0-9]"), smile + "|1*");
    EXPECT_EQ(segments(smile, "x*"), "*|" + smile + "|*");
    EXPECT_TRUE(tbx_matchesPattern(smile, "^.$"));
    // Two dots cover six bytes here, one dot for each character.
    EXPECT_TRUE(tbx_matchesPattern(e + smile, "^..$"));
    EXPECT_EQ(tbx_stringByReplacingMatchesOfPattern(e + smile + "x", "(.)", "<\\1>"), "<" + e + "><" + smile + "><x>");
    // Only the last word touches the end of the text, and its last two characters, d and ø, are
    // three bytes.
    EXPECT_EQ(tbx_allSubstringsMatchedByPattern("Troms" + std::string("\xc3\xb8") + " Bod\xc3\xb8", "[^ ]{2}$"),
        (std::vector<std::string>{"d\xc3\xb8"}));
    EXPECT_TRUE(SVC_TBXRegex::regexWithPattern("\xc3\x89t\xc3\xa9", kTBXRegexOptionIgnoreCase)->matchesString("\xc3\xa9T\xc3\x89"))
        << "case is ignored beyond ASCII";
}

TEST(SVC_TBXRegexTest, Replacement)
{
    // A backslash and a number insert that sub-expression, with 0 for the whole match, and text
    // outside the matches is copied unchanged. Backslash pairs are taken first, from left to
    // right. A number with no sub-expression behind it inserts nothing, even one too large for an
    // integer, so "ab" becomes "a" when b is replaced that way.
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"ab cd", "([a-z]+)", "<\\1>", "<ab> <cd>"},
        {"ab cd", "([a-z]+)", "", " "},
        {"ab cd", "([a-z]+)", "\\0\\0", "abab cdcd"},
        {"k=v", "([a-z])=([a-z])", "\\2\\1", "vk"},
        {"k=v", "([a-z])=([a-z])", "\\\\1", "\\\\1"},       // an escaped backslash: copied as it stands
        {"k=v", "([a-z])=([a-z])", "x\\\\\\1", "x\\\\k"},   // a backslash pair, then a reference
        {"k=v", "([a-z])=([a-z])", "[\\9]", "[]"},           // no such sub-expression
        {"b", "(a)|(b)", "<\\1|\\2>", "<|b>"},               // a sub-expression that took no part
        {"x1y", "[0-9]", "\\1", "xy"},
        {"ab", "b", "\\99999999999999999999", "a"},
        {"a\xff" "b", "b", "x", "a\xff" "b"},              // not UTF-8: no matches, nothing lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " -> " << c.replacement);
        EXPECT_EQ(SVC_TBXRegex::regexWithPattern(c.pattern)->stringByReplacingMatchesInString(c.text, c.replacement),
            c.expected);
    }
}

TEST(SVC_TBXRegexTest, NewlineSupport)
{
    // By default ^ also matches after a newline and a dot stops at one. The option reverses both:
    // ^ matches only at the start of the text and a dot takes the newline too.
    const std::string twoLines = "a\nb";
    EXPECT_TRUE(SVC_TBXRegex::regexWithPattern("^b")->matchesSubStringInString(twoLines));
    EXPECT_FALSE(SVC_TBXRegex::regexWithPattern("^b", kTBXRegexOptionSupressNewlineSupport)->matchesSubStringInString(twoLines));
    EXPECT_FALSE(SVC_TBXRegex::regexWithPattern("a.b")->matchesString(twoLines));
    EXPECT_TRUE(SVC_TBXRegex::regexWithPattern("a.b", kTBXRegexOptionSupressNewlineSupport)->matchesString(twoLines));
}

TEST(SVC_TBXRegexTest, BadPatterns)
{
    platform::Error error;
    // Null alone does not mean that the error was set: an empty pattern also gives null but leaves
    // the error in its default state.
    EXPECT_EQ(SVC_TBXRegex::regexWithPattern("", 0, &error), nullptr);
    EXPECT_EQ(error, platform::Error()) << "an empty pattern is no error";
    EXPECT_EQ(SVC_TBXRegex::regexWithPattern("a(b", 0, &error), nullptr);
    EXPECT_TRUE(error.is(kTBXRegexErrorDomain, -100));
    EXPECT_EQ(*error.userInfo().find("pattern")->asString(), "a(b");
    EXPECT_FALSE(error.userInfo().find("patternError")->asString()->empty());
    EXPECT_EQ(SVC_TBXRegex::regexWithPattern("[z-a]"), nullptr);
    // The helpers report a bad pattern as no match or no string, so even text identical to the
    // pattern does not match.
    EXPECT_FALSE(tbx_matchesPattern("a(b", "a(b"));
    EXPECT_FALSE(tbx_stringByReplacingMatchesOfPattern("x", "(", "y"));
}

TEST(SVC_TBXRegexTest, Descriptions)
{
    auto regex = SVC_TBXRegex::regexWithPattern("(a)", kTBXRegexOptionIgnoreCase | kTBXRegexOptionSupressNewlineSupport);
    EXPECT_NE(regex->description().find("{ pattern=\"(a)\", rawNumSubPatterns=1, options=( IgnoreCase NoNewlineSupport ) }"),
        std::string::npos);
    EXPECT_NE(SVC_TBXRegex::regexWithPattern("a")->description().find("options=( None(Default) ) }"), std::string::npos);
    SVC_TBXRegexEnumerator e = regex->segmentEnumeratorForString("xa");
    EXPECT_NE(e.description().find("allSegments=YES, string=\"xa...\""), std::string::npos);
    // This steps past the unmatched "x", so that the next segment is the match. Its sub-patterns
    // are the whole match and then the one group, hence "a" twice.
    e.nextObject();
    EXPECT_NE(e.nextObject()->description().find("isMatch=YES, subPatterns=( \"a\", \"a\" ) }"), std::string::npos);
}
