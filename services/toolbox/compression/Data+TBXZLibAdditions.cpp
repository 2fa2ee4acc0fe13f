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

struct DeflateStream {
    z_stream stream{};
    bool open = false;
    ~DeflateStream()
    {
        if (open)
            deflateEnd(&stream);
    }
};

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Setting a compressor up costs about as much as compressing a few kilobytes, so each thread keeps
// the ones it has used, one per level.
libdeflate_compressor* compressorForLevel(int level)
{
    thread_local std::array<Compressor, 10> compressors;
    Compressor& compressor = compressors.at(static_cast<std::size_t>(level));
    if (!compressor)
        compressor.reset(libdeflate_alloc_compressor(level));
    return compressor.get();
}

// zlib's levels 1..9; its default is 6.
int clampedLevel(int level)
{
    return level == Z_DEFAULT_COMPRESSION ? 6 : std::clamp(level, 1, 9);
}

// Inputs from this length on go through libdeflate, shorter ones through zlib. At zlib's default
// level, libdeflate's level 6 writes less than zlib from here up on every kind of package the services
// send (forecast XML, event JSON, measurement bundles, crash report text, analytics batches), 1.4 to 3
// times as fast. Below one deflate window no libdeflate level up to 9 is both as small as zlib on all
// of them and faster: level 6 comes out a byte or three larger on some cuts of the data (the deeper
// levels are slower than zlib there), and its fixed cost per call (clearing its match finder,
// building Huffman codes) is about zlib's set-up, so it gains at most 1.4 times on 4 KiB.
constexpr std::size_t kLibdeflateMinLength = std::size_t{32} << 10;

// Writes the result with `write(buffer, capacity)`, which returns the bytes written or 0 on failure,
// into uncleared memory of the worst-case size and copies out only what was written: clearing that
// buffer first, or compressing into the result and shrinking it, would touch the whole worst case.
template <typename Write>
std::optional<Data> ownedResult(std::size_t capacity, Write write)
{
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    const std::size_t written = write(buffer.get(), capacity);
    if (written == 0)
        return std::nullopt;
    return Data(buffer.get(), buffer.get() + written);
}

std::optional<Data> compressWithZlib(const void* bytes, std::size_t length, int level, Framing framing)
{
    DeflateStream z;
    const int windowBits = framing == Framing::Gzip ? MAX_WBITS + 16 : framing == Framing::Raw ? -MAX_WBITS : MAX_WBITS;
    if (deflateInit2(&z.stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    z.open = true;
    return ownedResult(deflateBound(&z.stream, static_cast<uLong>(length)), [&](std::uint8_t* out, std::size_t capacity) {
        z.stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
        z.stream.avail_in = static_cast<uInt>(length);
        z.stream.next_out = out;
        z.stream.avail_out = static_cast<uInt>(capacity);
        // Room for the worst case: anything but the end of the stream is a failure.
        return deflate(&z.stream, Z_FINISH) == Z_STREAM_END ? std::size_t{z.stream.total_out} : 0;
    });
}

std::optional<Data> compressWithLibdeflate(const void* bytes, std::size_t length, int level, Framing framing)
{
    libdeflate_compressor* const compressor = compressorForLevel(level);
    if (!compressor)
        return std::nullopt;
    std::size_t bound = 0;
    switch (framing) {
    case Framing::Gzip: bound = libdeflate_gzip_compress_bound(compressor, length); break;
    case Framing::Zlib: bound = libdeflate_zlib_compress_bound(compressor, length); break;
    case Framing::Raw: bound = libdeflate_deflate_compress_bound(compressor, length); break;
    }
    // The buffer is the library's own worst case, so nothing written means it failed.
    return ownedResult(bound, [&](std::uint8_t* out, std::size_t capacity) -> std::size_t {
        switch (framing) {
        case Framing::Gzip: return libdeflate_gzip_compress(compressor, bytes, length, out, capacity);
        case Framing::Zlib: return libdeflate_zlib_compress(compressor, bytes, length, out, capacity);
        case Framing::Raw: return libdeflate_deflate_compress(compressor, bytes, length, out, capacity);
        }
        return 0;
    });
}

// Whole buffers of a deflate window and more go through libdeflate, made for them: it needs no stream
// state and writes the same three formats any conforming inflater reads. zlib's level numbers name
// libdeflate's levels of the same number. Shorter buffers, and inflating, stay with zlib.
std::optional<Data> compress(const void* bytes, std::size_t length, int level, Framing framing)
{
    if (!acceptsInput(bytes, length))
        return std::nullopt;
    return length < kLibdeflateMinLength ? compressWithZlib(bytes, length, clampedLevel(level), framing)
                                         : compressWithLibdeflate(bytes, length, clampedLevel(level), framing);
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
