/*
 * Builds real cells and headers and reads back their label texts, hidden flags, constraint
 * constants and frames. For the place row the path is the same each time: place() makes a place in
 * a chosen state, setForecastPlace hands it to the cell, and the type or editing mode follows
 * where the test needs it. The section header takes its steps directly, and the text cell also
 * takes the table it measures itself against. Pad behaviour is checked while a ScopedIdiom is
 * alive.
 */
#include "ui/views/ZEForecastPlaceCell.h"
#include "ui/views/ZEForecastTextCell.h"
#include "ui/views/ZESectionHeaderView.h"

#include "tests/app/SettingsFixture.h"
#include "tests/ui/UITestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using platform::UserInterfaceIdiom;
using uitest::ScopedIdiom;
using uitest::step;

class ZEForecastPlaceCellTest : public SettingsFixture {
protected:
    // Makes a place with four summary steps, the number of columns a row is expected to have. The
    // first step is 18 to 24 and the others span the whole day, so the hour column can be told
    // from the day columns. An empty name gives the nameless place of the searching test.
    static std::shared_ptr<ZEForecastPlace> place(ZEForecastState state, const std::string& name = "Oslo")
    {
        auto place = ZEForecastPlace::create();
        place->setName(name);
        place->setType("By");
        place->setForecastSummary({step(18, 24), step(0, 24), step(0, 24), step(0, 24)});
        place->setForecastState(state);
        return place;
    }
};

// What a row shows, as a string of flags: container, reload, spinner, status, name, editing labels, disclosure.
std::string shown(const ZEForecastPlaceCell& cell)
{
    // Seven characters when the paired views agree. If the status icon is not hidden together with
    // its label, or the editing type label with the editing name label, a '?' is put in behind
    // that flag and the string matches no expected value: a status label shown without its icon
    // gives "F--T?N-D". The spinner counts as shown while it animates, whatever its hidden flag
    // says.
    std::ostringstream out;
    out << (cell.forecastContainerView()->isHidden() ? '-' : 'F') << (cell.reloadImageView()->isHidden() ? '-' : 'R')
        << (cell.activityIndicatorView()->isAnimating() ? 'S' : '-') << (cell.statusLabel()->isHidden() ? '-' : 'T')
        << (cell.statusIcon()->isHidden() == cell.statusLabel()->isHidden() ? "" : "?") << (cell.nameLabel()->isHidden() ? '-' : 'N')
        << (cell.editingNameLabel()->isHidden() ? '-' : 'E')
        << (cell.editingTypeLabel()->isHidden() == cell.editingNameLabel()->isHidden() ? "" : "?")
        << (cell.accessoryType() == platform::TableViewCellAccessoryType::DisclosureIndicator ? 'D' : '-');
    return out.str();
}

TEST_F(ZEForecastPlaceCellTest, VisibilityByStateTypeIdiomAndEditing)
{
    // A type other than 0 adds the status line (T) to the row in each state, except while a pad is
    // editing. The disclosure (D) needs both a phone and a loaded forecast. So "F--TN-D" reads as
    // forecast, status, name and disclosure.
    struct Case {
        ZEForecastState state;
        unsigned type;
        UserInterfaceIdiom idiom;
        bool editing;
        const char* expected;
    } const cases[] = {
        // loaded: forecast shown; the disclosure on a phone only
        {ZEForecastState::Loaded, 0, UserInterfaceIdiom::Phone, false, "F---N-D"},
        {ZEForecastState::Loaded, 0, UserInterfaceIdiom::Pad, false, "F---N--"},
        {ZEForecastState::Loaded, 1, UserInterfaceIdiom::Phone, false, "F--TN-D"},
        {ZEForecastState::Loaded, 2, UserInterfaceIdiom::Pad, false, "F--TN--"},
        // processing: the spinner
        {ZEForecastState::Queued, 0, UserInterfaceIdiom::Phone, false, "--S-N--"},
        {ZEForecastState::Loading, 2, UserInterfaceIdiom::Phone, false, "--STN--"},
        {ZEForecastState::PositionPending, 1, UserInterfaceIdiom::Phone, false, "--STN--"},
        // errors: the reload mark, no spinner
        {ZEForecastState::Failed, 0, UserInterfaceIdiom::Phone, false, "-R--N--"},
        {ZEForecastState::PositionFailed, 1, UserInterfaceIdiom::Pad, false, "-R-TN--"},
        // editing on a pad shows only the editing labels; on a phone it changes nothing
        {ZEForecastState::Loaded, 1, UserInterfaceIdiom::Pad, true, "-----E-"},
        {ZEForecastState::Loading, 0, UserInterfaceIdiom::Pad, true, "-----E-"},
        {ZEForecastState::Failed, 2, UserInterfaceIdiom::Pad, true, "-----E-"},
        {ZEForecastState::Loaded, 1, UserInterfaceIdiom::Phone, true, "F--TN-D"},
        {ZEForecastState::Loading, 0, UserInterfaceIdiom::Phone, true, "--S-N--"},
    };
    for (const Case& c : cases) {
        // Set before the cell is made and alive until the end of the pass, so that the cell's
        // making, the setters and shown() all run under the same idiom.
        ScopedIdiom idiom(c.idiom);
        // The flag goes with the type set below: false for type 0, true for 1 and 2.
        auto cell = ZEForecastPlaceCell::make(c.type != 0);
        cell->setForecastPlace(place(c.state));
        cell->setForecastPlaceType(c.type);
        // Editing comes last, on a row that already has its state and type. The pad cases thus
        // show that it hides what was visible: a failed place of type 2 would show R, T and N, and
        // ends with E alone.
        cell->setEditing(c.editing);
        // The expected text is compared by content, since one side is a std::string. The state is
        // cast because an enum class has no stream output of its own.
        EXPECT_EQ(shown(*cell), c.expected) << "state " << int(c.state) << " type " << c.type << " pad "
                                            << (c.idiom == UserInterfaceIdiom::Pad) << " editing " << c.editing;
    }
}

