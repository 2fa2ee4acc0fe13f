#include "platform/ui/web/WebView.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/view/Window.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::testing::LoopbackHTTPServer;
using platform::testing::ReplyDelivery;
using platform::testing::ScopedTrustedCA;
using platform::testing::ScriptedReply;

constexpr double kWait = 20;
constexpr const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#ff0000"/></svg>)";

ScriptedReply reply(int status, std::string body, std::string contentType)
{
    ScriptedReply r = platform::testing::replyWith(status, std::move(body));
    r.contentType = std::move(contentType);
    return r;
}

// Writes down what the view tells its delegate, one line per call.
struct Recorder : platform::WebViewDelegate {
    std::vector<std::string> events;
    std::optional<platform::Error> error;
    std::function<bool(const std::string&)> allow = [](const std::string&) { return true; };

    bool shouldStartLoadWithRequest(platform::WebView&, const std::string& address) override
    {
        events.push_back("should " + address);
        return allow(address);
    }
    void webViewDidStartLoad(platform::WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(platform::WebView&) override { events.push_back("finish"); }
    void didFailLoadWithError(platform::WebView&, const platform::Error& failure) override
    {
        events.push_back("fail " + std::to_string(failure.code()));
        error = failure;
    }
    bool ended() const
    {
        return !events.empty() && (events.back() == "finish" || events.back().rfind("fail", 0) == 0);
    }
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        web_->setDelegate(recorder_);
        server_.reply("/square.svg", reply(200, kSquare, "image/svg+xml"));
    }

    void loadAndWait(platform::URLRequest request)
    {
        web_->loadRequest(std::move(request));
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder_->ended(); }, kWait));
        EXPECT_FALSE(web_->isLoading());
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& request : server_.requests())
            out.push_back(request.path);
        return out;
    }

    LoopbackHTTPServer server_;
    ScopedTrustedCA trust_{server_.caFile()};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<platform::WebView> web_ = platform::WebView::make(platform::Rect(0, 0, 100, 80));
};

TEST(WebViewMarkup, FindsImagesAndLoadsOnlyBesideItsBase)
{
    EXPECT_EQ(platform::WebView::imageReferences(R"(<p><IMG alt="" src="a.svg?t=1"><object data="b.svg"></object>)"),
              (std::vector<std::string>{"a.svg?t=1", "b.svg"}));
    auto recorder = std::make_shared<Recorder>();
    auto web = platform::WebView::make(platform::Rect(0, 0, 100, 100));
    web->setDelegate(recorder);
    // A reference out of the base's folder is not followed: the page loads without an image.
    web->loadHTMLString(R"(<img src="../secret.svg">)", "file:///tmp/charts/");
    platform::RunLoop::main().runUntil([&] { return !web->isLoading(); }, 5);
    EXPECT_FALSE(web->pageImage());
    EXPECT_FALSE(web->request());
    web->loadHTMLString("<p>text</p>", "");
    web->stopLoading();
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"should file:///tmp/charts/", "start", "finish", "should about:blank", "fail -999"}));
}

// The request goes out as given: its header fields reach the server, and the delegate hears the
// address before anything is sent.
TEST_F(WebViewTest, LoadsTheRequestWithItsHeadersAfterTellingTheDelegate)
{
    platform::URLRequest request(server_.url("/square.svg"), 30);
    request.setValue("iPad13,1", "ipad-modell");
    recorder_->allow = [&](const std::string&) {
        EXPECT_TRUE(server_.requests().empty());
        return true;
    };
    loadAndWait(request);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"should " + server_.url("/square.svg"), "start", "finish"}));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].header("ipad-modell"), "iPad13,1");
    EXPECT_EQ(web_->address(), server_.url("/square.svg"));
    ASSERT_TRUE(web_->request());
    EXPECT_EQ(web_->request()->timeoutInterval(), 30);
    ASSERT_TRUE(web_->pageImage());
    EXPECT_GT(web_->pageImage()->size().width, 0);
}

