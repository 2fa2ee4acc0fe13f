#include "platform/graphics/Image.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/RenderedImageFile.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("ze-image-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "images");
        resources_.emplace("ZE_RESOURCES", dir_.string());
        platform::SharedInstances::resetAll();
    }
    void TearDown() override
    {
        resources_.reset();
        platform::SharedInstances::resetAll();
        fs::remove_all(dir_);
    }
    void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    // Pixels of two images of one size that differ, compared as cairo holds them, premultiplied: a
    // translucent pixel written to a PNG straight and read back may differ by rounding only.
    static int differingPixels(const Image& drawn, const Image& back)
    {
        int differing = 0;
        for (int y = 0; y < drawn.pixelHeight(); ++y) {
            for (int x = 0; x < drawn.pixelWidth(); ++x) {
                const Color a = drawn.pixel(x, y), b = back.pixel(x, y);
                if (std::abs(a.red - b.red) > 0.01 || std::abs(a.green - b.green) > 0.01 || std::abs(a.blue - b.blue) > 0.01
                    || a.alpha != b.alpha)
                    ++differing;
            }
        }
        return differing;
    }

    static Image redSquare(double scale)
    {
        ImageRenderer renderer({4, 4}, scale);
        renderer.context().setFillColor(Color(1, 0, 0));
        renderer.context().fillRect(Rect(0, 0, 2, 4));
        return renderer.image();
    }

    fs::path dir_;
    std::optional<testing::ScopedEnvironmentVariable> resources_;
};

TEST_F(ImageTest, PNGRoundTripKeepsPixels)
{
    Image image = redSquare(1);
    std::string path = (dir_ / "square.png").string();
    ASSERT_TRUE(image.writePNG(path).ok());
    Result<Image> back = Image::fromPNGFile(path, 2.0);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->pixel(0, 0), Color(1, 0, 0));
    EXPECT_EQ(back->pixel(3, 0), Color::clear());
    EXPECT_EQ(back->size(), (Size{2, 2}));

    EXPECT_EQ(Image::fromPNGFile((dir_ / "missing.png").string()).error().code(), ImageErrorUnreadable);
    writeFile(dir_ / "bad.png", "not a png");
    EXPECT_EQ(Image::fromPNGFile((dir_ / "bad.png").string()).error().code(), ImageErrorUnreadable);
    EXPECT_FALSE(image.writePNG((dir_ / "no-such-dir" / "x.png").string()).ok());
    EXPECT_FALSE(Image().pngData().ok());
}

// A picture goes to its file through a temporary one and a rename, private to the user; a write
// that cannot take the file's place leaves neither half a picture nor the temporary file behind.
TEST_F(ImageTest, PNGFilesAreWrittenWholeOrNotAtAll)
{
    const std::string path = (dir_ / "screen.png").string();
    ASSERT_TRUE(redSquare(1).writePNG(path).ok());
    ASSERT_TRUE(redSquare(2).writePNG(path).ok());
    EXPECT_EQ(Image::fromPNGFile(path)->pixelWidth(), 8) << "the second picture replaced the first";
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::filesystem::path taken = dir_ / "taken.png";
    std::filesystem::create_directory(taken);
    Result<void> refused = redSquare(1).writePNG(taken.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ImageErrorUnwritable);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"images", "screen.png", "taken.png"}));
}

TEST_F(ImageTest, PNGKeepsTheColourOfTranslucentPixels)
{
    // Held premultiplied in memory, written straight: a colour at half opacity reads back as itself.
    ImageRenderer renderer(Size{3, 1}, 1);
    renderer.context().setFillColor(Color(0.2, 0.4, 0.6, 0.5));
    renderer.context().fillRect(Rect(0, 0, 1, 1));
    renderer.context().setFillColor(Color(1, 1, 1, 0.25));
    renderer.context().fillRect(Rect(1, 0, 1, 1));
    Result<Data> png = renderer.image().pngData();
    ASSERT_TRUE(png.ok());
    const std::string path = (dir_ / "translucent.png").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    Result<Image> back = Image::fromPNGFile(path);
    ASSERT_TRUE(back.ok());
    const Color expected[] = {Color(0.2, 0.4, 0.6, 0.5), Color(1, 1, 1, 0.25)};
    for (int x = 0; x < 2; ++x) {
        const Color pixel = back->pixel(x, 0);
        EXPECT_NEAR(pixel.red, expected[x].red, 0.02) << x;
        EXPECT_NEAR(pixel.green, expected[x].green, 0.02) << x;
        EXPECT_NEAR(pixel.blue, expected[x].blue, 0.02) << x;
        EXPECT_NEAR(pixel.alpha, expected[x].alpha, 0.01) << x;
    }
    EXPECT_EQ(back->pixel(2, 0), Color::clear());
}

