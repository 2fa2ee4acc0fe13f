/*
 * Builds report folders on disk, reads them back through MDYInternalReport::reportWithPath and
 * checks what the resulting report says. Reading can also change the folder, as damaged metadata
 * is set aside under another name, so several tests look at the files and the captured log too,
 * and some read the same folder twice. The last test wraps one internal report in several
 * MDYReport objects and depends on call order: keys are taken only once MDYContextInitialize has
 * succeeded.
 */
#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYReport.h"

#include "services/crash/MDYContext.h"
#include "tests/services/crash/kit/CrashKitTestSupport.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so folders made by one test are not seen by
// another.
class MDYReportTest : public ::testing::Test {
protected:
    // Writes the given files into a folder of that name and returns its path without a trailing
    // slash, which callers add themselves. An existing folder is reused and not emptied, so names
    // must differ within a test or files of an earlier case would stay in the later one.
    std::string report(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        const std::string path = container_.path() + "/" + name;
        std::filesystem::create_directories(path);
        for (const auto& [file, text] : files)
            mdykit::writeFile(path + "/" + file, text);
        return path;
    }

    platform::testing::TemporaryContainer container_;
};

// Each row is one folder, and the same metadata goes into all of them, so a difference in the
// answers comes from the other records. An error record alone makes a report worth submitting but
// not a crash.
TEST_F(MDYReportTest, WhatTheFilesOfARunSay)
{
    const std::string metadata = mdykit::metadataRecord("run-1", 1765600000);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool needsSubmission;
        bool isCrash;
        // The time expected from the crash records, empty when none gives one. With 1765600099 in
        // the mach record and 1765600100 in the signal record the mach time wins; if the mach
        // record has no time, the signal's 1765600100 is used. The exception record's time of 5 is
        // not taken as a crash date.
        std::optional<double> crashedAt;
    } cases[] = {
        {"metadata only", {{"metadata.mdyrecord", metadata}}, false, false, std::nullopt},
        {"errors_b only", {{"metadata.mdyrecord", metadata}, {"errors_b.mdyrecord", "{\"error\":{}}\n"}}, true, false,
            std::nullopt},
        {"exception only", {{"metadata.mdyrecord", metadata}, {"exception.mdyrecord", "{\"exception\":{\"time\":5}}\n"}},
            true, true, std::nullopt},
        {"signal", {{"metadata.mdyrecord", metadata}, {"signal.mdyrecord", "{\"signal\":{\"time\":1765600100}}\n"}}, true,
            true, 1765600100},
        {"mach and signal",
            {{"metadata.mdyrecord", metadata}, {"signal.mdyrecord", "{\"signal\":{\"time\":1765600100}}\n"},
                {"mach_exception.mdyrecord", "{\"mach_exception\":{\"time\":1765600099}}\n"}},
            true, true, 1765600099},
        {"mach record without a time",
            {{"metadata.mdyrecord", metadata}, {"signal.mdyrecord", "{\"signal\":{\"time\":1765600100}}\n"},
                {"mach_exception.mdyrecord", "{\"mach_exception\":{}}\n"}},
            true, true, 1765600100},
    };
    for (const auto& c : cases) {
        const auto internal = MDYInternalReport::reportWithPath(report(c.name, c.files));
        ASSERT_TRUE(internal) << c.name;
        // The folders are named after their cases, so this shows that the identifier is read from
        // the metadata and not from the folder.
        EXPECT_EQ(internal->identifier(), "run-1") << c.name;
        EXPECT_EQ(internal->needsToBeSubmitted(), c.needsSubmission) << c.name;
        EXPECT_EQ(internal->isCrash(), c.isCrash) << c.name;
        const std::optional<platform::Date> crashed = internal->crashedOnDate();
        EXPECT_EQ(crashed.has_value(), c.crashedAt.has_value()) << c.name;
        // A mismatch above does not stop the test, so both sides are checked before either is
        // dereferenced.
        if (crashed && c.crashedAt) {
            EXPECT_DOUBLE_EQ(crashed->timeIntervalSince1970(), *c.crashedAt) << c.name;
        }
    }
}

TEST_F(MDYReportTest, MetadataValuesAndTheirAbsence)
{
    // Only the run's name is passed here; the values expected below are the ones the helper writes
    // by default.
    const auto full = MDYInternalReport::reportWithPath(report("full", {{"metadata.mdyrecord", mdykit::metadataRecord("run-2")}}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->APIKey(), "k123");
    EXPECT_DOUBLE_EQ(full->dateCreated()->timeIntervalSince1970(), 1765600000);
    EXPECT_EQ(full->OSVersion(), "6.1.0");
    EXPECT_EQ(full->OSBuildVersion(), "#1 SMP");
    EXPECT_EQ(full->bundleVersion(), "42");
    EXPECT_EQ(full->bundleShortVersionString(), "4.2");
    // The folder's own name, which is independent of the run's identifier (\"run-2\" here).
    EXPECT_EQ(full->directoryName(), "full");

    // Only the identity line: the later lines' values are absent.
    const std::string firstLine = mdykit::metadataRecord("run-3").substr(0, mdykit::metadataRecord("run-3").find('\n') + 1);
    // The cut keeps the newline, so the one remaining line is a whole record. Metadata that stops
    // there still makes a report, and each value it lacks is nullopt, not an empty string.
    const auto partial = MDYInternalReport::reportWithPath(report("partial", {{"metadata.mdyrecord", firstLine}}));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->bundleVersion(), std::nullopt);
    EXPECT_EQ(partial->OSVersion(), std::nullopt);

}

