#pragma once
// Color: a device RGB colour with alpha, each component in [0, 1] (values outside are clamped when
// made). Colours are plain values and compare by component.
//
//   Color::fromWhite(0, 0.35)          // 35 % black, the dimming colour
//   Color::fromHexString("#007ecc")    // opaque, from a web-style string
//
// Thread: plain value, no thread of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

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

    Color withAlpha(double a) const { return Color(red, green, blue, a); }
    bool isClear() const { return alpha <= 0; }
    // "#rrggbbaa", for dumps and messages.
    std::string hexString() const;
    // Each component moved from this colour towards `to` by `t` in [0, 1].
    Color interpolated(const Color& to, double t) const;

    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace platform
