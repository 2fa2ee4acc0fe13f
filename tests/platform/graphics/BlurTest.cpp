/*
 * Draws a one-pixel white line with cairo, blurs the surface in place and reads the alpha back
 * from its memory. One test checks the shape of the spread along row 4 for three radii; the other
 * checks inputs that must come through unchanged or without error. A new surface is drawn for each
 * radius, because the blur overwrites the pixels it is given.
 */
#include "platform/graphics/Blur.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace platform {
namespace {

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A 120 x 9 transparent surface with an opaque white column at x 60.
SurfacePtr lineSurface()
{
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 9), cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 60, 0, 1, 9);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly, as alphaAt does.
    cairo_surface_flush(surface.get());
    return surface;
}

int alphaAt(cairo_surface_t* surface, int x, int y)
{
    // The stride counts bytes and may include padding, so the row is found in bytes before the
    // cast to 32-bit pixels.
    const std::uint8_t* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] >> 24;
}

TEST(BlurTest, SpreadsALineEvenlyAndKeepsItsWeight)
{
    for (double radius : {4.0, 9.0, 16.0}) {
        SurfacePtr surface = lineSurface();
        blurImageSurface(surface.get(), radius);
        int total = 0;
        for (int x = 0; x < 120; ++x)
            total += alphaAt(surface.get(), x, 4);
        // Blurring spreads the line's 255 over the row; the margin of 20 allows for rounding in
        // each pixel.
        EXPECT_NEAR(total, 255, 20) << "radius " << radius;
        const int peak = alphaAt(surface.get(), 60, 4);
        EXPECT_LT(peak, 255) << radius;
        EXPECT_GT(peak, alphaAt(surface.get(), 60 + static_cast<int>(radius / 2), 4)) << radius;
        for (int d : {1, 2, 3})
            EXPECT_NEAR(alphaAt(surface.get(), 60 - d, 4), alphaAt(surface.get(), 60 + d, 4), 2) << radius;
        // About two standard deviations (the radius) out, a little is left; well beyond it, none.
        EXPECT_GT(alphaAt(surface.get(), 60 + static_cast<int>(radius) - 1, 4), 0) << radius;
        // For radius 16 this probes x = 60 + 40 + 2 = 102, still inside the 120-pixel row.
        EXPECT_EQ(alphaAt(surface.get(), 60 + static_cast<int>(2.5 * radius) + 2, 4), 0) << radius;
    }
}

TEST(BlurTest, NothingHappensBelowOnePixelOrOnOtherSurfaces)
{
    SurfacePtr surface = lineSurface();
    blurImageSurface(surface.get(), 0.5);
    EXPECT_EQ(alphaAt(surface.get(), 60, 4), 255);
    EXPECT_EQ(alphaAt(surface.get(), 59, 4), 0);

    // A recording surface has no pixel buffer to blur, so the call must leave it free of errors.
    SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr), cairo_surface_destroy);
    blurImageSurface(recording.get(), 8);
    blurImageSurface(nullptr, 8);
    EXPECT_EQ(cairo_surface_status(recording.get()), CAIRO_STATUS_SUCCESS);
}

} // namespace
} // namespace platform
