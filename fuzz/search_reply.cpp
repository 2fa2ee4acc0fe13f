// Place search replies, by text and by position.

#include "app/ZEForecastSearchLocationParser.h"
#include "app/ZEForecastSearchStringParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    // Both parsers get the same bytes, so a single input exercises the text and the position
    // reply, whichever of them it resembles.
    const platform::Data reply = fuzz::bytes(data, size);
    (void)ZEForecastSearchStringParser::arrayByParsingData(reply);
    (void)ZEForecastSearchLocationParser::arrayByParsingData(reply);
    return 0;
}
