// The sandbox's measurement peer: request paths and "lt" values as any client may send them. What
// the peer parses must serialise back to a text that parses to the same value.

#include "fuzz/FuzzSupport.h"
#include "services/audience/AMS_Gauge.h"
#include "tools/sandbox/peers/AudiencePeer.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = text.find('?');
    (void)sandbox::measurementRecord(text.substr(0, mark), mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1));
    platform::Result<platform::Value> parsed = sandbox::parseMeasurementEvents(text);
    if (!parsed)
        return 0;
    platform::Result<std::string> written = ams::AMS_Gauge::sf(*parsed);
    fuzz::require(written.ok(), "a parsed measurement could not be serialised");
    platform::Result<platform::Value> again = sandbox::parseMeasurementEvents(*written);
    fuzz::require(again.ok() && *again == *parsed, "a serialised measurement parsed differently");
    return 0;
}