TEST_F(ZEForecastPlaceCellTest, NamelessPositionPlaceIsSearching)
{
    // One cell takes all the places in turn, as a reused row would, so each call has to rewrite
    // the texts the place before it left.
    auto cell = ZEForecastPlaceCell::make(true);
    for (ZEForecastState state : {ZEForecastState::PositionPending, ZEForecastState::PositionFailed}) {
        cell->setForecastPlace(place(state, ""));
        EXPECT_EQ(cell->nameLabel()->text(), "Searching…");
        EXPECT_EQ(cell->editingNameLabel()->text(), "Searching…");
    }
    // An empty name alone is not enough: outside the two position states the label stays empty.
    cell->setForecastPlace(place(ZEForecastState::Failed, ""));
    EXPECT_EQ(cell->nameLabel()->text(), "");
    cell->setForecastPlace(place(ZEForecastState::Loaded));
    EXPECT_EQ(cell->editingTypeLabel()->text(), "By");
}

TEST_F(ZEForecastPlaceCellTest, TypeSetsStatusAndNameConstraints)
{
    // With a status line the title starts 20 points lower, at 27 instead of 7, and gets 290 points
    // of width instead of 197. Types 1 and 2 differ in the status text alone.
    struct Case {
        unsigned type;
        const char* status;
        double top, width;
    } const cases[] = {
        {0, "", 7, 197},
        {1, "Forecast for your position", 27, 290},
        {2, "My favourite", 27, 290},
    };
    for (const Case& c : cases) {
        auto cell = ZEForecastPlaceCell::make(c.type != 0);
        cell->setForecastPlace(place(ZEForecastState::Loaded));
        cell->setForecastPlaceType(c.type);
        EXPECT_EQ(cell->statusLabel()->text(), c.status) << c.type;
        EXPECT_EQ(cell->titleTopConstraint()->constant(), c.top);
        EXPECT_EQ(cell->titleWidthConstraint()->constant(), c.width);
        // Called directly so that the frame is worked out now. The check after it shows that the
        // constant really reaches the label's position, which reading the constraint alone would
        // not prove.
        cell->layoutSubviews();
        EXPECT_EQ(cell->nameLabel()->frame().origin.y, c.top);
    }
}

TEST_F(ZEForecastPlaceCellTest, ColumnsShowTheSummaryWithHourAndDayStyles)
{
    auto cell = ZEForecastPlaceCell::make(false);
    cell->setForecastPlace(place(ZEForecastState::Loaded));
    const auto& views = cell->forecastViews();
    // Stops the test here if the number is wrong, as the indexes below would otherwise read past
    // the end.
    ASSERT_EQ(views.size(), 4u);
    // The first column writes the hours of its step, the second the short day name in lower case.
    EXPECT_EQ(views[0]->timeLabel()->text(), "18 \u2013 24");
    EXPECT_EQ(views[1]->timeLabel()->text(), "mon");
    // A phone row speaks its place and the short steps.
    EXPECT_EQ(cell->accessibilityLabel(),
              cell->forecastPlace()->accessibilityLabelForPlaceType(ZEPlaceRowKind::Place) + ", "
                  + ZEForecastView::accessibilityTextSmallFrontPageForMultipleViews(views));
    // The cell was made before the idiom changed, so its label has to follow the idiom at the time
    // of the call. On a pad the text ends with the separator. A label shorter than two characters
    // would wrap the start position round and make substr throw.
    ScopedIdiom pad(UserInterfaceIdiom::Pad);
    EXPECT_EQ(cell->accessibilityLabel().substr(cell->accessibilityLabel().size() - 2), ", ");
}

