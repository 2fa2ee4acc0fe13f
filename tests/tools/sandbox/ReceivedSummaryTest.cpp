/*
 * Checks summarizeReceived, which reads the record files of a folder and gives one sentence for
 * each service that received something. The tests write the files themselves in the recorder's
 * line format, then compare all the sentences. The numbers come from the text of the summaries, so
 * a change in a peer's wording must be matched in the function tested here.
 */
#include "tools/sandbox/ReceivedSummary.h"

#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace sandbox {
namespace {

class ReceivedSummaryTest : public ::testing::Test {
protected:
    // Writes DIR/<service>.jsonl with one record line for each summary, as PeerRecorder writes them.
    void record(const std::string& service, const std::vector<std::string>& summaries)
    {
        // Opened to append, so lines already in the file stay. With no summaries the file is still
        // created, but empty.
        std::ofstream out(directory_ + "/" + service + ".jsonl", std::ios::app);
        // The summary is put between the quotes as it is, so it must hold no quote, backslash or
        // line break.
        for (const std::string& summary : summaries)
            out << R"({"time":"2026-12-15T10:00:00Z","service":")" << service << R"(","method":"POST","path":"/x","summary":")"
                << summary << R"(","record":{}})" << "\n";
    }

    platform::testing::TemporaryContainer root_;
    // Runs while the fixture is built and also creates the folder, since nothing else does so
    // here. It needs root_, which must stay declared above it.
    std::string directory_ = [this] {
        const std::string path = root_.path() + "/received";
        ::mkdir(path.c_str(), 0700);
        return path;
    }();
};

TEST_F(ReceivedSummaryTest, EachServiceIsOneSentenceWithItsCountsAddedUpInTheirOwnUnits)
{
    // The number at the start of each summary is added up, 2 + 3 + 1 + 0 = 6 events, while the
    // uploads are counted by line, 4.
    record("events", {"2 events: launch screen", "3 events: tap tap tap", "1 events: end", "0 events:"});
    // Adds up to 3 bundles, 9 + 8 = 17 events and 1 audience result; the fetch is an upload too
    // but has a unit of its own.
    record("measurement", {"1 bundles, 9 events, 0 audience results", "2 bundles, 8 events, 1 audience results",
                              "configuration fetch for 1:123 (200)"});
    // The names after the word measurement are counted, two and one, which gives 3 from 2 uploads.
    record("audience", {"measurement gauge.STARTED, gauge.PAUSED", "measurement gauge.STOPPED"});
    record("webanalytics", {"6 hit(s) screenview, event"});
    record("core", {"1 event(s), log source 137"});
    record("crash", {"report 0A1B for com.example.app", "beta check for com.example.app"});
    // The word after registration decides: with "for" it is a token registration, with "answered"
    // one that was refused.
    record("instanceid", {"check-in of a new device", "registration for sender 42 scope *", "deletion for scope *",
                             "registration answered PHONE_REGISTRATION_ERROR"});
    record("kithost", {"settings for com.example.app: activated", "created com.example.app", "updated com.example.app"});
    record("remoteconfig", {"fetch from com.example.app, answered UPDATE", "fetch from com.example.app, answered NO_CHANGE"});
    record("redirect-host", {"redirected POST /config of remoteconfig to https://localhost:1", "redirected GET /x of forecast to https://localhost:1",
                               "followed POST /config of remoteconfig to https://localhost:1"});

    // The sentences come sorted by service, not in the order written above. One of a unit is in
    // the singular, more are in the plural, and the last unit is joined with "and".
    EXPECT_EQ(summarizeReceived(directory_), (std::vector<std::string>{
        "audience received 2 uploads: 3 measurements.",
        "core received 1 upload: 1 diagnostic event.",
        "crash received 2 uploads: 1 crash report and 1 beta check.",
        "events received 4 uploads: 6 events.",
        "instanceid received 4 uploads: 1 check-in, 1 token registration, 1 token deletion and 1 token registration refused.",
        "kithost received 3 uploads: 1 settings fetch, 1 application registered and 1 application update.",
        "measurement received 3 uploads: 3 bundles, 17 events, 1 audience result and 1 configuration fetch.",
        "redirect-host received 3 uploads: 2 redirects to another host and 1 request that followed one there.",
        "remoteconfig received 2 uploads: 2 configuration fetches.",
        "webanalytics received 1 upload: 6 hits.",
    }));
}

TEST_F(ReceivedSummaryTest, LeavesOutWhatWasNotReceivedAndCountsUnknownSummariesAsOtherUploads)
{
    // A headless run starts no services: the folder stays empty, and so does the summary.
    EXPECT_TRUE(summarizeReceived(directory_).empty());
    // A folder that does not exist counts as one with nothing in it, not as an error.
    EXPECT_TRUE(summarizeReceived(directory_ + "/missing").empty());

    // Three files that must give no sentence: one without lines, one whose name does not end in
    // .jsonl, and one whose first line is not JSON and whose second is JSON without a summary.
    record("core", {});
    std::ofstream(directory_ + "/notes.txt") << "not a record\n";
    std::ofstream(directory_ + "/broken.jsonl") << "{\"summary\":\n[1]\n";
    record("newservice", {"something new", "something else"});
    EXPECT_EQ(summarizeReceived(directory_), (std::vector<std::string>{"newservice received 2 uploads: 2 other uploads."}));
}

} // namespace
} // namespace sandbox
