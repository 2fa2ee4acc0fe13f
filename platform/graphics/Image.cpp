#include "platform/graphics/Image.h"

#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/GraphicsContext.h"

#include <librsvg/rsvg.h>
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

namespace {

Error imageError(ImageError code, std::string description, std::string_view path = {})
{
    Dictionary info{{kLocalizedDescriptionKey, std::move(description)}};
    if (!path.empty())
        info.set(kFilePathErrorKey, std::string(path));
    return Error(kImageErrorDomain, code, std::move(info));
}

// cairo reads opaque PNGs as RGB24; every Image holds ARGB32 so pixels read back one way.
cairo_surface_t* toARGB32(cairo_surface_t* surface)
{
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32)
        return surface;
    int w = cairo_image_surface_get_width(surface);
    int h = cairo_image_surface_get_height(surface);
    cairo_surface_t* converted = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(converted);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return converted;
}

struct ReadCursor {
    const Data* bytes;
    size_t offset = 0;
};

cairo_status_t readFromData(void* closure, unsigned char* out, unsigned int length)
{
    auto* cursor = static_cast<ReadCursor*>(closure);
    if (cursor->bytes->size() - cursor->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, cursor->bytes->data() + cursor->offset, length);
    cursor->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// One row of cairo's native-endian premultiplied ARGB as the straight RGBA a PNG holds.
void unpremultiplyRow(const unsigned char* source, int width, unsigned char* row)
{
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(source);
    for (int x = 0; x < width; ++x) {
        const std::uint32_t argb = pixels[x];
        const unsigned alpha = argb >> 24;
        unsigned red = (argb >> 16) & 0xff, green = (argb >> 8) & 0xff, blue = argb & 0xff;
        if (alpha != 0 && alpha != 0xff) {
            red = (red * 0xff + alpha / 2) / alpha;
            green = (green * 0xff + alpha / 2) / alpha;
            blue = (blue * 0xff + alpha / 2) / alpha;
        }
        row[4 * x] = static_cast<unsigned char>(red);
        row[4 * x + 1] = static_cast<unsigned char>(green);
        row[4 * x + 2] = static_cast<unsigned char>(blue);
        row[4 * x + 3] = static_cast<unsigned char>(alpha);
    }
}

void putBigEndian32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Closes the chunk whose type starts at `type`, `length` bytes of data after it: its length before
// the type and its CRC-32 (over type and data) after the data.
void sealChunk(std::uint8_t* type, std::size_t length)
{
    putBigEndian32(type - 4, static_cast<std::uint32_t>(length));
    putBigEndian32(type + 4 + length, static_cast<std::uint32_t>(libdeflate_crc32(0, type, 4 + length)));
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Screens are large flat areas: light whole-buffer deflate over unfiltered rows is several times
// faster than a streaming encoder's defaults for about the same size.
constexpr int kPNGCompressionLevel = 2;
constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An ARGB32 surface's pixels as a PNG (8-bit RGBA, no interlacing, every row unfiltered, one IDAT
// chunk), or nothing when memory runs out.
std::optional<Data> encodePNG(const unsigned char* pixels, int width, int height, int stride)
try {
    const std::size_t rowLength = 1 + 4 * static_cast<std::size_t>(width);
    const std::size_t rawLength = rowLength * static_cast<std::size_t>(height);
    const std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[rawLength]);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rows.get() + rowLength * static_cast<std::size_t>(y);
        row[0] = 0; // filter type None
        unpremultiplyRow(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), width, row + 1);
    }
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kPNGCompressionLevel));
    if (!compressor)
        return std::nullopt;

    // Signature, IHDR (13 bytes of data), IDAT, IEND; each chunk is length, type, data, CRC.
    constexpr std::size_t kIHDR = sizeof kPNGSignature + 4, kIDAT = kIHDR + 4 + 13 + 4 + 4;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rawLength);
    Data png(kIDAT + 4 + bound + 4 + 12);
    std::memcpy(png.data(), kPNGSignature, sizeof kPNGSignature);
    std::uint8_t* ihdr = png.data() + kIHDR;
    std::memcpy(ihdr, "IHDR", 4);
    putBigEndian32(ihdr + 4, static_cast<std::uint32_t>(width));
    putBigEndian32(ihdr + 8, static_cast<std::uint32_t>(height));
    const std::uint8_t format[5] = {8, 6, 0, 0, 0}; // bit depth 8, RGBA, deflate, adaptive filtering, no interlace
    std::memcpy(ihdr + 12, format, sizeof format);
    sealChunk(ihdr, 13);

    std::uint8_t* idat = png.data() + kIDAT;
    std::memcpy(idat, "IDAT", 4);
    const std::size_t packed = libdeflate_zlib_compress(compressor.get(), rows.get(), rawLength, idat + 4, bound);
    if (packed == 0 || packed > 0x7fffffff)
        return std::nullopt;
    sealChunk(idat, packed);

    std::uint8_t* iend = idat + 4 + packed + 4 + 4;
    std::memcpy(iend, "IEND", 4);
    sealChunk(iend, 0);
    png.resize(static_cast<std::size_t>(iend + 8 - png.data()));
    png.shrink_to_fit();
    return png;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

