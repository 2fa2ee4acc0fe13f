/*
 * Reads the system version and build on first use, keeps them in gState and answers queries from
 * there. facts() is the one way to them: it fills State::facts from the device profile and the
 * kernel, or from buildOverride when one is set, and hands back a copy. The comparison methods go
 * through compareBuild(), so they share one ordering.
 */
#include "services/toolbox/runtime/SVC_TBXSystemVersion.h"

#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/StringUtils.h"

#include <sys/utsname.h>

#include <array>
#include <optional>
#include <vector>

namespace {

struct Facts {
    std::array<int, 3> version{};
    std::string build;
};

struct State {
    std::optional<Facts> facts;
    std::optional<std::string> buildOverride;
};
// The version and build are read again at next use, the kernel's build with them.
platform::SharedState<State> gState;

// Splits at the dots and accepts two or three parts: "10.0.2" gives {10, 0, 2}, and "9.3" gives
// {9, 3, 0} because the array starts zeroed. "9" and an empty text are each a single part, so they
// are logged and give zeros.
std::array<int, 3> parseVersion(const std::string& text)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    std::array<int, 3> numbers{};
    if (parts.size() < 2 || parts.size() > 3) {
        platform::Log::error("SVC_TBXSystemVersion", platform::strCat("Unparseable version ", text));
        return numbers;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        numbers[i] = platform::intValue(parts[i]);
    // A zero major discards the other numbers too: "0.9.3" gives {0, 0, 0}.
    if (numbers[0] == 0) {
        platform::Log::error("SVC_TBXSystemVersion", platform::strCat("Unknown version for ", text));
        return {};
    }
    return numbers;
}

std::string kernelRelease()
{
    utsname names{};
    return uname(&names) == 0 ? names.release : "";
}

// A copy: a new build set for a test replaces the facts while others may be reading them.
Facts facts()
{
    return gState.with([](State& state) {
        if (!state.facts)
            state.facts = Facts{parseVersion(platform::DeviceProfile::current().systemVersion), state.buildOverride.value_or(kernelRelease())};
        return *state.facts;
    });
}

platform::ComparisonResult compareBuild(std::string_view other)
{
    // The running build is the left operand, so OrderedAscending means that it is lower than
    // `other`.
    return platform::compareStrings(facts().build, other,
        platform::StringCompareOption::CaseInsensitive | platform::StringCompareOption::Numeric);
}

} // namespace

void SVC_TBXSystemVersion::getMajor(int* major, int* minor, int* bugFix)
{
    const std::array<int, 3> v = facts().version;
    if (major)
        *major = v[0];
    if (minor)
        *minor = v[1];
    if (bugFix)
        *bugFix = v[2];
}

std::string SVC_TBXSystemVersion::build()
{
    return facts().build;
}

bool SVC_TBXSystemVersion::isBuildLessThan(std::string_view build)
{
    return compareBuild(build) == platform::ComparisonResult::OrderedAscending;
}

bool SVC_TBXSystemVersion::isBuildLessThanOrEqualTo(std::string_view build)
{
    return compareBuild(build) != platform::ComparisonResult::OrderedDescending;
}

bool SVC_TBXSystemVersion::isBuildGreaterThan(std::string_view build)
{
    return compareBuild(build) == platform::ComparisonResult::OrderedDescending;
}

bool SVC_TBXSystemVersion::isBuildGreaterThanOrEqualTo(std::string_view build)
{
    return compareBuild(build) != platform::ComparisonResult::OrderedAscending;
}

bool SVC_TBXSystemVersion::isBuildEqualTo(std::string_view build)
{
    return compareBuild(build) == platform::ComparisonResult::OrderedSame;
}

void SVC_TBXSystemVersion::setBuildForTesting(std::string build)
{
    gState.with([&](State& state) {
        // Without this reset, facts already read would keep answering with the earlier build; the
        // override is consulted only when they are filled again.
        state.facts.reset();
        state.buildOverride = std::move(build);
    });
}
