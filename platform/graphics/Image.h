#pragma once
// Image: an immutable bitmap with a scale factor (pixels per point). Copies share the pixels.
//
// Images come from PNG files or bytes, from SVG documents rendered through librsvg, from drawing
// (ImageRenderer), or by name from the images folder of the resources (see imageNamed). Pixels are
// kept premultiplied in cairo's ARGB32 layout; pixel() reads them back unpremultiplied.
//
// Thread: an Image may be read from any thread; named-image lookups may come from any thread.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kImageErrorDomain = "ZEImageErrorDomain";
enum ImageError { ImageErrorUnreadable = 1, ImageErrorUnwritable = 2, ImageErrorBadSize = 3 };

enum class ImageResizingMode { Tile, Stretch };
// How the pixels are turned when shown: Left is a quarter turn anticlockwise, Right clockwise.
enum class ImageOrientation { Up, Down, Left, Right };

class Image {
public:
    // An empty image (isNull()).
    Image() = default;
    // Takes a reference on `surface`, which must be an ARGB32 image surface.
    Image(cairo_surface_t* surface, double scale);

    // Failure: ImageErrorUnreadable with the path, when the file is missing or is not a PNG.
    static Result<Image> fromPNGFile(const std::string& path, double scale = 1.0);
    static Result<Image> fromPNGData(const Data& bytes, double scale = 1.0);
    // Renders an SVG document at `size` points (its own size when width or height is 0) and `scale`.
    // Failure: ImageErrorUnreadable when the document cannot be read or has no size.
    static Result<Image> fromSVGFile(const std::string& path, Size size = {}, double scale = 1.0);
    static Result<Image> fromSVGData(const Data& bytes, Size size = {}, double scale = 1.0);

    bool isNull() const { return !surface_; }
    // In points: pixels divided by the scale.
    Size size() const;
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    // The colour of one pixel (unpremultiplied); clear outside the image.
    Color pixel(int x, int y) const;

    // PNG bytes of the pixels. Failure: ImageErrorUnwritable (also for a null image).
    Result<Data> pngData() const;
    // Writes the PNG to `path` (mode 0600) through a temporary file and a rename, so a reader never
    // sees half a file. It is not flushed to the disk: a picture can be drawn again. Failure:
    // ImageErrorUnwritable with the path; an older file at `path` stays.
    Result<void> writePNG(const std::string& path) const;

    // The image's shape filled with `color`: every pixel keeps its alpha (times the colour's alpha)
    // and takes the colour's RGB. The way template images are tinted.
    Image tinted(const Color& color) const;
    // The image drawn scaled into `size` points at `scale` (0: this image's scale).
    Image resized(Size size, double scale = 0) const;
    // The same pixels under another scale factor (the size in points changes).
    Image withScale(double scale) const;
    // The pixels turned as `orientation` says (width and height swap for Left and Right).
    Image withOrientation(ImageOrientation orientation) const;
    // The same image, drawn into larger rectangles with its corners (the cap insets, in points)
    // kept at their size and the edges and middle tiled or stretched.
    Image resizableImage(const EdgeInsets& capInsets, ImageResizingMode mode = ImageResizingMode::Tile) const;
    const EdgeInsets& capInsets() const { return capInsets_; }
    ImageResizingMode resizingMode() const { return resizingMode_; }

    // The underlying surface (shared, owned by the image).
    cairo_surface_t* surface() const { return surface_.get(); }

private:
    std::shared_ptr<cairo_surface_t> surface_;
    double scale_ = 1.0;
    EdgeInsets capInsets_;
    ImageResizingMode resizingMode_ = ImageResizingMode::Stretch;
};

// Encodes images as PNG once per distinct picture: an image whose pixels are those of one encoded
// before through the same object (the same width and height and the same 128-bit hash of its
// pixels, seeded afresh for each object) gets the very bytes made then, instead of being compressed
// again. A tour shows the same screen again and again; its file is byte for byte the one a fresh
// encoding gives. The bytes of the last `capacity` distinct pictures are kept (a screen's PNG is
// tens of kilobytes, its pixels megabytes, which are never kept). Thread: any; two threads encoding
// one new picture at once both encode it.
class PNGEncodingCache {
public:
    explicit PNGEncodingCache(std::size_t capacity = 16);
    ~PNGEncodingCache();
    PNGEncodingCache(const PNGEncodingCache&) = delete;
    PNGEncodingCache& operator=(const PNGEncodingCache&) = delete;

    // As Image::pngData.
    Result<Data> pngData(const Image& image);
    // As Image::writePNG.
    Result<void> writePNG(const Image& image, const std::string& path);
    // How many encodings were taken from the cache so far.
    std::size_t reusedCount() const;

private:
    Result<std::shared_ptr<const Data>> encoded(const Image& image);

    struct State;
    const std::unique_ptr<State> state_;
};

// Marks a drawing that reads images the main thread still holds, on another thread (a frozen layer
// tree drawn while the views go on changing; see FrozenView). cairo keeps, on each image drawn into a
// recording, a copy-on-write snapshot that the recording reads through. When the image's last
// reference goes, the snapshot takes the pixels over; a drawing reading it at that moment would
// read a freed image. So, while such a drawing runs, an image's last release waits for its end.
// One drawing runs at a time in the process: a recording replayed by two threads at once is not
// safe in cairo either.
class SharedImageDrawing {
public:
    SharedImageDrawing();
    ~SharedImageDrawing();
    SharedImageDrawing(const SharedImageDrawing&) = delete;
    SharedImageDrawing& operator=(const SharedImageDrawing&) = delete;

    // Destroys `surface` now, or at the end of the drawing that runs.
    static void release(cairo_surface_t* surface);
};

// The resources folder: the main bundle's (Bundle.h says where it is looked for).
std::string resourcesDirectory();

// The image called `name` in <resources>/images/, or nullopt when there is none. Looks for
// "<name>@2x.png", "<name>@3x.png", "<name>.png", then "<name>.svg" (rendered at 2x), and keeps
// what it found for later calls. A picture drawn from SVG is also kept in the caches folder with
// the SHA-256 of its document (RenderedImageFile), and a later launch takes it from there while the
// document is the same, without drawing it again. A name holding a path separator or ".." finds nothing, so a name
// taken from outside data cannot reach files beyond the folder. A call for a name another thread
// is loading waits for that load and returns its image; different names load side by side.
// Thread: any.
std::optional<Image> imageNamed(std::string_view name);

// Starts imageNamed for each of `names` on the dispatch workers, side by side, and returns at once:
// a screen about to be made finds its images ready, or waits only for the rest of a load under way.
// A name no worker has started yet is loaded by whoever asks first. Thread: any.
void loadImagesNamedAhead(const std::vector<std::string>& names);

} // namespace platform
