#pragma once
// Blurring of drawn pixels, for shadows and the blur effect: a Gaussian-like blur made of three box
// blur passes in each direction, whose cost does not grow with the radius.
//
// Thread: any; the surface must not be drawn into meanwhile.

#include <cairo.h>

namespace platform {

// Blurs the pixels of `surface` in place with a standard deviation of `radius` / 2 pixels (so a
// shape's edge spreads over about `radius` pixels each way). Pixels beyond the edges count as the
// edge pixels. Does nothing for a radius below one pixel or a surface that is not an ARGB32 or
// RGB24 image surface.
void blurImageSurface(cairo_surface_t* surface, double radius);

} // namespace platform
