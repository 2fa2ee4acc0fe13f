/*
 * Tests a search bar by typing, deleting and tapping through its window, as a user would, and
 * comparing the order of delegate callbacks. Tapping the field makes it first responder if the
 * delegate agrees; the window then routes inserted text and deletions to it. The recording
 * delegate can refuse both the start of editing and a single edit, so both kinds of veto are
 * covered. Tests that change what the bar shows run a layout pass before relying on frames or
 * tapping by position.
 */
#include "platform/ui/controls/SearchBar.h"

#include "platform/core/Log.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Logs callbacks in order and also answers the two questions the bar asks: `allowBegin` decides
// whether editing may start, and an insertion of "!" is refused.
class RecordingSearchDelegate : public SearchBarDelegate {
public:
    bool searchBarShouldBeginEditing(SearchBar&) override
    {
        log.emplace_back("shouldBegin");
        return allowBegin;
    }
    void searchBarTextDidBeginEditing(SearchBar&) override { log.emplace_back("didBegin"); }
    void searchBarTextDidEndEditing(SearchBar&) override { log.emplace_back("didEnd"); }
    void textDidChange(SearchBar&, const std::string& text) override { log.push_back("text \"" + text + "\""); }
    bool shouldChangeTextInRange(SearchBar&, UTF16Range range, std::string_view text) override
    {
        // The range describes the text being replaced, before the edit: typing at the end of "Ber"
        // logs 3+0, and deleting its last letter logs 2+1.
        log.push_back(strCat("range ", range.location, "+", range.length));
        return text != "!";
    }
    void searchBarSearchButtonClicked(SearchBar& bar) override { log.push_back("search \"" + bar.text() + "\""); }
    void searchBarCancelButtonClicked(SearchBar&) override { log.emplace_back("cancel"); }
    void searchBarResultsListButtonClicked(SearchBar&) override { log.emplace_back("results"); }

    bool allowBegin = true;
    std::vector<std::string> log;
};

class SearchBarTest : public ::testing::Test {
protected:
    SearchBarTest()
    {
        window->makeKeyAndVisible();
        bar->setPlaceholder("Search");
        bar->setDelegate(delegate);
        window->addSubview(bar);
        // Lays out the subviews now, so that a test may tap the field straight away.
        window->layoutIfNeeded();
    }
    // Converts the middle of the view's bounds to window coordinates, which is what the window's
    // tap expects.
    Point centreOf(const View& view) const { return view.convertPointToView({view.bounds().midX(), view.bounds().midY()}, nullptr); }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<SearchBar> bar = SearchBar::make(Rect(0, 0, 320, 44));
    std::shared_ptr<RecordingSearchDelegate> delegate = std::make_shared<RecordingSearchDelegate>();
    ScopedLogCapture logs;
};

TEST_F(SearchBarTest, TypingSearchingAndClearingReachTheDelegate)
{
    window->tap({100, 22});
    ASSERT_TRUE(bar->isFirstResponder());
    window->insertText("Ber");
    // The delegate turns this one down: "range 3+0" is logged, but no text entry follows and the
    // field still holds "Ber".
    window->insertText("!");
    window->deleteBackward();
    // A newline acts as the search key. It is not offered as an edit, so the log goes from the
    // last text entry to "search" with no range between them.
    window->insertText("\n");
    EXPECT_TRUE(bar->isFirstResponder()) << "searching keeps the keyboard up";
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldBegin", "didBegin", "range 0+0", "text \"Ber\"",
                                                       "range 3+0", "range 2+1", "text \"Be\"", "search \"Be\""}));

    // The clear button shows while editing with text, and clearing is a text change.
    window->layoutIfNeeded();
    ASSERT_TRUE(bar->searchField()->isClearButtonShown());
    delegate->log.clear();
    const Rect field = bar->searchField()->convertRectToView(bar->searchField()->bounds(), nullptr);
    // The clear button is at the right end of the field, so the tap goes 15 points in from that
    // edge at mid-height.
    window->tap({field.maxX() - 15, field.midY()});
    EXPECT_EQ(bar->text(), "");
    // Clearing reports the new empty text without first asking through a range callback, unlike
    // typing and deleting.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"text \"\""}));

    // Text set from code tells nothing; resigning ends editing.
    delegate->log.clear();
    bar->setText("Oslo");
    EXPECT_TRUE(bar->resignFirstResponder());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"didEnd"}));
    EXPECT_EQ(bar->searchField()->returnKeyType(), ReturnKeyType::Search);
}

TEST_F(SearchBarTest, RefusedBeginKeepsTheKeyboardAway)
{
    delegate->allowBegin = false;
    window->tap({100, 22});
    EXPECT_FALSE(bar->isFirstResponder());
    // With no first responder the window has nowhere to send the text and answers false.
    EXPECT_FALSE(window->insertText("x"));
    // The delegate's refusal holds for a request from code just as for a tap.
    EXPECT_FALSE(bar->becomeFirstResponder());
}

TEST_F(SearchBarTest, ButtonsShowWhenAskedAndReportTheirTaps)
{
    EXPECT_TRUE(bar->cancelButton()->isHidden());
    // Measured before the buttons appear, to show afterwards that the field gave up width for
    // them.
    const double wideField = bar->searchField()->frame().width();
    bar->setShowsCancelButton(true);
    bar->setShowsSearchResultsButton(true);
    window->layoutIfNeeded();
    EXPECT_FALSE(bar->cancelButton()->isHidden());
    EXPECT_LT(bar->searchField()->frame().maxX(), bar->cancelButton()->frame().minX());
    EXPECT_LT(bar->searchField()->frame().width(), wideField);

    window->tap(centreOf(*bar->cancelButton()));
    window->tap(centreOf(*bar->resultsListButton()));
    // The exact match also shows that tapping these buttons does not begin editing, since there is
    // no "shouldBegin".
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"cancel", "results"}));

    bar->setShowsSearchResultsButton(false);
    // Turning this button off takes it out of the view tree, so the check is for a missing
    // superview.
    EXPECT_EQ(bar->resultsListButton()->superview(), nullptr);
}

TEST_F(SearchBarTest, PromptAddsALineAboveTheField)
{
    EXPECT_EQ(bar->sizeThatFits({320, 0}).height, 44);
    bar->setPrompt("Find a place");
    bar->sizeToFit();
    window->layoutIfNeeded();
    // The prompt adds 31 points to the plain height: 44 + 31 = 75. The field has to start at or
    // below that added strip.
    EXPECT_EQ(bar->frame().height(), 75);
    EXPECT_GE(bar->searchField()->frame().minY(), 31);
    EXPECT_NE(describeViewTree(*bar).find("prompt=\"Find a place\""), std::string::npos);
}

} // namespace
} // namespace platform
