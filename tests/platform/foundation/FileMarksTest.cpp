/*
 * These tests write marks for named files through one FileMarks, then judge those names through
 * another built on the same store, so an expected answer has to have come through the files on
 * disk. A mark holds how many items were committed to a file and how far the file went: checked,
 * moved or settled. Judging sets that against the count the file holds now. The tests cover the
 * judgement itself, older copies of the marks and of the receipt being put back, slots being
 * reused once they run out, and a store with no receipt.
 */
#include "platform/foundation/FileMarks.h"

#include "platform/core/Log.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a container of its own, so marks and receipts never carry over from one test to
// the next. launch() builds a new FileMarks over the same two places every time, which is how a
// test stands in for a restart.
class FileMarksTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so container_ already has its path here.
    FileMarksTest() { fs::create_directories(storeFolder()); }

    std::string storeFolder() const { return container_.path() + "/Application/Library/store"; }
    std::string receipt() const { return storeFolder() + "/taken"; }
    // One launch's marks of the store.
    FileMarks launch() const { return FileMarks("Store", "store-files", receipt()); }
    // Must name the same store as launch(): the tests copy and overwrite the file at this path,
    // and with other names they would swap a file that launch() does not read.
    std::string marksFile() const { return StoreMarks("Store", "store-files").path(); }

    testing::TemporaryContainer container_;
    ScopedLogCapture log_;
};

