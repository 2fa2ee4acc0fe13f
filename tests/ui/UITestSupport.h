#pragma once
// Helpers of the screen tests: forecast steps with chosen hours, a place loader that only records,
// and the device idiom for a test.

#include "app/ZEForecastData.h"
#include "app/ZEPlaceManager.h"
#include "platform/core/Date.h"
#include "platform/foundation/DeviceProfile.h"

#include <memory>
#include <string>
#include <vector>

namespace uitest {

// A step from `fromHour` to `toHour` (both on 2026-06-01 in GMT, `toHour` 24 meaning midnight after).
inline ZEForecastData step(int fromHour, int toHour, int temperature = 12, const std::string& symbol = "03d")
{
    // 2026-06-01 00:00 GMT, a Monday.
    const double midnight = 1780272000.0;
    ZEForecastData data;
    data.setTimeFrom(platform::Date::fromTimeIntervalSince1970(midnight + fromHour * 3600.0));
    data.setTimeTo(platform::Date::fromTimeIntervalSince1970(midnight + toHour * 3600.0));
    data.setTemperatureDegC(temperature);
    data.setSymbolNumber(symbol);
    data.setSymbolName("Partly cloudy");
    data.setWindSpeedMps(4.2f);
    data.setWindDirectionDeg(225);
    data.setWindSpeedName("Gentle breeze");
    data.setWindDirectionName("south-west");
    return data;
}

// Records which places the place store asked to load and to stop, instead of downloading them.
class RecordingLoader : public ZEPlaceLoader {
public:
    void startLoadingIfNeeded(const std::shared_ptr<ZEForecastPlace>& place) override { started.push_back(place); }
    void stopLoading(const std::shared_ptr<ZEForecastPlace>& place) override { stopped.push_back(place); }

    std::vector<std::shared_ptr<ZEForecastPlace>> started;
    std::vector<std::shared_ptr<ZEForecastPlace>> stopped;
};

// Makes the device a phone or a pad for the scope.
class ScopedIdiom {
public:
    explicit ScopedIdiom(platform::UserInterfaceIdiom idiom) : previous_(platform::DeviceProfile::current())
    {
        platform::DeviceProfile profile = previous_;
        profile.idiom = idiom;
        platform::DeviceProfile::setCurrent(profile);
    }
    ~ScopedIdiom() { platform::DeviceProfile::setCurrent(previous_); }

private:
    platform::DeviceProfile previous_;
};

} // namespace uitest