TEST_F(ImageTest, PNGOfEverySizeReadsBackPixelForPixel)
{
    // Sizes from one pixel to the phone's whole screen: odd widths, rows longer than the deflate
    // window, an image whose compressed data spans many blocks.
    const Size sizes[] = {{1, 1}, {3, 1}, {1, 5}, {37, 11}, {375, 667}};
    for (const Size size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << " at 2x");
        ImageRenderer renderer(size, 2);
        GraphicsContext& context = renderer.context();
        for (int band = 0; band < 12; ++band) {
            context.setFillColor(Color(band / 11.0, 1 - band / 11.0, (band % 3) / 2.0, band % 4 == 0 ? 0.5 : 1));
            context.fillRect(Rect(band * size.width / 12, 0, size.width / 24 + 1, size.height));
        }
        context.setFillColor(Color(0.1, 0.2, 0.3, 0.75));
        context.fillEllipseInRect(Rect(0, 0, size.width, size.height));
        const Image drawn = renderer.image();
        Result<Data> png = drawn.pngData();
        ASSERT_TRUE(png.ok());
        Result<Image> back = Image::fromPNGData(*png, 2);
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(back->pixelWidth(), drawn.pixelWidth());
        ASSERT_EQ(back->pixelHeight(), drawn.pixelHeight());
        EXPECT_EQ(differingPixels(drawn, *back), 0);
    }
}

TEST_F(ImageTest, AnOpaquePNGLeavesItsAlphaOutAndReadsBackTheSame)
{
    // A screen is opaque: its PNG holds colour only (type 2), a quarter less to compress. One pixel
    // short of opaque keeps the alpha channel (type 6).
    struct Case {
        const char* name;
        double cornerAlpha;
        unsigned char colourType;
    };
    for (const Case& c : {Case{"opaque", 1.0, 2}, Case{"one translucent pixel", 0.5, 6}, Case{"one clear pixel", 0.0, 6}}) {
        SCOPED_TRACE(c.name);
        ImageRenderer renderer(Size{37, 11}, 2, true);
        GraphicsContext& context = renderer.context();
        context.setFillColor(Color(0.1, 0.6, 0.3));
        context.fillEllipseInRect(Rect(3, 1, 30, 9));
        context.setFillColor(Color(0.9, 0.2, 0.5));
        context.fillRect(Rect(20, 0, 5, 11));
        cairo_t* cr = context.cairo();
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 1, 1, 1, c.cornerAlpha);
        cairo_rectangle(cr, 0, 0, 1, 1);
        cairo_fill(cr);
        cairo_restore(cr);
        const Image drawn = renderer.image();
        Result<Data> png = drawn.pngData();
        ASSERT_TRUE(png.ok());
        ASSERT_GT(png->size(), 25u);
        EXPECT_EQ((*png)[25], c.colourType) << "the colour type in the header";
        Result<Image> back = Image::fromPNGData(*png, 2);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(differingPixels(drawn, *back), 0);
    }
}