// What the marks say of a file against what it holds now.
TEST_F(FileMarksTest, AFileIsJudgedByWhatWasCommittedToItAndHowFarItWent)
{
    FileMarks marks = launch();
    marks.written("whole", 5);
    marks.written("cut", 5);
    marks.written("checked", 5);
    marks.checked("checked");
    marks.written("moved", 4);
    marks.moved("moved");
    marks.written("settled", 3);
    marks.settled("settled");
    // The second count replaces the first, so a file holding 5 is one short of 6, though it is
    // past the 2 first committed.
    marks.written("raised late", 2);
    marks.written("raised late", 6);

    // Only a file judged Behind has lost items, and the loss is committed less held: "cut" with 5
    // committed and 2 held lost 3. Holding more than was committed is still Whole, and items stays
    // at the committed 5, not the 7 held. Once checked, a file is Whole even when it holds
    // nothing.
    const struct {
        const char* name;
        std::int64_t holds;
        FileMarks::Standing standing;
        std::int64_t items;
        std::int64_t lost;
    } cases[] = {
        {"whole", 5, FileMarks::Standing::Whole, 5, 0},
        {"whole", 7, FileMarks::Standing::Whole, 5, 0},
        {"cut", 2, FileMarks::Standing::Behind, 5, 3},
        {"cut", 0, FileMarks::Standing::Behind, 5, 5},
        {"checked", 0, FileMarks::Standing::Whole, 5, 0},
        {"moved", 4, FileMarks::Standing::Moved, 4, 0},
        {"settled", 3, FileMarks::Standing::Settled, 3, 0},
        {"raised late", 6, FileMarks::Standing::Whole, 6, 0},
        {"raised late", 5, FileMarks::Standing::Behind, 6, 1},
        {"never written", 3, FileMarks::Standing::Unknown, 0, 0},
    };
    // A snapshot: the marks written further down do not reach it, so the unsettled tags taken from
    // it below reflect only the calls above.
    const FileMarks::Known known = launch().read();
    for (const auto& c : cases) {
        SCOPED_TRACE(strCat(c.name, " holding ", c.holds));
        const FileMarks::Judgement judged = known.judge(c.name, c.holds);
        EXPECT_EQ(judged.standing, c.standing);
        EXPECT_EQ(judged.items, c.items);
        EXPECT_EQ(judged.lost, c.lost);
    }
    // A mark never goes back: a lower count, or a file written again, stays where it went.
    marks.written("whole", 2);
    // Were the file's settling undone by this, holding 3 of 9 would make it Behind.
    marks.written("settled", 9);
    EXPECT_EQ(launch().read().judge("whole", 5).standing, FileMarks::Standing::Whole);
    EXPECT_EQ(launch().read().judge("settled", 3).standing, FileMarks::Standing::Settled);

    std::vector<std::int64_t> unsettled;
    for (const auto& [tag, mark] : known.unsettled())
        unsettled.push_back(tag);
    std::vector<std::int64_t> expected;
    // A moved file still counts as unsettled; only "settled" is missing from the names written
    // above. Both lists are sorted because the order of the tags is not part of what is tested.
    for (const char* name : {"whole", "cut", "checked", "moved", "raised late"})
        expected.push_back(FileMarks::Known::tagOf(name));
    std::sort(unsettled.begin(), unsettled.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unsettled, expected);

    // Five were unsettled and two are settled here by tag, leaving "whole", "checked" and "raised
    // late". A fourth would mean that writing "settled" again had reopened it.
    marks.settledTags({FileMarks::Known::tagOf("cut"), FileMarks::Known::tagOf("moved")});
    EXPECT_EQ(launch().read().unsettled().size(), 3u);
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

// Marks put back from an older copy meet the receipt beside the store, which knows what was settled
// since; a store put back alone brings its older receipt, and the marks know better. Both put back
// at once cannot be told from a store that never went further.
TEST_F(FileMarksTest, WhatWasSettledIsKnownWhicheverOfMarksAndReceiptIsAnOlderCopy)
{
    FileMarks marks = launch();
    marks.written("sent since", 4);
    marks.written("moved since", 2);
    marks.written("sent earlier", 1);
    // Settled before the copies are taken, so even the older pair knows of it and it must read as
    // Settled in every case below.
    marks.settled("sent earlier");
    const fs::path copies = fs::path(container_.path()) / "copies";
    fs::create_directories(copies);
    fs::copy_file(marksFile(), copies / "marks");
    fs::copy_file(receipt(), copies / "receipt");
    marks.settled("sent since");
    marks.moved("moved since");

    // With both files old, neither knows of the later calls, so the counts alone decide: "sent
    // since" holds 0 of 4 and is Behind, "moved since" holds 2 of 2 and is Whole.
    const struct {
        const char* name;
        bool oldMarks;
        bool oldReceipt;
        FileMarks::Standing sentSince;
        FileMarks::Standing movedSince;
    } cases[] = {
        {"nothing put back", false, false, FileMarks::Standing::Settled, FileMarks::Standing::Moved},
        {"the marks put back", true, false, FileMarks::Standing::Settled, FileMarks::Standing::Moved},
        {"the store and its receipt put back", false, true, FileMarks::Standing::Settled, FileMarks::Standing::Moved},
        {"both put back", true, true, FileMarks::Standing::Behind, FileMarks::Standing::Whole},
    };
    // The cases overwrite the live files, so the newest state is kept aside too. Each case then
    // puts both files in place, old or current, and does not depend on the case before it.
    const fs::path currentMarks = copies / "current-marks";
    const fs::path currentReceipt = copies / "current-receipt";
    fs::copy_file(marksFile(), currentMarks);
    fs::copy_file(receipt(), currentReceipt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(c.oldMarks ? copies / "marks" : currentMarks, marksFile(), fs::copy_options::overwrite_existing);
        fs::copy_file(c.oldReceipt ? copies / "receipt" : currentReceipt, receipt(), fs::copy_options::overwrite_existing);
        const FileMarks::Known known = launch().read();
        EXPECT_EQ(known.judge("sent since", 0).standing, c.sentSince);
        EXPECT_EQ(known.judge("moved since", 2).standing, c.movedSince);
        EXPECT_EQ(known.judge("sent earlier", 0).standing, FileMarks::Standing::Settled);
    }
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

// Each launch's files take the turns after the latest; a file kSlots turns back has lost its slot
// and is not judged, while the latest are.
TEST_F(FileMarksTest, TheLatestFilesKeepTheirSlotsAcrossLaunches)
{
    {
        FileMarks first = launch();
        first.written("first launch's", 3);
    }
    {
        FileMarks second = launch();
        second.written("second launch's", 1);
        EXPECT_EQ(launch().read().judge("first launch's", 0).standing, FileMarks::Standing::Behind)
            << "a later launch takes a slot of its own";
    }
    FileMarks many = launch();
    // With the two files above this makes kSlots + 1 in all, one more than there are slots, so
    // exactly the oldest loses its place. Were kSlots 8, file-0 to file-6 would bring the total to
    // nine.
    for (std::int64_t i = 0; i < FileMarks::kSlots - 1; ++i)
        many.written(strCat("file-", i), 1);
    const FileMarks::Known known = launch().read();
    EXPECT_EQ(known.judge("first launch's", 0).standing, FileMarks::Standing::Unknown) << "its slot went to a later file";
    EXPECT_EQ(known.judge("second launch's", 0).standing, FileMarks::Standing::Behind);
    EXPECT_EQ(known.judge(strCat("file-", FileMarks::kSlots - 2), 0).standing, FileMarks::Standing::Behind);
    // The second launch's file and the kSlots - 1 files of the loop; none was settled, so every
    // slot counts.
    EXPECT_EQ(known.unsettled().size(), static_cast<std::size_t>(FileMarks::kSlots));
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

// A store without a receipt (none given) keeps its slots in the marks alone.
TEST_F(FileMarksTest, MarksWithoutAReceiptKeepEverythingInTheMarks)
{
    FileMarks marks("Store", "store-files");
    marks.written("a", 2);
    marks.settled("a");
    EXPECT_EQ(FileMarks("Store", "store-files").read().judge("a", 0).standing, FileMarks::Standing::Settled);
    // The fixture has made the store's folder, so a missing folder cannot be why no receipt is
    // there.
    EXPECT_FALSE(fs::exists(receipt()));
}

} // namespace
} // namespace platform
