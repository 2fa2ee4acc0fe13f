#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

using platform::Data;

namespace {

enum class Framing { Zlib, Gzip, Raw };

// zlib counts input in 32-bit units, so longer buffers are refused rather than cut.
constexpr std::size_t kMaxInputLength = std::numeric_limits<uInt>::max();
// Deflate cannot expand data by more than about 1032:1, so a gzip size trailer claiming more is a lie.
constexpr std::size_t kMaxDeflateRatio = 1032;

bool acceptsInput(const void* bytes, std::size_t length)
{
    return bytes != nullptr && length != 0 && length <= kMaxInputLength;
}

// Points the stream's output at the unused tail of `out`, as much of it as zlib can count.
void exposeFreeSpace(z_stream& stream, Data& out)
{
    const std::size_t produced = stream.total_out;
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxInputLength));
}

struct InflateStream {
    z_stream stream{};
    bool open = false;
    ~InflateStream()
    {
        if (open)
            inflateEnd(&stream);
    }
};

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Setting a compressor up costs about as much as compressing a few kilobytes, the size of most
// packages, so each thread keeps the ones it has used, one per level.
libdeflate_compressor* compressorForLevel(int level)
{
    thread_local std::array<Compressor, 10> compressors;
    Compressor& compressor = compressors.at(static_cast<std::size_t>(level));
    if (!compressor)
        compressor.reset(libdeflate_alloc_compressor(level));
    return compressor.get();
}

// zlib's level numbers name libdeflate's levels of the same number, which compress at least as tightly
// and faster; zlib's default level is its 6.
int libdeflateLevel(int level)
{
    return level == Z_DEFAULT_COMPRESSION ? 6 : std::clamp(level, 1, 9);
}

// Whole buffers go through libdeflate, which needs no stream state and writes the same three formats
// any conforming inflater reads; zlib stays for inflating and for streams.
std::optional<Data> compress(const void* bytes, std::size_t length, int level, Framing framing)
{
    if (!acceptsInput(bytes, length))
        return std::nullopt;
    libdeflate_compressor* const compressor = compressorForLevel(libdeflateLevel(level));
    if (!compressor)
        return std::nullopt;
    std::size_t bound = 0;
    switch (framing) {
    case Framing::Gzip: bound = libdeflate_gzip_compress_bound(compressor, length); break;
    case Framing::Zlib: bound = libdeflate_zlib_compress_bound(compressor, length); break;
    case Framing::Raw: bound = libdeflate_deflate_compress_bound(compressor, length); break;
    }
    // The worst case is written into uncleared memory and the result copied from it: clearing it
    // first cost about a fiftieth of compressing a 4 KiB package.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    std::size_t written = 0;
    switch (framing) {
    case Framing::Gzip: written = libdeflate_gzip_compress(compressor, bytes, length, buffer.get(), bound); break;
    case Framing::Zlib: written = libdeflate_zlib_compress(compressor, bytes, length, buffer.get(), bound); break;
    case Framing::Raw: written = libdeflate_deflate_compress(compressor, bytes, length, buffer.get(), bound); break;
    }
    // The buffer is the library's own worst case, so nothing written means it failed.
    if (written == 0)
        return std::nullopt;
    return Data(buffer.get(), buffer.get() + written);
}

// The output buffer to start with. A gzip trailer states the inflated size, which saves every
// regrowth when it is believable; otherwise start at four times the input.
std::size_t initialOutputSize(const std::uint8_t* in, std::size_t length, Framing framing, std::size_t limit)
{
    if (framing != Framing::Raw && length >= 18 && in[0] == 0x1f && in[1] == 0x8b) {
        const std::uint8_t* t = in + length - 4;
        const std::size_t stated = t[0] | t[1] << 8 | t[2] << 16 | std::size_t{t[3]} << 24;
        if (stated / kMaxDeflateRatio <= length)
            return std::min(stated + 1, limit);
    }
    return std::min(std::max<std::size_t>(length * 4, 1024), limit);
}

