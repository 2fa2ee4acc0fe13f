/*
 * Checks which icon file a bundle's Info.plist entries and folder contents lead to. Each test
 * builds a KitHostTestBundle from a settings dictionary, writes PNGs of chosen sizes into its
 * folder where the case needs them, then asks for the icon and judges the winner by its size or by
 * the hash of its file. The utility is handed no bundle, so the bundle object is created first and
 * stays in scope during the lookup.
 */
#include "services/kithost/HBRAppIconUtility.h"

#include "services/kithost/HBRApplicationFacts.h"
#include "tests/services/kithost/KitHostTestBundle.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

#include <cairo.h>

namespace {

// Writes a width × height PNG named `name` into `folder`.
void writeIcon(const std::string& folder, const std::string& name, int width, int height)
{
    // A new cairo image surface starts out fully transparent, so two icons of equal size written
    // here have the same pixels.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    platform::Image image(surface, 1.0);
    cairo_surface_destroy(surface);
    // The image is used after the surface reference above is dropped, so it has to hold one of its
    // own. A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(image.writePNG(folder + "/" + name).ok());
}

TEST(HBRAppIconUtilityTest, ChoosesTheLargestListedIconWithinTheLimit)
{
    platform::Dictionary info{{"CFBundleIcons", platform::Dictionary{{"CFBundlePrimaryIcon",
        platform::Dictionary{{"CFBundleIconFiles", platform::Array{"AppIcon60x60"}}, {"UIPrerenderedIcon", true}}}}}};
    KitHostTestBundle bundle(info);
    writeIcon(bundle.path(), "AppIcon60x60.png", 60, 60);
    writeIcon(bundle.path(), "AppIcon60x60@2x.png", 120, 120);
    writeIcon(bundle.path(), "AppIcon60x60@3x.png", 180, 180); // neither listed nor a generated variant

    // Held in a variable because the last check asks the same object a second time.
    HBRAppIconUtility utility;
    auto icon = utility.applicationIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size().width, 120);
    EXPECT_EQ(icon->size().height, 120);
    EXPECT_TRUE(icon->prerendered());
    auto stored = platform::FileManager::defaultManager()->contentsAtPath(bundle.path() + "/AppIcon60x60@2x.png");
    EXPECT_EQ(icon->dataHash(), HBRSHA1HexStringFromData(*stored)); // the stored file, not the re-encoding
    ASSERT_TRUE(platform::Image::fromPNGData(icon->data()).ok());
    EXPECT_EQ(utility.applicationIcon(), icon); // kept
}

TEST(HBRAppIconUtilityTest, SurfaceLimitIsInclusive)
{
    // 152 must be accepted and 153 refused. Big.png is the one candidate, so a refusal shows up as
    // a null icon plus the log line.
    for (int side : {152, 153}) {
        KitHostTestBundle bundle(platform::Dictionary{{"CFBundleIconFile", "Big.png"}});
        writeIcon(bundle.path(), "Big.png", side, side);
        platform::ScopedLogCapture log;
        auto icon = HBRAppIconUtility().applicationIcon();
        EXPECT_EQ(icon != nullptr, side == 152) << side;
        EXPECT_EQ(log.contains("Unable to locate application icon"), side == 153) << side;
    }
}

TEST(HBRAppIconUtilityTest, MalformedEntriesAreLoggedAndTheSearchGoesOn)
{
    // The string where a dictionary belongs is logged and skipped, and Files.png from the next key
    // is still found. Nothing readable asks for a prerendered icon, so that flag must come out
    // false.
    KitHostTestBundle bundle(platform::Dictionary{{"CFBundleIcons", "not a dictionary"},
        {"CFBundleIconFiles", platform::Array{"Files"}}, {"CFBundleIconFile", 5}});
    writeIcon(bundle.path(), "Files.png", 57, 57);
    platform::ScopedLogCapture log;
    auto icon = HBRAppIconUtility().applicationIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size().width, 57);
    EXPECT_FALSE(icon->prerendered());
    EXPECT_TRUE(log.contains("Info.plist field CFBundleIcons appears malformed"));
}

TEST(HBRAppIconUtilityTest, EqualIconsResolveTheSameWayAndNamesStayInTheBundle)
{
    KitHostTestBundle bundle(platform::Dictionary{{"CFBundleIconFiles", platform::Array{"b.png", "a.png", "../outside.png"}}});
    writeIcon(bundle.path(), "a.png", 50, 50);
    // Painted red so that b.png differs in content from the transparent a.png of the same size;
    // otherwise the hash could not tell which one won.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_TRUE(platform::Image(surface, 1.0).writePNG(bundle.path() + "/b.png").ok());
    cairo_surface_destroy(surface);
    writeIcon(bundle.containerPath(), "outside.png", 100, 100); // larger, but outside the bundle

    auto icon = HBRAppIconUtility().applicationIcon();
    ASSERT_NE(icon, nullptr);
    auto a = platform::FileManager::defaultManager()->contentsAtPath(bundle.path() + "/a.png");
    EXPECT_EQ(icon->dataHash(), HBRSHA1HexStringFromData(*a)); // the first in name order
}

TEST(HBRAppIconUtilityTest, DefaultNamesAndNoIcon)
{
    {
        // No icon key is present, so the files are found by their default names, and 72 beats 57.
        KitHostTestBundle bundle(platform::Dictionary{{"CFBundleName", "x"}});
        writeIcon(bundle.path(), "Icon-72.png", 72, 72);
        writeIcon(bundle.path(), "Icon.png", 57, 57);
        auto icon = HBRAppIconUtility().applicationIcon();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size().width, 72);
    }
    KitHostTestBundle bundle(platform::Dictionary{{"CFBundleName", "x"}});
    platform::ScopedLogCapture log;
    EXPECT_EQ(HBRAppIconUtility().applicationIcon(), nullptr);
    // A bundle without any icon gives null and exactly one log line, not one for each name tried.
    EXPECT_EQ(log.lines().size(), 1U);
}

} // namespace
