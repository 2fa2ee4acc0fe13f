/*
 * Drives a ZEMapBar against a local HTTP server and checks what it shows and what it reports. The
 * route handler answers from a LegendReply shared with the fixture, which serve() changes under a
 * lock. load() sets a map type on the bar and runs the main loop until the Recorder, the bar's
 * delegate, has a finish or a fail as its last event. The tests then compare the recorded events
 * with the bar's legend, time line and map time.
 */
#include "ui/pad/ZEMapBar.h"

#include "platform/core/RunLoop.h"
#include "platform/ui/view/Event.h"
#include "tests/app/SandboxServerFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace platform;

namespace {

constexpr const char* kLegendPath = "/kart/Fullscreenlegendjson.aspx";

// Whole days carry into the date: hour 29 gives day 1 + 29 / 24 = 2 and hour 29 % 24 = 5, so
// "2026-06-02T05:00:00Z". Nothing carries into the month, so `hour` must stay below 720.
std::string juneStamp(int hour)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-06-%02dT%02d:00:00Z", 1 + hour / 24, hour % 24);
    return text;
}

// A legend reply for `mapType` with `count` hourly steps from 2026-06-01 00:00 UTC.
std::string hourlyLegend(const std::string& mapType, int count)
{
    std::string timestamps;
    // The first stamp gets no comma before it, and a `count` of 0 leaves the array empty.
    for (int i = 0; i < count; ++i)
        timestamps += (i ? ",\"" : "\"") + juneStamp(i) + "\"";
    return "{\"" + mapType + "\":{\"legend\":[{\"color\":\"#0000ff\",\"text\":\"0.1\"},"
           "{\"color\":\"#ff0000\",\"text\":\"Hail (heavy)\"}],\"timestamps\":[" + timestamps + "],\"unit\":\"mm/h\"}}";
}

// Keeps the callbacks as text in the order they came, so that a test can compare a whole sequence
// at once.
class Recorder : public ZIMapBarDelegate {
public:
    void mapBarDidStartLoadingSettingsForMapType(ZEMapBar&, const std::string& mapType) override { events.push_back("start " + mapType); }
    void mapBarDidFailLoadingSettingsForMapType(ZEMapBar&, const std::string& mapType, const Error&) override
    {
        events.push_back("fail " + mapType);
    }
    void mapBarDidFinishLoadingSettingsForMapType(ZEMapBar&, const std::string& mapType) override { events.push_back("finish " + mapType); }
    void mapBarDidChangeTimestamp(ZEMapBar&, const std::string& timestamp) override { events.push_back("time " + timestamp); }

    // Looks at the last event alone: a start that follows an earlier finish reads as still
    // loading.
    bool ended() const
    {
        return !events.empty() && (events.back().starts_with("finish") || events.back().starts_with("fail"));
    }
    std::vector<std::string> events;
};

class ZEMapBarTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        ZESettingsManager::shared()->setTimeZoneName("UTC");
        server_.handle(kLegendPath, [legend = legend_](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(legend->mutex);
            const std::string mapType = request.get_param_value("kartlag");
            response.status = legend->status;
            // Without a set body the reply is built for whichever type was asked for, with 30
            // steps, more than the 24 the bar keeps.
            response.set_content(legend->body ? *legend->body : hourlyLegend(mapType, 30), "application/json");
        });
        bar_ = View::make<ZEMapBar>(Rect(0, 0, 908, 104));
        bar_->setDelegate(recorder_);
    }

    // Passing no `body` brings back the generated legend. The setting holds until the next call.
    void serve(int status, std::optional<std::string> body)
    {
        std::lock_guard lock(legend_->mutex);
        legend_->status = status;
        legend_->body = std::move(body);
    }

    void load(const std::string& mapType)
    {
        // The events of an earlier load go first, since a leftover finish could satisfy ended()
        // before the new reply is in.
        recorder_->events.clear();
        bar_->setMapType(mapType);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder_->ended(); }, 20));
    }

    // What the legend route answers. The server (the base's) outlives this fixture's members and can
    // still answer a request the test left behind, so its handler shares this.
    struct LegendReply {
        std::mutex mutex;
        int status = 200;
        std::optional<std::string> body;
    };
    std::shared_ptr<LegendReply> legend_ = std::make_shared<LegendReply>();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<ZEMapBar> bar_;
};

// Comparing the whole event list also shows that the time chosen by the load itself is not
// reported as a time change.
TEST_F(ZEMapBarTest, FillsLegendAndTimeLineAndChoosesTheMapTime)
{
    struct Case {
        std::string mapType;
        std::string chosen;
    } const cases[] = {
        // 30 steps: radar keeps the last 24 and chooses the latest, other types the first 24 and the first.
        {"radar_precipitation_intensity", juneStamp(29)},
        {"clouds_precipitation_regional", juneStamp(0)},
    };
    for (const Case& c : cases) {
        load(c.mapType);
        EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start " + c.mapType, "finish " + c.mapType}));
        EXPECT_EQ(bar_->mapType(), c.mapType);
        EXPECT_EQ(bar_->mapTimestamp(), c.chosen) << c.mapType;
        EXPECT_EQ(bar_->timeBar()->timestamps().size(), 24U) << c.mapType;
        EXPECT_FALSE(bar_->legendBar()->isHidden()) << c.mapType;
        EXPECT_FALSE(bar_->isDownloading());
    }
}

