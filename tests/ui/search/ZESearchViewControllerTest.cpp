/*
 * Drives the place search panel through its states against a local server: empty, searching,
 * places found, nothing found and failed. The server answers from the sandbox's data, apart from
 * one text that makes it fail. Tests set the search text, run the main run loop until the panel
 * stops searching, then read the table, spinner, error line and transparency. Picking a place and
 * tapping the background are tested by calling the panel's handlers directly.
 */
#include "ui/search/ZESearchViewController.h"

#include "platform/core/RunLoop.h"
#include "platform/ui/view/Event.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SandboxServerFixture.h"

#include <gtest/gtest.h>

namespace {

class ZESearchViewControllerTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        // The sandbox's place search, except that the text "fail" makes the server fail.
        server_.handle("/_/websvc/soek.aspx", [](const httplib::Request& request, httplib::Response& response) {
            // This branch returns before the sandbox is asked, so the panel gets a bare status 500
            // with no document.
            if (request.get_param_value("sted") == "fail") {
                response.status = 500;
                return;
            }
            const sandbox::QueryItems query(request.params.begin(), request.params.end());
            // The sandbox is given a fixed time, so its answers do not change with the clock.
            const sandbox::ServedDocument document = sandbox::respond(request.path, query, 1780272000);
            response.status = document.status;
            response.set_content(document.body, document.contentType);
        });
        panel_->view();
    }

    // Returns at once when no search is running, and false when one is still running at the time
    // limit, which is why callers assert the result before looking at the panel.
    bool settle() { return platform::RunLoop::main().runUntil([&] { return !panel_->isSearching(); }, 20); }
    std::size_t searchesSent() const { return server_.requests().size(); }

    std::shared_ptr<ZESearchViewController> panel_ = ZESearchViewController::make();
};

TEST_F(ZESearchViewControllerTest, EmptyPanelIsDimmedAndTitled)
{
    EXPECT_EQ(panel_->title(), "Search");
    EXPECT_TRUE(panel_->tableView()->isHidden());
    // The transparency is narrowed to float before the comparison, since 0.8 as a double and 0.8f
    // are not the same number.
    EXPECT_FLOAT_EQ(static_cast<float>(panel_->view()->alpha()), 0.8f);
    EXPECT_TRUE(panel_->errorLabel()->isHidden());
}

TEST_F(ZESearchViewControllerTest, ResultsEmptyAnswersAndFailuresShowTheirStates)
{
    // All cases run on the same panel in this order, so each also checks that the state before it
    // was cleared. "Trom" comes again at the end to show that the panel recovers from a failure:
    // the error line hides and the table returns.
    struct Case {
        const char* text;
        int places;
        bool tableHidden;
        const char* error; // key, or nullptr for a hidden line
    } const cases[] = {
        {"Trom", 1, false, nullptr},
        {"Zzyzx", 0, true, "ZESearchViewControllerEmpty"},
        {"fail", 0, true, "ZESearchViewControllerFailed"},
        {"Trom", 1, false, nullptr},
    };
    for (const Case& c : cases) {
        panel_->setSearchText(c.text);
        // A search that has already ended passes too; what is ruled out is searching without a
        // moving spinner.
        EXPECT_TRUE(panel_->activityIndicatorView()->isAnimating() || !panel_->isSearching());
        ASSERT_TRUE(settle()) << c.text;
        EXPECT_FALSE(panel_->activityIndicatorView()->isAnimating());
        EXPECT_EQ(panel_->numberOfPlacesFound(), c.places) << c.text;
        EXPECT_EQ(panel_->tableView()->isHidden(), c.tableHidden) << c.text;
        EXPECT_EQ(panel_->view()->alpha(), 1.0);
        EXPECT_EQ(panel_->errorLabel()->isHidden(), c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_EQ(panel_->errorLabel()->text(), ZELocalizationManager::localizedStringForKey(c.error));
        }
    }
    // The last case was "Trom", so the table still holds its single place in row 0.
    auto cell = panel_->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "ZESearchCell");
    EXPECT_EQ(cell->textLabel()->text(), "Tromsø");
    EXPECT_EQ(cell->detailTextLabel()->text(), panel_->places().front()->aggregatedDescription());
}

TEST_F(ZESearchViewControllerTest, EachTextReplacesTheSearchBeforeAndClearingStopsIt)
{
    // The test does not run the loop between these calls, so the later texts arrive without
    // waiting for the earlier searches to settle.
    panel_->setSearchText("T");
    panel_->setSearchText("Tr");
    panel_->setSearchText("Trom");
    ASSERT_TRUE(settle());
    // Only the last search is reported: its places are the ones shown.
    EXPECT_EQ(panel_->numberOfPlacesFound(), 1);

    panel_->setSearchText("Berg");
    EXPECT_TRUE(panel_->isSearching());
    // Clearing has to take effect within the call itself: the checks below run without settle()
    // and expect the same look as a panel that was never used.
    panel_->setSearchText("");
    EXPECT_FALSE(panel_->isSearching());
    EXPECT_FALSE(panel_->activityIndicatorView()->isAnimating());
    EXPECT_EQ(panel_->numberOfPlacesFound(), 0);
    EXPECT_TRUE(panel_->tableView()->isHidden());
    EXPECT_TRUE(panel_->errorLabel()->isHidden());
    EXPECT_FLOAT_EQ(static_cast<float>(panel_->view()->alpha()), 0.8f);
    // Nothing of the stopped search arrives later.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(panel_->numberOfPlacesFound(), 0);
}

TEST_F(ZESearchViewControllerTest, PickingAndBackgroundTaps)
{
    panel_->setSearchText("Trom");
    ASSERT_TRUE(settle());
    // No block: selecting does nothing.
    panel_->didSelectRowAtIndexPath(*panel_->tableView(), {0, 0});

    std::vector<std::string> picked;
    int dismissed = 0;
    // Both blocks capture locals of this test by reference, so they must not be called after its
    // body ends.
    panel_->setPlaceSelected([&](const std::shared_ptr<ZEForecastPlace>& place) { picked.push_back(place->name()); });
    panel_->setDismissed([&] { ++dismissed; });
    panel_->didSelectRowAtIndexPath(*panel_->tableView(), {0, 0});
    EXPECT_EQ(picked, std::vector<std::string>{"Tromsø"});

    // The touch is given the panel's own view as its target, which makes it a tap on the
    // background, and carries its tap count ready-made.
    auto touch = [&](int taps) {
        auto t = std::make_shared<platform::Touch>(nullptr, panel_->view(), platform::Point{5, 5}, taps, 0.0);
        panel_->touchesEnded({t}, platform::Event({t}, 0.0));
    };
    touch(1);
    touch(2);
    // Checked after both touches, so a total of 1 means that just one of the single and double
    // taps dismissed the panel.
    EXPECT_EQ(dismissed, 1);

    panel_->setBottomPadding(216);
    // The layout callback is called by hand so that the new padding reaches the table, which must
    // end up 216 shorter than the view.
    panel_->viewDidLayoutSubviews();
    EXPECT_EQ(panel_->tableView()->frame().size.height, panel_->view()->bounds().size.height - 216);
}

} // namespace
