/*
 * Builds colours from components, packed integers, hex text or an image, and writes and blends
 * them. Each route ends in the four-argument constructor, which clamps. A pattern is attached
 * afterwards, so code that makes a new colour from components loses it unless it copies pattern_
 * too.
 */
#include "platform/graphics/Color.h"

#include "platform/core/HexDigit.h"
#include "platform/graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {
double clamp01(double v)
{
    // Every comparison with NaN is false, so std::clamp would hand it back unchanged.
    if (std::isnan(v))
        return 0;
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

Color::Color(double r, double g, double b, double a)
    : red(clamp01(r)), green(clamp01(g)), blue(clamp01(b)), alpha(clamp01(a))
{
}

Color Color::fromRGB(std::uint32_t rgb)
{
    return Color(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0);
}

Color Color::fromPatternImage(const Image& image)
{
    if (image.isNull())
        return clear();
    Color color = black();
    color.pattern_ = std::make_shared<const Image>(image);
    return color;
}

Color Color::withAlpha(double a) const
{
    Color color(red, green, blue, a);
    color.pattern_ = pattern_;
    return color;
}

std::optional<Color> Color::fromHexString(std::string_view text)
{
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    // An even length also keeps text[i + 1] in range below.
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // Six digits never reach the last entry, which leaves the colour opaque.
    int bytes[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigitValue(text[i]);
        int lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i / 2] = hi * 16 + lo;
    }
    return Color(bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0);
}

std::string Color::hexString() const
{
    auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    char buffer[10];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", byte(red), byte(green), byte(blue), byte(alpha));
    return buffer;
}

Color Color::interpolated(const Color& to, double t) const
{
    // Handing back the whole end colour keeps its pattern; in between, a pattern contributes only
    // its black components.
    if ((pattern_ || to.pattern_) && (t <= 0 || t >= 1))
        return t <= 0 ? *this : to;
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return Color(mix(red, to.red), mix(green, to.green), mix(blue, to.blue), mix(alpha, to.alpha));
}

} // namespace platform