// A folder whose metadata names no run: a report under its folder's name when its metadata is
// damaged and a record worth sending reads back (the metadata set aside), no report otherwise (nor
// without its metadata: what a removal cut short leaves). Only a folder that had something to send
// yet could not be named is said: one whose records are all damaged as a report lost, a crash
// report when a crash record is among them.
TEST_F(MDYReportTest, AFolderWithoutItsRunsIdentifier)
{
    const std::string signal = "{\"signal\":{\"time\":5}}\n";
    const std::string unnamed = "[Mayday:Crash] Unable to read identifier at path ";
    const std::string crashLost = "[Mayday:Crash] A crash report is lost: neither its metadata nor any of its records reads "
                                  "back whole (cut short or emptied) at ";
    const std::string reportLost = "[Mayday:Crash] A report is lost: neither its metadata nor any of its records reads "
                                   "back whole (cut short or emptied) at ";
    // The zeroed files are built as std::string(40, '\\0') because a literal would end at its
    // first null byte.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool report;
        // Points at one of the three messages above, or is null when none of them may be logged.
        const std::string* said;
    } cases[] = {
        {"no-metadata", {{"signal.mdyrecord", signal}}, false, &unnamed},
        {"garbled-metadata", {{"metadata.mdyrecord", "{\"identity\":{\"sess"}, {"signal.mdyrecord", signal}}, true, nullptr},
        {"zeroed-metadata", {{"metadata.mdyrecord", std::string(40, '\0')}, {"errors_a.mdyrecord", "{\"error\":{}}\n"}}, true, nullptr},
        {"nothing-to-send", {{"metadata.mdyrecord", "{\"identity\":{\"sess"}, {"sdk.log", "start\n"}}, false, nullptr},
        {"empty", {}, false, nullptr},
        {"zeroed-records", {{"metadata.mdyrecord", std::string(40, '\0')}, {"signal.mdyrecord", std::string(40, '\0')}}, false,
            &crashLost},
        {"emptied-records", {{"metadata.mdyrecord", ""}, {"mach_exception.mdyrecord", ""}, {"binary_images.mdyrecord", ""}},
            false, &crashLost},
        {"cut-error-record", {{"metadata.mdyrecord", ""}, {"errors_b.mdyrecord", "{\"error\":{\"dom"}}, false, &reportLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = report(c.name, c.files);
        platform::ScopedLogCapture log;
        const auto internal = MDYInternalReport::reportWithPath(path);
        ASSERT_EQ(internal != nullptr, c.report);
        if (internal) {
            // Here the metadata names no run, so the folder's name stands in for the identifier.
            // The API key is lost with the metadata too, and stays absent until a fallback is set.
            EXPECT_EQ(internal->identifier(), c.name);
            EXPECT_EQ(internal->APIKey(), std::nullopt);
            internal->setFallbackAPIKey("k123");
            EXPECT_EQ(internal->APIKey(), "k123");
        }
        // Compares addresses, not text: the line the case points at must be logged with this
        // folder's path, and the other two must not. A null pointer equals none of them, so all
        // three must be absent.
        for (const std::string* line : {&unnamed, &crashLost, &reportLost})
            EXPECT_EQ(log.contains(*line + path), line == c.said) << *line;
        const bool damagedMetadata = c.report && std::filesystem::exists(path + "/metadata.mdyrecord.damaged");
        EXPECT_EQ(log.contains(path + "/metadata.mdyrecord is damaged (it holds no record of its run)"), damagedMetadata);
        // Together with the line above, this requires the set-aside file wherever a report was
        // made from damaged metadata, and no such log line where there was no report.
        EXPECT_EQ(damagedMetadata, c.report);
        // Looked at again once its metadata is set aside, it is the same report.
        const auto again = MDYInternalReport::reportWithPath(path);
        // An empty string stands for no report, so a folder refused at the first look must be
        // refused at the second as well.
        EXPECT_EQ(again ? again->identifier() : "", internal ? internal->identifier() : "");
    }
}

// This thread without the privilege of reading any file (which root has): a file made unreadable is
// then as the user whose own it is meets it. Restored when it goes.
class WithoutReadingAnyFile {
public:
    // Drops the two capabilities from the effective set only. They stay in the permitted set,
    // which is what lets the destructor raise them again. The raw system call with pid 0 acts on
    // the calling thread alone, so the code under test must read the files on this thread.
    WithoutReadingAnyFile()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0)
            return;
        // Version 3 of the interface passes 64 capability bits as two 32-bit halves; both
        // capabilities lie in the first.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutReadingAnyFile()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Runs only if the lowering succeeded; otherwise saved_ may never have been filled and
        // there is nothing to restore.
        if (lowered_)
            (void)::syscall(SYS_capset, &header, saved_);
    }

