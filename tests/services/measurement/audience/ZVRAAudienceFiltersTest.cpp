/*
 * Checks how audience filters are evaluated, from the decimal numbers they compare up to whole
 * event and property filters. Filters are written as protobuf text, turned into messages by one
 * helper, and evaluated against values, events or attributes built by the others. An answer has
 * three states, true, false and no result, and the tables spell them as text so that a filter that
 * could not be evaluated is not confused with one that did not match. Malformed filters are also
 * checked through the line they print.
 */
#include "services/measurement/audience/ZVRAAudienceFilters.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include <google/protobuf/text_format.h>

#include <cmath>
#include <limits>

using measurement::ACPEventFilter;
using measurement::ACPFilter;
using measurement::ACPNumberFilter;
using measurement::ACPPropertyFilter;
using measurement::ACPStringFilter;

namespace {

template <typename Message>
Message parsed(const std::string& text)
{
    Message message;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message;
}

// Fixes the origin and timestamp so that tests vary just the name and parameters. The factory's
// result is dereferenced without a check, so pass arguments that it accepts.
ZVRAEvent event(const std::string& name, const platform::Dictionary& parameters)
{
    return *ZVRAEvent::initWithOrigin("app", true, name, 1000, 0, parameters);
}

ZVRAEventAggregates aggregates(const std::string& name, std::int32_t count)
{
    return *ZVRAEventAggregates::initWithName(name, count, count, 1000);
}

ZVRAUserAttribute property(const std::string& name, ZVRAValue value)
{
    return *ZVRAUserAttribute::initWithName(name, value, 1000);
}

// Keeps an empty optional apart from one that holds false; used as a condition, the optional would
// tell presence and not value. The words also make a failed comparison readable.
std::string answer(std::optional<bool> value)
{
    return value ? (*value ? "true" : "false") : "none";
}

class MeasurementAudienceFilterTest : public MeasurementTestEnvironment {};

} // namespace

TEST_F(MeasurementAudienceFilterTest, DecimalNumbersAreExact)
{
    struct Case {
        const char* a;
        const char* b;
        int order; // sign of a <=> b
    };
    // The long values differ in their 38th digit, beyond the roughly 17 that a double can tell
    // apart, so a comparison through double would call them equal. 9.5 against 10 would come out
    // the wrong way round if the texts were compared character by character.
    for (const Case& c : std::initializer_list<Case>{
             {"0.1", "0.10", 0},
             {"0.1", ".1", 0},
             {"+.5", "0.5", 0},
             {"5.", "5", 0},
             {"-0", "0", 0},
             {"007", "7", 0},
             {"100", "1e2x", 99}, // not numeric
             {"-5", "-4.5", -1},
             {"-0.01", "0", -1},
             {"12345678901234567890123456789012345678", "12345678901234567890123456789012345677", 1},
             {"0.12345678901234567890123456789012345678", "0.12345678901234567890123456789012345679", -1},
             {"100000000000000000000000000000000000000", "99999999999999999999999999999999999999", 1},
             {"9.5", "10", -1},
         }) {
        std::optional<ZVRADecimalNumber> a = ZVRADecimalNumber::fromString(c.a), b = ZVRADecimalNumber::fromString(c.b);
        // 99 is outside the signs -1, 0 and 1 and marks a row whose second text must be refused;
        // there is then no number to compare, so the row ends here.
        if (c.order == 99) {
            EXPECT_FALSE(b) << c.b;
            continue;
        }
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ((*a <=> *b), (c.order < 0 ? std::strong_ordering::less : c.order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal))
            << c.a << " vs " << c.b;
    }
    // The description is a normal form: trailing zeros after the point go, and with them the point
    // if nothing is left, but zeros of the whole part stay, so 1200.0 gives 1200.
    EXPECT_EQ(ZVRADecimalNumber::fromString("-0.0500")->description(), "-0.05");
    EXPECT_EQ(ZVRADecimalNumber::fromString("1200.0")->description(), "1200");
    // The magnitude of the smallest int64, 9223372036854775808, does not fit in an int64, so a
    // conversion that simply negated the value would overflow.
    EXPECT_EQ(ZVRADecimalNumber::fromInt64(std::numeric_limits<std::int64_t>::min()).description(), "-9223372036854775808");
    EXPECT_EQ(ZVRADecimalNumber::fromInt64(std::numeric_limits<std::int64_t>::max()), *ZVRADecimalNumber::fromString("9223372036854775807"));
}

