#pragma once
// Color: a device RGB colour with alpha, each component in [0, 1] (values outside are clamped when
// made), or a pattern colour that fills by repeating an image. Colours are plain values and compare
// by component (and, for patterns, by the image they were made from).
//
//   Color::fromWhite(0, 0.35)                      // 35 % black, the dimming colour
//   Color::fromHexString("#007ecc")                // opaque, from a web-style string
//   Color::fromPatternImage(*imageNamed("tile"))   // the image tiled
//
// Thread: plain value, no thread of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Image;

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    constexpr Color() = default;
    Color(double r, double g, double b, double a = 1.0);

    static Color fromWhite(double white, double alpha = 1.0) { return Color(white, white, white, alpha); }
    // 0xRRGGBB, opaque.
    static Color fromRGB(std::uint32_t rgb);
    // "#RRGGBB", "RRGGBB", "#RRGGBBAA" or "RRGGBBAA" (hex digits of either case); nullopt for any other
    // text, so a caller decides what a malformed colour means.
    static std::optional<Color> fromHexString(std::string_view text);

    static Color black() { return Color(0, 0, 0, 1); }
    static Color white() { return Color(1, 1, 1, 1); }
    static Color clear() { return Color(0, 0, 0, 0); }

    // A colour that fills by repeating `image` at its own size in points, one copy's top-left corner
    // at the origin of the space being filled (a layer's bounds origin for its background). Its
    // components read as opaque black. A null image gives the clear colour: there is nothing to repeat.
    static Color fromPatternImage(const Image& image);
    // The image a pattern colour repeats; nullptr for a plain colour.
    const std::shared_ptr<const Image>& patternImage() const { return pattern_; }

    // The same colour (or pattern) drawn at alpha `a`.
    Color withAlpha(double a) const;
    bool isClear() const { return alpha <= 0; }
    // "#rrggbbaa", for dumps and messages.
    std::string hexString() const;
    // Each component moved from this colour towards `to` by `t` in [0, 1]. Patterns do not blend: the
    // result is a plain colour, except at the ends (t <= 0 or t >= 1), which give the end colours.
    Color interpolated(const Color& to, double t) const;

    friend bool operator==(const Color&, const Color&) = default;

private:
    std::shared_ptr<const Image> pattern_;
};

} // namespace platform
