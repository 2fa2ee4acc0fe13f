/*
 * Decides whether an audience filter holds for an event, a user property or a single value,
 * answering true, false or nothing when it cannot be evaluated. The event and property evaluators
 * check names first, then hand values to ZVRAEvaluateFilter, which picks a numeric or string
 * comparison and applies the complement. Numbers are compared as decimals or doubles depending on
 * the value's type, strings by bytes, by folded code points or by regular expression. Filters are
 * validated again at each evaluation, so callers need not validate beforehand. Nothing is kept
 * between calls, and each refusal is logged where it is found.
 */
#include "services/measurement/audience/ZVRAAudienceFilters.h"

#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

using measurement::ACPEventFilter;
using measurement::ACPFilter;
using measurement::ACPNumberFilter;
using measurement::ACPPropertyFilter;
using measurement::ACPStringFilter;
using platform::Value;

// Owns one compiled pattern and creates a fresh matcher for each search, so no matching state
// carries over from one text to the next.
class ZVRACompiledRegex {
public:
    explicit ZVRACompiledRegex(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

    // Whether the expression matches anywhere in `text`; nothing when the match ran out of time or
    // stack.
    std::optional<bool> findIn(std::string_view text) const
    {
        // The matcher refers to this string instead of copying it, so it must stay a named local
        // declared before the matcher; a temporary would leave the matcher reading freed memory.
        icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        if (U_FAILURE(status))
            return std::nullopt;
        // ICU calls do nothing when handed a status that has already failed, so one check after
        // both setters covers either of them.
        matcher->setTimeLimit(kZVRARegexTimeLimit, status);
        matcher->setStackLimit(kZVRARegexStackLimitBytes, status);
        if (U_FAILURE(status))
            return std::nullopt;
        // A search, not a whole-text match: "b+" is found in "abbc". The status has to be read
        // before `found`, because an interrupted search also returns false, and a filter with a
        // complement would turn that into a true.
        bool found = matcher->find(status);
        if (U_FAILURE(status)) {
            ZVRAMonitor::current()->logWithLevel(1, "Regular expression match did not finish within its limits. Audience filter will not be evaluated. Error",
                {Value(std::string(u_errorName(status)))});
            return std::nullopt;
        }
        return found;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

namespace {

Value describe(const google::protobuf::Message& message)
{
    return Value(message.ShortDebugString());
}

// Code points of `text`, each simply case-folded; an ill-formed byte reads as U+FFFD.
std::u32string foldedCodePoints(std::string_view text)
{
    std::u32string folded;
    // A code point takes at least one byte in UTF-8, so the byte count is enough room for the
    // whole result.
    folded.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size());
    // The loop header has no increment because U8_NEXT moves `i` past the sequence it reads.
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            c = 0xFFFD;
        // Simple folding maps one code point to one: "É" becomes "é", but "ß" stays as it is and
        // does not equal "ss".
        folded.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    return folded;
}

// Comparison texts read as doubles, independent of the process locale. A leading '+' is accepted.
std::optional<double> doubleFromText(std::string_view text)
{
    if (!ZVRADecimalNumber::isNumericText(text))
        return std::nullopt;
    // from_chars does not take a leading plus sign, so "+2.5" is handed over as "2.5".
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed: for "12abc" parsing would stop at "a" and the answer is
    // nothing, not 12. A magnitude outside the range of double arrives as an error and gives
    // nothing too.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Shared by the decimal and double evaluators. `cv` matters for the single comparisons, `min` and
// `max` for Between, and callers fill the operands a type does not use with placeholders. Between
// includes both ends: with 5 and 10, the values 5 and 10 pass and 11 does not; if min is above
// max, no value passes.
template <typename T>
std::optional<bool> compare(ACPNumberFilter::ComparisonType type, const T& value, const T& cv, const T& min, const T& max)
{
    switch (type) {
    case ACPNumberFilter::LessThan:
        return value < cv;
    case ACPNumberFilter::GreaterThan:
        return value > cv;
    case ACPNumberFilter::Equal:
        return value == cv;
    case ACPNumberFilter::Between:
        return min <= value && value <= max;
    default:
        return std::nullopt;
    }
}

} // namespace

// ---- Numeric text ----

bool ZVRAIsDecimalNumberString(std::string_view text)
{
    return ZVRADecimalNumber::isNumericText(text);
}

// Fails in two separately logged ways: the text is not numeric, or it is numeric but cannot be
// turned into a decimal. A text that passed ZVRAIsDecimalNumberString can therefore still yield
// nothing here.
std::optional<ZVRADecimalNumber> ZVRADecimalNumberFromString(std::string_view text)
{
    if (!ZVRAIsDecimalNumberString(text)) {
        ZVRAReport(1, "String value does not represent a numeric value. Value", {Value(std::string(text))});
        return std::nullopt;
    }
    std::optional<ZVRADecimalNumber> number = ZVRADecimalNumber::fromString(text);
    if (!number)
        ZVRAReport(1, "Unable to create a NSDecimalNumber from string value: loss of precision. Value", {Value(std::string(text))});
    return number;
}

// ---- Number filters ----

bool ZVRAIsValidNumberFilter(const ACPNumberFilter& filter)
{
    if (!filter.has_comparison_type()) {
        // Also an enum value outside the schema: the wire decoder keeps it aside as an unknown field.
        ZVRAReport(1, "Number filter has no comparison type");
        return false;
    }
    auto validText = [&](bool present, const std::string& text, std::string_view message) {
        if (present && ZVRAIsDecimalNumberString(text))
            return true;
        ZVRAReport(1, message, {describe(filter)});
        return false;
    };
    switch (filter.comparison_type()) {
    case ACPNumberFilter::LessThan:
    case ACPNumberFilter::GreaterThan:
    case ACPNumberFilter::Equal:
        return validText(filter.has_comparison_value(), filter.comparison_value(), "Numeric filter does not have a valid comparison value. Filter");
    case ACPNumberFilter::Between: {
        // Both bounds are checked before they are combined, so a filter with two bad bounds logs
        // both; calling the checks inside the && would stop at the first.
        bool min = validText(filter.has_min_comparison_value(), filter.min_comparison_value(),
            "Numeric filter does not have a valid min comparison value. Filter");
        bool max = validText(filter.has_max_comparison_value(), filter.max_comparison_value(),
            "Numeric filter does not have a valid max comparison value. Filter");
        return min && max;
    }
    case ACPNumberFilter::UnknownComparisonType:
        ZVRAReport(1, "Number filter has unknown comparison type");
        return false;
    }
    // Reached by a comparison type that none of the cases names, since each case returns.
    ZVRAReport(1, "Number filter has a real unknown comparison type");
    return false;
}

// Validation shows that the needed texts are present and numeric; parsing can still fail on the
// conversion to decimal, which is why `isValid` is tracked separately.
std::optional<bool> ZVRAEvaluateNumberFilterWithDecimal(const ACPNumberFilter& filter, const ZVRADecimalNumber& value)
{
    if (!ZVRAIsValidNumberFilter(filter))
        return std::nullopt;
    // Operands the comparison type does not use keep their default value, and compare does not
    // read them for that type.
    ZVRADecimalNumber cv, min, max;
    bool isValid = true;
    // Records a failure instead of leaving the evaluator, so both Between bounds are tried and
    // logged before the answer is given up.
    auto parse = [&](const std::string& text, ZVRADecimalNumber& into, std::string_view message) {
        if (std::optional<ZVRADecimalNumber> parsed = ZVRADecimalNumberFromString(text)) {
            into = *parsed;
            return;
        }
        ZVRAReport(1, message);
        isValid = false;
    };
    if (filter.comparison_type() == ACPNumberFilter::Between) {
        if (!filter.has_min_comparison_value() || !filter.has_max_comparison_value()) {
            ZVRAReport(1, "Number filter does not have both min and max comparison values");
            isValid = false;
        } else {
            parse(filter.min_comparison_value(), min, "Number filter min comparison value is not a number");
            parse(filter.max_comparison_value(), max, "Number filter max comparison value is not a number");
        }
    } else if (!filter.has_comparison_value()) {
        ZVRAReport(1, "Number filter has no comparison value");
        isValid = false;
    } else {
        parse(filter.comparison_value(), cv, "Number filter comparison value is not a number");
    }
    if (!isValid) {
        ZVRAReport(1, "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter", {describe(filter)});
        return std::nullopt;
    }
    std::optional<bool> answer = compare(filter.comparison_type(), value, cv, min, max);
    if (!answer)
        ZVRAReport(1, "Validated decimal number for number filter has unknown comparison type. Audience filter will not be evaluated");
    return answer;
}

// Takes the decimal path because a double cannot tell large integers apart: 9007199254740992 and
// 9007199254740993 round to the same double.
std::optional<bool> ZVRAEvaluateNumberFilterWithInt64(const ACPNumberFilter& filter, std::int64_t value)
{
    return ZVRAEvaluateNumberFilterWithDecimal(filter, ZVRADecimalNumber::fromInt64(value));
}

// The comparison texts are read as doubles here, not decimals, so both sides carry the same kind
// of rounding.
std::optional<bool> ZVRAEvaluateNumberFilterWithDouble(const ACPNumberFilter& filter, double value)
{
    if (!ZVRAIsValidNumberFilter(filter))
        return std::nullopt;
    const bool between = filter.comparison_type() == ACPNumberFilter::Between;
    // Operands the type does not use are set to 0.0 so that the check below fails just for a text
    // the comparison really needs.
    std::optional<double> cv = between ? 0.0 : doubleFromText(filter.comparison_value());
    std::optional<double> min = between ? doubleFromText(filter.min_comparison_value()) : 0.0;
    std::optional<double> max = between ? doubleFromText(filter.max_comparison_value()) : 0.0;
    if (!cv || !min || !max) {
        ZVRAReport(1, "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated");
        return std::nullopt;
    }
    if (filter.comparison_type() == ACPNumberFilter::Equal) {
        // The comparison number and its immediate neighbours: the value may have been reckoned with
        // a rounding step the service's text did not have.
        double lo = std::nextafter(std::nextafter(*cv, -INFINITY), -INFINITY);
        // The limits lie two steps away and are excluded, which leaves three accepted doubles: the
        // number itself and one neighbour on each side. With "0.3", the sum 0.1 + 0.2 =
        // 0.30000000000000004 is the next double up and counts as equal; one step further does
        // not.
        double hi = std::nextafter(std::nextafter(*cv, INFINITY), INFINITY);
        return lo < value && value < hi;
    }
    // Equal has been answered above, so the exact == in compare is not applied to doubles.
    std::optional<bool> answer = compare(filter.comparison_type(), value, *cv, *min, *max);
    if (!answer)
        ZVRAReport(1, "Validated double number filter has unknown comparison type. Audience filter will not be evaluated");
    return answer;
}

// ---- String filters ----

bool ZVRAIsValidStringFilter(const ACPStringFilter& filter, std::shared_ptr<ZVRACompiledRegex>* compiled)
{
    if (!filter.has_match_type()) {
        ZVRAReport(1, "String filter has no match type");
        return false;
    }
    if (filter.match_type() == ACPStringFilter::UnknownMatchType) {
        ZVRAReport(1, "String filter has unknown match type");
        return false;
    }
    // InList uses the list and needs no expression, so it must be settled before the expression
    // check below, which would otherwise reject it.
    if (filter.match_type() == ACPStringFilter::InList) {
        if (filter.expression_list_size() == 0) {
            ZVRAReport(1, "String filter has no expression list");
            return false;
        }
        return true;
    }
    // Tests that the field is set, not that it has content: an expression set to the empty string
    // passes.
    if (!filter.has_expression()) {
        ZVRAReport(1, "String filter has no expression");
        return false;
    }
    if (filter.match_type() != ACPStringFilter::Regexp)
        return true;
    // For regular expressions, case is handled by this flag when the pattern is compiled; the text
    // given to findIn is not folded.
    std::uint32_t flags = filter.case_sensitive() ? 0 : UREGEX_CASE_INSENSITIVE;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(filter.expression()), flags, parseError, status));
    if (U_FAILURE(status) || !pattern) {
        ZVRAReport(1, "Unable to parse regular expression", {describe(filter), Value(std::string(u_errorName(status)))});
        return false;
    }
    // Filled in just for a valid Regexp filter; for other match types and on failure the caller's
    // pointer is left as it was. Passing null asks for the verdict alone.
    if (compiled)
        *compiled = std::make_shared<ZVRACompiledRegex>(std::move(pattern));
    return true;
}

// False means the text was tested and did not match; nothing means the filter is invalid or the
// regular expression could not finish. Callers rely on the difference, since false can be inverted
// by a complement and nothing cannot.
std::optional<bool> ZVRAEvaluateStringFilter(const ACPStringFilter& filter, std::string_view value)
{
    // Validation has to compile the expression anyway, so it hands the pattern over here and it is
    // not compiled a second time in this call.
    std::shared_ptr<ZVRACompiledRegex> regex;
    if (!ZVRAIsValidStringFilter(filter, &regex)) {
        ZVRAReport(1, "String filter is invalid. Audience filter will not be evaluated");
        return std::nullopt;
    }
    const bool caseSensitive = filter.case_sensitive();
    const std::string& expression = filter.expression();
    switch (filter.match_type()) {
    case ACPStringFilter::Regexp:
        if (!regex) {
            ZVRAReport(1, "Parsed regex is nil. Audience filter will not be evaluated");
            return std::nullopt;
        }
        return regex->findIn(value);
    case ACPStringFilter::InList:
        for (const std::string& entry : filter.expression_list()) {
            // One equal entry is enough. Entries are compared whole, so "car" in the list does not
            // match the value "cart".
            if (caseSensitive ? value == entry : foldedCodePoints(value) == foldedCodePoints(entry))
                return true;
        }
        return false;
    // Handled before the empty-expression test below, so an empty expression does match an empty
    // value here.
    case ACPStringFilter::Exact:
        return caseSensitive ? value == expression : foldedCodePoints(value) == foldedCodePoints(expression);
    default:
        break;
    }
    // An empty expression matches nothing in the begins-with, ends-with and partial tests.
    if (expression.empty())
        return false;
    // Case-sensitive tests compare the UTF-8 bytes directly, without any Unicode normalisation: an
    // accented letter stored as one code point differs from the same letter stored as base plus
    // combining mark.
    if (caseSensitive) {
        switch (filter.match_type()) {
        case ACPStringFilter::BeginsWith:
            return value.starts_with(expression);
        case ACPStringFilter::EndsWith:
            return value.ends_with(expression);
        case ACPStringFilter::Partial:
            return value.find(expression) != std::string_view::npos;
        default:
            break;
        }
    } else {
        // Both sides are folded before comparing, so the value "Purchase" begins with the
        // expression "PUR": "purchase" against "pur".
        std::u32string foldedValue = foldedCodePoints(value), foldedExpression = foldedCodePoints(expression);
        switch (filter.match_type()) {
        case ACPStringFilter::BeginsWith:
            return foldedValue.starts_with(foldedExpression);
        case ACPStringFilter::EndsWith:
            return foldedValue.ends_with(foldedExpression);
        case ACPStringFilter::Partial:
            return foldedValue.find(foldedExpression) != std::u32string::npos;
        default:
            break;
        }
    }
    ZVRAReport(1, "Validated string filter has unknown comparison type. Audience filter will not be evaluated");
    return std::nullopt;
}

// ---- Filters on values, events and properties ----

std::optional<bool> ZVRAEvaluateFilter(const ACPFilter& filter, const ZVRAValue& value)
{
    // Stays empty for a number filter whose value is neither string, double nor int64, so such a
    // value is not evaluated instead of counting as false.
    std::optional<bool> answer;
    if (filter.has_number_filter()) {
        // Text can satisfy a number filter if it reads as a number: "12.5" against GreaterThan
        // "10" is true, while "abc" gives nothing.
        if (const std::string* text = value.stringValue()) {
            if (!ZVRAIsDecimalNumberString(*text)) {
                ZVRAReport(1, "String value is not a numeric value. Audience filter will not be evaluated. Value, filter",
                    {Value(*text), describe(filter)});
                return std::nullopt;
            }
            std::optional<ZVRADecimalNumber> number = ZVRADecimalNumberFromString(*text);
            if (!number)
                return std::nullopt;
            answer = ZVRAEvaluateNumberFilterWithDecimal(filter.number_filter(), *number);
        } else if (value.isDouble()) {
            // A NaN makes the comparisons false, which a complement would turn into true, so
            // non-finite values are refused before comparing.
            if (!std::isfinite(value.doubleValue())) {
                ZVRAReport(1, "Value is not within double range. Audience filter will not be evaluated");
                return std::nullopt;
            }
            answer = ZVRAEvaluateNumberFilterWithDouble(filter.number_filter(), value.doubleValue());
        } else if (value.isInt64()) {
            answer = ZVRAEvaluateNumberFilterWithInt64(filter.number_filter(), value.int64Value());
        }
    } else if (filter.has_string_filter()) {
        const std::string* text = value.stringValue();
        if (!text) {
            ZVRAReport(1, "Value is not a string. Audience filter will not be evaluated");
            return std::nullopt;
        }
        answer = ZVRAEvaluateStringFilter(filter.string_filter(), *text);
    } else {
        ZVRAReport(1, "Filter has neither a number nor string filter. Audience filter will not be evaluated");
        return std::nullopt;
    }
    // Inverts a real answer and leaves nothing as nothing. LessThan "10" on 12 is false, so its
    // complement is true; text that is not numeric stays unevaluated with or without a complement.
    if (answer && filter.complement())
        return !*answer;
    return answer;
}

// Conditions are joined by "and" and tested in order: name, event count if one is set, then each
// parameter. The first one that is not true decides, so order shows in the answer: a false test
// ahead of a missing parameter gives false, the reverse order gives nothing.
std::optional<bool> ZVRAEvaluateEventFilter(const ACPEventFilter& filter, const ZVRAEvent& event, const ZVRAEventAggregates& aggregates)
{
    if (!filter.has_event_name() || filter.event_name() != event.name()) {
        ZVRAReport(1, "Event filter name does not match event name. Audience filter will not be evaluated", {Value(event.name())});
        return std::nullopt;
    }
    if (!filter.has_event_count_filter()) {
        // With neither a count nor parameter tests, the matching name is the whole condition.
        if (filter.filters_size() == 0)
            return true;
    } else {
        if (aggregates.name() != event.name()) {
            ZVRAReport(1, "Event aggregates name does not match event name. Audience filter will not be evaluated",
                {Value(aggregates.name()), Value(event.name()), describe(filter)});
            return std::nullopt;
        }
        // The count is checked ahead of the parameters, and its false or nothing ends the
        // evaluation. With GreaterThan "3", a lifetime count of 5 goes on to the parameters and a
        // count of 3 answers false.
        std::optional<bool> counted = ZVRAEvaluateNumberFilterWithInt64(filter.event_count_filter(), aggregates.lifetimeCount());
        if (!counted || !*counted)
            return counted;
    }
    for (const ACPFilter& test : filter.filters()) {
        if (!test.has_param_name()) {
            ZVRAReport(1, "Event filter does not have parameter name. Audience filter will not be evaluated");
            return std::nullopt;
        }
        auto parameter = event.parameters().find(test.param_name());
        // A missing parameter gives nothing, not false, and returns before the test's complement
        // could apply. "Not equal to X" is therefore not met by an event that lacks the parameter.
        if (parameter == event.parameters().end()) {
            ZVRAReport(7, "Event does not have parameter required by filter. Audience filter will not be evaluated",
                {Value(event.name()), describe(test)});
            return std::nullopt;
        }
        // Stops ZVRAEvaluateFilter from reading the text as a number. An event parameter "5" is
        // thus not tested by a number filter, although a user property holding "5" is.
        if (parameter->second.isString() && !test.has_string_filter()) {
            ZVRAReport(1, "Event param is a string and the filter does not have a string filter. Audience filter will not be evaluated. Event name, event params, filter",
                {Value(event.name()), describe(test)});
            return std::nullopt;
        }
        std::optional<bool> answer = ZVRAEvaluateFilter(test, parameter->second);
        if (!answer || !*answer)
            return answer;
    }
    return true;
}

// Unlike event parameters, a property's value goes straight to ZVRAEvaluateFilter, so numeric text
// is accepted by a number filter. The complement is applied there as well and must not be applied
// again by the caller.
std::optional<bool> ZVRAEvaluatePropertyFilter(const ACPPropertyFilter& filter, const ZVRAUserAttribute& property)
{
    if (!filter.has_property_name() || filter.property_name() != property.name()) {
        ZVRAReport(1, "User property name does not match property filter name. Audience filter will not be evaluated", {Value(property.name())});
        return std::nullopt;
    }
    if (!filter.has_filter()) {
        ZVRAReport(1, "Property filter does not have filter. Audience filter will not be evaluated");
        return std::nullopt;
    }
    return ZVRAEvaluateFilter(filter.filter(), property.value());
}