// Pictures the size of a screen are compressed in stripes side by side and joined into one zlib
// stream. Whatever the cut, the file must be a PNG any reader takes: good chunk checksums, one
// stream inflating to every row with its filter byte, and the same pixels read back.
TEST_F(ImageTest, AScreenSizedPNGIsOneStreamAndReadsBackTheSame)
{
    struct Case {
        int width, height;
        bool opaque;
    };
    for (const Case& c : {Case{750, 1334, true}, Case{683, 1337, false}, Case{1400, 384, true}, Case{1401, 767, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.opaque ? " opaque" : " translucent"));
        ImageRenderer renderer(Size(c.width, c.height), 1, c.opaque);
        GraphicsContext& context = renderer.context();
        // Bands and blocks of many colours, so every stripe holds its own data.
        unsigned seed = 12345;
        auto next = [&seed](unsigned range) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % range;
        };
        for (int i = 0; i < 300; ++i) {
            context.setFillColor(Color(next(256) / 255.0, next(256) / 255.0, next(256) / 255.0, c.opaque ? 1.0 : next(256) / 255.0));
            context.fillRect(Rect(next(c.width), next(c.height), 1 + next(200), 1 + next(60)));
        }
        const Image drawn = renderer.image();
        Result<Data> png = drawn.pngData();
        ASSERT_TRUE(png.ok());
        const Data& bytes = *png;

        auto bigEndian = [&bytes](size_t at) {
            return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
        };
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
        std::vector<std::string> chunks;
        Data stream;
        for (size_t at = 8; at + 12 <= bytes.size();) {
            const uint32_t length = bigEndian(at);
            ASSERT_LE(at + 12 + length, bytes.size());
            const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
            EXPECT_EQ(crc32(0, bytes.data() + at + 4, length + 4), bigEndian(at + 8 + length)) << type;
            if (type == "IHDR") {
                EXPECT_EQ(bigEndian(at + 8), uint32_t(c.width));
                EXPECT_EQ(bigEndian(at + 12), uint32_t(c.height));
                EXPECT_EQ(bytes[at + 17], c.opaque ? 2 : 6) << "colour type";
            }
            if (type == "IDAT")
                stream.insert(stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
            chunks.push_back(type);
            at += 12 + length;
        }
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");

        const size_t rowBytes = size_t(c.width) * (c.opaque ? 3 : 4) + 1;
        Data rows(rowBytes * size_t(c.height) + 1);
        uLongf inflated = rows.size();
        // uncompress checks the stream's end and its Adler-32 of everything.
        ASSERT_EQ(uncompress(rows.data(), &inflated, stream.data(), stream.size()), Z_OK);
        ASSERT_EQ(inflated, rowBytes * size_t(c.height));
        for (int y = 0; y < c.height; ++y)
            ASSERT_EQ(rows[size_t(y) * rowBytes], 0) << "filter byte of row " << y;

        Result<Image> back = Image::fromPNGData(bytes, 1);
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(back->pixelWidth(), c.width);
        ASSERT_EQ(back->pixelHeight(), c.height);
        EXPECT_EQ(differingPixels(drawn, *back), 0);
    }
}

