#include "platform/graphics/Blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform {

namespace {

constexpr int kPasses = 3;

// The widths of kPasses box blurs that together come closest to a Gaussian of `sigma` (each box an
// odd number of pixels wide, the narrower ones first).
std::array<int, kPasses> boxWidthsForGaussian(double sigma)
{
    const double ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double narrowCount =
        (12 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower - 3.0 * kPasses) / (-4.0 * lower - 4);
    const int narrow = static_cast<int>(std::lround(narrowCount));
    std::array<int, kPasses> widths{};
    for (int i = 0; i < kPasses; ++i)
        widths[static_cast<size_t>(i)] = i < narrow ? lower : upper;
    return widths;
}

// One box pass along a line of `count` pixels, `step` bytes apart, into the packed pixels of `out`
// (4 bytes a pixel, every channel alike since the pixels are premultiplied). The window is `width`
// pixels.
void boxLine(const std::uint8_t* line, std::ptrdiff_t step, int count, std::uint8_t* out, int width)
{
    const int half = width / 2;
    auto at = [&](int i) { return line + std::clamp(i, 0, count - 1) * step; };
    for (int channel = 0; channel < 4; ++channel) {
        int sum = 0;
        for (int i = -half; i <= half; ++i)
            sum += at(i)[channel];
        for (int i = 0; i < count; ++i) {
            out[i * 4 + channel] = static_cast<std::uint8_t>((sum + width / 2) / width);
            sum += at(i + half + 1)[channel] - at(i - half)[channel];
        }
    }
}

} // namespace

void blurImageSurface(cairo_surface_t* surface, double radius)
{
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || !(radius >= 1))
        return;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return;
    cairo_surface_flush(surface);
    std::uint8_t* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(surface);
    if (!data || width == 0 || height == 0)
        return;

    std::vector<std::uint8_t> scratch(static_cast<size_t>(std::max(width, height)) * 4);
    for (int box : boxWidthsForGaussian(radius / 2)) {
        if (box < 2)
            continue;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = data + y * stride;
            boxLine(row, 4, width, scratch.data(), box);
            std::copy_n(scratch.data(), static_cast<size_t>(width) * 4, row);
        }
        for (int x = 0; x < width; ++x) {
            std::uint8_t* column = data + x * 4;
            boxLine(column, stride, height, scratch.data(), box);
            for (int y = 0; y < height; ++y)
                std::copy_n(scratch.data() + y * 4, 4, column + y * stride);
        }
    }
    cairo_surface_mark_dirty(surface);
}

} // namespace platform
