// The forecast document of a place, as the forecast server sends it.

#include "app/ZEForecastDataParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    platform::Result<ZEForecastDocument> document = ZEForecastDataParser().parseData(fuzz::bytes(data, size));
    if (document.ok())
        fuzz::require(size > 0, "an empty document was accepted");
    return 0;
}
