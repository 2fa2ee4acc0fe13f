// JSON from servers and from files on disk. What is read must write back and read again the same.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    using platform::JSONSerialization;
    for (platform::JSONReading options : {platform::JSONReading::Default, platform::JSONReading::FragmentsAllowed}) {
        platform::Result<platform::Value> value = JSONSerialization::JSONObjectWithData(fuzz::bytes(data, size), options);
        if (!value.ok() || !JSONSerialization::isValidJSONObject(*value))
            continue;
        platform::Result<std::string> written = JSONSerialization::dataWithJSONObject(*value);
        fuzz::require(written.ok(), "a value read from JSON cannot be written");
        platform::Result<platform::Value> again = JSONSerialization::JSONObjectWithData(*written, options);
        fuzz::require(again.ok() && *again == *value, "written JSON does not read back as the same value");
    }
    return 0;
}