// What a page from the network shows, and which of its images are fetched.
TEST_F(WebViewTest, PagesFromTheNetworkShowTheirFirstSVGImage)
{
    const std::string fileImage = R"(<img src="file:///etc/square.svg">)";
    struct Case {
        const char* name;
        ScriptedReply page;
        bool image;
        std::int64_t failure; // 0: finished
        std::vector<std::string> requested;
    };
    const std::vector<Case> cases = {
        {"svg reply", reply(200, kSquare, "image/svg+xml"), true, 0, {"/page"}},
        {"relative image", reply(200, R"(<img src="logo.png"><img src="../square.svg?t=2">)", "text/html"), true, 0,
         {"/page", "/square.svg"}},
        {"no image", reply(200, "<p>Oslo</p>", "text/html; charset=utf-8"), false, 0, {"/page"}},
        {"error status is a page", reply(404, "<p>not here</p>", "text/html"), false, 0, {"/page"}},
        {"local file never read", reply(200, fileImage, "text/html"), false, 0, {"/page"}},
        {"missing image", reply(200, R"(<img src="gone.svg">)", "text/html"), false,
         static_cast<std::int64_t>(platform::URLErrorCode::BadServerResponse), {"/page", "/a/gone.svg"}},
        {"broken image", reply(200, R"(<embed src="/broken.svg">)", "text/html"), false,
         static_cast<std::int64_t>(platform::URLErrorCode::CannotDecodeContentData), {"/page", "/broken.svg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHTTPServer server;
        ScopedTrustedCA trust(server.caFile());
        server.reply("/square.svg", reply(200, kSquare, "image/svg+xml"));
        server.reply("/broken.svg", reply(200, "<svg", "image/svg+xml"));
        server.reply("/a/page", c.page);
        recorder_->events.clear();
        loadAndWait(platform::URLRequest(server.url("/a/page")));
        EXPECT_EQ(recorder_->events.back(), c.failure ? "fail " + std::to_string(c.failure) : "finish");
        EXPECT_EQ(bool(web_->pageImage()), c.image);
        std::vector<std::string> requested;
        for (const auto& request : server.requests())
            requested.push_back(request.path == "/a/page" ? "/page" : request.path);
        EXPECT_EQ(requested, c.requested);
    }
}

TEST_F(WebViewTest, ABlankPageAndOtherSchemesNeedNoNetwork)
{
    loadAndWait(platform::URLRequest(server_.url("/square.svg")));
    ASSERT_TRUE(web_->pageImage());
    recorder_->events.clear();
    loadAndWait(platform::URLRequest("about:blank"));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"should about:blank", "start", "finish"}));
    EXPECT_FALSE(web_->pageImage()); // the old page is gone at once

    for (const char* address : {"ftp://127.0.0.1/a.svg", "file:///etc/passwd", "http:no-host"}) {
        SCOPED_TRACE(address);
        recorder_->events.clear();
        loadAndWait(platform::URLRequest(address));
        EXPECT_EQ(recorder_->events.back(), "fail " + std::to_string(static_cast<int>(platform::URLErrorCode::UnsupportedURL)));
    }
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(WebViewTest, TransferErrorsGoToTheDelegate)
{
    // A server whose authority this process does not trust.
    LoopbackHTTPServer stranger;
    stranger.reply("/square.svg", reply(200, kSquare, "image/svg+xml"));
    loadAndWait(platform::URLRequest(stranger.url("/square.svg")));
    ASSERT_TRUE(recorder_->error);
    EXPECT_EQ(recorder_->error->domain(), platform::kURLErrorDomain);
    EXPECT_NE(recorder_->events.back(), "finish");
    EXPECT_FALSE(web_->pageImage());
}

// The request's time-out is the idle time the client allows, counted on the platform's clock.
TEST_F(WebViewTest, ASilentServerTimesOutAfterTheRequestsInterval)
{
    platform::ScopedManualClock clock;
    ScriptedReply stalled = reply(200, kSquare, "image/svg+xml");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall.svg", stalled);
    web_->loadRequest(platform::URLRequest(server_.url("/stall.svg"), 30));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() == 1; }, kWait));
    // The client may see the first byte only after the server noted the request, so the clock steps
    // past the interval again until the silence after the last byte has lasted that long.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] {
        if (recorder_->ended())
            return true;
        clock->advance(31);
        return false;
    }, kWait));
    EXPECT_EQ(recorder_->events.back(), "fail " + std::to_string(static_cast<int>(platform::URLErrorCode::TimedOut)));
    server_.releaseStalledReplies();
}

