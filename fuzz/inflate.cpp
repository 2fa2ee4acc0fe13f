// Compressed bodies from servers: zlib, gzip and raw deflate streams. The output limit must hold.

#include "fuzz/FuzzSupport.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kLimit = 1 << 20;
    const platform::Data input = fuzz::bytes(data, size);
    if (std::optional<platform::Data> out = tbx_dataByInflatingData(input, kLimit))
        fuzz::require(out->size() <= kLimit, "inflating passed its limit");
    if (std::optional<platform::Data> out = tbx_dataByRawInflatingData(input, kLimit))
        fuzz::require(out->size() <= kLimit, "raw inflating passed its limit");
    return 0;
}