TEST_F(MeasurementAudienceFilterTest, NumericTextAndPrecision)
{
    for (const char* text : {"0", "+1", "-1", "1.", ".5", "-.5", "00.500"})
        EXPECT_TRUE(ZVRAIsDecimalNumberString(text)) << text;
    // The whole text must be a number: at least one digit, at most one sign and one point, and
    // nothing around it. The last entry matters for pattern matching, where in several regex
    // engines $ also matches just before a final newline.
    for (const char* text : {"", "+", ".", "1e3", "1,5", " 1", "1 ", "1.2.3", "0x10", "--1", "5\n"})
        EXPECT_FALSE(ZVRAIsDecimalNumberString(text)) << text;

    // 38 significant digits are kept; a 39th that is not 0 would be lost.
    EXPECT_TRUE(ZVRADecimalNumberFromString("12345678901234567890123456789012345678"));
    // 39 digits, but the last is 0 and needs no place of its own, so 38 significant digits hold
    // the value exactly.
    EXPECT_TRUE(ZVRADecimalNumberFromString("123456789012345678901234567890123456780"));
    // Zeros before the first other digit only place the number; just the 1 and the 2 count as
    // significant.
    EXPECT_TRUE(ZVRADecimalNumberFromString("0.000000000000000000000000000000000000000000012"));
    EXPECT_FALSE(ZVRADecimalNumberFromString("123456789012345678901234567890123456789"));
    EXPECT_TRUE(printedLineContaining("loss of precision"));
    EXPECT_FALSE(ZVRADecimalNumberFromString("0.123456789012345678901234567890123456789"));
}

TEST_F(MeasurementAudienceFilterTest, NumberFilters)
{
    const auto equalTenth = parsed<ACPNumberFilter>("comparison_type: Equal comparison_value: '0.1'");
    const auto between = parsed<ACPNumberFilter>("comparison_type: Between min_comparison_value: '1' max_comparison_value: '3'");
    const auto less = parsed<ACPNumberFilter>("comparison_type: LessThan comparison_value: '-2.5'");
    const auto greater = parsed<ACPNumberFilter>("comparison_type: GreaterThan comparison_value: '+2'");
    struct Case {
        const ACPNumberFilter& filter;
        ZVRAValue value;
        const char* expected;
    };
    // An integer 0 under Equal 0.1 is false, so the comparison number is not cut down to an
    // integer first. Between takes in both ends: 1 and 3 match, 0.999 and 4 do not, while LessThan
    // and GreaterThan leave out the comparison number itself. Text such as 1e-1, NaN and infinity
    // give no result.
    for (const Case& c : std::initializer_list<Case>{
             {equalTenth, ZVRAValue(std::int64_t(0)), "false"},
             {equalTenth, ZVRAValue("0.10"), "true"},
             {equalTenth, ZVRAValue(".1"), "true"},
             {equalTenth, ZVRAValue(0.1), "true"},
             {equalTenth, ZVRAValue("1e-1"), "none"},
             {between, ZVRAValue(std::int64_t(1)), "true"},
             {between, ZVRAValue(std::int64_t(3)), "true"},
             {between, ZVRAValue(std::int64_t(4)), "false"},
             {between, ZVRAValue(0.999), "false"},
             {between, ZVRAValue(3.0), "true"},
             {less, ZVRAValue(std::int64_t(-3)), "true"},
             {less, ZVRAValue("-2.5"), "false"},
             {greater, ZVRAValue(2.0000001), "true"},
             {greater, ZVRAValue(std::int64_t(2)), "false"},
             {greater, ZVRAValue(std::nan("")), "none"},
             {greater, ZVRAValue(INFINITY), "none"},
         }) {
        ACPFilter filter;
        *filter.mutable_number_filter() = c.filter;
        EXPECT_EQ(answer(ZVRAEvaluateFilter(filter, c.value)), c.expected) << c.filter.ShortDebugString() << " on " << c.value.description();
        filter.set_complement(true);
        // Complement swaps true and false but leaves no result as it is; otherwise a value that
        // cannot be compared would count as a match.
        std::string complemented = std::string(c.expected) == "none" ? "none" : std::string(c.expected) == "true" ? "false" : "true";
        EXPECT_EQ(answer(ZVRAEvaluateFilter(filter, c.value)), complemented) << "complement of " << c.value.description();
    }

    // Double Equal takes the comparison number and its immediate neighbours, not two steps away.
    const double cv = 0.3;
    const auto equal = parsed<ACPNumberFilter>("comparison_type: Equal comparison_value: '0.3'");
    // nextafter gives the adjacent representable double, so these two checks sit one step above
    // and one step below 0.3. An empty optional equals neither true nor false, so the checks
    // against false further down also require that the filter was evaluated.
    EXPECT_EQ(ZVRAEvaluateNumberFilterWithDouble(equal, std::nextafter(cv, 1.0)), true);
    EXPECT_EQ(ZVRAEvaluateNumberFilterWithDouble(equal, std::nextafter(cv, 0.0)), true);
    EXPECT_EQ(ZVRAEvaluateNumberFilterWithDouble(equal, std::nextafter(std::nextafter(cv, 1.0), 1.0)), false);
    EXPECT_EQ(ZVRAEvaluateNumberFilterWithDouble(equal, std::nextafter(std::nextafter(cv, 0.0), 0.0)), false);
}