Result<Data> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return imageError(ImageErrorUnreadable, "The image file could not be opened.", path);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool validScale(double scale) { return std::isfinite(scale) && scale > 0; }

} // namespace

Image::Image(cairo_surface_t* surface, double scale)
    : surface_(cairo_surface_reference(surface), cairo_surface_destroy), scale_(validScale(scale) ? scale : 1.0)
{
}

Result<Image> Image::fromPNGFile(const std::string& path, double scale)
{
    Result<Data> bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    Result<Image> image = fromPNGData(*bytes, scale);
    if (!image)
        return imageError(ImageErrorUnreadable, "The file is not a readable PNG image.", path);
    return image;
}

Result<Image> Image::fromPNGData(const Data& bytes, double scale)
{
    ReadCursor cursor{&bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readFromData, &cursor);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return imageError(ImageErrorUnreadable, "The data is not a readable PNG image.");
    }
    surface = toARGB32(surface);
    Image image(surface, scale);
    cairo_surface_destroy(surface);
    return image;
}

Result<Image> Image::fromSVGFile(const std::string& path, Size size, double scale)
{
    Result<Data> bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    Result<Image> image = fromSVGData(*bytes, size, scale);
    if (!image)
        return imageError(ImageErrorUnreadable, image.error().localizedDescription(), path);
    return image;
}

Result<Image> Image::fromSVGData(const Data& bytes, Size size, double scale)
{
    if (!validScale(scale))
        scale = 1.0;
    GError* error = nullptr;
    // Read from memory with no base address, so the document cannot pull in other files.
    RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
    if (!handle) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return imageError(ImageErrorUnreadable, "The data is not a readable SVG document: " + message);
    }
    if (size.width <= 0 || size.height <= 0) {
        double w = 0, h = 0;
        if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || w <= 0 || h <= 0) {
            g_object_unref(handle);
            return imageError(ImageErrorBadSize, "The SVG document does not give its size.");
        }
        size = {w, h};
    }
    if (!std::isfinite(size.width * size.height * scale * scale) || size.width * scale > 16384 ||
        size.height * scale > 16384) {
        g_object_unref(handle);
        return imageError(ImageErrorBadSize, "The requested image size is too large.");
    }
    ImageRenderer renderer(size, scale);
    RsvgRectangle viewport{0, 0, size.width, size.height};
    bool drawn = rsvg_handle_render_document(handle, renderer.context().cairo(), &viewport, &error);
    g_object_unref(handle);
    if (!drawn) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return imageError(ImageErrorUnreadable, "The SVG document could not be drawn: " + message);
    }
    return renderer.image();
}

Size Image::size() const
{
    return {pixelWidth() / scale_, pixelHeight() / scale_};
}

int Image::pixelWidth() const { return surface_ ? cairo_image_surface_get_width(surface_.get()) : 0; }
int Image::pixelHeight() const { return surface_ ? cairo_image_surface_get_height(surface_.get()) : 0; }

Color Image::pixel(int x, int y) const
{
    if (!surface_ || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight())
        return Color::clear();
    cairo_surface_flush(surface_.get());
    const unsigned char* row =
        cairo_image_surface_get_data(surface_.get()) + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t argb;
    std::memcpy(&argb, row + 4 * x, 4);
    double a = ((argb >> 24) & 0xff) / 255.0;
    if (a == 0)
        return Color::clear();
    auto channel = [a](std::uint32_t v) { return (v & 0xff) / 255.0 / a; };
    return Color(channel(argb >> 16), channel(argb >> 8), channel(argb), a);
}

Result<Data> Image::pngData() const
{
    if (!surface_)
        return imageError(ImageErrorUnwritable, "An empty image has no PNG form.");
    if (cairo_image_surface_get_format(surface_.get()) != CAIRO_FORMAT_ARGB32)
        return imageError(ImageErrorUnwritable, "Only ARGB images have a PNG form.");
    cairo_surface_flush(surface_.get());
    std::optional<Data> png = encodePNG(cairo_image_surface_get_data(surface_.get()), pixelWidth(), pixelHeight(),
        cairo_image_surface_get_stride(surface_.get()));
    if (!png)
        return imageError(ImageErrorUnwritable, "The image could not be encoded as PNG.");
    return std::move(*png);
}

Result<void> Image::writePNG(const std::string& path) const
{
    Result<Data> bytes = pngData();
    if (!bytes)
        return imageError(ImageErrorUnwritable, bytes.error().localizedDescription(), path);
    // Atomic: a reader never sees half a picture, and the file is private to the user (0600).
    if (Result<void> written = FileManager::defaultManager()->writeFileAtomically(path, *bytes); !written)
        return imageError(ImageErrorUnwritable, written.error().localizedDescription(), path);
    return {};
}

