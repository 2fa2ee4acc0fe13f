/*
 * Packs a cairo ARGB32 picture into a checksummed block of bytes and unpacks it again, refusing
 * whatever does not match what the caller expects. Encoding writes the header with a blank
 * checksum, appends the rows, then fills the checksum in. Decoding compares the header fields
 * first, then the exact length, then the checksum, and only then creates a surface. Both
 * directions turn the scale into its stored integer through the same helper and answer a refusal
 * with an empty optional.
 */
#include "platform/graphics/RenderedImageFile.h"

#include <libdeflate.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'R', 'I', 'M', 'G', '0', '1'};
constexpr std::size_t kDigestBytes = 32;
// Comes to 8 + 4 + 4 + 4 + 32 + 4 = 56 bytes. The offsets decode reads at (8, 12, 16, 20 and 52)
// follow from this order, so the two must change together.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 4 + 4 + kDigestBytes + 4;
constexpr std::uint32_t kLargestSide = 16384;

void appendLittleEndian(Data& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t readLittleEndian(const Data& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
           | std::uint32_t(bytes[at + 3]) << 24;
}

// Rounding lets scales that differ by a hair still match: 1.25 gives 1250, and 1.33333 gives 1333.
// NaN, infinities, values that round to zero (0.0004) and results above 1000000 give nothing.
std::optional<std::uint32_t> scaleField(double scale)
{
    const double thousandths = std::round(scale * 1000);
    if (!std::isfinite(thousandths) || thousandths <= 0 || thousandths > 1e6)
        return std::nullopt;
    return static_cast<std::uint32_t>(thousandths);
}

} // namespace

std::optional<Data> RenderedImageFile::encode(const Image& image, const Data& sourceDigest)
{
    cairo_surface_t* surface = image.surface();
    const std::optional<std::uint32_t> scale = scaleField(image.scale());
    if (!surface || !scale || sourceDigest.size() != kDigestBytes || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return std::nullopt;
    const int width = image.pixelWidth(), height = image.pixelHeight();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    // Finishes any pending cairo drawing before the pixels are read directly from memory.
    cairo_surface_flush(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    Data bytes;
    bytes.reserve(kHeaderBytes + rowBytes * static_cast<std::size_t>(height));
    bytes.insert(bytes.end(), std::begin(kMagic), std::end(kMagic));
    appendLittleEndian(bytes, static_cast<std::uint32_t>(width));
    appendLittleEndian(bytes, static_cast<std::uint32_t>(height));
    appendLittleEndian(bytes, *scale);
    bytes.insert(bytes.end(), sourceDigest.begin(), sourceDigest.end());
    // The checksum covers pixels not yet appended, so four zero bytes hold its place at offset 52.
    const std::size_t crcAt = bytes.size();
    appendLittleEndian(bytes, 0);
    // Cairo's stride may exceed width times four, so rows are copied singly and any padding stays
    // out of the file.
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<std::size_t>(y) * stride;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    const std::uint32_t crc = libdeflate_crc32(0, bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes);
    for (int i = 0; i < 4; ++i)
        bytes[crcAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return bytes;
}

std::optional<Image> RenderedImageFile::decode(const Data& bytes, const Data& sourceDigest, double scale)
{
    const std::optional<std::uint32_t> expectedScale = scaleField(scale);
    // The size test has to precede every header read, as readLittleEndian checks no bounds; it
    // also keeps the later size subtraction from wrapping around.
    if (!expectedScale || sourceDigest.size() != kDigestBytes || bytes.size() < kHeaderBytes
        || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint32_t width = readLittleEndian(bytes, 8), height = readLittleEndian(bytes, 12);
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide || readLittleEndian(bytes, 16) != *expectedScale
        || !std::equal(sourceDigest.begin(), sourceDigest.end(), bytes.begin() + 20))
        return std::nullopt;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // With sides capped at 16384 the product is at most 65536 * 16384 = 2^30, so it cannot
    // overflow. Equality refuses files with extra bytes as well as cut ones.
    if (bytes.size() - kHeaderBytes != rowBytes * height)
        return std::nullopt;
    const unsigned char* pixels = bytes.data() + kHeaderBytes;
    if (libdeflate_crc32(0, pixels, bytes.size() - kHeaderBytes) != readLittleEndian(bytes, 20 + kDigestBytes))
        return std::nullopt;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    // On failure cairo returns an error surface rather than null, and its status is the thing to
    // test.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(data + y * stride, pixels + y * rowBytes, rowBytes);
    // Tells cairo that the pixels were changed behind its back, so it drops anything cached from
    // them.
    cairo_surface_mark_dirty(surface);
    Image image(surface, scale);
    cairo_surface_destroy(surface);
    return image;
}

} // namespace platform