TEST_F(ZEForecastPlaceCellTest, SectionHeaderShowsThreeDaysFromTheRight)
{
    auto header = ZESectionHeaderView::sectionHeaderViewWithTitle("Places");
    header->setFrame(platform::Rect(0, 0, 320, 30));
    EXPECT_EQ(header->titleLabel()->text(), "Places");
    EXPECT_EQ(header->titleLabel()->textColor(), ZESectionHeaderView::textColor());

    // Five steps are more than the header needs: it still makes three labels.
    header->setForecasts({step(0, 6), step(6, 12), step(12, 18), step(18, 24), step(0, 6)}, 320);
    ASSERT_EQ(header->dayLabels().size(), 3u);
    // From the right: the last ends 28 points from the edge, each a place row's column wide.
    const double column = ZESectionHeaderView::dayColumnWidth();
    for (std::size_t i = 0; i < 3; ++i) {
        // At a width of 320 the last label (i = 2) starts one column left of 292 and so ends
        // there, and the first (i = 0) starts three columns left of it.
        EXPECT_EQ(header->dayLabels()[i]->frame().origin.x, 320 - 28 - static_cast<double>(3 - i) * column);
        EXPECT_EQ(header->dayLabels()[i]->frame().width(), column);
        // The header keeps the capital letter that a row's column drops.
        EXPECT_EQ(header->dayLabels()[i]->text(), "Mon");
        EXPECT_FALSE(header->dayLabels()[i]->isAccessibilityElement());
    }
    // A copy of the list's first entry, so the comparison below still has the earlier label after
    // the header has taken new steps.
    const auto first = header->dayLabels().front();
    // Two steps: the labels shown before stay.
    header->setForecasts({step(0, 6), step(6, 12)}, 320);
    ASSERT_EQ(header->dayLabels().size(), 3u);
    EXPECT_EQ(header->dayLabels().front(), first);
    // Again with five: replaced, not added.
    header->setForecasts({step(0, 6), step(6, 12), step(12, 18), step(18, 24), step(0, 6)}, 400);
    // The title and three day labels. Had the old labels stayed in the header beside the new ones,
    // there would be seven.
    EXPECT_EQ(header->subviews().size(), 4u);
    // The position follows the new width as well: three columns left of 372.
    EXPECT_EQ(header->dayLabels().front()->frame().origin.x, 400 - 28 - 3 * column);
}

TEST_F(ZEForecastPlaceCellTest, TextCellWritesThePeriodAndGrowsWithTheBody)
{
    auto table = platform::TableView::make(platform::Rect(0, 0, 320, 480));
    ZEForecastText text;
    text.setTitle("Wind warning");
    text.setBody("Strong wind.");
    // The two times are one day, 86400 seconds, apart. period() is dereferenced below, so it must
    // hold a value for them.
    text.setTimeFrom(platform::Date::fromTimeIntervalSince1970(1780272000.0));
    text.setTimeTo(platform::Date::fromTimeIntervalSince1970(1780272000.0 + 86400));
    auto cell = ZEForecastTextCell::make();
    cell->setText(text, *table);
    EXPECT_EQ(cell->detailLabel()->text(), "Fra " + *text.period());
    EXPECT_EQ(cell->leftConstraint()->constant(), table->separatorInset().left);
    // The body wraps at the table's width less the left inset and 15 points, cut to a whole
    // number: an inset of 15 would give 290.
    EXPECT_EQ(cell->bodyLabel()->preferredMaxLayoutWidth(), std::trunc(320 - table->separatorInset().left - 15));
    const double shortHeight = cell->fittingHeight();

    // The first text had no type, so its detail began with "Fra ". With a type that has a display
    // name, that name and a comma take its place.
    text.setTextType("gale");
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += "Strong wind along the coast through the night. ";
    text.setBody(body);
    // Given again to the same cell, which has to replace the short body and the old detail and
    // report a new height.
    cell->setText(text, *table);
    EXPECT_GT(cell->fittingHeight(), shortHeight + 40);
    // A gale warning has a display type: the detail names it before the period.
    ASSERT_EQ(text.displayTextType(), "Kulingvarsel");
    EXPECT_EQ(cell->detailLabel()->text(), "Kulingvarsel, " + *text.period());
}

} // namespace
