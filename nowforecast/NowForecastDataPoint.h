#pragma once
// NowForecastDataPoint: one sample of a now-forecast, the precipitation value of one moment as the
// document gives it (0 means none). A plain immutable value.

#include "platform/core/Date.h"

namespace nowforecast {

class NowForecastDataPoint {
public:
    NowForecastDataPoint(platform::Date date, float value) : date_(date), value_(value) {}

    platform::Date date() const { return date_; }
    float value() const { return value_; }

private:
    platform::Date date_;
    float value_;
};

} // namespace nowforecast
