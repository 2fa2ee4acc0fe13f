// The place forecast read by the now-forecast screens.

#include "fuzz/FuzzSupport.h"
#include "nowforecast/ForecastParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    nowforecast::ForecastParser parser;
    platform::Result<std::vector<std::shared_ptr<nowforecast::Forecast>>> forecasts =
        parser.parseWithData(fuzz::bytes(data, size));
    // A refused document ends the run without complaint; only an accepted one is checked, and an
    // empty list passes because the loop has nothing to test.
    if (forecasts.ok())
        for (const auto& forecast : *forecasts)
            fuzz::require(forecast != nullptr, "a null forecast in a parsed document");
    return 0;
}