// A picture encoded before, through the same cache, gets the bytes made then: byte for byte what a
// fresh encoding gives. A picture one pixel apart, or one the cache no longer holds, is encoded anew.
TEST_F(ImageTest, AnEncodingCacheGivesARepeatedPictureItsBytesAgain)
{
    // `lastMark` colours the last pixel too.
    const auto screen = [](int mark, Size size, int lastMark = 0) {
        ImageRenderer renderer(size, 2, true);
        GraphicsContext& context = renderer.context();
        context.setFillColor(Color(0.95, 0.95, 0.97));
        context.fillRect(Rect(0, 0, size.width, size.height));
        context.setFillColor(Color(0.2, 0.4, 0.8));
        for (int row = 0; row < 8; ++row)
            context.fillRect(Rect(10, 40 + row * 60, size.width - 20 - row * 10, 40));
        // The marks: one pixel's colour at each end of the buffer.
        context.setFillColor(Color(mark / 255.0, 0, 0));
        context.fillRect(Rect(0, 0, 0.5, 0.5));
        context.setFillColor(Color(0, lastMark / 255.0, 0));
        context.fillRect(Rect(size.width - 0.5, size.height - 0.5, 0.5, 0.5));
        return renderer.image();
    };
    const Size phone{375, 667};
    PNGEncodingCache cache(2);
    const Image first = screen(1, phone);
    Result<Data> fresh = first.pngData();
    ASSERT_TRUE(fresh.ok());
    Result<Data> cached = cache.pngData(first);
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(*cached, *fresh);
    EXPECT_EQ(cache.reusedCount(), 0u);

    // The same picture drawn again: other pixels in memory, the same values.
    const Image again = screen(1, phone);
    ASSERT_NE(again.surface(), first.surface());
    Result<Data> reused = cache.pngData(again);
    ASSERT_TRUE(reused.ok());
    EXPECT_EQ(*reused, *fresh);
    EXPECT_EQ(cache.reusedCount(), 1u);
    const fs::path written = dir_ / "again.png";
    ASSERT_TRUE(cache.writePNG(again, written.string()).ok());
    std::ifstream file(written, std::ios::binary);
    EXPECT_EQ(Data(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), *fresh);
    EXPECT_EQ(cache.reusedCount(), 2u);

    struct Case {
        const char* name;
        Image image;
    };
    for (const Case& c : {Case{"first pixel apart", screen(2, phone)}, Case{"last pixel apart", screen(1, phone, 1)},
             Case{"another size", screen(1, {375, 668})}}) {
        SCOPED_TRACE(c.name);
        const std::size_t reusedBefore = cache.reusedCount();
        Result<Data> bytes = cache.pngData(c.image);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(cache.reusedCount(), reusedBefore);
        EXPECT_EQ(*bytes, *c.image.pngData());
        Result<Image> back = Image::fromPNGData(*bytes, 2);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(differingPixels(c.image, *back), 0);
    }
    // Three distinct pictures came after the first: a cache of two no longer holds it.
    const std::size_t reusedBefore = cache.reusedCount();
    Result<Data> encodedAgain = cache.pngData(again);
    ASSERT_TRUE(encodedAgain.ok());
    EXPECT_EQ(*encodedAgain, *fresh);
    EXPECT_EQ(cache.reusedCount(), reusedBefore);
    // A null image has no PNG form through the cache either.
    EXPECT_FALSE(cache.pngData(Image()).ok());
}

TEST_F(ImageTest, SVGRendersAtRequestedSizeAndScale)
{
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                            R"(<rect x="0" y="0" width="5" height="10" fill="#00ff00"/></svg>)";
    Data bytes(svg.begin(), svg.end());
    Result<Image> own = Image::fromSVGData(bytes);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->pixelWidth(), 10);
    Result<Image> big = Image::fromSVGData(bytes, {20, 20}, 2.0);
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->pixelWidth(), 40);
    EXPECT_EQ(big->pixel(5, 20), Color(0, 1, 0));
    EXPECT_EQ(big->pixel(35, 20), Color::clear());
    std::string junk = "<svg";
    EXPECT_FALSE(Image::fromSVGData(Data(junk.begin(), junk.end())).ok());
}

// Whether two images hold the very same premultiplied pixels.
bool samePixels(const Image& a, const Image& b)
{
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return false;
    for (int y = 0; y < a.pixelHeight(); ++y) {
        const auto* rowA = cairo_image_surface_get_data(a.surface()) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(a.surface());
        const auto* rowB = cairo_image_surface_get_data(b.surface()) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(b.surface());
        if (std::memcmp(rowA, rowB, static_cast<std::size_t>(a.pixelWidth()) * 4) != 0)
            return false;
    }
    return true;
}

