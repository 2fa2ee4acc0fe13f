#pragma once
// What every measurement test stands on: a fresh container, a manual clock, captured log lines and
// an installed monitor that prints from level 7 (so tests can look for debug lines).

#include "platform/core/Clock.h"
#include "platform/core/DispatchTimerSource.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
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

    // Moves the clock on by `seconds` and waits until every timer source of `queue` due by then has
    // fired and run: a marker source due a moment later, on the same timer thread and queue, tells
    // when they all went through. `also` runs between the marker's arming and the advance.
    void advanceTimers(double seconds, const std::shared_ptr<platform::DispatchQueue>& queue, const std::function<void()>& also = {})
    {
        constexpr double kMoment = 0.001;
        auto reached = std::make_shared<std::atomic<bool>>(false);
        auto marker = platform::DispatchTimerSource::create(queue);
        marker->setEventHandler([reached] { *reached = true; });
        marker->schedule(seconds + kMoment, 0);
        marker->resume();
        if (also)
            also();
        clock->advance(seconds + kMoment);
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return reached->load(); }, 10.0));
        if (queue != platform::DispatchQueue::main())
            queue->sync([] {});
        marker->cancel();
    }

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
