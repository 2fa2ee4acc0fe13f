#pragma once
// WATCompressionUtil: compression of request bodies. Two engines carry all the work (both on the
// toolbox's zlib functions); the other forms fix their arguments. Every failure (no input, more than
// 2^32 - 1 bytes, a zlib error, a truncated stream or bytes after its end) gives nothing.
//
// Thread: any (no state).

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>

class WATCompressionUtil {
public:
    WATCompressionUtil() = delete;

    enum Mode : int { Zlib = 0, Gzip = 1, Raw = 2 };

    // `level` -1 is zlib's default; others are clamped into 1..9. Any mode but 1 and 2 is zlib.
    static std::optional<platform::Data> wat_dataByCompressingBytes(const void* bytes, std::uint64_t length, int level, int mode);
    // Zlib or gzip detected from the header, or a raw stream.
    static std::optional<platform::Data> wat_dataByInflatingBytes(const void* bytes, std::uint64_t length, bool isRawData);

    static std::optional<platform::Data> wat_dataByGzippingData(const platform::Data& data, int level = -1)
    {
        return wat_dataByCompressingBytes(data.data(), data.size(), level, Gzip);
    }
    static std::optional<platform::Data> wat_dataByDeflatingData(const platform::Data& data, int level = -1)
    {
        return wat_dataByCompressingBytes(data.data(), data.size(), level, Zlib);
    }
    static std::optional<platform::Data> wat_dataByRawDeflatingData(const platform::Data& data, int level = -1)
    {
        return wat_dataByCompressingBytes(data.data(), data.size(), level, Raw);
    }
    static std::optional<platform::Data> wat_dataByInflatingData(const platform::Data& data)
    {
        return wat_dataByInflatingBytes(data.data(), data.size(), false);
    }
    static std::optional<platform::Data> wat_dataByRawInflatingData(const platform::Data& data)
    {
        return wat_dataByInflatingBytes(data.data(), data.size(), true);
    }
};
