/*
 * Turns away unusable buffers, then passes the rest to the toolbox's zlib function for the
 * requested format, keeping no state between calls.
 */
#include "services/webanalytics/WATCompressionUtil.h"

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <limits>

namespace {
bool acceptable(const void* bytes, std::uint64_t length)
{
    // An empty buffer counts as no input, so it yields nothing rather than an empty stream.
    // Callers narrow the length only after this check; otherwise 4294967301 would become 5 where
    // size_t has 32 bits.
    return bytes && length > 0 && length <= std::numeric_limits<std::uint32_t>::max();
}
} // namespace

std::optional<platform::Data> WATCompressionUtil::wat_dataByCompressingBytes(const void* bytes, std::uint64_t length, int level, int mode)
{
    if (!acceptable(bytes, length))
        return std::nullopt;
    const auto size = static_cast<std::size_t>(length);
    switch (mode) {
    case Gzip:
        return tbx_dataByGzippingBytes(bytes, size, level);
    case Raw:
        return tbx_dataByRawDeflatingBytes(bytes, size, level);
    default:
        return tbx_dataByDeflatingBytes(bytes, size, level);
    }
}

std::optional<platform::Data> WATCompressionUtil::wat_dataByInflatingBytes(const void* bytes, std::uint64_t length, bool isRawData)
{
    if (!acceptable(bytes, length))
        return std::nullopt;
    const auto size = static_cast<std::size_t>(length);
    return isRawData ? tbx_dataByRawInflatingBytes(bytes, size) : tbx_dataByInflatingBytes(bytes, size);
}
