// The spoken one-sentence summary of a now-forecast (NowForecast::accessibilityLabel).
//
// The series is cut into three parts that share their boundary samples: 0..t, t..2t and 2t..n-1 with
// t = n / 3, so every sample is described; with fewer than three samples the first part covers them
// all. Each part speaks its time ("now" or "in M minutes") and the intensity of its largest value.

#include "nowforecast/NowForecast.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace nowforecast {

namespace {

constexpr double kLightThreshold = 0.1;
constexpr double kModerateThreshold = 0.4;
constexpr double kHeavyThreshold = 1.0;

const char* intensityKey(double maximum)
{
    if (maximum >= kHeavyThreshold)
        return "ZEAccessibilityNowForecastHeavy";
    if (maximum >= kModerateThreshold)
        return "ZEAccessibilityNowForecastModerate";
    if (maximum >= kLightThreshold)
        return "ZEAccessibilityNowForecastLight";
    return "ZEAccessibilityNowForecastNone";
}

// Minutes from the start to sample `index`, rounded half away from zero; nothing when the interval
// gives no representable whole number (a damaged series).
std::optional<std::int64_t> minutesToSample(std::size_t index, double intervalSeconds)
{
    double minutes = std::round(static_cast<double>(index) * (intervalSeconds / 60.0));
    if (!std::isfinite(minutes) || std::fabs(minutes) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(minutes);
}

} // namespace

std::string NowForecast::accessibilityLabel(const LocalizedStringLookup& localized) const
{
    const std::string invalidText = localized("ZEAccessibilityNowForecastInvalid");
    if (!isValid())
        return invalidText;
    if (!hasPrecipitation())
        return localized("ZEAccessibilityNowForecastNoPrecipitation");

    const std::vector<NowForecastDataPoint>& samples = values();
    const std::size_t n = samples.size();
    if (n == 0)
        return invalidText;
    const std::size_t t = n / 3;

    struct Range {
        std::size_t first;
        std::size_t last;
    };
    std::vector<Range> parts;
    if (t == 0) {
        parts.push_back({0, n - 1});
    } else {
        parts.push_back({0, t});
        parts.push_back({t, 2 * t});
        parts.push_back({2 * t, n - 1});
    }

    const double interval = intervalSeconds();
    std::vector<std::string> phrases;
    for (const Range& part : parts) {
        double maximum = 0.0;
        for (std::size_t i = part.first; i <= part.last; ++i)
            maximum = std::max(maximum, static_cast<double>(samples[i].value()));

        std::string timePhrase;
        if (part.first == 0) {
            timePhrase = localized("ZEAccessibilityNowForecastNow");
        } else {
            std::optional<std::int64_t> minutes = minutesToSample(part.first, interval);
            if (!minutes)
                continue;
            timePhrase = platform::strCat(localized("ZEAccessibilityNowForecastIn"), " ", *minutes, " ",
                localized("ZEAccessibilityNowForecastMinutes"));
        }
        phrases.push_back(timePhrase + ": " + localized(intensityKey(maximum)));
    }

    std::string label = localized("ZEAccessibilityNowForecast") + ": ";
    for (std::size_t i = 0; i < phrases.size(); ++i)
        label += (i == 0 ? "" : ", ") + phrases[i];
    return label;
}

} // namespace nowforecast