// A named SVG image is drawn once and kept in the caches folder: the next launch (the process's
// images forgotten) takes the kept picture, pixel for pixel the one drawn, without drawing it; a
// kept picture of another version of the document, or a damaged one, is drawn again and replaced.
TEST_F(ImageTest, ANamedSVGImageIsKeptForTheNextLaunchWhileItsDocumentStaysTheSame)
{
    const std::string dot = R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="10">)"
                            R"(<circle cx="6" cy="5" r="4.3" fill="#3a7" fill-opacity="0.6"/></svg>)";
    writeFile(dir_ / "images" / "dot.svg", dot);
    const std::optional<Image> drawn = imageNamed("dot");
    ASSERT_TRUE(drawn);
    Result<Image> direct = Image::fromSVGData(Data(dot.begin(), dot.end()), {}, 2.0);
    ASSERT_TRUE(direct.ok());
    EXPECT_TRUE(samePixels(*drawn, *direct));
    const fs::path kept = fs::path(Container::cachesPath()) / "RenderedImages" / "dot@2x.pixels";
    ASSERT_TRUE(fs::exists(kept));

    // The next launch reads the kept picture back exactly.
    SharedInstances::resetAll();
    std::optional<Image> again = imageNamed("dot");
    ASSERT_TRUE(again);
    EXPECT_TRUE(samePixels(*again, *drawn));
    EXPECT_EQ(again->scale(), 2.0);

    // ... and does not draw it: a kept picture of the same document is taken as it stands.
    const Data digest = Digest::digest(DigestAlgorithm::SHA256, Data(dot.begin(), dot.end()));
    const Image stand = redSquare(2.0);
    std::optional<Data> standIn = RenderedImageFile::encode(stand, digest);
    ASSERT_TRUE(standIn);
    std::ofstream(kept, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(standIn->data()), std::streamsize(standIn->size()));
    SharedInstances::resetAll();
    std::optional<Image> taken = imageNamed("dot");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(samePixels(*taken, stand));

    struct Case {
        const char* name;
        std::string document;
        std::function<void(Data&)> damage;
    };
    const std::string square = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                               R"(<rect x="1" y="1" width="5" height="5" fill="#c30"/></svg>)";
    const Case cases[] = {
        {"the document changed", square, [](Data&) {}},
        {"the kept file cut short", dot, [](Data& bytes) { bytes.resize(bytes.size() / 2); }},
        {"a kept pixel damaged", dot, [](Data& bytes) { bytes.back() ^= 0x40; }},
        {"another kind of file", dot, [](Data& bytes) { bytes[0] = 'X'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "images" / "dot.svg", c.document);
        Data bytes = *RenderedImageFile::encode(stand, digest);
        c.damage(bytes);
        std::ofstream(kept, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        SharedInstances::resetAll();
        std::optional<Image> redrawn = imageNamed("dot");
        ASSERT_TRUE(redrawn);
        Result<Image> expected = Image::fromSVGData(Data(c.document.begin(), c.document.end()), {}, 2.0);
        ASSERT_TRUE(expected.ok());
        EXPECT_TRUE(samePixels(*redrawn, *expected));
        // The file now holds the new drawing, for the launch after.
        SharedInstances::resetAll();
        std::optional<Image> keptAgain = imageNamed("dot");
        ASSERT_TRUE(keptAgain);
        EXPECT_TRUE(samePixels(*keptAgain, *expected));
        std::ifstream file(kept, std::ios::binary);
        const Data now{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(RenderedImageFile::decode(now, Digest::digest(DigestAlgorithm::SHA256, Data(c.document.begin(), c.document.end())), 2.0));
    }
}

TEST_F(ImageTest, TintKeepsShapeAndResizeScales)
{
    Image tinted = redSquare(1).tinted(Color(0, 0, 1, 0.5));
    EXPECT_EQ(tinted.pixel(0, 0), Color(0, 0, 1, 128 / 255.0));
    EXPECT_EQ(tinted.pixel(3, 3), Color::clear());
    Image resized = redSquare(1).resized({8, 8}, 1);
    EXPECT_EQ(resized.pixelWidth(), 8);
    EXPECT_EQ(resized.pixel(1, 4), Color(1, 0, 0));
    EXPECT_EQ(resized.pixel(7, 4), Color::clear());
}

TEST_F(ImageTest, NamedImagesComeOnlyFromTheImagesFolder)
{
    ASSERT_TRUE(redSquare(2).writePNG((dir_ / "images" / "dot@2x.png").string()).ok());
    ASSERT_TRUE(redSquare(1).writePNG((dir_ / "secret.png").string()).ok());
    std::optional<Image> dot = imageNamed("dot");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->scale(), 2.0);
    EXPECT_EQ(dot->size(), (Size{4, 4}));
    EXPECT_FALSE(imageNamed("../secret"));
    EXPECT_FALSE(imageNamed("nothing"));
    EXPECT_FALSE(imageNamed(""));
}

// Icons like the application's own: plain shapes, a text (pango and fontconfig on every thread
// that renders one), a PNG, a document librsvg refuses, and a name with no file.
class NamedImagesFromManyThreadsTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        writeFile(dir_ / "images" / "badge.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"><rect width="6" height="8" fill="#0079a1"/></svg>)");
        writeFile(dir_ / "images" / "logo.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><circle cx="8" cy="10" r="6" fill="#f6b21b"/>)"
            R"(<text x="18" y="15" font-family="Liberation Sans" font-size="12" fill="#000000">ze</text></svg>)");
        writeFile(dir_ / "images" / "broken.svg", "<svg");
        ASSERT_TRUE(redSquare(2).writePNG((dir_ / "images" / "dot@2x.png").string()).ok());
    }

    static constexpr const char* kPresent[] = {"badge", "logo", "dot"};
    static constexpr const char* kAbsent[] = {"broken", "nothing"};
};

