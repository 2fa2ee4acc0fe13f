#include "services/events/TLYLogOperations.h"

#include "services/events/TLYFileUtils.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
    for (const std::string& contents : {std::string(), std::string("1\tmetadata\t2\t{}\n"), std::string(200000, 'x')}) {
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

TEST_F(TLYLogOperationsTest, CleanupCutsKilledAppendsBackToTheLastWholeLine)
{
    const std::string whole = "1\tmetadata\t2\t{}\n" + std::string(5000, 'x') + "\n";
    writeFile(path("A.log"), whole + "17672688\tcus");
    writeFile(path("B.log"), "17672688\tcustom\t20\t{\"eventId\":");
    writeFile(path("C.log"), "");
    writeFile(path("D.log"), whole);
    // A log cut to half where it was written whole (a disk that lost its end).
    writeFile(path("E.log"), (whole + whole).substr(0, whole.size() + whole.size() / 2));
    std::set<std::string> logs;
    TLYCleanupFilesOperation cleanup(directory_, 100);
    cleanup.setSuccessBlock([&](const auto& l, const auto&, const auto&) { logs = l; });
    platform::ScopedLogCapture log;
    cleanup.main();
    EXPECT_EQ(logs, (std::set<std::string>{path("A.log"), path("D.log"), path("E.log")}));
    EXPECT_EQ(readFile(path("E.log")), whole + "1\tmetadata\t2\t{}\n") << "up to the last whole line";
    // One line for each file that lost a part, none for the whole one.
    const std::vector<std::string> lines = log.lines();
    for (const char* name : {"A.log", "B.log", "E.log", "D.log"}) {
        const auto said = std::count_if(lines.begin(), lines.end(),
            [&](const std::string& line) { return line.find(path(name) + " ended inside a line") != std::string::npos; });
        EXPECT_EQ(said, std::string_view(name) == "D.log" ? 0 : 1) << name;
    }
    EXPECT_EQ(readFile(path("A.log")), whole);
    EXPECT_EQ(readFile(path("D.log")), whole);
    EXPECT_EQ(entries(), (std::set<std::string>{"A.log", "D.log", "E.log"}));
}

TEST_F(TLYLogOperationsTest, CleanupSortsLeftoversAndRemovesStrays)
{
    for (const char* name : {"A.log", "A.gz", "B.gz", "P.multipartmime", "notes.txt", "noextension",
             "Q.multipartmime.partial", "C.gz.partial"})
        writeFile(path(name), "x\n");
    fs::create_directory(path("folder.log"));
    fs::create_symlink(container_.path(), path("link.gz"));

    std::set<std::string> logs, compressed, packaged;
    TLYCleanupFilesOperation cleanup(directory_, 100);
    cleanup.setSuccessBlock([&](const auto& l, const auto& c, const auto& p) {
        logs = l;
        compressed = c;
        packaged = p;
    });
    cleanup.main();

    EXPECT_EQ(logs, std::set<std::string>{path("A.log")});
    EXPECT_EQ(compressed, std::set<std::string>{path("B.gz")});
    EXPECT_EQ(packaged, std::set<std::string>{path("P.multipartmime")});
    EXPECT_EQ(entries(), (std::set<std::string>{"A.log", "B.gz", "P.multipartmime"}));
    // The link went, not what it pointed at.
    EXPECT_TRUE(fs::exists(container_.path()));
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