std::optional<Data> inflate(const void* bytes, std::size_t length, Framing framing, std::size_t maxLength)
{
    if (!acceptsInput(bytes, length))
        return std::nullopt;
    InflateStream z;
    z.stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    z.stream.avail_in = static_cast<uInt>(length);
    if (inflateInit2(&z.stream, framing == Framing::Raw ? -MAX_WBITS : MAX_WBITS + 32) != Z_OK)
        return std::nullopt;
    z.open = true;

    // One byte of room beyond the limit tells "ends exactly at the limit" from "goes past it".
    const std::size_t bufferLimit = maxLength == std::numeric_limits<std::size_t>::max() ? maxLength : maxLength + 1;
    Data out(initialOutputSize(static_cast<const std::uint8_t*>(bytes), length, framing, bufferLimit));
    for (;;) {
        if (z.stream.total_out == out.size()) {
            if (out.size() >= bufferLimit)
                return std::nullopt;
            out.resize(std::min(out.size() * 2, bufferLimit));
        }
        exposeFreeSpace(z.stream, out);
        const int rc = ::inflate(&z.stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with output room left means the input ran out mid-stream: truncated.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.stream.avail_out == 0))
            return std::nullopt;
    }
    if (z.stream.avail_in != 0 || z.stream.total_out > maxLength)
        return std::nullopt;
    out.resize(z.stream.total_out);
    return out;
}

} // namespace

std::optional<Data> tbx_dataByGzippingBytes(const void* bytes, std::size_t length)
{
    return compress(bytes, length, Z_DEFAULT_COMPRESSION, Framing::Gzip);
}

std::optional<Data> tbx_dataByGzippingData(const Data& data)
{
    return compress(data.data(), data.size(), Z_DEFAULT_COMPRESSION, Framing::Gzip);
}

std::optional<Data> tbx_dataByGzippingBytes(const void* bytes, std::size_t length, int compressionLevel)
{
    return compress(bytes, length, compressionLevel, Framing::Gzip);
}

std::optional<Data> tbx_dataByGzippingData(const Data& data, int compressionLevel)
{
    return compress(data.data(), data.size(), compressionLevel, Framing::Gzip);
}

std::optional<Data> tbx_dataByDeflatingBytes(const void* bytes, std::size_t length)
{
    return compress(bytes, length, Z_DEFAULT_COMPRESSION, Framing::Zlib);
}

std::optional<Data> tbx_dataByDeflatingData(const Data& data)
{
    return compress(data.data(), data.size(), Z_DEFAULT_COMPRESSION, Framing::Zlib);
}

std::optional<Data> tbx_dataByDeflatingBytes(const void* bytes, std::size_t length, int compressionLevel)
{
    return compress(bytes, length, compressionLevel, Framing::Zlib);
}

std::optional<Data> tbx_dataByDeflatingData(const Data& data, int compressionLevel)
{
    return compress(data.data(), data.size(), compressionLevel, Framing::Zlib);
}

std::optional<Data> tbx_dataByInflatingBytes(const void* bytes, std::size_t length, std::size_t maxLength)
{
    return inflate(bytes, length, Framing::Zlib, maxLength);
}

std::optional<Data> tbx_dataByInflatingData(const Data& data, std::size_t maxLength)
{
    return inflate(data.data(), data.size(), Framing::Zlib, maxLength);
}

std::optional<Data> tbx_dataByRawDeflatingBytes(const void* bytes, std::size_t length)
{
    return compress(bytes, length, Z_DEFAULT_COMPRESSION, Framing::Raw);
}

std::optional<Data> tbx_dataByRawDeflatingData(const Data& data)
{
    return compress(data.data(), data.size(), Z_DEFAULT_COMPRESSION, Framing::Raw);
}

std::optional<Data> tbx_dataByRawDeflatingBytes(const void* bytes, std::size_t length, int compressionLevel)
{
    return compress(bytes, length, compressionLevel, Framing::Raw);
}

std::optional<Data> tbx_dataByRawDeflatingData(const Data& data, int compressionLevel)
{
    return compress(data.data(), data.size(), compressionLevel, Framing::Raw);
}

std::optional<Data> tbx_dataByRawInflatingBytes(const void* bytes, std::size_t length, std::size_t maxLength)
{
    return inflate(bytes, length, Framing::Raw, maxLength);
}

std::optional<Data> tbx_dataByRawInflatingData(const Data& data, std::size_t maxLength)
{
    return inflate(data.data(), data.size(), Framing::Raw, maxLength);
}
