#include "platform/graphics/Image.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/RenderedImageFile.h"

#include <dlfcn.h>
#include <farmhash.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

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

struct PNGOutput {
    Data bytes;
    bool outOfMemory = false;
};

// No exception may cross libpng's frames: a failed append is noted and the encoding reported failed.
void appendPNGBytes(png_structp png, png_bytep bytes, png_size_t length)
{
    auto* out = static_cast<PNGOutput*>(png_get_io_ptr(png));
    if (out->outOfMemory)
        return;
    try {
        out->bytes.insert(out->bytes.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        out->outOfMemory = true;
    }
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

// One row of opaque pixels as the RGB a PNG without alpha holds.
void opaqueRow(const unsigned char* source, int width, unsigned char* row)
{
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(source);
    for (int x = 0; x < width; ++x) {
        const std::uint32_t argb = pixels[x];
        row[3 * x] = static_cast<unsigned char>(argb >> 16);
        row[3 * x + 1] = static_cast<unsigned char>(argb >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(argb);
    }
}

bool isOpaque(const unsigned char* pixels, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
        std::uint32_t alpha = 0xff000000u;
        for (int x = 0; x < width; ++x)
            alpha &= row[x];
        if (alpha != 0xff000000u)
            return false;
    }
    return true;
}

// A screen-sized picture is encoded in horizontal stripes side by side: each stripe is compressed
// on its own (a fresh deflate dictionary, ended on a byte boundary without closing the stream) and
// the pieces are joined into one zlib stream, as parallel gzip does. Smaller pictures go through
// libpng whole.
constexpr std::size_t kStripedPixels = 512 * 1024;
constexpr int kStripeRows = 192;
constexpr int kMostStripes = 4;
// The deflate level for every picture: screens are large flat areas, which a light level without
// row filters compresses about as well as the library's defaults, several times faster.
constexpr int kPNGLevel = 3;

void appendBigEndian(Data& out, std::uint32_t value)
{
    const unsigned char bytes[] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                   static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

// A PNG chunk: the data's length, the type, the data, then the CRC of type and data.
void appendChunk(Data& out, const char (&type)[5], const Data& data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const auto* typeBytes = reinterpret_cast<const unsigned char*>(type);
    out.insert(out.end(), typeBytes, typeBytes + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, typeBytes, 4);
    // Not for no data: zlib takes a null buffer as a request for the initial value.
    if (!data.empty())
        crc = crc32_z(crc, data.data(), data.size());
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

struct StripedEncoding {
    const unsigned char* pixels;
    int width, height, stride;
    bool opaque;
    int stripes;
    struct Stripe {
        Data deflated;
        uLong adler = 1;
        std::size_t rawBytes = 0;
        bool ok = false;
    };
    std::vector<Stripe> results;
    std::atomic<int> next = 0;
    // Signalled once for each stripe encoded.
    DispatchSemaphore encoded;

    int firstRow(int stripe) const { return static_cast<int>(static_cast<long long>(height) * stripe / stripes); }

    // Rows [firstRow(i), firstRow(i + 1)) as raw deflate data, each row led by filter type 0.
    void encodeStripe(int i)
    {
        Stripe& stripe = results[static_cast<std::size_t>(i)];
        const std::size_t rowBytes = static_cast<std::size_t>(width) * (opaque ? 3 : 4) + 1;
        std::vector<unsigned char> row(rowBytes);
        z_stream z{};
        if (deflateInit2(&z, kPNGLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return;
        const bool last = i == stripes - 1;
        const int end = firstRow(i + 1);
        bool ok = true;
        try {
            stripe.deflated.reserve(static_cast<std::size_t>(end - firstRow(i)) * rowBytes / 8 + 1024);
            for (int y = firstRow(i); y < end && ok; ++y) {
                const unsigned char* source = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
                row[0] = 0;
                if (opaque)
                    opaqueRow(source, width, row.data() + 1);
                else
                    unpremultiplyRow(source, width, row.data() + 1);
                // With vector instructions: about ten times as fast as zlib's checksum on these rows.
                stripe.adler = libdeflate_adler32(static_cast<std::uint32_t>(stripe.adler), row.data(), rowBytes);
                stripe.rawBytes += rowBytes;
                z.next_in = row.data();
                z.avail_in = static_cast<uInt>(rowBytes);
                const int flush = y + 1 < end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
                do {
                    unsigned char chunk[16384];
                    z.next_out = chunk;
                    z.avail_out = sizeof chunk;
                    const int status = deflate(&z, flush);
                    if (status == Z_STREAM_ERROR) {
                        ok = false;
                        break;
                    }
                    stripe.deflated.insert(stripe.deflated.end(), chunk, chunk + (sizeof chunk - z.avail_out));
                } while (z.avail_out == 0);
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        deflateEnd(&z);
        stripe.ok = ok;
    }

    // Takes stripes until none is left; any thread may help.
    void work()
    {
        for (int i; (i = next.fetch_add(1)) < stripes;) {
            encodeStripe(i);
            encoded.signal();
        }
    }
};

bool encodePNGInStripes(const unsigned char* pixels, int width, int height, int stride, bool opaque, PNGOutput* out)
{
    const int stripes = std::clamp(height / kStripeRows, 1, kMostStripes);
    auto encoding = std::make_shared<StripedEncoding>();
    encoding->pixels = pixels;
    encoding->width = width;
    encoding->height = height;
    encoding->stride = stride;
    encoding->opaque = opaque;
    encoding->stripes = stripes;
    encoding->results.resize(static_cast<std::size_t>(stripes));
    // Helpers that start late find nothing left to take; this thread takes whatever they have not.
    for (int i = 1; i < stripes; ++i)
        DispatchQueue::global(DispatchQueue::QualityOfService::UserInitiated)->async([encoding] { encoding->work(); });
    encoding->work();
    for (int i = 0; i < stripes; ++i)
        encoding->encoded.wait();
    uLong adler = 1;
    std::size_t deflatedBytes = 0;
    for (const StripedEncoding::Stripe& stripe : encoding->results) {
        if (!stripe.ok)
            return false;
        adler = adler32_combine(adler, stripe.adler, static_cast<z_off_t>(stripe.rawBytes));
        deflatedBytes += stripe.deflated.size();
    }
    try {
        Data& bytes = out->bytes;
        bytes.reserve(deflatedBytes + 128);
        static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        bytes.insert(bytes.end(), std::begin(kSignature), std::end(kSignature));
        Data header;
        appendBigEndian(header, static_cast<std::uint32_t>(width));
        appendBigEndian(header, static_cast<std::uint32_t>(height));
        // 8 bits a sample, RGB or RGBA, deflate, the standard filter method (each row names its
        // filter: none here), no interlace.
        const unsigned char rest[] = {8, static_cast<unsigned char>(opaque ? 2 : 6), 0, 0, 0};
        header.insert(header.end(), std::begin(rest), std::end(rest));
        appendChunk(bytes, "IHDR", header);
        // The zlib stream: its header (deflate, 32 KiB window, a fast level), the stripes, the Adler-32
        // of all the rows.
        Data stream{0x78, 0x5e};
        stream.reserve(deflatedBytes + 6);
        for (const StripedEncoding::Stripe& stripe : encoding->results)
            stream.insert(stream.end(), stripe.deflated.begin(), stripe.deflated.end());
        appendBigEndian(stream, static_cast<std::uint32_t>(adler));
        appendChunk(bytes, "IDAT", stream);
        appendChunk(bytes, "IEND", {});
    } catch (const std::bad_alloc&) {
        out->outOfMemory = true;
    }
    return !out->outOfMemory;
}

// What one libpng write of a whole image needs, handed to the guarded call below as one pointer.
struct PNGRows {
    const unsigned char* pixels;
    int width;
    int height;
    int stride;
    bool opaque;
    unsigned char* row;
};

void writePNGRows(png_structp png, png_infop info, const PNGRows& image)
{
    png_set_compression_level(png, kPNGLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
        image.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
        PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* source = image.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.stride);
        if (image.opaque)
            opaqueRow(source, image.width, image.row);
        else
            unpremultiplyRow(source, image.width, image.row);
        png_write_row(png, image.row);
    }
    png_write_end(png, info);
}

// libpng reports failures by longjmp to the setjmp here. This frame holds nothing but its arguments,
// which it reads before the setjmp, so nothing the jump could leave stale is read after it, and
// nothing needs destroying.
bool writePNGGuarded(png_structp png, png_infop info, const PNGRows* image)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    writePNGRows(png, info, *image);
    return true;
}

// Encodes an ARGB32 surface's pixels as PNG into `out`, using `row` (4 * width bytes) for each row.
// Screens are large flat areas: a light deflate level without row filters is several times faster
// than the library's defaults for about the same size. An opaque image, as every screen is, is
// written without its alpha channel: a quarter less to compress.
bool encodePNG(const unsigned char* pixels, int width, int height, int stride, unsigned char* row, PNGOutput* out)
{
    const bool opaque = isOpaque(pixels, width, height, stride);
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) >= kStripedPixels && height >= 2 * kStripeRows)
        return encodePNGInStripes(pixels, width, height, stride, opaque, out);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_set_write_fn(png, out, appendPNGBytes, nullptr);
    const PNGRows image{pixels, width, height, stride, opaque, row};
    const bool written = writePNGGuarded(png, info, &image);
    png_destroy_write_struct(&png, &info);
    return written && !out->outOfMemory;
}

// An image file the application names (its resources may be links): read through the gate of the
// system's files all the same, so that a pipe or a device in its place holds nothing up.
Result<Data> readFile(const std::string& path)
{
    Result<Data> bytes = FileManager::defaultManager()->contentsAtPath(path, FileManager::kDefaultReadLimit, SymbolicLinks::Follow);
    if (!bytes)
        return imageError(ImageErrorUnreadable, "The image file could not be opened.", path);
    return bytes;
}

bool validScale(double scale) { return std::isfinite(scale) && scale > 0; }

} // namespace

namespace {

struct SharedImageDrawingState {
    // Held for a whole drawing: one at a time.
    std::mutex drawing;
    // Guards the rest. Recursive: destroying a surface may release another image.
    std::recursive_mutex mutex;
    bool running = false;
    std::vector<cairo_surface_t*> released;
};

// Leaked: images may be released during exit, after static objects are gone.
SharedImageDrawingState& sharedImageDrawing()
{
    static auto* state = new SharedImageDrawingState;
    return *state;
}

} // namespace

SharedImageDrawing::SharedImageDrawing()
{
    SharedImageDrawingState& state = sharedImageDrawing();
    state.drawing.lock();
    std::lock_guard lock(state.mutex);
    state.running = true;
}

SharedImageDrawing::~SharedImageDrawing()
{
    SharedImageDrawingState& state = sharedImageDrawing();
    {
        // The waiting surfaces go before another drawing can start.
        std::lock_guard lock(state.mutex);
        state.running = false;
        std::vector<cairo_surface_t*> released = std::move(state.released);
        state.released.clear();
        for (cairo_surface_t* surface : released)
            cairo_surface_destroy(surface);
    }
    state.drawing.unlock();
}

void SharedImageDrawing::release(cairo_surface_t* surface)
{
    SharedImageDrawingState& state = sharedImageDrawing();
    std::lock_guard lock(state.mutex);
    if (state.running)
        state.released.push_back(surface);
    else
        cairo_surface_destroy(surface);
}

Image::Image(cairo_surface_t* surface, double scale)
    : surface_(cairo_surface_reference(surface), SharedImageDrawing::release), scale_(validScale(scale) ? scale : 1.0)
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

namespace {

// librsvg and what it brings (GIO, the image loaders, libxml2) take about as long to load as cairo
// and pango together, at every start of a program linked with them. Runs draw a few icons from SVG,
// mostly on workers ahead of the screens (loadImagesNamedAhead): the library is loaded then.
struct SVGLibrary {
    decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsicSize = nullptr;
    decltype(&rsvg_handle_render_document) renderDocument = nullptr;
    std::string failure;
};

const SVGLibrary& svgLibrary()
{
    static const SVGLibrary library = [] {
        SVGLibrary loaded;
        void* handle = dlopen(ZE_RSVG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            loaded.failure = std::string("The SVG library could not be loaded: ") + (reason ? reason : ZE_RSVG_LIBRARY);
            Log::error("Image", loaded.failure);
            return loaded;
        }
        loaded.newFromData = reinterpret_cast<decltype(loaded.newFromData)>(dlsym(handle, "rsvg_handle_new_from_data"));
        loaded.intrinsicSize =
            reinterpret_cast<decltype(loaded.intrinsicSize)>(dlsym(handle, "rsvg_handle_get_intrinsic_size_in_pixels"));
        loaded.renderDocument = reinterpret_cast<decltype(loaded.renderDocument)>(dlsym(handle, "rsvg_handle_render_document"));
        if (!loaded.newFromData || !loaded.intrinsicSize || !loaded.renderDocument) {
            loaded.failure = std::string("The SVG library ") + ZE_RSVG_LIBRARY + " lacks the functions it needs.";
            Log::error("Image", loaded.failure);
        }
        return loaded;
    }();
    return library;
}

} // namespace

Result<Image> Image::fromSVGData(const Data& bytes, Size size, double scale)
{
    if (!validScale(scale))
        scale = 1.0;
    const SVGLibrary& svg = svgLibrary();
    if (!svg.failure.empty())
        return imageError(ImageErrorUnreadable, svg.failure);
    GError* error = nullptr;
    // Read from memory with no base address, so the document cannot pull in other files.
    RsvgHandle* handle = svg.newFromData(bytes.data(), bytes.size(), &error);
    if (!handle) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return imageError(ImageErrorUnreadable, "The data is not a readable SVG document: " + message);
    }
    if (size.width <= 0 || size.height <= 0) {
        double w = 0, h = 0;
        if (!svg.intrinsicSize(handle, &w, &h) || w <= 0 || h <= 0) {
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
    bool drawn = svg.renderDocument(handle, renderer.context().cairo(), &viewport, &error);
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
    const int width = pixelWidth();
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    PNGOutput out;
    if (!encodePNG(cairo_image_surface_get_data(surface_.get()), width, pixelHeight(),
            cairo_image_surface_get_stride(surface_.get()), row.data(), &out))
        return imageError(ImageErrorUnwritable, "The image could not be encoded as PNG.");
    return std::move(out.bytes);
}

namespace {

// Writes `bytes` to `path` atomically: a reader never sees half a picture, and the file is private
// to the user (0600). Not flushed to the disk, unlike the stores' atomic writes: a picture is output
// that can be drawn again, and a run writes dozens of them, each of which waited for the disk twice.
// After a crash of the machine the target holds its old picture, the new one or nothing, never a mix.
Result<void> writeFileAtomically(const Data& bytes, const std::string& path)
{
    const auto failed = [&](const Error& error) { return imageError(ImageErrorUnwritable, error.localizedDescription(), path); };
    Result<TemporaryFile> created = TemporaryFile::createBeside(path);
    if (!created)
        return failed(created.error());
    TemporaryFile file = std::move(created).value();
    if (Result<void> written = file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !written)
        return failed(written.error());
    const std::string temporary = file.path();
    // Closed and ours from here: a failed rename must remove it.
    if (Result<void> closed = file.release(); !closed)
        return failed(closed.error());
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return imageError(ImageErrorUnwritable, std::strerror(code), path);
    }
    return {};
}

} // namespace

Result<void> Image::writePNG(const std::string& path) const
{
    Result<Data> bytes = pngData();
    if (!bytes)
        return imageError(ImageErrorUnwritable, bytes.error().localizedDescription(), path);
    return writeFileAtomically(*bytes, path);
}

struct PNGEncodingCache::State {
    struct Key {
        int width = 0;
        int height = 0;
        std::pair<std::uint64_t, std::uint64_t> hash;
        bool operator==(const Key&) const = default;
    };
    // Drawn afresh for each cache: no two pictures are known ahead to share a hash under it.
    std::pair<std::uint64_t, std::uint64_t> seed;
    struct Entry {
        Key key;
        std::shared_ptr<const Data> bytes;
    };
    std::size_t capacity;
    std::mutex mutex;
    // The most recently used first.
    std::vector<Entry> entries;
    std::size_t reused = 0;
};

PNGEncodingCache::PNGEncodingCache(std::size_t capacity) : state_(std::make_unique<State>())
{
    state_->capacity = std::max<std::size_t>(capacity, 1);
    std::random_device random;
    const auto draw = [&random] { return std::uint64_t{random()} << 32 | random(); };
    state_->seed = {draw(), draw()};
}

PNGEncodingCache::~PNGEncodingCache() = default;

Result<std::shared_ptr<const Data>> PNGEncodingCache::encoded(const Image& image)
{
    cairo_surface_t* surface = image.surface();
    if (!surface || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        Result<Data> failed = image.pngData();
        return failed.error();
    }
    cairo_surface_flush(surface);
    // The whole buffer, any bytes past a row's pixels included: a difference there costs only an
    // encoding, never the bytes of another picture.
    const int width = image.pixelWidth(), height = image.pixelHeight();
    const auto* pixels = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface));
    const std::size_t length = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * static_cast<std::size_t>(height);
    // A 128-bit hash, seeded: a tenth of the time of a SHA-256 of the same megabytes, which cost as
    // much as compressing a screen.
    State::Key key{width, height, util::Hash128WithSeed(pixels, length, state_->seed)};
    {
        std::lock_guard lock(state_->mutex);
        auto& entries = state_->entries;
        auto found = std::find_if(entries.begin(), entries.end(), [&](const State::Entry& entry) { return entry.key == key; });
        if (found != entries.end()) {
            std::rotate(entries.begin(), found, found + 1);
            ++state_->reused;
            return entries.front().bytes;
        }
    }
    Result<Data> bytes = image.pngData();
    if (!bytes)
        return bytes.error();
    auto shared = std::make_shared<const Data>(std::move(bytes).value());
    std::lock_guard lock(state_->mutex);
    auto& entries = state_->entries;
    if (std::find_if(entries.begin(), entries.end(), [&](const State::Entry& entry) { return entry.key == key; }) == entries.end()) {
        entries.insert(entries.begin(), State::Entry{std::move(key), shared});
        if (entries.size() > state_->capacity)
            entries.pop_back();
    }
    return shared;
}

Result<Data> PNGEncodingCache::pngData(const Image& image)
{
    Result<std::shared_ptr<const Data>> bytes = encoded(image);
    if (!bytes)
        return bytes.error();
    return **bytes;
}

Result<void> PNGEncodingCache::writePNG(const Image& image, const std::string& path)
{
    Result<std::shared_ptr<const Data>> bytes = encoded(image);
    if (!bytes)
        return imageError(ImageErrorUnwritable, bytes.error().localizedDescription(), path);
    return writeFileAtomically(**bytes, path);
}

std::size_t PNGEncodingCache::reusedCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->reused;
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
    return Bundle::mainBundle()->resourcePath();
}