// Stopping, or starting another page, ends a running load with the cancelled error and nothing
// of the old load arrives afterwards; a refused address leaves the running load alone.
TEST_F(WebViewTest, StoppingOrReplacingALoadReportsItCancelledOnce)
{
    ScriptedReply stalled = reply(200, kSquare, "image/svg+xml");
    stalled.delivery = ReplyDelivery::StallAfterFirstByte;
    server_.reply("/stall.svg", stalled);
    const std::string cancelled = "fail " + std::to_string(static_cast<int>(platform::URLErrorCode::Cancelled));

    web_->loadRequest(platform::URLRequest(server_.url("/stall.svg")));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() == 1; }, kWait));
    recorder_->allow = [](const std::string& address) { return address != "about:blank"; };
    web_->loadRequest(platform::URLRequest("about:blank"));
    EXPECT_TRUE(web_->isLoading());
    EXPECT_EQ(web_->address(), server_.url("/stall.svg"));
    recorder_->allow = [](const std::string&) { return true; };

    web_->loadRequest(platform::URLRequest(server_.url("/square.svg")));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder_->events.back() == "finish"; }, kWait));
    EXPECT_EQ(recorder_->events,
              (std::vector<std::string>{"should " + server_.url("/stall.svg"), "start", "should about:blank",
                                        "should " + server_.url("/square.svg"), cancelled, "start", "finish"}));
    EXPECT_TRUE(web_->pageImage());

    recorder_->events.clear();
    web_->loadRequest(platform::URLRequest(server_.url("/stall.svg")));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_.requests().size() == 3; }, kWait));
    web_->stopLoading();
    EXPECT_FALSE(web_->isLoading());
    web_->stopLoading();
    server_.releaseStalledReplies();
    loadAndWait(platform::URLRequest("about:blank"));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"should " + server_.url("/stall.svg"), "start", cancelled,
                                                           "should about:blank", "start", "finish"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/stall.svg", "/square.svg", "/stall.svg"}));
}

// Whether `image` has a pixel near `color` inside `area` (points).
bool shows(const platform::Image& image, const platform::Rect& area, const platform::Color& color, double tolerance = 0.1)
{
    const double scale = image.scale();
    for (int y = static_cast<int>(area.minY() * scale); y < static_cast<int>(area.maxY() * scale); ++y)
        for (int x = static_cast<int>(area.minX() * scale); x < static_cast<int>(area.maxX() * scale); ++x) {
            const platform::Color pixel = image.pixel(x, y);
            if (std::abs(pixel.red - color.red) < tolerance && std::abs(pixel.green - color.green) < tolerance
                && std::abs(pixel.blue - color.blue) < tolerance)
                return true;
        }
    return false;
}

const platform::Color kRed{1, 0, 0, 1};
const platform::Color kInk{0, 0, 0, 1};

// A page of text is drawn: its heading at the top, its table below with the image of a cell, and
// the alternative text of an image the server does not have. The page loads whatever its images
// do, and it scrolls when taller than the view.
TEST_F(WebViewTest, APageOfTextShowsItsTextAndImages)
{
    std::string page = "<!DOCTYPE html><html><head><title>Oslo</title><style>h1{color:red}</style></head><body>"
                       "<h1>Oslo</h1><table><tr><td><img src=\"/square.svg\" alt=\"sun\"></td><td>4&deg;</td></tr>"
                       "<tr><td><img src=\"gone.svg\" alt=\"Rain\"></td><td>2&deg;</td></tr></table>";
    for (int i = 0; i < 10; ++i)
        page += "<p>Updated at 10:0" + std::to_string(i) + ".</p>";
    page += "</body></html>";
    server_.reply("/a/overview.html", reply(200, page, "text/html; charset=utf-8"));
    web_ = platform::WebView::make(platform::Rect(0, 0, 300, 200));
    web_->setDelegate(recorder_);
    loadAndWait(platform::URLRequest(server_.url("/a/overview.html")));
    EXPECT_EQ(recorder_->events.back(), "finish");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/a/overview.html", "/square.svg", "/a/gone.svg"}));
    ASSERT_TRUE(web_->page());
    EXPECT_EQ(web_->page()->title(), "Oslo");
    EXPECT_FALSE(web_->pageImage());

    const platform::Image shot = platform::snapshotView(*web_, 2.0);
    // The heading's ink in the top band, nothing of the table's image there; the square below it.
    EXPECT_TRUE(shows(shot, platform::Rect(8, 8, 100, 30), kInk));
    EXPECT_FALSE(shows(shot, platform::Rect(0, 0, 300, 40), kRed));
    EXPECT_TRUE(shows(shot, platform::Rect(8, 50, 40, 40), kRed, 0.02));
    // The page is taller than the view: it scrolls, and what was below comes into sight.
    web_->layoutIfNeeded();
    EXPECT_GT(web_->contentSize().height, 200);
    EXPECT_EQ(web_->contentSize().width, 300);
    web_->setContentOffset(platform::Point{0, web_->contentSize().height - 200});
    const platform::Image scrolled = platform::snapshotView(*web_, 2.0);
    EXPECT_FALSE(shows(scrolled, platform::Rect(0, 0, 300, 200), kRed, 0.02));
    EXPECT_TRUE(shows(scrolled, platform::Rect(8, 100, 200, 100), kInk));

    // The next page starts at its top, and a page without text leaves no text behind.
    loadAndWait(platform::URLRequest(server_.url("/square.svg")));
    EXPECT_FALSE(web_->page());
    EXPECT_TRUE(web_->pageImage());
    EXPECT_EQ(web_->contentOffset(), (platform::Point{0, 0}));
}

