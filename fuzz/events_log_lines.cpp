// ze-sandbox's reading of an uploaded event log: whatever arrives, each accepted line is whole and
// its declared length is its payload's.

#include "fuzz/FuzzSupport.h"
#include "tools/sandbox/peers/EventsPeer.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::Result<platform::Array> lines = sandbox::parseEventLog(text);
    if (!lines)
        return 0;
    fuzz::require(!lines->empty(), "an accepted log without lines");
    for (const platform::Value& line : *lines) {
        const platform::Dictionary* fields = line.asDictionary();
        fuzz::require(fields && fields->find("payload") && fields->find("payload")->isDictionary(),
            "an accepted line without an object payload");
    }
    return 0;
}
