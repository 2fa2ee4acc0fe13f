/*
 * Runs the gallery's pad tour against a local sandbox server and checks it in two passes. During
 * the tour a callback inspects the live controllers at each named screen; afterwards the returned
 * pictures are sampled for colours and written out as PNG files. The fixture points the forecast
 * server at the sandbox first, because the tour's pages are loaded from there.
 */
#include "tools/gallery/PadScreens.h"

#include "app/ZEForecastServer.h"
#include "app/ZEPlaceManager.h"
#include "ui/pad/ZESplitMasterViewController.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;

namespace {

// Redirects process-wide state, the forecast host and the place manager, for one test and puts it
// back afterwards.
class PadTourTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        launch("en-GB");
        ZEPlaceManager::resetForTesting();
        previousHost_ = ZEForecastServer::host();
        // The old host is saved before this line because TearDown restores it even when this
        // assertion fails. The sandbox is a member, so it already exists and has its port by now.
        ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(sandbox_.port())));
    }
    void TearDown() override
    {
        // Undone before the base's own teardown. The sandbox and the container are members,
        // destroyed only after TearDown returns, so the server outlives the redirection to it.
        ZEForecastServer::setHost(previousHost_);
        ZEPlaceManager::resetForTesting();
        SettingsFixture::TearDown();
    }

    platform::testing::SandboxPeerServer sandbox_;
    platform::testing::TemporaryContainer container_;
    std::string previousHost_;
};

// Whether the picture has a pixel of `color` (within a small tolerance) inside `area` (points).
bool shows(const Image& image, const Rect& area, const Color& color)
{
    // Areas are given in points and the picture is read in pixels: at scale 2, x from 330 to 1010
    // becomes 660 to 2020. Nothing is clipped here, so the area must lie inside the picture.
    const double scale = image.scale();
    // Steps of two sample a quarter of the pixels, enough for filled areas and text, though a
    // single matching pixel can be missed.
    for (int y = static_cast<int>(area.origin.y * scale); y < static_cast<int>((area.origin.y + area.size.height) * scale); y += 2)
        for (int x = static_cast<int>(area.origin.x * scale); x < static_cast<int>((area.origin.x + area.size.width) * scale); x += 2) {
            const Color pixel = image.pixel(x, y);
            if (std::abs(pixel.red - color.red) < 0.02 && std::abs(pixel.green - color.green) < 0.02 && std::abs(pixel.blue - color.blue) < 0.02)
                return true;
        }
    return false;
}