// Markup given as a string draws its text the same way, with SVG images beside its base only.
TEST_F(WebViewTest, MarkupWithTextDrawsImagesBesideItsBase)
{
    platform::testing::TemporaryContainer container;
    const std::filesystem::path folder = std::filesystem::path(container.path()) / "page";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "square.svg") << kSquare;
    std::ofstream(std::filesystem::path(container.path()) / "outside.svg") << kSquare;
    struct Case {
        const char* name;
        const char* image;
        bool red;
    } const cases[] = {
        {"beside the base", "square.svg", true},
        {"out of the base's folder", "../outside.svg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto web = platform::WebView::make(platform::Rect(0, 0, 200, 150));
        auto recorder = std::make_shared<Recorder>();
        web->setDelegate(recorder);
        web->loadHTMLString(std::string("<h2>Chart</h2><p><img src=\"") + c.image + "\"></p>", "file://" + folder.string() + "/");
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->ended(); }, kWait));
        EXPECT_EQ(recorder->events.back(), "finish");
        const platform::Image shot = platform::snapshotView(*web, 2.0);
        EXPECT_TRUE(shows(shot, platform::Rect(0, 0, 200, 40), kInk));
        EXPECT_EQ(shows(shot, platform::Rect(0, 30, 200, 60), kRed, 0.02), c.red);
    }
}

// A table wider than the page shrank every column in proportion, below the width of its words: on
// a pad window 320 points wide an hour's "07:00" broke into "07:0" over "0", a temperature lost its
// degree sign to the next line, and a day's low and high wrapped. The long texts give way first,
// wrapping between their words; a word is never broken, and short values stay on one line.
TEST_F(WebViewTest, ATableTooWideForThePageWrapsItsLongTextsBetweenWords)
{
    // The first line of the row's cells lies from 20 to 38 points down (the page's margin, the
    // table's and the cell's padding), a second line below it.
    const double secondLine = 42;
    struct Case {
        const char* name;
        const char* row;
        double width;
        std::vector<platform::Rect> whole;  // where no second line may be
        platform::Rect wrapped;             // where the long text's second line is
    } const cases[] = {
        {"an hour", "<td>07:00</td><td>Delvis skyet</td><td>-12&deg;</td>", 170,
            {platform::Rect(10, secondLine, 34, 14), platform::Rect(170 - 8 - 36, secondLine, 34, 14)},
            platform::Rect(50, secondLine, 70, 14)},
        {"a day", "<td>mandag 21. desember</td><td>-7&deg; / -4&deg;</td>", 200,
            {platform::Rect(200 - 8 - 78, secondLine, 76, 14)},
            platform::Rect(10, secondLine, 90, 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto web = platform::WebView::make(platform::Rect(0, 0, c.width, 200));
        auto recorder = std::make_shared<Recorder>();
        web->setDelegate(recorder);
        web->loadHTMLString(std::string("<table><tr>") + c.row + "</tr></table>", "");
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->ended(); }, kWait));
        web->layoutIfNeeded();
        const platform::Image shot = platform::snapshotView(*web, 2.0);
        EXPECT_TRUE(shows(shot, platform::Rect(8, 20, c.width - 16, 18), kInk));
        for (const platform::Rect& area : c.whole)
            EXPECT_FALSE(shows(shot, area, kInk, 0.3)) << "a second line at " << area.minX();
        EXPECT_TRUE(shows(shot, c.wrapped, kInk, 0.3));
    }
}

// Turned to a wider view, as when the pad rotates, a page's text wraps again at the new width:
// it takes fewer lines and reaches further across.
TEST_F(WebViewTest, TextWrapsAgainWhenTheViewWidens)
{
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "rain ";
    auto web = platform::WebView::make(platform::Rect(0, 0, 200, 100));
    auto recorder = std::make_shared<Recorder>();
    web->setDelegate(recorder);
    web->loadHTMLString("<p>" + words + "</p>", "");
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->ended(); }, kWait));
    web->layoutIfNeeded();
    const double narrowHeight = web->contentSize().height;

    web->setFrame(platform::Rect(0, 0, 600, 100));
    web->layoutIfNeeded();
    EXPECT_LT(web->contentSize().height, narrowHeight);
    EXPECT_EQ(web->contentSize().width, 600);
    EXPECT_TRUE(shows(platform::snapshotView(*web, 2.0), platform::Rect(300, 0, 280, 30), kInk));
}

} // namespace
