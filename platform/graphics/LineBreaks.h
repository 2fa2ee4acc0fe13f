#pragma once
// Internal to the graphics library: where a wrapped line must not break, beyond what the text's own
// line-breaking rules allow. A reader takes a number and its unit as one thing ("18 m/s", "14,4 mm",
// "-3 °C"), and a unit written with a slash ("m/s", "km/h") as one word; the rules would break after
// the number's space, and after the slash. Every layout keeps these ranges whole (TextLayout.h),
// unless one alone is wider than the line.
//
// Thread: any (pure function).

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::detail {

struct ByteRange {
    std::size_t start = 0; // first byte
    std::size_t end = 0;   // one past the last byte

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The ranges of `text` (UTF-8) kept on one line, in order, not overlapping.
std::vector<ByteRange> unbreakableRanges(std::string_view text);

} // namespace platform::detail
