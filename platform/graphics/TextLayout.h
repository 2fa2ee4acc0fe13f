#pragma once
// Internal to the graphics library: pango layouts set up the one way every measurement and every
// drawing uses, so a text measured and then drawn takes exactly the measured space.
//
// Metrics hinting and glyph-position rounding are off, which keeps widths independent of the
// surface's scale factor (a label measured at 1x fits the same text drawn at 2x).

#include "platform/graphics/Font.h"

#include <pango/pangocairo.h>

#include <memory>
#include <string_view>

namespace platform::detail {

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const;
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// A layout for `text` in `attributes`, wrapped at `maxWidth` points (0: no width) and cut to
// `maxLines` (0: no limit). With `cairo`, the layout is made for drawing into it; without, for
// measuring.
LayoutPtr makeLayout(cairo_t* cairo, std::string_view text, const TextAttributes& attributes, double maxWidth,
                     int maxLines);
LayoutPtr makeAttributedLayout(cairo_t* cairo, const AttributedString& text, double maxWidth);
// As makeLayout with `cairo`, kept by this thread for the next drawing of the same text with the
// same font and paragraph settings when `cairo` is only moved (otherwise made anew). Draws exactly
// as makeLayout's. Do not change the layout.
LayoutPtr drawingLayout(cairo_t* cairo, std::string_view text, const TextAttributes& attributes, double maxWidth,
                        int maxLines);
// The layout's logical size in points.
Size layoutSize(PangoLayout* layout);

} // namespace platform::detail