TEST_F(NamedImagesFromManyThreadsTest, EveryThreadGetsTheImageOneThreadGets)
{
    // What one thread alone finds, read straight from the files.
    std::map<std::string, Image> alone;
    alone["badge"] = *Image::fromSVGFile((dir_ / "images" / "badge.svg").string(), {}, 2.0);
    alone["logo"] = *Image::fromSVGFile((dir_ / "images" / "logo.svg").string(), {}, 2.0);
    alone["dot"] = *Image::fromPNGFile((dir_ / "images" / "dot@2x.png").string(), 2.0);

    // Threads released together, each asking for every name in its own order, while the workers
    // load some of them ahead.
    constexpr int kThreads = 8;
    std::vector<std::string> names(std::begin(kPresent), std::end(kPresent));
    names.insert(names.end(), std::begin(kAbsent), std::end(kAbsent));
    std::vector<std::map<std::string, std::optional<Image>>> found(kThreads);
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::string> order = names;
            std::rotate(order.begin(), order.begin() + t % order.size(), order.end());
            start.arrive_and_wait();
            for (const std::string& name : order)
                found[t][name] = imageNamed(name);
        });
    }
    start.arrive_and_wait();
    loadImagesNamedAhead({"logo", "broken", "badge"});
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        for (const char* name : kAbsent)
            EXPECT_FALSE(found[t][name]) << name;
        for (const char* name : kPresent) {
            SCOPED_TRACE(name);
            const std::optional<Image>& image = found[t][name];
            ASSERT_TRUE(image);
            // One load per name: every thread holds the very pixels the first one made.
            EXPECT_EQ(image->surface(), found[0][name]->surface());
            EXPECT_EQ(image->scale(), alone[name].scale());
            ASSERT_EQ(image->pixelWidth(), alone[name].pixelWidth());
            ASSERT_EQ(image->pixelHeight(), alone[name].pixelHeight());
            EXPECT_EQ(differingPixels(*image, alone[name]), 0);
        }
    }
    // What was kept is what a later call gets.
    EXPECT_EQ(imageNamed("logo")->surface(), found[0]["logo"]->surface());
    EXPECT_FALSE(imageNamed("broken"));
}

// A file manager whose read of one file waits until the test lets it go: that file's load stays
// under way meanwhile, however busy the machine is.
class HeldReadFileManager : public FileManager {
public:
    explicit HeldReadFileManager(std::string heldName) : heldName_(std::move(heldName)) {}

