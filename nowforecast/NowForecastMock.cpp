/*
 * Builds made-up forecasts: a MockPlaceName picks one series from a fixed table, directly, in turn
 * or at random, and mockWithPlace turns its numbers into dated samples. The clock is read once per
 * call, so the update times and the samples share one starting instant. Besides each thread's
 * random generator, the state that lasts between calls is the round-robin position, which the
 * whole process shares and which is advanced under a lock.
 */
#include "nowforecast/NowForecastMock.h"

#include "nowforecast/NowForecastBuilder.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"

#include <map>
#include <mutex>
#include <random>
#include <vector>

namespace nowforecast {

namespace {

constexpr double kSampleStep = 450.0;

using SampleTable = std::map<MockPlaceName, std::vector<float>>;

SampleTable sampleTable()
{
    using enum MockPlaceName;
    return {
        {Sample3, std::vector<float>(13, 0.0f)},
        {Sample4, std::vector<float>(13, 1.0f)},
        {Sample5, {0.0f, 0.1f, 0.1f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.5f, 0.6f, 0.7f,
                      0.8f, 0.9f, 1.0f}},
        {Sample6, {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f}},
        {Sample7, {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f, 0.0f, 0.0f}},
        {Sample8, {0.0f, 0.1f, 0.2f, 0.1f, 0.1f, 0.3f, 0.1f, 0.0f, 0.0f, 0.2f, 0.1f, 0.1f, 0.0f}},
        {Sample9, {0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f}},
        {Sample10, {8.0f, 11.0f, 17.0f, 18.0f, 20.0f, 11.5f, 20.7f, 15.0f, 8.0f, 16.8f, 15.6f, 14.2f, 12.5f}},
        {Sample11, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {Sample12, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f}},
        {Sample13, {1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f}},
        {Sample14, {0.2f, 0.5f, 0.8f, 0.0f, 0.1f, 0.0f, 0.0f, 0.3f, 2.2f, 2.2f, 1.7f, 0.8f, 1.4f}},
        {Sample15, {0.0f, 2.6f, 2.1f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {Sample16, std::vector<float>(13, 0.3f)},
        {Sample17, {0.8f, 0.5f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.3f, 0.3f, 0.3f, 0.3f}},
    };
}

// The counter is meant for the main thread; the lock only keeps a stray call elsewhere harmless.
struct RoundRobin {
    std::mutex mutex;
    std::size_t counter = 0;
};
// A new process starts the round robin at its first series.
platform::SharedInstance<RoundRobin> gRoundRobin([](RoundRobin& roundRobin) {
    std::lock_guard lock(roundRobin.mutex);
    roundRobin.counter = 0;
});

} // namespace

// The raw values run from 0 to 17 without a gap, so a range check is enough before the cast; a
// case added after Sample17 needs the upper bound moved.
std::optional<MockPlaceName> mockPlaceNameFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > static_cast<std::int64_t>(MockPlaceName::Sample17))
        return std::nullopt;
    return static_cast<MockPlaceName>(rawValue);
}

std::shared_ptr<const NowForecast> mockWithPlace(MockPlaceName place)
{
    const platform::Date now = platform::Clock::current().now();
    NowForecastBuilder builder;
    builder.lastUpdate = now;
    builder.nextUpdate = now.dateByAddingTimeInterval(kSampleStep);

    const SampleTable table = sampleTable();
    std::vector<MockPlaceName> keys;
    // The map iterates in key order, so index 0 is Sample3 and index 14 is Sample17; the round
    // robin relies on this order being the same on each call.
    for (const auto& entry : table)
        keys.push_back(entry.first);

    MockPlaceName chosen = place;
    switch (place) {
    case MockPlaceName::RoundRobin:
    case MockPlaceName::RoundRobinAlternating: {
        std::lock_guard lock(gRoundRobin->mutex);
        std::size_t& roundRobinCounter = gRoundRobin->counter;
        MockPlaceName key = keys[roundRobinCounter];
        roundRobinCounter = (roundRobinCounter + 1) % keys.size();
        platform::Log::info("", platform::strCat("nowForecastMockRoundRobinIndex ", roundRobinCounter, ", key ",
                                    static_cast<std::int64_t>(key)));
        // The counter has already moved on here. From 0 the key is Sample3 and the counter becomes
        // 1, which is odd, so the key stands; the next call reads Sample4, the counter becomes 2,
        // and Sample3 is given instead.
        bool alternate = place == MockPlaceName::RoundRobinAlternating && roundRobinCounter % 2 == 0;
        chosen = alternate ? MockPlaceName::Sample3 : key;
        break;
    }
    case MockPlaceName::Random: {
        // Seeded once per thread, at its first random request, so threads share no generator.
        thread_local std::mt19937 generator{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> pick(0, keys.size() - 1);
        chosen = keys[pick(generator)];
        break;
    }
    default:
        break;
    }

    // The round-robin cases and Random have been replaced by a series key by now, so the lookup
    // misses only for a value outside the enum.
    auto series = table.find(chosen);
    if (series == table.end())
        return NowForecast::invalidNowForecast();
    // Thirteen values span 12 steps, or 5400 s; the 19 values of Sample5 span 8100 s.
    for (std::size_t i = 0; i < series->second.size(); ++i)
        builder.values.emplace_back(now.dateByAddingTimeInterval(static_cast<double>(i) * kSampleStep), series->second[i]);
    return builder.build();
}

} // namespace nowforecast