private:
    __user_cap_data_struct saved_[2] {};
    bool lowered_ = false;
};

// A record the user made unreadable (mode 000) is neither cut short nor emptied: its report is left
// as it is, nothing in it set aside, and one line says the file cannot be read, once.
TEST_F(MDYReportTest, ARecordThatCannotBeReadLeavesItsReportAsItIs)
{
    for (const char* unreadable : {"signal.mdyrecord", "metadata.mdyrecord"}) {
        SCOPED_TRACE(unreadable);
        const std::string path = report(std::string("unreadable-") + unreadable,
            {{"metadata.mdyrecord", mdykit::metadataRecord("run-9")}, {"signal.mdyrecord", "{\"signal\":{\"time\":1}}\n"}});
        // Mode 0 stops the file from being opened, but not from being listed or removed, since
        // those depend on the folder's permissions.
        ASSERT_EQ(::chmod((path + "/" + unreadable).c_str(), 0), 0);
        std::vector<std::string> lines;
        {
            const WithoutReadingAnyFile user;
            // Both looks must refuse the report and name the unreadable file, yet the lines
            // gathered from the two add up to one: the second look finds the same fault without
            // logging it again.
            for (int look = 0; look < 2; ++look) {
                platform::ScopedLogCapture log;
                EXPECT_FALSE(MDYInternalReport::reportWithPath(path));
                EXPECT_EQ(MDYInternalReport::unreadableFilesIn(path), std::vector<std::string>{path + "/" + unreadable});
                const std::vector<std::string> said = log.lines();
                lines.insert(lines.end(), said.begin(), said.end());
            }
        }
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(path + "/" + unreadable + " cannot be read: permission denied"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("cut short"), std::string::npos) << lines[0];
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before an exact
        // comparison, which would also show an extra file such as metadata set aside.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"metadata.mdyrecord", "signal.mdyrecord"}));
    }
}

TEST_F(MDYReportTest, SymbolicatableFilesAreTheCrashFilesInOrderPresentOrNot)
{
    // Nothing is created at \"/r\": the paths are put together from the given path and fixed
    // names. Without an identifier, initWithPath gives no report.
    const auto internal = MDYInternalReport::initWithPath("/r", "id");
    std::vector<std::string> paths;
    internal->enumerateSymbolicatableFilesInContent([&](const std::string& path) { paths.push_back(path); });
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/exception.mdyrecord", "/r/mach_exception.mdyrecord", "/r/signal.mdyrecord"}));
    EXPECT_FALSE(MDYInternalReport::initWithPath("/r", std::nullopt));
}

TEST_F(MDYReportTest, OnlyAWritableReportTakesKeysAndTheyLandInItsOwnDirectory)
{
    // The trailing slash matters below, where a file name is appended directly. The context data
    // holds a pointer into this string, so it must stay unchanged while that data is in use.
    const std::string live = container_.path() + "/live/";
    std::filesystem::create_directories(live);
    MDYContextInitData data;
    data.reportPath = live.c_str();
    data.reportFolder = ::open(live.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    data.sessionIdentifier = "live";
    data.installCrashHandlersForTesting = false;

    const std::string path = report("old", {{"metadata.mdyrecord", mdykit::metadataRecord("old")},
                                               {"signal.mdyrecord", "{\"signal\":{\"time\":1}}\n"}});
    const auto internal = MDYInternalReport::reportWithPath(path);
    MDYReport beforeContext(internal);
    // No context exists yet, so the name is dropped and no key file appears.
    beforeContext.setUserName("early");
    EXPECT_FALSE(std::filesystem::exists(path + "/internal_incremental_kv.mdyrecord"));

    ASSERT_TRUE(MDYContextInitialize(&data));
    // The second argument makes this report read-only: it still answers questions such as isCrash,
    // but setters write nothing even with the context running.
    MDYReport snapshot(internal, true);
    EXPECT_TRUE(snapshot.isCrash());
    snapshot.setUserName("ignored");
    EXPECT_FALSE(std::filesystem::exists(path + "/internal_incremental_kv.mdyrecord"));

    MDYReport writable(internal);
    writable.setUserName("Ada");
    writable.setObjectValue("blue", "colour");
    // The user name was stored through the same report but is not listed among the custom keys.
    EXPECT_EQ(writable.customKeys(), (MDYKVEntries{{"colour", "blue"}}));
    const std::string written = mdykit::readFile(path + "/internal_incremental_kv.mdyrecord");
    // Values are written as hexadecimal bytes: \"Ada\" is 41, 64, 61.
    EXPECT_NE(written.find("\"value\":\"416461\""), std::string::npos) << written;
    // The context was started on the live folder, yet the keys go to the folder of the report they
    // were set on.
    EXPECT_FALSE(std::filesystem::exists(live + "internal_incremental_kv.mdyrecord"));
    MDYContextResetForTesting();
}

} // namespace
