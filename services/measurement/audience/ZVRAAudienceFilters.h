#pragma once
// Evaluation of one audience filter against one event or one user property. Every answer is
// three-valued: true, false, or nothing ("not evaluable on this input": a malformed filter, a
// missing parameter, a value of the wrong kind), in which case the caller leaves the filter's
// stored status as it was. Each "nothing" is reported to the monitor with the reason.
//
// Number filters compare exactly in decimal (ZVRADecimalNumber) for integers and numeric text, and
// as doubles for double values, where Equal accepts the comparison number's immediate neighbours.
// String filters compare case-insensitively by Unicode simple case folding unless the filter asks
// for case. Regular expressions come from the measurement service and run with a time and stack
// limit, so a pattern that backtracks without end gives nothing instead of stalling the worker.
//
// Thread: any (pure functions; they run on the engine's worker queue because their callers do).

#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/audience/ZVRADecimalNumber.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/model/ZVRAUserAttribute.h"
#include "services/measurement/model/ZVRAValue.h"
#include "services/measurement/proto/audience.pb.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

// How many steps of the regular-expression engine one match may take (ICU counts them in units of
// roughly a millisecond), and how much backtracking stack it may use.
inline constexpr std::int32_t kZVRARegexTimeLimit = 50;
inline constexpr std::int32_t kZVRARegexStackLimitBytes = 256 * 1024;

// A compiled filter expression, kept for one evaluation.
class ZVRACompiledRegex;

std::optional<bool> ZVRAEvaluateEventFilter(const measurement::ACPEventFilter& filter, const ZVRAEvent& event,
    const ZVRAEventAggregates& aggregates);
std::optional<bool> ZVRAEvaluatePropertyFilter(const measurement::ACPPropertyFilter& filter, const ZVRAUserAttribute& property);
std::optional<bool> ZVRAEvaluateFilter(const measurement::ACPFilter& filter, const ZVRAValue& value);
std::optional<bool> ZVRAEvaluateNumberFilterWithDecimal(const measurement::ACPNumberFilter& filter, const ZVRADecimalNumber& value);
std::optional<bool> ZVRAEvaluateNumberFilterWithInt64(const measurement::ACPNumberFilter& filter, std::int64_t value);
std::optional<bool> ZVRAEvaluateNumberFilterWithDouble(const measurement::ACPNumberFilter& filter, double value);
std::optional<bool> ZVRAEvaluateStringFilter(const measurement::ACPStringFilter& filter, std::string_view value);

bool ZVRAIsValidNumberFilter(const measurement::ACPNumberFilter& filter);
// For a Regexp filter the expression is compiled; `compiled` (when given) receives it.
bool ZVRAIsValidStringFilter(const measurement::ACPStringFilter& filter, std::shared_ptr<ZVRACompiledRegex>* compiled = nullptr);

bool ZVRAIsDecimalNumberString(std::string_view text);
// Nothing (logged) for text that is not numeric or holds more digits than the decimal type keeps.
std::optional<ZVRADecimalNumber> ZVRADecimalNumberFromString(std::string_view text);