TEST_F(ZEMapBarTest, AsksForTheTypeAsOneEncodedQueryValue)
{
    // Left unescaped, this type would split at the "&" into two `kartlag` values. One query entry
    // holding the whole text shows that it did not.
    load("a&kartlag=b c");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, kLegendPath);
    ASSERT_EQ(requests[0].query.size(), 1U);
    EXPECT_EQ(requests[0].query.begin()->second, "a&kartlag=b c");
    EXPECT_NE(ZEMapBar::legendAddressForMapType("a&b").find("kartlag=a%26b"), std::string::npos);
}

// The legend request said nothing of the reader's language, and the server's English "0.5 mm" stood
// on Norwegian screens: it asks for the application's language.
TEST_F(ZEMapBarTest, AsksForTheLegendInTheApplicationsLanguage)
{
    // A Nynorsk choice turns "nb" into "nn" on a Norwegian device, while a Swedish device gets
    // "en" in spite of it.
    struct Case {
        std::string deviceLanguage;
        std::optional<std::int64_t> choice;
        std::string asked;
    } const cases[] = {
        {"nb-NO", std::nullopt, "nb"},
        {"nb-NO", ZESelectedLanguageNynorsk, "nn"},
        {"en-GB", std::nullopt, "en"},
        {"sv-SE", ZESelectedLanguageNynorsk, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceLanguage);
        // Another start of the application, on the same forecast server.
        launch(c.deviceLanguage, c.choice);
        ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(server_.port())));
        load("wind_regional");
        // The server's list grows over the rows, so the last request is the one this row made.
        const auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header("Accept-Language"), c.asked);
    }
}

TEST_F(ZEMapBarTest, FailuresAreReportedAndLeaveTheBarEmpty)
{
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> body;
    } const cases[] = {
        {"server error", 503, std::string("busy")},
        {"not JSON", 200, std::string("<html>maintenance</html>")},
    };
    for (const Case& c : cases) {
        // A good legend is loaded before each failure, so the empty bar afterwards shows that the
        // failure cleared it, not that it was never filled.
        serve(200, std::nullopt);
        load("clouds_precipitation_regional");
        ASSERT_FALSE(bar_->legendBar()->isHidden());
        serve(c.status, c.body);
        load("clouds_precipitation_regional");
        EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start clouds_precipitation_regional", "fail clouds_precipitation_regional"}))
            << c.name;
        EXPECT_TRUE(bar_->legendBar()->isHidden()) << c.name;
        EXPECT_TRUE(bar_->timeBar()->timestamps().empty()) << c.name;
        EXPECT_FALSE(bar_->isDownloading()) << c.name;
    }
}

TEST_F(ZEMapBarTest, AReplyWithoutTheTypeFinishesEmptyWithoutAMapTime)
{
    // The reply is well formed but names another type. That counts as a finish, not a failure, and
    // leaves no times to choose a map time from.
    serve(200, hourlyLegend("wind_global", 5));
    load("clouds_precipitation_regional");
    EXPECT_EQ(recorder_->events.back(), "finish clouds_precipitation_regional");
    EXPECT_TRUE(bar_->legendBar()->isHidden());
    EXPECT_TRUE(bar_->timeBar()->timestamps().empty());
    EXPECT_EQ(bar_->mapTimestamp(), std::nullopt);
}

TEST_F(ZEMapBarTest, SettingATypeAgainDownloadsAgainAndANewTypeReplacesTheOneLoading)
{
    load("wind_global");
    load("wind_global");
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start wind_global", "finish wind_global"}));
    // load() clears the events, so the list above holds the second load alone; the server's count
    // shows that both went out.
    EXPECT_EQ(server_.requests().size(), 2U);

    recorder_->events.clear();
    // The loop does not run between these two calls, so the second type is set while the first is
    // still loading. The first then has a start but neither a finish nor a fail.
    bar_->setMapType("temperature_global");
    bar_->setMapType("wind_regional");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder_->ended(); }, 20));
    // Let anything still on its way from the first download arrive: none of it may be reported.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(recorder_->events,
        (std::vector<std::string>{"start temperature_global", "start wind_regional", "finish wind_regional"}));
    EXPECT_EQ(bar_->timeBar()->timestamps().front(), juneStamp(0));
}

TEST_F(ZEMapBarTest, ADragToAnotherStepChangesTheMapTime)
{
    load("clouds_precipitation_regional");
    recorder_->events.clear();
    // This type keeps the first 24 steps, so label 5 stands for juneStamp(5), 05:00 on 1 June.
    const auto& labels = bar_->timeBar()->timeLabels();
    ASSERT_GT(labels.size(), 5U);
    // A view's centre is given in its superview's coordinates, so the conversion starts from the
    // superview and not from the label.
    const Point inBar = labels[5]->superview()->convertPointToView(labels[5]->center(), bar_.get());
    auto finger = std::make_shared<Touch>(nullptr, bar_->timeBar(), inBar, 1, 0.0);
    // The finger going down is enough to choose the step; no move or end follows.
    bar_->timeBar()->touchesBegan({finger}, Event({finger}, 0.0));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"time " + juneStamp(5)}));
    EXPECT_EQ(bar_->mapTimestamp(), juneStamp(5));
}

} // namespace
