#pragma once
// Sample now-forecasts made from fifteen fixed series, so that the graph, the cell and the spoken
// summary can be exercised without a server. Each call gives a fresh valid forecast whose samples
// start now, 450 s apart; it goes stale 1800 s after the call and is due after 450 s.
//
// Thread: main. The round-robin counter is process-wide.

#include "nowforecast/NowForecast.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace nowforecast {

// Which sample series to take, by raw value 0 to 17.
enum class MockPlaceName : std::int64_t {
    RoundRobin = 0,          // the next series in round-robin order
    RoundRobinAlternating = 1, // round robin, but an even advanced counter gives sample 3 (no rain)
    Random = 2,              // a series chosen at random
    Sample3 = 3, Sample4, Sample5, Sample6, Sample7, Sample8, Sample9, Sample10,
    Sample11, Sample12, Sample13, Sample14, Sample15, Sample16, Sample17,
};

// The case of a raw value, or nothing outside 0 to 17.
std::optional<MockPlaceName> mockPlaceNameFromRawValue(std::int64_t rawValue);

// A sample forecast for `place`. Round robin writes one line
// "nowForecastMockRoundRobinIndex <counter>, key <raw value>". Never null.
std::shared_ptr<const NowForecast> mockWithPlace(MockPlaceName place);

} // namespace nowforecast