TEST_F(MeasurementAudienceFilterTest, MalformedNumberFiltersGiveNoResult)
{
    struct Case {
        const char* filter;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"comparison_value: '1'", "Number filter has no comparison type"},
             {"comparison_type: UnknownComparisonType comparison_value: '1'", "Number filter has unknown comparison type"},
             {"comparison_type: Equal", "Numeric filter does not have a valid comparison value"},
             {"comparison_type: LessThan comparison_value: 'ten'", "Numeric filter does not have a valid comparison value"},
             {"comparison_type: Between min_comparison_value: '1'", "Numeric filter does not have a valid max comparison value"},
             {"comparison_type: Between max_comparison_value: 'x' min_comparison_value: '1'", "Numeric filter does not have a valid max comparison value"},
         }) {
        auto filter = parsed<ACPNumberFilter>(c.filter);
        EXPECT_FALSE(ZVRAIsValidNumberFilter(filter)) << c.filter;
        // EXPECT_FALSE on an optional asks whether it is empty: an evaluated false would fail
        // here. The evaluators must refuse a malformed filter themselves and not rely on the
        // caller having validated it.
        EXPECT_FALSE(ZVRAEvaluateNumberFilterWithInt64(filter, 1)) << c.filter;
        EXPECT_FALSE(ZVRAEvaluateNumberFilterWithDouble(filter, 1)) << c.filter;
        EXPECT_TRUE(printedLineContaining(c.message)) << c.message;
    }
    // A comparison value with more digits than are kept is valid text but no number.
    auto tooPrecise = parsed<ACPNumberFilter>("comparison_type: Equal comparison_value: '123456789012345678901234567890123456789'");
    // Validation looks at the form of the text and does not say that the number can be kept, so a
    // caller has to handle no result even for a filter that passed it.
    EXPECT_TRUE(ZVRAIsValidNumberFilter(tooPrecise));
    EXPECT_FALSE(ZVRAEvaluateNumberFilterWithInt64(tooPrecise, 1));
}

