// Localisation tables (".strings" files).

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/StringsTable.h"

// The parsed table is discarded, so a run fails only if parsing itself does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    (void)platform::StringsTable::parse(fuzz::bytes(data, size));
    return 0;
}
