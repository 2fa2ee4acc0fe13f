#pragma once
// Image+TBXUIImageResizeAdditions: new images made from an image resized to a target size, or
// turned upright from one of the eight orientations a camera or file may record.
//
// Thread: any; images are values.

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <optional>

// How a bitmap must be turned to stand upright, as image files record it.
enum TBXImageOrientation : int {
    kTBXImageOrientationUp = 0,
    kTBXImageOrientationDown = 1,          // turned half a circle
    kTBXImageOrientationLeft = 2,          // turned a quarter anticlockwise
    kTBXImageOrientationRight = 3,         // turned a quarter clockwise
    kTBXImageOrientationUpMirrored = 4,    // mirrored left to right
    kTBXImageOrientationDownMirrored = 5,  // mirrored top to bottom
    kTBXImageOrientationLeftMirrored = 6,
    kTBXImageOrientationRightMirrored = 7,
};

// The image drawn at `size` points (at scale 1): stretched; or, preserving the aspect ratio, shrunk
// to fit inside `size`, or (with trimToFit) filling `size` centred with the overflow cut off.
// Rectangles are widened outward to whole points. Nothing when the image or the target is smaller
// than a point in either direction.
std::optional<platform::Image> tbx_imageByResizingToSize(const platform::Image& image, platform::Size size,
    bool preserveAspectRatio, bool trimToFit);

// The image turned upright from `orientation`, at the image's own scale. Nothing for a null image
// or an orientation outside 0..7.
std::optional<platform::Image> tbx_imageByRotating(const platform::Image& image, int orientation);
