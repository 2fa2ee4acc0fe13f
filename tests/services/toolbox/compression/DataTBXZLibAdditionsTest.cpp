#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "tests/support/ServicePackages.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

using platform::Data;

namespace {

Data textData(std::size_t length)
{
    Data data;
    data.reserve(length);
    const std::string line = "<time from=\"2026-12-12T18:00:00Z\"><temperature value=\"-3.4\"/></time>\n";
    for (std::size_t i = 0; data.size() < length; ++i)
        data.push_back(static_cast<std::uint8_t>(line[i % line.size()] ^ (i / line.size() % 3)));
    return data;
}

// Forecast lines with numbers that vary from line to line, so that how hard the compressor searches
// for matches shows in its output.
Data forecastLikeText(std::size_t length)
{
    std::mt19937 random(12);
    std::string text;
    while (text.size() < length)
        text += "<time from=\"2026-12-" + std::to_string(random() % 28 + 1) + "\"><temperature value=\""
            + std::to_string(int(random() % 400) - 200) + "\"/><wind deg=\"" + std::to_string(random() % 360) + "\"/></time>\n";
    return Data(text.begin(), text.end());
}

using Compressor = std::function<std::optional<Data>(const Data&, int)>;
using Inflater = std::function<std::optional<Data>(const Data&, std::size_t)>;

struct Framing {
    const char* name;
    Compressor compress;
    Inflater inflate;
    std::uint8_t firstByte;
    int zlibWindowBits; // how zlib itself is told to read this framing
};

const Framing kFramings[] = {
    {"gzip", [](const Data& d, int l) { return tbx_dataByGzippingData(d, l); },
        [](const Data& d, std::size_t m) { return tbx_dataByInflatingData(d, m); }, 0x1f, MAX_WBITS + 16},
    {"zlib", [](const Data& d, int l) { return tbx_dataByDeflatingData(d, l); },
        [](const Data& d, std::size_t m) { return tbx_dataByInflatingData(d, m); }, 0x78, MAX_WBITS},
    {"raw", [](const Data& d, int l) { return tbx_dataByRawDeflatingData(d, l); },
        [](const Data& d, std::size_t m) { return tbx_dataByRawInflatingData(d, m); }, 0, -MAX_WBITS},
};

// Inflates `packed` with zlib's own inflater, told only the framing, as any other reader of the
// services' uploads would: nothing when zlib reports an error or the stream does not end exactly at
// the end of the buffer.
std::optional<Data> zlibInflate(const Data& packed, int windowBits, std::size_t expectedSize)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    Data out(expectedSize + 1);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return whole ? std::optional<Data>(std::move(out)) : std::nullopt;
}