TEST_F(PadTourTest, DrivesTheSplitScreenAgainstTheSandboxAndDrawsEachScreen)
{
    std::vector<std::string> checked;
    auto master = [](const std::shared_ptr<ZESplitDetailViewController>& detail) {
        auto list = ZESplitMasterViewController::make();
        list->setDetailViewController(detail);
        return list;
    };
    // An ASSERT in this callback leaves only the callback, not the test, and the tour goes on. The
    // name is recorded first, so the order check below still sees each screen visited.
    auto screens = gallery::runPadTour(1.0, master, [&](const std::string& name, ZESplitViewController& split, Window&) {
        checked.push_back(name);
        auto detail = split.splitDetailViewController();
        ASSERT_TRUE(detail);
        if (name == "pad-tour-1-overview.png") {
            EXPECT_TRUE(split.isMasterViewControllerVisible());
            // The list shows the place and keeps it selected in the detail.
            auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(split.masterViewController()->topViewController());
            ASSERT_TRUE(list);
            EXPECT_EQ(list->tableView()->indexPathForSelectedRow(), (IndexPath{1, 0}));
            EXPECT_EQ(detail->forecastPlace(), ZEPlaceManager::forecastPlaceForIndexPath(IndexPath{1, 0}));
            EXPECT_NE(detail->webView()->address().find("/oversikt_nettbrett.html"), std::string::npos);
            EXPECT_FALSE(detail->webView()->isHidden());
            EXPECT_TRUE(detail->mapBar()->isHidden());
            // The detail fills its column, beside the master's.
            EXPECT_EQ(detail->webView()->convertRectToView(detail->webView()->bounds(), nullptr).size.width, 703.5);
            // The sandbox's overview page is text: the place's name as its heading, then a table of days.
            const platform::WebViewPage* page = detail->webView()->page();
            ASSERT_TRUE(page);
            ASSERT_GE(page->blocks().size(), 2U);
            EXPECT_EQ(page->blocks()[0].cells[0].text, detail->forecastPlace()->name());
            EXPECT_EQ(page->blocks()[1].kind, platform::WebPageBlock::Kind::Row);
        } else if (name == "pad-tour-2-map.png") {
            EXPECT_NE(detail->webView()->address().find("/kart/TabletFullScreenMap.aspx#lat=59.910000&lon=10.750000&zoom=7&proj=3575"),
                std::string::npos) << detail->webView()->address();
            EXPECT_TRUE(detail->webView()->pageImage().has_value());
            EXPECT_FALSE(detail->mapBar()->legendBar()->isHidden());
            EXPECT_EQ(detail->mapBar()->timeBar()->timestamps().size(), 24U);
            // The legend strip starts at the bar's left edge, the buttons at its right.
            EXPECT_EQ(detail->mapBar()->legendBar()->frame(), Rect(0, 0, 703.5 - 88, 44));
        } else if (name == "pad-tour-3-map-type.png") {
            ASSERT_TRUE(detail->popoverController());
            EXPECT_TRUE(detail->popoverController()->isPopoverVisible());
        } else {
            // Any other name lands here too; the comparison of the whole name list after the tour
            // catches an unexpected one.
            EXPECT_FALSE(split.isMasterViewControllerVisible());
            EXPECT_EQ(split.detailViewController()->view()->frame(), Rect(0, 0, 1024, 768));
        }
    });
    ASSERT_TRUE(screens.ok()) << screens.error().description();
    EXPECT_EQ(checked, (std::vector<std::string>{"pad-tour-1-overview.png", "pad-tour-2-map.png", "pad-tour-3-map-type.png",
                           "pad-tour-4-master-hidden.png"}));
    // Stops the test before the pictures are indexed up to 3.
    ASSERT_EQ(screens->size(), 4U);

    // The map page shows the sandbox's map (its sea), which the master column hides no more once slid away.
    const Color sea = *Color::fromHexString("#a9cbe0");
    const Image& map = (*screens)[1].image;
    EXPECT_EQ(map.size(), (Size{1024, 768}));
    // x runs from 330 to 1010, wholly within the detail column. The overview picture must lack the
    // colour in the same area, which shows that it comes from the map.
    EXPECT_TRUE(shows(map, Rect(330, 100, 680, 400), sea));
    EXPECT_FALSE(shows((*screens)[0].image, Rect(330, 100, 680, 400), sea));
    // The left 300 points were the master's: sea appears there only in the fourth picture, after
    // the list has gone, and not in the second.
    EXPECT_TRUE(shows((*screens)[3].image, Rect(0, 100, 300, 400), sea));
    EXPECT_FALSE(shows(map, Rect(0, 100, 300, 400), sea));
    // The overview page's text is drawn in the detail column, black on white, where it once was blank.
    EXPECT_TRUE(shows((*screens)[0].image, Rect(330, 60, 300, 200), Color::black()));

    const std::filesystem::path dir = std::filesystem::path(container_.path()) / "tour";
    std::filesystem::create_directories(dir);
    for (const gallery::PadTourScreen& screen : *screens) {
        // Asserted before the size is read, since file_size throws when the file does not exist.
        ASSERT_TRUE(screen.image.writePNG((dir / screen.fileName).string()).ok());
        EXPECT_GT(std::filesystem::file_size(dir / screen.fileName), 1000U) << screen.fileName;
    }
}

} // namespace
