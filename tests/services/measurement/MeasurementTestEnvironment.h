#pragma once
// What every measurement test stands on: a fresh container, a manual clock, captured log lines and
// an installed monitor that prints from level 7 (so tests can look for debug lines).

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "services/measurement/ZVRAMonitor.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class MeasurementTestEnvironment : public ::testing::Test {
protected:
    MeasurementTestEnvironment()
    {
        ZVRAMonitor::Environment environment;
        environment.arguments = std::vector<std::string>{};
        environment.userDefaults = platform::UserDefaults::initWithSuiteName("org.zeweather.measurement.test");
        monitor = std::make_shared<ZVRAMonitor>(7, std::make_shared<ZVRAASLLogger>(), 3404, environment);
        ZVRAMonitor::setCurrent(monitor);
    }
    ~MeasurementTestEnvironment() override { ZVRAMonitor::setCurrent(nullptr); }

    double now() const { return platform::Clock::current().now().timeIntervalSince1970(); }

    // The lines the monitor printed so far.
    std::vector<std::string> printed()
    {
        monitor->drain();
        return log.lines();
    }
    bool printedLineContaining(std::string_view text)
    {
        std::vector<std::string> lines = printed();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    platform::testing::TemporaryContainer container;
    platform::ScopedManualClock clock{platform::Date::fromTimeIntervalSince1970(86400.0 * 20000 + 3600)};
    platform::ScopedLogCapture log;
    std::shared_ptr<ZVRAMonitor> monitor;
};