namespace {
// A name's outcome, or its load while one thread is still reading the file: the others asking for
// the name meanwhile wait for that load instead of making the same image again.
using NamedLookup = std::shared_future<std::optional<Image>>;
using NamedCache = std::map<std::string, std::shared_ptr<const NamedLookup>, std::less<>>;
SharedState<NamedCache>& namedCache()
{
    // The images are looked up again, in the resources folder then configured.
    static SharedState<NamedCache> cache;
    return cache;
}

bool safeName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Named images drawn from SVG documents are kept here between launches (see RenderedImageFile).
constexpr double kNamedSVGScale = 2.0;

// A kept picture is its pixels at 2x, a full screen's at most (an iPad's, 22 MB): anything larger is
// no file of ours.
constexpr std::uint64_t kLargestRenderedImageFile = 48ull << 20;

std::string renderedImagePath(std::string_view name)
{
    const std::string folder = Container::cachesPath() + "/RenderedImages";
    // Private as the container is, and never through a link in its place; a folder that cannot be
    // made fails the write below, which only means drawing the document again next time.
    (void)FileManager::defaultManager()->createDirectoryAtPath(folder, IntermediateDirectories::Create, 0700);
    return strCat(folder, "/", name, "@2x.pixels");
}

// The document at `path` drawn at 2x: the picture kept from an earlier launch when it was drawn
// from this very document (its SHA-256), else drawn now and kept for the next launch.
Result<Image> namedSVGImage(std::string_view name, const std::string& path)
{
    Result<Data> document = readFile(path);
    if (!document)
        return document.error();
    const Data digest = Digest::digest(DigestAlgorithm::SHA256, *document);
    const std::string kept = renderedImagePath(name);
    Result<Data> bytes = FileManager::defaultManager()->contentsAtPath(kept, kLargestRenderedImageFile);
    if (bytes) {
        if (std::optional<Image> image = RenderedImageFile::decode(*bytes, digest, kNamedSVGScale))
            return *image;
    } else if (std::optional<std::string> why = DamagedFiles::damageOf(bytes.error())) {
        // A link, a pipe or a huge file where the picture is kept: set aside, and drawn again.
        (void)DamagedFiles::setAside("Image", kept, *why, "the picture is drawn again");
    }
    Result<Image> image = Image::fromSVGData(*document, {}, kNamedSVGScale);
    if (!image)
        return imageError(ImageErrorUnreadable, image.error().localizedDescription(), path);
    if (std::optional<Data> encoded = RenderedImageFile::encode(*image, digest))
        (void)writeFileAtomically(*encoded, kept);
    return image;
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
        Result<Image> image = namedSVGImage(name, svg);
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
    std::promise<std::optional<Image>> loading;
    std::shared_ptr<const NamedLookup> mine;
    const std::shared_ptr<const NamedLookup> found = namedCache().with([&](NamedCache& cache) {
        std::shared_ptr<const NamedLookup> known;
        if (auto it = cache.find(name); it != cache.end()) {
            known = it->second;
        } else {
            mine = std::make_shared<const NamedLookup>(loading.get_future().share());
            cache.emplace(std::string(name), mine);
        }
        return known;
    });
    if (found)
        return found->get();
    // The file is read and rendered outside the lock, so that other names load side by side.
    std::optional<Image> image;
    try {
        image = loadNamed(name);
    } catch (...) {
        // Nothing is kept: those waiting get the failure, a later call tries again.
        namedCache().with([&](NamedCache& cache) {
            if (auto it = cache.find(name); it != cache.end() && it->second == mine)
                cache.erase(it);
        });
        loading.set_exception(std::current_exception());
        throw;
    }
    loading.set_value(image);
    return image;
}

void loadImagesNamedAhead(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        DispatchQueue::global(DispatchQueue::QualityOfService::UserInitiated)->async([name] {
            try {
                (void)imageNamed(name);
            } catch (const std::exception&) {
                // Nothing is kept for the name: the caller that needs it loads it then.
            }
        });
}

} // namespace platform
