// Property lists on disk (settings files, bundles), XML or binary. What is read is written again, so
// the writer meets every value the reader can produce; it may refuse some (dates outside the range it
// supports), but must not crash on any.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/PropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    using platform::PropertyListSerialization;
    platform::PropertyListFormat format = platform::PropertyListFormat::XML;
    platform::Result<platform::Value> plist = PropertyListSerialization::propertyListWithData(fuzz::bytes(data, size), &format);
    if (plist.ok())
        (void)PropertyListSerialization::dataWithPropertyList(*plist, platform::PropertyListFormat::Binary);
    return 0;
}
