#include "services/events/TLYLogOperations.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogMarks.h"
#include "platform/foundation/StoreMarks.h"
#include "services/events/TLYStoredLogCheck.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <vector>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

namespace {

using platform::testing::readFile;
using platform::testing::writeFile;

namespace fs = std::filesystem;

// The bytes a gzip file holds, read through zlib's own reader; nothing when it is not whole.
std::optional<std::string> gunzipFile(const std::string& path)
{
    gzFile file = ::gzopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    int count = 0;
    while ((count = ::gzread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(count));
    int error = Z_OK;
    ::gzerror(file, &error);
    const bool ok = count == 0 && error == Z_OK;
    ::gzclose(file);
    return ok ? std::optional<std::string>(out) : std::nullopt;
}

class TLYLogOperationsTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_))
            names.insert(entry.path().filename().string());
        return names;
    }

    platform::testing::TemporaryContainer container_;
    std::string directory_ = [this] {
        std::string events = container_.path() + "/events";
        fs::create_directories(events);
        return events;
    }();
};

TEST_F(TLYLogOperationsTest, CompressionRoundTripsAnyLog)
{
    for (const std::string& contents : {std::string("\n"), std::string("1\tmetadata\t2\t{}\n"), std::string(200000, 'x')}) {
        const std::string log = path("A.log");
        writeFile(log, contents);
        fs::remove(path("A.gz"));
        TLYCompressLogOperation compress(log, TLYCompressLogOperation::compressedURLForUncompressedURL(log));
        compress.main();
        EXPECT_TRUE(compress.success());
        EXPECT_EQ(compress.compressedLogURL(), path("A.gz"));
        EXPECT_EQ(gunzipFile(path("A.gz")), contents);
        EXPECT_EQ(fs::status(path("A.gz")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A log left empty (its first append failed on a full disk and was cut back) holds no event: it
// is removed, and no gzip file of nothing is made for the next launch to set aside as damaged.
TEST_F(TLYLogOperationsTest, AnEmptyLogIsRemovedNotCompressed)
{
    writeFile(path("A.log"), "");
    TLYCompressLogOperation compress(path("A.log"), path("A.gz"));
    compress.main();
    EXPECT_FALSE(compress.success());
    EXPECT_TRUE(compress.removedEmptyLog());
    EXPECT_EQ(entries(), std::set<std::string>{});
    // As the controller does with a log once its gzip file is whole: the next launch's clean-up
    // then finds only what the compression left.
    if (compress.success())
        fs::remove(path("A.log"));

    platform::ScopedLogCapture said;
    bool cleaned = false;
    TLYCleanupFilesOperation cleanup(directory_, 10);
    cleanup.setSuccessBlock([&](const auto& logs, const auto& compressed, const auto& packaged) {
        cleaned = true;
        EXPECT_TRUE(logs.empty() && compressed.empty() && packaged.empty());
    });
    cleanup.main();
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(said.lines(), std::vector<std::string>{});
}

TEST_F(TLYLogOperationsTest, CompressionKeepsAnExistingGzipAndFailsWithoutLeavingPartOfOne)
{
    writeFile(path("A.log"), "new lines\n");
    writeFile(path("A.gz"), "earlier");
    TLYCompressLogOperation existing(path("A.log"), path("A.gz"));
    existing.main();
    EXPECT_TRUE(existing.success());
    EXPECT_EQ(readFile(path("A.gz")), "earlier");

    TLYCompressLogOperation missing(path("B.log"), path("B.gz"));
    missing.main();
    EXPECT_FALSE(missing.success());
    EXPECT_FALSE(fs::exists(path("B.gz")));

    // The output cannot be put in place (a directory stands where it goes): no gzip file at all,
    // and no temporary one left behind.
    writeFile(path("C.log"), "lines\n");
    fs::create_directory(path("C.gz"));
    TLYCompressLogOperation failing(path("C.log"), path("C.gz"));
    failing.main();
    EXPECT_FALSE(failing.success());
    EXPECT_TRUE(fs::is_directory(path("C.gz")));
    EXPECT_EQ(readFile(path("C.log")), "lines\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"A.gz", "A.log", "C.gz", "C.log"}));
}

// Links planted in the events folder, at the names the steps read and write, lead nowhere: what
// they point at is neither sent nor changed.
TEST_F(TLYLogOperationsTest, PlantedLinksAreNeverFollowed)
{
    const std::string victim = container_.path() + "/victim";
    const std::string secret = "not for the events server\n";
    const struct {
        const char* link;
        bool stepSucceeds;
    } cases[] = {
        {"A.log", false},                        // the log to compress
        {"A.gz", true},                          // the gzip file to write: replaced, not written through
        {"P.gz", false},                         // the gzip file to package
        {"P.multipartmime.partial", true},       // the package's temporary name
        {"P.multipartmime", true},               // the package itself
    };
    for (const auto& c : cases) {
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        writeFile(victim, secret);
        if (std::string(c.link) != "A.log")
            writeFile(path("A.log"), "1\tmetadata\t2\t{}\n");
        if (std::string(c.link) != "P.gz")
            writeFile(path("P.gz"), std::string("\x1f\x8b\x08\0gz", 5));
        fs::create_symlink(victim, path(c.link));

        bool succeeded;
        if (std::string(c.link).starts_with("A.")) {
            TLYCompressLogOperation compress(path("A.log"), path("A.gz"));
            compress.main();
            succeeded = compress.success();
            if (succeeded) {
                EXPECT_EQ(gunzipFile(path("A.gz")), "1\tmetadata\t2\t{}\n") << c.link;
            }
        } else {
            TLYPackageLogOperation package(path("P.gz"), path("P.multipartmime"), "P");
            package.main();
            succeeded = package.success();
            if (succeeded) {
                EXPECT_EQ(readFile(path("P.multipartmime")).find(secret), std::string::npos) << c.link;
            }
        }
        EXPECT_EQ(succeeded, c.stepSucceeds) << c.link;
        EXPECT_EQ(readFile(victim), secret) << c.link;
    }
}

TEST_F(TLYLogOperationsTest, PackageIsOneFilePartNamedAfterTheGzipFile)
{
    const std::string gz = path("5E2B.gz");
    writeFile(gz, std::string("\x1f\x8b\x08\0gz\r\nbytes", 14));
    const std::string packaged = TLYPackageLogOperation::multipartURLForCompressedURL(gz, "BOUNDARY-1");
    EXPECT_EQ(packaged, path("BOUNDARY-1.multipartmime"));

    TLYPackageLogOperation package(gz, packaged, "BOUNDARY-1");
    package.main();
    ASSERT_TRUE(package.success());
    EXPECT_EQ(readFile(packaged),
        "MIME-Version: 1.0\r\n"
        "--BOUNDARY-1\r\n"
        "Content-Disposition: form-data; name=\"5E2B.gz\"; filename=\"5E2B.gz\"\r\n"
        "Content-Type: application/vnd.mayday.ios.events\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n" +
            std::string("\x1f\x8b\x08\0gz\r\nbytes", 14) +
            "\r\n--BOUNDARY-1--\r\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"5E2B.gz", "BOUNDARY-1.multipartmime"}));
}

TEST_F(TLYLogOperationsTest, NoPackageWithoutItsGzipFile)
{
    for (const std::string& gz : {path("gone.gz"), std::string()}) {
        TLYPackageLogOperation package(gz, path("B2.multipartmime"), "B2");
        package.main();
        EXPECT_FALSE(package.success());
        EXPECT_TRUE(entries().empty()) << gz;
    }
}

// A log as the kit writes it: its session line, then `events` event lines.
std::string soundLog(int events)
{
    const auto line = [](const std::string& name, const std::string& payload) {
        return "1700000000000\t" + name + "\t" + std::to_string(payload.size()) + "\t" + payload + "\n";
    };
    std::string log = line("metadata", R"({"installationId":"5A0C3D1E","appBundleId":"no.ze.weather"})");
    for (int i = 1; i <= events; ++i)
        log += line("custom", R"({"eventId":"E)" + std::to_string(i) + R"(","customName":"place shown"})");
    return log;
}

// Each kind of file an earlier launch leaves, damaged three ways: the server refused such a file
// whole (400) and it was deleted with its events and no line. Now it is set aside with one line, and
// the events that read back go again in a new log; sound files go on as they are.
TEST_F(TLYLogOperationsTest, CleanupSetsDamagedFilesAsideAndTakesUpWhatReadsBack)
{
    // The real steps make the gzip file and the package of a five-event log.
    writeFile(path("SRC.log"), soundLog(5));
    TLYCompressLogOperation compress(path("SRC.log"), path("SRC.gz"));
    compress.main();
    TLYPackageLogOperation package(path("SRC.gz"), path("BOUNDARY-7.multipartmime"), "BOUNDARY-7");
    package.main();
    ASSERT_TRUE(compress.success() && package.success());
    const std::string log = readFile(path("SRC.log"));
    const std::string gz = readFile(path("SRC.gz"));
    const std::string packaged = readFile(path("BOUNDARY-7.multipartmime"));
    // Where each line begins: the session line (0), then the events.
    std::vector<std::size_t> starts{0};
    for (std::size_t at = log.find('\n'); at + 1 < log.size(); at = log.find('\n', at + 1))
        starts.push_back(at + 1);
    ASSERT_EQ(starts.size(), 6u);
    const auto flipped = [](std::string bytes, std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
        return bytes;
    };
    const std::vector<std::string> all = {"E1", "E2", "E3", "E4", "E5"};
    struct Case {
        const char* name;
        std::string file;
        std::string contents;
        // The events that go on, when it is known which: a damaged gzip stream inflates as far as
        // it does.
        std::optional<std::vector<std::string>> kept;
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"a sound log", "A.log", log, all, false},
        {"a sound gzip file", "B.gz", gz, all, false},
        {"a sound package", "BOUNDARY-7.multipartmime", packaged, all, false},
        {"a log a killed append left part of a line in", "A.log", log + "1700000000001\tcus", all, true},
        {"a log cut to half", "A.log", log.substr(0, starts[3] + 10), std::vector<std::string>{"E1", "E2"}, true},
        {"a log filled with zeros", "A.log", std::string(log.size(), '\0'), std::vector<std::string>{}, true},
        {"a log with bytes flipped in an event", "A.log", flipped(log, starts[3] + 20, 8), std::vector<std::string>{"E1", "E2", "E4", "E5"},
            true},
        {"a log whose session line is flipped", "A.log", flipped(log, 30, 4), std::vector<std::string>{}, true},
        {"a gzip file without its trailer", "B.gz", gz.substr(0, gz.size() - 8), all, true},
        {"a gzip file cut to half", "B.gz", gz.substr(0, gz.size() / 2), std::nullopt, true},
        {"a gzip file filled with zeros", "B.gz", std::string(gz.size(), '\0'), std::vector<std::string>{}, true},
        {"a gzip file with bytes flipped", "B.gz", flipped(gz, gz.size() / 2, 48), std::nullopt, true},
        {"a package cut to half", "BOUNDARY-7.multipartmime", packaged.substr(0, packaged.size() / 2), std::nullopt, true},
        {"a package filled with zeros", "BOUNDARY-7.multipartmime", std::string(packaged.size(), '\0'), std::vector<std::string>{}, true},
        {"a package with bytes flipped", "BOUNDARY-7.multipartmime", flipped(packaged, packaged.size() / 2, 48), std::nullopt, true},
        {"a package whose framing is flipped", "BOUNDARY-7.multipartmime", flipped(packaged, 20, 4), all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        writeFile(path(c.file), c.contents);
        std::set<std::string> logs, compressed, packages;
        TLYCleanupFilesOperation cleanup(directory_, 100);
        cleanup.setSuccessBlock([&](const auto& l, const auto& g, const auto& p) {
            logs = l;
            compressed = g;
            packages = p;
        });
        platform::ScopedLogCapture said;
        cleanup.main();

        std::vector<std::string> taken;
        for (const std::set<std::string>* kind : {&logs, &compressed, &packages})
            taken.insert(taken.end(), kind->begin(), kind->end());
        std::vector<std::string> lines;
        for (const std::string& line : said.lines())
            if (line.find(path(c.file)) != std::string::npos)
                lines.push_back(line);
        if (!c.damaged) {
            EXPECT_EQ(taken, std::vector<std::string>{path(c.file)});
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(said.lines());
        EXPECT_TRUE(lines[0].starts_with("Tally: " + path(c.file) + " is damaged (")) << lines[0];
        EXPECT_EQ(readFile(path(c.file) + ".damaged"), c.contents);
        EXPECT_FALSE(fs::exists(path(c.file)));
        if (taken.empty()) {
            EXPECT_TRUE(!c.kept || c.kept->empty()) << "the events that read back were not kept";
            continue;
        }
        // What read back went into a new log, which is resumed as a log: lines of the file as they
        // were written, its session line first.
        ASSERT_EQ(taken.size(), 1u);
        ASSERT_EQ(logs.size(), 1u);
        const std::string salvaged = readFile(*logs.begin());
        EXPECT_TRUE(salvaged.starts_with(log.substr(0, starts[1]))) << "the session line heads it";
        EXPECT_EQ(TLYReadEventLog(salvaged).damage, std::nullopt);
        std::vector<std::string> events;
        for (std::size_t at = starts[1]; at < salvaged.size(); at = salvaged.find('\n', at) + 1) {
            const std::string line = salvaged.substr(at, salvaged.find('\n', at) + 1 - at);
            EXPECT_NE(log.find(line), std::string::npos) << "a line that was never written: " << line;
            events.push_back(line.substr(line.find("\"eventId\":\"") + 11, 2));
        }
        if (c.kept) {
            EXPECT_EQ(events, *c.kept);
        }

        // The next launch's clean-up takes up the new log and leaves what was set aside alone.
        platform::ScopedLogCapture next;
        std::set<std::string> again;
        TLYCleanupFilesOperation later(directory_, 100);
        later.setSuccessBlock([&](const auto& l, const auto&, const auto&) { again = l; });
        later.main();
        EXPECT_EQ(again, logs);
        EXPECT_TRUE(next.lines().empty()) << ::testing::PrintToString(next.lines());
        EXPECT_TRUE(fs::exists(path(c.file) + ".damaged"));
    }
}

// A log a killed launch left, as the next launch's clean-up finds it, against the marks its
// writer raised after each committed append (and after taking it up, when it did): a log emptied
// or cut back says in one line what was lost, an older copy of a log already taken up is removed
// with one line, not sent again, and a log that lost nothing is quiet.
TEST_F(TLYLogOperationsTest, CleanupTellsLogsBehindTheirMarksAndOlderCopies)
{
    // The session line and the first event line of soundLog(n).
    const std::size_t sessionEnd = soundLog(0).size();
    const std::size_t firstEventEnd = soundLog(1).size();
    struct Case {
        const char* form;
        int written;        // events committed (and marked) to the log
        bool takenUp;       // its writer compressed it and marked it taken up
        std::string left;   // what the file holds when the clean-up finds it
        std::string said;   // the one line's words after the path; empty for none
        bool resumed;
    } cases[] = {
        {"cut to 0", 2, false, "", " holds 0 of the 2 events written to it: 2 were lost", false},
        {"cut back to its first event", 3, false, soundLog(3).substr(0, firstEventEnd),
            " holds 1 of the 3 events written to it: 2 were lost", true},
        {"cut back to its session line", 1, false, soundLog(1).substr(0, sessionEnd),
            " holds 0 of the 1 event written to it: 1 was lost", true},
        {"an older copy put back after it was taken up", 2, true, soundLog(2),
            " is an older copy of a log already sent or on its way: its 2 events are not sent again, and it is removed", false},
        {"whole", 2, false, soundLog(2), "", true},
        {"emptied by a failed first append (nothing marked)", 0, false, "", "", false},
        {"more events than marked (the launch killed before its mark)", 1, false, soundLog(2), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string log = path(std::string("F-") + std::to_string(&c - cases) + ".log");
        {
            TLYLogMarks writer;
            for (int i = 0; i < c.written; ++i)
                writer.appended(log);
            if (c.takenUp)
                writer.takenUp(log);
        }
        writeFile(log, c.left);

        platform::ScopedLogCapture said;
        std::set<std::string> resumed;
        TLYCleanupFilesOperation cleanup(directory_, 10);
        cleanup.setLogMarks(std::make_shared<TLYLogMarks>());
        cleanup.setSuccessBlock([&](const auto& logs, const auto&, const auto&) { resumed = logs; });
        cleanup.main();

        std::vector<std::string> lines;
        for (const std::string& line : said.lines())
            if (line.find(log) != std::string::npos)
                lines.push_back(line);
        if (c.said.empty())
            EXPECT_EQ(lines, std::vector<std::string>{});
        else
            EXPECT_EQ(lines, std::vector<std::string>{"Tally: " + log + c.said});
        EXPECT_EQ(resumed, c.resumed ? std::set<std::string>{log} : std::set<std::string>{});
        EXPECT_EQ(fs::exists(log), c.resumed);
        fs::remove(log);
    }
}

// The files of a log the server took, put back afterwards (its package, its gzip file, the log),
// are removed with one line each, not sent again; a log removed before it was sent says once, in
// one line, how many events went with it. With the marks put back from before the sending, what
// the receipt beside the events folder holds keeps them from taking the sent log for a loss.
TEST_F(TLYLogOperationsTest, CleanupRemovesFilesOfLogsSentAlreadyAndTellsLogsRemoved)
{
    const std::string receipt = directory_ + "-settled";
    const auto cleanUp = [&](std::set<std::string>& logs, std::set<std::string>& packaged) {
        TLYCleanupFilesOperation cleanup(directory_, 10);
        cleanup.setLogMarks(std::make_shared<TLYLogMarks>(receipt));
        cleanup.setSuccessBlock([&](const auto& l, const auto&, const auto& p) {
            logs = l;
            packaged = p;
        });
        cleanup.main();
    };
    const fs::path copies = fs::path(container_.path()) / "copies";
    fs::create_directories(copies);
    std::string marksFile;
    {
        TLYLogMarks writer(receipt);
        marksFile = platform::StoreMarks("Tally", "event-logs").path();
        // SENT: written, compressed, packaged and taken by the server.
        writeFile(path("SENT.log"), soundLog(2));
        writer.appended(path("SENT.log"));
        writer.appended(path("SENT.log"));
        TLYCompressLogOperation compress(path("SENT.log"), path("SENT.gz"));
        compress.main();
        ASSERT_TRUE(compress.success());
        fs::copy_file(path("SENT.log"), copies / "SENT.log");
        fs::remove(path("SENT.log"));
        writer.takenUp(path("SENT.log"));
        TLYPackageLogOperation package(path("SENT.gz"), path("P.multipartmime"), "P");
        package.main();
        ASSERT_TRUE(package.success());
        writer.packaged(path("P.multipartmime"), "SENT");
        fs::copy_file(path("SENT.gz"), copies / "SENT.gz");
        fs::remove(path("SENT.gz"));
        fs::copy_file(marksFile, copies / "marks");
        fs::copy_file(path("P.multipartmime"), copies / "P.multipartmime");
        writer.sent(path("P.multipartmime"));
        fs::remove(path("P.multipartmime"));
        // GONE: three events written, then its file removed.
        writeFile(path("GONE.log"), soundLog(3));
        for (int i = 0; i < 3; ++i)
            writer.appended(path("GONE.log"));
        fs::remove(path("GONE.log"));
    }
    for (const char* name : {"SENT.gz", "P.multipartmime"})
        fs::copy_file(copies / name, path(name));

    platform::ScopedLogCapture said;
    std::set<std::string> logs, packaged;
    cleanUp(logs, packaged);
    EXPECT_EQ(logs, std::set<std::string>{});
    EXPECT_EQ(packaged, std::set<std::string>{});
    EXPECT_EQ(entries(), std::set<std::string>{});
    std::vector<std::string> lines = said.lines();
    std::sort(lines.begin(), lines.end());
    const std::string sent = " is an older copy of a log already sent, which the server took: its events are not sent again, and it is removed";
    EXPECT_EQ(lines, (std::vector<std::string>{"Tally: " + directory_ + " lacks 1 log written and not yet sent: removed or put back from an older copy, 3 events were lost",
                         "Tally: " + path("P.multipartmime") + sent, "Tally: " + path("SENT.gz") + sent}));
    // The log itself put back goes the same way.
    fs::copy_file(copies / "SENT.log", path("SENT.log"));
    platform::ScopedLogCapture log;
    cleanUp(logs, packaged);
    EXPECT_EQ(logs, std::set<std::string>{});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Tally: " + path("SENT.log") + sent});

    // Said once; and the marks put back from before the sending, with the receipt beside the
    // events folder, take nothing of what was sent for a loss.
    fs::copy_file(copies / "marks", marksFile, fs::copy_options::overwrite_existing);
    platform::ScopedLogCapture next;
    cleanUp(logs, packaged);
    EXPECT_EQ(next.lines(), std::vector<std::string>{});
}

TEST_F(TLYLogOperationsTest, CleanupSortsLeftoversAndRemovesStrays)
{
    writeFile(path("A.log"), soundLog(1));
    writeFile(path("E.log"), "");
    for (const char* name : {"A.gz", "notes.txt", "noextension", "Q.multipartmime.partial", "C.gz.partial"})
        writeFile(path(name), "x\n");
    // B.gz's packaging ended before it removed B.gz; D.gz's never began.
    writeFile(path("SRC.log"), soundLog(2));
    TLYCompressLogOperation compress(path("SRC.log"), path("B.gz"));
    compress.main();
    TLYPackageLogOperation package(path("B.gz"), path("P.multipartmime"), "P");
    package.main();
    ASSERT_TRUE(compress.success() && package.success());
    writeFile(path("SRC.log"), soundLog(3));
    TLYCompressLogOperation unpackaged(path("SRC.log"), path("D.gz"));
    unpackaged.main();
    ASSERT_TRUE(unpackaged.success());
    fs::remove(path("SRC.log"));
    fs::create_directory(path("folder.log"));
    fs::create_symlink(container_.path(), path("link.gz"));
    ASSERT_EQ(::mkfifo(path("pipe.log").c_str(), 0600), 0);

    std::set<std::string> logs, compressed, packaged;
    TLYCleanupFilesOperation cleanup(directory_, 100);
    cleanup.setSuccessBlock([&](const auto& l, const auto& c, const auto& p) {
        logs = l;
        compressed = c;
        packaged = p;
    });
    cleanup.main();

    EXPECT_EQ(logs, std::set<std::string>{path("A.log")});
    // B.gz is in P already: packaged again, its events would go twice.
    EXPECT_EQ(compressed, std::set<std::string>{path("D.gz")});
    EXPECT_EQ(packaged, std::set<std::string>{path("P.multipartmime")});
    // A link or a pipe at the name of a file of the kit's stands for events that are gone: set aside
    // as it is (the link still a link, what it points at untouched), not removed in silence.
    EXPECT_EQ(entries(),
        (std::set<std::string>{"A.log", "D.gz", "P.multipartmime", "link.gz.damaged", "pipe.log.damaged"}));
    EXPECT_TRUE(fs::is_symlink(path("link.gz.damaged")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path("pipe.log.damaged"))));
    EXPECT_TRUE(fs::exists(container_.path()));

    // The next cleanup keeps what was set aside.
    TLYCleanupFilesOperation again(directory_, 100);
    again.main();
    EXPECT_EQ(entries(),
        (std::set<std::string>{"A.log", "D.gz", "P.multipartmime", "link.gz.damaged", "pipe.log.damaged"}));
}

// What a crash leaves beside the logs (a package cut short, a gzip file being written, a gzip file
// beside the log it was made from) goes at the next cleanup. Anything the kit never leaves at those
// names was planted there: it goes too (or is set aside where it stands for events), never followed,
// with one line naming it, and the cleanup after says nothing more of it.
TEST_F(TLYLogOperationsTest, WhatIsPlantedAtALeftoversNameGoesWithOneLine)
{
    const fs::path outside = fs::path(container_.path()) / "outside";
    fs::create_directories(outside);
    writeFile((outside / "victim").string(), "outside");
    struct Case {
        const char* kind;
        std::function<void(const fs::path& at)> plant;
    };
    const std::vector<Case> cases{
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(outside / "absent", at); }},
        {"a link to a file outside", [&](const fs::path& at) { fs::create_symlink(outside / "victim", at); }},
        {"a link to a folder outside", [&](const fs::path& at) { fs::create_directory_symlink(outside, at); }},
        {"a hard link to a file outside", [&](const fs::path& at) { fs::create_hard_link(outside / "victim", at); }},
        {"a socket", [](const fs::path& at) { ASSERT_EQ(::mknod(at.c_str(), S_IFSOCK | 0600, 0), 0) << at; }},
        {"a character device",
            [](const fs::path& at) { ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0) << at; }},
        {"a sparse file of 20 GB", [](const fs::path& at) {
             writeFile(at.string(), "");
             fs::resize_file(at, std::uintmax_t{20} << 30);
         }},
        {"a folder", [](const fs::path& at) {
             fs::create_directory(at);
             writeFile((at / "inside").string(), "planted");
         }},
    };
    const std::vector<std::string> names{"Q.multipartmime.partial", ".B.gz.ze-tmp-1-abcdefghij12", "B.gz", "F.log"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const auto& entry : fs::directory_iterator(directory_))
            fs::remove_all(entry.path());
        // B.gz stands beside the log it was made from: a compression the crash cut short.
        writeFile(path("B.log"), soundLog(2));
        for (const std::string& name : names)
            c.plant(path(name));

        {
            platform::ScopedLogCapture said;
            std::set<std::string> logs;
            TLYCleanupFilesOperation cleanup(directory_, 100);
            cleanup.setSuccessBlock([&](const auto& l, const auto&, const auto&) { logs = l; });
            cleanup.main();

            EXPECT_EQ(logs, std::set<std::string>{path("B.log")});
            const std::vector<std::string> lines = said.lines();
            for (const std::string& name : names) {
                std::error_code error;
                EXPECT_FALSE(fs::exists(fs::symlink_status(path(name), error))) << name << " is still there";
                const std::ptrdiff_t naming = std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(path(name) + " is ") != std::string::npos; });
                EXPECT_EQ(naming, 1) << name << " was not named in one line: " << ::testing::PrintToString(lines);
            }
        }
        EXPECT_EQ(readFile((outside / "victim").string()), "outside");
        std::set<std::string> outsideNames;
        for (const auto& entry : fs::directory_iterator(outside))
            outsideNames.insert(entry.path().filename().string());
        EXPECT_EQ(outsideNames, std::set<std::string>{"victim"});

        platform::ScopedLogCapture next;
        TLYCleanupFilesOperation again(directory_, 100);
        again.main();
        EXPECT_TRUE(next.lines().empty()) << ::testing::PrintToString(next.lines());
    }
}

// Creation dates as the test sets them: a file system stamps files made in quick succession alike.
class DatedFileManager final : public platform::FileManager {
public:
    platform::Result<platform::FileAttributes> attributesOfItemAtPath(const std::string& path) const override
    {
        platform::Result<platform::FileAttributes> attributes = FileManager::attributesOfItemAtPath(path);
        if (attributes && dates.count(path))
            attributes->creationDate = dates.at(path);
        return attributes;
    }
    std::map<std::string, platform::Date> dates;
};

TEST_F(TLYLogOperationsTest, SurplusPackagesGoOldestFirst)
{
    auto files = std::make_shared<DatedFileManager>();
    const auto previous = platform::FileManager::setDefaultManagerForTesting(files);
    std::vector<std::string> byAge; // oldest first
    for (double age : {100.0, 300.0, 200.0, 400.0})
        byAge.push_back(path("P" + std::to_string(static_cast<int>(age)) + ".multipartmime"));
    for (std::size_t i = 0; i < byAge.size(); ++i)
        files->dates[byAge[i]] = platform::Date(1000.0 * static_cast<double>(i + 1));
    const std::set<std::string> all(byAge.begin(), byAge.end());

    const struct {
        std::int64_t maximum;
        std::size_t keptFrom; // the newest from this index on are kept
    } cases[] = {{10, 0}, {4, 0}, {3, 1}, {1, 3}, {0, 4}, {-5, 4}};
    for (const auto& c : cases) {
        for (const std::string& name : byAge)
            writeFile(name, "x");
        const std::set<std::string> expected(byAge.begin() + static_cast<long>(c.keptFrom), byAge.end());
        EXPECT_EQ(TLYCleanupFilesOperation::URLsByRemovingOldFiles(all, c.maximum), expected) << c.maximum;
        for (const std::string& name : byAge)
            EXPECT_EQ(fs::exists(name), expected.count(name) == 1) << c.maximum << " " << name;
    }
    platform::FileManager::setDefaultManagerForTesting(previous);
}

} // namespace
