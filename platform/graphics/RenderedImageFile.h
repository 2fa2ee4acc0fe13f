#pragma once
// RenderedImageFile: how a picture drawn from an SVG document is kept in the caches folder between
// launches (see imageNamed), so that an icon is drawn once rather than at every start. The file holds
// the pixels exactly as drawn, premultiplied, so the picture read back is the one drawn, pixel for
// pixel (a PNG would round translucent pixels on the way), with the SHA-256 of the document it was
// drawn from, so a document that changed since finds the file stale and is drawn again.
//
// Layout, integers little-endian:
//   8 bytes   "ZERIMG01"
//   4 bytes   width in pixels, 1 to 16384
//   4 bytes   height in pixels, 1 to 16384
//   4 bytes   the scale (pixels per point) times 1000
//   32 bytes  SHA-256 of the SVG document
//   4 bytes   CRC-32 of the pixels
//   the pixels: height rows of width native-order ARGB32 words, premultiplied (cairo's layout)
//
// Thread: any (no shared state).

#include "platform/core/Value.h"
#include "platform/graphics/Image.h"

#include <optional>

namespace platform {

class RenderedImageFile {
public:
    RenderedImageFile() = delete;

    // The file's bytes for `image`, drawn from a document whose SHA-256 is `sourceDigest`; nothing
    // for a null or empty image or one of another pixel format.
    static std::optional<Data> encode(const Image& image, const Data& sourceDigest);
    // The picture `bytes` hold when they are a whole, undamaged file of a drawing of the document
    // whose SHA-256 is `sourceDigest` at `scale`; nothing otherwise (a missing, cut, damaged or
    // stale file, or one of another scale).
    static std::optional<Image> decode(const Data& bytes, const Data& sourceDigest, double scale);
};

} // namespace platform
