/*
 * Shows the meteogram screen against a local scripted server and checks which of its views stand
 * visible once loading has ended. The fixture serves one path from the sandbox and answers the
 * other with a reply that carries no chart. A helper turns a path into a place, lays the screen
 * out and runs the main run loop until the screen leaves Loading; the tests then read its state,
 * views and page. The last test calls the static page builder directly, without presenting a
 * screen.
 */
#include "ui/phone/ZEForecastMeteogramViewController.h"

#include "platform/core/RunLoop.h"
#include "tests/app/SandboxServerFixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

constexpr const char* kMeteogramPath = "/place/Norway/Oslo/Oslo/Oslo/avansert_meteogram.svg";
constexpr const char* kEmptyPath = "/place/Norway/Oslo/Tom/Tom/avansert_meteogram.svg";

class ZEForecastMeteogramViewControllerTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        serveSandbox(kMeteogramPath);
        // Only the content type is set; everything else in the reply keeps its default.
        platform::testing::ScriptedReply empty;
        empty.contentType = "image/svg+xml";
        server_.reply(kEmptyPath, empty);
    }

    std::shared_ptr<ZEForecastMeteogramViewController> present(const std::string& path)
    {
        auto place = ZEForecastPlace::create();
        place->setName("Oslo");
        // The place holds the folder, not the file: the cut falls just after the last slash,
        // leaving "/place/Norway/Oslo/Oslo/Oslo/" for the first path. The screen has to add the
        // file name itself to reach the served address.
        place->setForecastURL(path.substr(0, path.rfind('/') + 1));
        auto screen = ZEForecastMeteogramViewController::make();
        screen->setPlace(place);
        screen->view();
        // The test puts the view in no window, so it sets the frame and calls the layout callback
        // by hand.
        screen->view()->setFrame(platform::Rect(0, 0, 568, 320));
        screen->viewDidLayoutSubviews();
        // The wait ends on Error as well as Finished, so callers must check the state themselves.
        // Running out of time fails the test but still returns the screen.
        EXPECT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return screen->state() != ZEForecastMeteogramViewController::State::Loading; }, 20));
        return screen;
    }

    // Returns the digits and dots after "?t=": "x.svg?t=12.500" gives "12.500". A page without
    // such a value gives an empty string.
    static std::string timeValue(const std::string& page)
    {
        std::smatch match;
        return std::regex_search(page, match, std::regex(R"(\?t=([0-9.]+))")) ? match[1].str() : std::string();
    }
};

TEST_F(ZEForecastMeteogramViewControllerTest, ShowsTheChartAndEachShowingAsksAfresh)
{
    auto first = present(kMeteogramPath);
    ASSERT_EQ(first->state(), ZEForecastMeteogramViewController::State::Finished);
    EXPECT_FALSE(first->webView()->isHidden());
    EXPECT_FALSE(first->activityIndicatorView()->isAnimating());
    EXPECT_TRUE(first->errorLabel()->isHidden());
    ASSERT_TRUE(first->webView()->pageImage());
    // The page names the chart by its bare name beside the base address.
    EXPECT_NE(first->pageHTML().find(".svg?t="), std::string::npos);
    EXPECT_EQ(first->pageHTML().find("{{"), std::string::npos);
    EXPECT_EQ(first->webView()->address().rfind("file://", 0), 0u);

    auto second = present(kMeteogramPath);
    ASSERT_EQ(second->state(), ZEForecastMeteogramViewController::State::Finished);
    EXPECT_FALSE(timeValue(first->pageHTML()).empty());
    // Both showings use the same path, so only a fresh value in the query can make the two chart
    // addresses differ.
    EXPECT_NE(timeValue(first->pageHTML()), timeValue(second->pageHTML()));
}

TEST_F(ZEForecastMeteogramViewControllerTest, AnEmptyChartShowsTheErrorState)
{
    auto screen = present(kEmptyPath);
    EXPECT_EQ(screen->state(), ZEForecastMeteogramViewController::State::Error);
    EXPECT_TRUE(screen->webView()->isHidden());
    EXPECT_FALSE(screen->errorLabel()->isHidden());
    EXPECT_EQ(screen->errorLabel()->text(), ZELocalizationManager::localizedStringForKey("ZESearchViewControllerFailed"));
    EXPECT_EQ(screen->supportedInterfaceOrientations(), unsigned(platform::InterfaceOrientationMaskLandscape));
}

TEST_F(ZEForecastMeteogramViewControllerTest, TemplateEscapesTheNameAndFillsEveryPlaceholder)
{
    const auto page = ZEForecastMeteogramViewController::pageForMeteogram("a\"b<c>.svg", 12.5);
    ASSERT_TRUE(page);
    // The time is written with three decimals, so 12.5 becomes 12.500, and the quote and angle
    // brackets become entities that cannot break out of the markup around the name.
    EXPECT_NE(page->find("a&quot;b&lt;c&gt;.svg?t=12.500"), std::string::npos);
    EXPECT_EQ(page->find("{{"), std::string::npos);
}

} // namespace