// What zlib itself writes at its default level in `windowBits`' framing, in one call.
Data zlibDefaultDeflate(const Data& input, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    Data out(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Data randomData(std::size_t length)
{
    std::mt19937 random(41);
    Data data(length);
    for (std::uint8_t& byte : data)
        byte = static_cast<std::uint8_t>(random());
    return data;
}

} // namespace

TEST(DataTBXZLibAdditionsTest, ZlibItselfInflatesEveryFramingLevelAndKindOfInput)
{
    struct Input {
        const char* name;
        Data bytes;
    };
    const Input inputs[] = {
        {"one byte", Data{'x'}},
        {"text", textData(300'000)},
        {"incompressible", randomData(70'000)},
        {"zeros", Data(200'000, 0)},
    };
    for (const Framing& f : kFramings) {
        for (const Input& input : inputs) {
            for (int level : {-1, 1, 6, 9}) {
                SCOPED_TRACE(testing::Message() << f.name << ", " << input.name << ", level " << level);
                const std::optional<Data> packed = f.compress(input.bytes, level);
                ASSERT_TRUE(packed);
                EXPECT_EQ(zlibInflate(*packed, f.zlibWindowBits, input.bytes.size()), input.bytes);
            }
        }
    }
}

// The default level's promise: on every kind of package the services send, from a remote-config
// request to a megabyte upload, the output is never larger than zlib's own default output and zlib
// inflates it back. Sizes straddle the length where compressing moves from zlib to libdeflate; each
// is cut from a few places in a longer package, as how the two compare at the smaller sizes depends
// on where the data starts.
TEST(DataTBXZLibAdditionsTest, DefaultLevelIsNeverLargerThanZlibsOnServicePackages)
{
    using platform::testing::ServicePackageKind;
    const std::size_t sizeClasses[] = {600, 1 << 10, 2 << 10, 4 << 10, 8 << 10, 16 << 10, (32 << 10) - 1, 32 << 10,
        48 << 10, 64 << 10, 256 << 10, 1 << 20};
    const std::size_t starts[] = {0, 1'000, 5'000, 20'000};
    for (const ServicePackageKind kind : platform::testing::kServicePackageKinds) {
        const Data longest = platform::testing::servicePackage(kind, starts[3] + sizeClasses[11]);
        for (const std::size_t size : sizeClasses) {
            for (const std::size_t start : starts) {
                const Data package(longest.begin() + std::ptrdiff_t(start), longest.begin() + std::ptrdiff_t(start + size));
                for (const Framing& f : kFramings) {
                    SCOPED_TRACE(testing::Message() << platform::testing::servicePackageKindName(kind) << ", " << size
                                                    << " bytes from " << start << ", " << f.name);
                    const std::optional<Data> packed = f.compress(package, -1);
                    ASSERT_TRUE(packed);
                    EXPECT_LE(packed->size(), zlibDefaultDeflate(package, f.zlibWindowBits).size());
                    EXPECT_EQ(zlibInflate(*packed, f.zlibWindowBits, package.size()), package);
                }
            }
        }
    }
}

TEST(DataTBXZLibAdditionsTest, EveryFramingAndLevelRoundTrips)
{
    const Data input = textData(50'000);
    for (const Framing& f : kFramings) {
        for (int level : {-1, -7, 0, 1, 5, 9, 10, 99}) {
            SCOPED_TRACE(testing::Message() << f.name << " level " << level);
            std::optional<Data> packed = f.compress(input, level);
            ASSERT_TRUE(packed);
            EXPECT_LT(packed->size(), input.size() / 4);
            if (f.firstByte) {
                EXPECT_EQ((*packed)[0], f.firstByte);
            }
            if (f.firstByte == 0x1f) {
                EXPECT_EQ((*packed)[1], 0x8b) << "gzip magic";
                EXPECT_EQ((*packed)[2], 8) << "deflate method";
            }
            EXPECT_EQ(f.inflate(*packed, kTBXDefaultInflateLimit), input);
        }
    }
}

TEST(DataTBXZLibAdditionsTest, LevelsOutsideOneToNineAreClamped)
{
    // Short buffers are compressed by zlib, long ones by libdeflate: the levels mean the same to both.
    for (const std::size_t length : {20'000, 100'000}) {
        const Data input = textData(length);
        const Data varied = forecastLikeText(length);
        for (const Framing& f : kFramings) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << length << " bytes");
            EXPECT_EQ(f.compress(input, 0), f.compress(input, 1)) << "level 0 must not store";
            EXPECT_EQ(f.compress(input, -5), f.compress(input, 1));
            EXPECT_EQ(f.compress(input, 10), f.compress(input, 9));
            EXPECT_EQ(f.compress(input, -1), f.compress(input, 6)) << "-1 is zlib's default level";
            // On text less regular than the above the levels choose different matches: they are honoured.
            const std::optional<Data> fast = f.compress(varied, 1), small = f.compress(varied, 9);
            ASSERT_TRUE(fast && small);
            EXPECT_NE(fast, small);
            EXPECT_LE(small->size(), fast->size());
        }
    }
}

TEST(DataTBXZLibAdditionsTest, FormsWithoutLevelUseTheDefaultLevel)
{
    const Data input = textData(5'000);
    EXPECT_EQ(tbx_dataByGzippingData(input), tbx_dataByGzippingData(input, -1));
    EXPECT_EQ(tbx_dataByGzippingBytes(input.data(), input.size()), tbx_dataByGzippingData(input, -1));
    EXPECT_EQ(tbx_dataByDeflatingData(input), tbx_dataByDeflatingData(input, -1));
    EXPECT_EQ(tbx_dataByDeflatingBytes(input.data(), input.size(), 3), tbx_dataByDeflatingData(input, 3));
    EXPECT_EQ(tbx_dataByRawDeflatingData(input), tbx_dataByRawDeflatingData(input, -1));
    EXPECT_EQ(tbx_dataByRawDeflatingBytes(input.data(), input.size()), tbx_dataByRawDeflatingData(input, -1));
    EXPECT_EQ(tbx_dataByGzippingBytes(input.data(), input.size(), 2), tbx_dataByGzippingData(input, 2));
    EXPECT_EQ(tbx_dataByRawDeflatingBytes(input.data(), input.size(), 2), tbx_dataByRawDeflatingData(input, 2));

    const Data packed = *tbx_dataByGzippingData(input);
    EXPECT_EQ(tbx_dataByInflatingBytes(packed.data(), packed.size()), input);
    const Data raw = *tbx_dataByRawDeflatingData(input);
    EXPECT_EQ(tbx_dataByRawInflatingBytes(raw.data(), raw.size()), input);
}

TEST(DataTBXZLibAdditionsTest, FramingMismatchFails)
{
    const Data input = textData(3'000);
    EXPECT_FALSE(tbx_dataByRawInflatingData(*tbx_dataByGzippingData(input)));
    EXPECT_FALSE(tbx_dataByRawInflatingData(*tbx_dataByDeflatingData(input)));
    EXPECT_FALSE(tbx_dataByInflatingData(*tbx_dataByRawDeflatingData(input)));
}

TEST(DataTBXZLibAdditionsTest, NoInputGivesNothing)
{
    const Data empty;
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(tbx_dataByGzippingData(empty));
    EXPECT_FALSE(tbx_dataByDeflatingData(empty, 5));
    EXPECT_FALSE(tbx_dataByRawDeflatingData(empty));
    EXPECT_FALSE(tbx_dataByInflatingData(empty));
    EXPECT_FALSE(tbx_dataByRawInflatingData(empty));
    EXPECT_FALSE(tbx_dataByGzippingBytes(nullptr, 10));
    EXPECT_FALSE(tbx_dataByInflatingBytes(nullptr, 10));
    // Longer than zlib's 32-bit counter: refused before a byte is read.
    EXPECT_FALSE(tbx_dataByGzippingBytes(&byte, std::size_t{1} << 32));
    EXPECT_FALSE(tbx_dataByInflatingBytes(&byte, std::size_t{1} << 32));
}

TEST(DataTBXZLibAdditionsTest, DamagedStreamsNeverGivePartialData)
{
    const Data input = textData(30'000);
    for (const Framing& f : kFramings) {
        SCOPED_TRACE(f.name);
        const Data packed = *f.compress(input, -1);

        Data truncated(packed.begin(), packed.end() - 5);
        EXPECT_FALSE(f.inflate(truncated, kTBXDefaultInflateLimit)) << "truncated";
        Data half(packed.begin(), packed.begin() + packed.size() / 2);
        EXPECT_FALSE(f.inflate(half, kTBXDefaultInflateLimit)) << "cut in half";

        Data trailing = packed;
        trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
        EXPECT_FALSE(f.inflate(trailing, kTBXDefaultInflateLimit)) << "trailing bytes";

        if (f.firstByte) {
            // The header is checked: a wrong magic byte (gzip) or header check bits (zlib).
            Data badHeader = packed;
            badHeader[1] ^= 0x01;
            EXPECT_FALSE(f.inflate(badHeader, kTBXDefaultInflateLimit)) << "damaged header";
            Data badTrailer = packed;
            badTrailer.back() ^= 0x01;
            EXPECT_FALSE(f.inflate(badTrailer, kTBXDefaultInflateLimit)) << "damaged check value";
        }

        Data corrupt = packed;
        corrupt[corrupt.size() / 2] ^= 0x55;
        corrupt[corrupt.size() / 2 + 1] ^= 0xaa;
        EXPECT_FALSE(f.inflate(corrupt, kTBXDefaultInflateLimit)) << "corrupt";
    }
}

TEST(DataTBXZLibAdditionsTest, TwoGzipMembersAreRefused)
{
    // Valid per RFC 1952, but the category promises one stream per buffer.
    const Data one = *tbx_dataByGzippingData(textData(1'000));
    Data two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_FALSE(tbx_dataByInflatingData(two));
}

TEST(DataTBXZLibAdditionsTest, InflateIsBoundedByTheLimit)
{
    const Data zeros(1'000'000, 0);
    for (const Framing& f : kFramings) {
        SCOPED_TRACE(f.name);
        const Data packed = *f.compress(zeros, 9);
        ASSERT_LT(packed.size() * 100, zeros.size()) << "a ratio far above four must still come back whole";
        EXPECT_EQ(f.inflate(packed, zeros.size()), zeros) << "exactly at the limit";
        EXPECT_FALSE(f.inflate(packed, zeros.size() - 1)) << "one byte over the limit";
        EXPECT_FALSE(f.inflate(packed, 4096));
        EXPECT_EQ(f.inflate(packed, kTBXDefaultInflateLimit), zeros);
    }
}

TEST(DataTBXZLibAdditionsTest, GzipSizeTrailerIsOnlyAHint)
{
    // The stated size comes from outside: a wrong one must neither break inflating nor raise the limit.
    const Data input = textData(200'000);
    const Data packed = *tbx_dataByGzippingData(input);
    auto withStatedSize = [&](std::uint32_t size) {
        Data d = packed;
        for (int i = 0; i < 4; ++i)
            d[d.size() - 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        return d;
    };
    // The size is covered by the gzip check, so a wrong one is a corrupt stream, however big or small.
    EXPECT_FALSE(tbx_dataByInflatingData(withStatedSize(10)));
    EXPECT_FALSE(tbx_dataByInflatingData(withStatedSize(0xffffffff)));
    EXPECT_FALSE(tbx_dataByInflatingData(withStatedSize(static_cast<std::uint32_t>(input.size() + 1))));
    EXPECT_FALSE(tbx_dataByInflatingData(packed, input.size() / 2));
    EXPECT_EQ(tbx_dataByInflatingData(packed), input);
}
