// The now-forecast document and the error document the server sends in its place.

#include "fuzz/FuzzSupport.h"
#include "nowforecast/NowForecastErrorParser.h"
#include "nowforecast/NowForecastParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const platform::Data body = fuzz::bytes(data, size);
    (void)nowforecast::NowForecastParser::parse(body);
    (void)nowforecast::NowForecastErrorParser::parseWithData(body, 404);
    return 0;
}