Image Image::tinted(const Color& color) const
{
    if (!surface_)
        return *this;
    ImageRenderer renderer(size(), scale_);
    cairo_t* cr = renderer.context().cairo();
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_save(cr);
    cairo_scale(cr, 1 / scale_, 1 / scale_);
    cairo_mask_surface(cr, surface_.get(), 0, 0);
    cairo_restore(cr);
    return renderer.image();
}

Image Image::resized(Size newSize, double scale) const
{
    if (!surface_)
        return *this;
    double s = validScale(scale) ? scale : scale_;
    ImageRenderer renderer(newSize, s);
    renderer.context().drawImage(*this, Rect({0, 0}, newSize));
    return renderer.image();
}

Image Image::withScale(double scale) const
{
    Image copy = *this;
    copy.scale_ = validScale(scale) ? scale : scale_;
    return copy;
}

Image Image::withOrientation(ImageOrientation orientation) const
{
    if (!surface_ || orientation == ImageOrientation::Up)
        return *this;
    const int w = pixelWidth(), h = pixelHeight();
    const bool turned = orientation == ImageOrientation::Left || orientation == ImageOrientation::Right;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, turned ? h : w, turned ? w : h);
    cairo_t* cr = cairo_create(out);
    switch (orientation) {
    case ImageOrientation::Left: // the top-right corner comes to the top left
        cairo_translate(cr, 0, w);
        cairo_rotate(cr, -M_PI / 2);
        break;
    case ImageOrientation::Right:
        cairo_translate(cr, h, 0);
        cairo_rotate(cr, M_PI / 2);
        break;
    case ImageOrientation::Down:
        cairo_translate(cr, w, h);
        cairo_rotate(cr, M_PI);
        break;
    case ImageOrientation::Up:
        break;
    }
    cairo_set_source_surface(cr, surface_.get(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    Image result(out, scale_);
    cairo_surface_destroy(out);
    return result;
}

Image Image::resizableImage(const EdgeInsets& capInsets, ImageResizingMode mode) const
{
    Image copy = *this;
    Size s = size();
    // Caps larger than the image would leave no middle to repeat; they are cut to fit.
    auto fit = [](double a, double b, double total) {
        a = std::max(0.0, a);
        b = std::max(0.0, b);
        if (a + b > total) {
            double k = total / (a + b);
            a *= k;
            b *= k;
        }
        return std::pair{a, b};
    };
    auto [left, right] = fit(capInsets.left, capInsets.right, s.width);
    auto [top, bottom] = fit(capInsets.top, capInsets.bottom, s.height);
    copy.capInsets_ = {top, left, bottom, right};
    copy.resizingMode_ = mode;
    return copy;
}

std::string resourcesDirectory()
{
    if (const char* env = std::getenv("ZE_RESOURCES"); env && *env)
        return env;
    return std::string(ZE_SOURCE_DIR) + "/resources";
}

namespace {
std::mutex gNamedMutex;
std::map<std::string, std::optional<Image>, std::less<>>& namedCache()
{
    static std::map<std::string, std::optional<Image>, std::less<>> cache;
    // The images are looked up again, in the resources folder then configured.
    static const bool registered = SharedInstances::add([] {
        std::lock_guard lock(gNamedMutex);
        cache.clear();
    });
    (void)registered;
    return cache;
}

bool safeName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<Image> loadNamed(std::string_view name)
{
    const std::string base = resourcesDirectory() + "/images/" + std::string(name);
    struct Candidate {
        const char* suffix;
        double scale;
    };
    for (Candidate c : {Candidate{"@2x.png", 2.0}, Candidate{"@3x.png", 3.0}, Candidate{".png", 1.0}}) {
        std::string path = base + c.suffix;
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        Result<Image> image = Image::fromPNGFile(path, c.scale);
        if (image)
            return *image;
        Log::warning("Image", strCat("cannot read named image ", path, ": ", image.error().localizedDescription()));
    }
    std::string svg = base + ".svg";
    if (::access(svg.c_str(), R_OK) == 0) {
        Result<Image> image = Image::fromSVGFile(svg, {}, 2.0);
        if (image)
            return *image;
        Log::warning("Image", strCat("cannot read named image ", svg, ": ", image.error().localizedDescription()));
    }
    return std::nullopt;
}
} // namespace

std::optional<Image> imageNamed(std::string_view name)
{
    if (!safeName(name))
        return std::nullopt;
    std::lock_guard lock(gNamedMutex);
    auto& cache = namedCache();
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    std::optional<Image> image = loadNamed(name);
    cache.emplace(std::string(name), image);
    return image;
}

} // namespace platform