TEST_F(MeasurementAudienceFilterTest, StringFilters)
{
    struct Case {
        const char* filter;
        const char* value;
        const char* expected;
    };
    // Matching ignores case unless case_sensitive is set, for lists and regular expressions as
    // well. A regular expression may match anywhere in the value: o+m is found inside "zoom in",
    // while ^O+M fails on "zoom" because the z comes first. In the non-ASCII rows the filter's
    // doubled backslashes leave the octal escapes to the text format parser, while the value's
    // single ones are resolved by the compiler.
    for (const Case& c : std::initializer_list<Case>{
             {"match_type: BeginsWith expression: 'Ab'", "abc", "true"},
             {"match_type: BeginsWith expression: 'Ab' case_sensitive: true", "abc", "false"},
             {"match_type: BeginsWith expression: 'Ab' case_sensitive: true", "Abc", "true"},
             {"match_type: BeginsWith expression: ''", "abc", "false"},
             {"match_type: EndsWith expression: 'XYZ'", "abcxyz", "true"},
             {"match_type: EndsWith expression: 'XYZ' case_sensitive: true", "abcxyz", "false"},
             {"match_type: EndsWith expression: 'abcxyz'", "xyz", "false"},
             {"match_type: Partial expression: 'NEWS'", "good news today", "true"},
             {"match_type: Partial expression: 'NEWS' case_sensitive: true", "good news today", "false"},
             {"match_type: Partial expression: ''", "", "false"},
             {"match_type: Exact expression: 'Paris'", "PARIS", "true"},
             {"match_type: Exact expression: 'Paris'", "Pariss", "false"},
             {"match_type: Exact expression: 'Paris' case_sensitive: true", "PARIS", "false"},
             {"match_type: Exact expression: ''", "", "true"},
             // Unicode case folding, not just ASCII.
             {"match_type: Exact expression: '\\303\\204PFEL'", "\303\244pfel", "true"},
             {"match_type: BeginsWith expression: '\\316\\243\\316\\221'", "\317\203\316\261\317\202", "true"},
             {"match_type: InList expression_list: 'red' expression_list: 'Blue'", "BLUE", "true"},
             {"match_type: InList expression_list: 'red' expression_list: 'Blue' case_sensitive: true", "BLUE", "false"},
             {"match_type: InList expression_list: 'red'", "reds", "false"},
             {"match_type: Regexp expression: 'o+m'", "zoom in", "true"},
             {"match_type: Regexp expression: '^O+M'", "zoom", "false"},
             {"match_type: Regexp expression: 'O+M'", "zoom", "true"},
             {"match_type: Regexp expression: 'O+M' case_sensitive: true", "zoom", "false"},
             {"match_type: Regexp expression: '(unclosed'", "(unclosed", "none"},
             {"match_type: Regexp", "x", "none"},
             {"match_type: InList", "x", "none"},
             {"expression: 'x'", "x", "none"},
             {"match_type: UnknownMatchType expression: 'x'", "x", "none"},
         }) {
        auto filter = parsed<ACPStringFilter>(c.filter);
        EXPECT_EQ(answer(ZVRAEvaluateStringFilter(filter, c.value)), c.expected) << c.filter << " on " << c.value;
    }
    EXPECT_TRUE(printedLineContaining("Unable to parse regular expression"));
    EXPECT_TRUE(printedLineContaining("String filter is invalid. Audience filter will not be evaluated"));
}

TEST_F(MeasurementAudienceFilterTest, PathologicalRegexStopsAtItsLimit)
{
    // Nested quantifiers on a subject that almost matches backtrack exponentially: without a limit
    // this match would run for longer than the universe has existed.
    auto filter = parsed<ACPStringFilter>("match_type: Regexp expression: '^(a+)+$'");
    std::string subject(64, 'a');
    subject += '!';
    // Giving up is no result and not false, since the match was left undecided.
    EXPECT_EQ(ZVRAEvaluateStringFilter(filter, subject), std::nullopt);
    EXPECT_TRUE(printedLineContaining("did not finish within its limits"));
    // The same expression still answers on ordinary text.
    EXPECT_EQ(ZVRAEvaluateStringFilter(filter, "aaaa"), true);
}

