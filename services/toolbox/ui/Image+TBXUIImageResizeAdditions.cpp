/*
 * Makes new images by drawing the source into an off-screen renderer. Resizing works out two
 * shapes, the canvas and the rectangle the image is drawn in, and lets the canvas edge cut off
 * what lies outside. Rotating picks one transform per orientation and places it between two flips.
 * Both turn away unusable input before a renderer is made.
 */
#include "services/toolbox/ui/Image+TBXUIImageResizeAdditions.h"

#include "platform/graphics/GraphicsContext.h"

#include <numbers>

using platform::AffineTransform;
using platform::GraphicsContext;
using platform::Image;
using platform::ImageRenderer;
using platform::Rect;
using platform::Size;

std::optional<Image> tbx_imageByResizingToSize(const Image& image, Size size, bool preserveAspectRatio, bool trimToFit)
{
    const Size source = image.isNull() ? Size{} : image.size();
    if (source.width < 1 || source.height < 1 || size.width < 1 || size.height < 1)
        return std::nullopt;

    Rect drawn(0, 0, size.width, size.height);
    Size canvas = size;
    if (preserveAspectRatio) {
        const double imageAspect = source.width / source.height;
        const double targetAspect = size.width / size.height;
        if (trimToFit) {
            // A 200 by 100 image trimmed to 100 by 100 has aspect 2 against 1, so it takes the
            // else branch: drawn 200 wide from x = -50, it loses 50 points on each side.
            if (targetAspect >= imageAspect) {
                const double height = size.width / imageAspect;
                drawn = Rect(0, (size.height - height) / 2, size.width, height);
            } else {
                const double width = size.height * imageAspect;
                drawn = Rect((size.width - width) / 2, 0, width, size.height);
            }
        } else {
            // Without trimming, the same image gets a canvas of 100 by 50, so no empty margin is
            // left.
            canvas = targetAspect >= imageAspect ? Size{size.height * imageAspect, size.height}
                                                 : Size{size.width, size.width / imageAspect};
            drawn = Rect(0, 0, canvas.width, canvas.height);
        }
    }
    drawn = drawn.integral();
    canvas = Rect(0, 0, canvas.width, canvas.height).integral().size;

    ImageRenderer renderer(canvas, 1.0);
    renderer.context().drawImage(image, drawn);
    return renderer.image();
}

std::optional<Image> tbx_imageByRotating(const Image& image, int orientation)
{
    // This range check is what lets the switch below do without a default case.
    if (image.isNull() || orientation < kTBXImageOrientationUp || orientation > kTBXImageOrientationRightMirrored)
        return std::nullopt;
    const double w = image.size().width;
    const double h = image.size().height;
    if (orientation == kTBXImageOrientationUp)
        return image.withScale(image.scale());

    constexpr double pi = std::numbers::pi;
    AffineTransform t = AffineTransform::identity();
    // Set for the quarter turns, whose canvas has width and height swapped.
    bool sideways = false;
    switch (orientation) {
    case kTBXImageOrientationDown: t = t.translated(w, h).rotated(pi); break;
    case kTBXImageOrientationLeft: t = t.translated(0, w).rotated(-pi / 2); sideways = true; break;
    case kTBXImageOrientationRight: t = t.translated(h, 0).rotated(pi / 2); sideways = true; break;
    case kTBXImageOrientationUpMirrored: t = t.translated(w, 0).scaled(-1, 1); break;
    case kTBXImageOrientationDownMirrored: t = t.translated(0, h).scaled(1, -1); break;
    case kTBXImageOrientationLeftMirrored: t = t.translated(h, w).scaled(-1, 1).rotated(-pi / 2); sideways = true; break;
    case kTBXImageOrientationRightMirrored: t = t.scaled(-1, 1).rotated(pi / 2); sideways = true; break;
    }

    // The transforms are written for a bottom-left origin, where a bitmap is drawn with its top row
    // at the top of its rectangle; the flips around them carry that into this context's top-left one.
    ImageRenderer renderer(sideways ? Size{h, w} : Size{w, h}, image.scale());
    GraphicsContext& ctx = renderer.context();
    if (sideways) {
        ctx.scale(-1, 1);
        ctx.translate(-h, 0);
    } else {
        ctx.scale(1, -1);
        ctx.translate(0, -h);
    }
    // The calls made last act on the image first, so their order matters. For a half turn, the
    // corner (0, 0) goes to (0, h) by the inner flip, (0, -h) by the turn, (w, 0) by the shift and
    // (w, h) by the outer flip.
    ctx.concat(t);
    ctx.translate(0, h);
    ctx.scale(1, -1);
    ctx.drawImage(image, Rect(0, 0, w, h));
    return renderer.image();
}
