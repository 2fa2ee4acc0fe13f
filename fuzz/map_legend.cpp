// The pad map's legend replies: whatever the server sends, the window holds at most 24 steps and every
// label text can be worded.

#include "fuzz/FuzzSupport.h"
#include "ui/pad/ZEMapLegendDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const platform::Data reply = fuzz::bytes(data, size);
    for (std::string_view mapType : {ZEMapLegendDocument::radarMapType, std::string_view("clouds_precipitation_regional")}) {
        auto document = ZEMapLegendDocument::documentByParsingData(reply, mapType);
        if (!document.ok())
            continue;
        fuzz::require(document->timestamps.size() <= ZEMapLegendDocument::timeWindow, "the time window holds more than 24 steps");
        for (const ZEMapLegendEntry& entry : document->legend)
            (void)ZEMapLegendDocument::labelText(entry.text, document->unit);
    }
    return 0;
}