    Result<Data> contentsAtPath(const std::string& path, std::uint64_t maximumSize, SymbolicLinks links) const override
    {
        if (fs::path(path).filename() == heldName_) {
            std::unique_lock lock(mutex_);
            ++reads_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return FileManager::contentsAtPath(path, maximumSize, links);
    }

    // Waits (at most `bound`) until the held file has been asked for `count` times.
    bool waitForReads(int count, std::chrono::seconds bound) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return reads_ >= count; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int reads() const
    {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    const std::string heldName_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int reads_ = 0;
    bool released_ = false;
};

TEST_F(NamedImagesFromManyThreadsTest, ANameStillLoadingHoldsUpNoOtherName)
{
    ASSERT_TRUE(redSquare(2).writePNG((dir_ / "images" / "slow@2x.png").string()).ok());
    auto held = std::make_shared<HeldReadFileManager>("slow@2x.png");
    std::shared_ptr<FileManager> previous = FileManager::setDefaultManagerForTesting(held);
    auto slow = std::async(std::launch::async, [] { return imageNamed("slow"); });
    const bool loading = held->waitForReads(1, std::chrono::seconds(60));

    auto slowAgain = std::async(std::launch::async, [] { return imageNamed("slow"); });
    auto other = std::async(std::launch::async, [] { return imageNamed("dot"); });
    const bool otherDone = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The slow load ends in any case, so that no thread is left waiting.
    held->release();
    std::optional<Image> first = slow.get(), second = slowAgain.get();
    FileManager::setDefaultManagerForTesting(previous);

    ASSERT_TRUE(loading) << "the load of \"slow\" never read its file";
    EXPECT_TRUE(otherDone) << "\"dot\" waited for the load of \"slow\"";
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The second caller waited for the first one's load instead of reading the file again.
    EXPECT_EQ(held->reads(), 1);
    EXPECT_EQ(first->surface(), second->surface());
    EXPECT_EQ(first->size(), (Size{4, 4}));
    EXPECT_TRUE(other.get());
}

} // namespace
} // namespace platform

namespace platform {
namespace {

// A 4x4 image whose four 2x2 quarters are red, green, blue and white (top-left, top-right,
// bottom-left, bottom-right).
Image quarters()
{
    ImageRenderer renderer({4, 4});
    GraphicsContext& ctx = renderer.context();
    const Color colors[] = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1), Color::white()};
    for (int i = 0; i < 4; ++i) {
        ctx.setFillColor(colors[i]);
        ctx.fillRect(Rect((i % 2) * 2, (i / 2) * 2, 2, 2));
    }
    return renderer.image();
}

TEST(ImageOrientationTest, TurnsPixels)
{
    Image left = quarters().withOrientation(ImageOrientation::Left);
    EXPECT_EQ(left.pixel(0, 0), Color(0, 1, 0)) << "top-right comes to the top left";
    EXPECT_EQ(left.pixel(0, 3), Color(1, 0, 0));
    Image right = quarters().withOrientation(ImageOrientation::Right);
    EXPECT_EQ(right.pixel(0, 0), Color(0, 0, 1));
    Image down = quarters().withOrientation(ImageOrientation::Down);
    EXPECT_EQ(down.pixel(0, 0), Color::white());
}

TEST(ImageOrientationTest, ResizableImagesKeepTheirCaps)
{
    Image resizable = quarters().resizableImage({2, 2, 2, 2});
    ImageRenderer renderer({10, 10});
    renderer.context().drawImage(resizable, Rect(0, 0, 10, 10));
    Image out = renderer.image();
    EXPECT_EQ(out.pixel(0, 0), Color(1, 0, 0));
    EXPECT_EQ(out.pixel(9, 0), Color(0, 1, 0));
    EXPECT_EQ(out.pixel(0, 9), Color(0, 0, 1));
    EXPECT_EQ(out.pixel(9, 9), Color::white());
    // With one-point caps the middle 2x2 repeats when tiled and spreads when stretched.
    for (ImageResizingMode mode : {ImageResizingMode::Tile, ImageResizingMode::Stretch}) {
        ImageRenderer wide({10, 10});
        wide.context().drawImage(quarters().resizableImage({1, 1, 1, 1}, mode), Rect(0, 0, 10, 10));
        Color c = wide.image().pixel(7, 1);
        bool tiled = mode == ImageResizingMode::Tile;
        EXPECT_EQ(c.red > 0.9, tiled) << c.hexString();
        EXPECT_EQ(c.green > 0.9, !tiled) << c.hexString();
    }
    // Caps wider than the image are cut to fit rather than overlapping.
    EXPECT_EQ(quarters().resizableImage({0, 3, 0, 3}).capInsets(), (EdgeInsets{0, 2, 0, 2}));
}

} // namespace
} // namespace platform