TEST_F(MeasurementAudienceFilterTest, EventFilters)
{
    const auto plain = parsed<ACPEventFilter>("event_name: 'share'");
    const auto counted = parsed<ACPEventFilter>("event_name: 'share' event_count_filter { comparison_type: GreaterThan comparison_value: '2' }");
    const auto withParameter = parsed<ACPEventFilter>(
        "event_name: 'share' filters { param_name: 'count' number_filter { comparison_type: Equal comparison_value: '5' } }");
    const auto complemented = parsed<ACPEventFilter>(
        "event_name: 'share' filters { param_name: 'count' complement: true number_filter { comparison_type: Equal comparison_value: '5' } }");
    // Both parameter filters must hold: MAIL matches mail regardless of case and 3.5 is below 10.
    // With "post" the answer is false although the number still passes.
    const auto stringTest = parsed<ACPEventFilter>(
        "event_name: 'share' filters { param_name: 'via' string_filter { match_type: Exact expression: 'mail' } }"
        " filters { param_name: 'count' number_filter { comparison_type: LessThan comparison_value: '10' } }");
    struct Case {
        const ACPEventFilter& filter;
        ZVRAEvent event;
        std::int32_t count;
        const char* expected;
    };
    // The count filter wants more than 2, so counts 1 and 2 are false and 3 is true. A parameter
    // of the wrong type is treated like a missing one, in both directions: text under a number
    // filter and an integer under a string filter give no result.
    for (const Case& c : std::initializer_list<Case>{
             {plain, event("share", {}), 1, "true"},
             {plain, event("shares", {}), 1, "none"},
             {counted, event("share", {}), 1, "false"},
             {counted, event("share", {}), 2, "false"},
             {counted, event("share", {}), 3, "true"},
             {withParameter, event("share", {{"count", std::int64_t(5)}}), 1, "true"},
             {withParameter, event("share", {{"count", std::int64_t(6)}}), 1, "false"},
             // A missing parameter is no result, not false, also under complement.
             {withParameter, event("share", {}), 1, "none"},
             {complemented, event("share", {}), 1, "none"},
             {complemented, event("share", {{"count", std::int64_t(6)}}), 1, "true"},
             // A string parameter is never compared as a number.
             {withParameter, event("share", {{"count", "5"}}), 1, "none"},
             {stringTest, event("share", {{"via", "MAIL"}, {"count", 3.5}}), 1, "true"},
             {stringTest, event("share", {{"via", "post"}, {"count", 3.5}}), 1, "false"},
             {stringTest, event("share", {{"via", std::int64_t(1)}, {"count", 3.5}}), 1, "none"},
         }) {
        EXPECT_EQ(answer(ZVRAEvaluateEventFilter(c.filter, c.event, aggregates(c.event.name(), c.count))), c.expected)
            << c.filter.ShortDebugString() << " count " << c.count;
    }
    // The counters must be the event's own.
    EXPECT_FALSE(ZVRAEvaluateEventFilter(counted, event("share", {}), aggregates("view", 5)));
}

TEST_F(MeasurementAudienceFilterTest, PropertyFilters)
{
    const auto five = parsed<ACPPropertyFilter>("property_name: 'level' filter { number_filter { comparison_type: Equal comparison_value: '5' } }");
    const auto noFilter = parsed<ACPPropertyFilter>("property_name: 'level'");
    // Unlike an event parameter, a string property under a number filter compares as a number.
    EXPECT_EQ(ZVRAEvaluatePropertyFilter(five, property("level", ZVRAValue("5"))), true);
    EXPECT_EQ(ZVRAEvaluatePropertyFilter(five, property("level", ZVRAValue("five"))), std::nullopt);
    EXPECT_EQ(ZVRAEvaluatePropertyFilter(five, property("level", ZVRAValue(std::int64_t(4)))), false);
    // The value would match, but the filter is for another property, which is no result and not
    // false.
    EXPECT_EQ(ZVRAEvaluatePropertyFilter(five, property("rank", ZVRAValue(std::int64_t(5)))), std::nullopt);
    EXPECT_EQ(ZVRAEvaluatePropertyFilter(noFilter, property("level", ZVRAValue(std::int64_t(5)))), std::nullopt);
    EXPECT_TRUE(printedLineContaining("Property filter does not have filter"));
}
