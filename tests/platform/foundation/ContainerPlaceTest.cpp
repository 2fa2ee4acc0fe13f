// Every operation on an item beneath the container's root acts from the folder the resolver reached:
// a folder on the way swapped for a link to a copy outside, after it was reached and before the
// operation acts, leads nowhere. The swap is made at that very moment (Container's place hook), so
// each case shows the race a path-based act would lose, every time.

#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/TemporaryFile.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform::placetest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVictim = "VICTIM unique-install";

// A folder outside the container, removed with everything in it.
class OutsideFolder {
public:
    explicit OutsideFolder(fs::path path) : path_(std::move(path)) { fs::create_directories(path_); }
    ~OutsideFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each item below `folder`: its bytes, mode, modification time and extended attributes.
std::map<std::string, std::string> stateOf(const fs::path& folder)
{
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        char attributes[1024] = {};
        const ssize_t listed = ::llistxattr(it->path().c_str(), attributes, sizeof attributes);
        std::ostringstream text;
        text << std::oct << info.st_mode << " " << std::dec << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " "
             << std::string(attributes, static_cast<std::size_t>(std::max<ssize_t>(listed, 0))) << " "
             << (it->is_regular_file() ? bytesOf(it->path()) : std::string());
        state[fs::relative(it->path(), folder).string()] = text.str();
    }
    return state;
}

class ContainerPlaceTest : public ::testing::Test {
protected:
    ContainerPlaceTest()
    {
        box_ = Container::documentsPath() + "/box";
        fs::create_directories(box_);
        std::ofstream(box_ + "/item") << "inside";
        fs::create_directories(outside_.path() / "box");
        std::ofstream(outside_.path() / "box" / "item") << kVictim;
        std::ofstream(outside_.path() / "box" / "item.damaged") << kVictim;
        std::ofstream(outside_.path() / "box" / "outside-only") << kVictim;
    }
    ~ContainerPlaceTest() override { Container::setPlaceHookForTesting(nullptr); }

    // Once the resolver has reached the folder of `path` (or `path` itself), `box` is moved to
    // "box.real" and a link to the copy outside takes its name. `swapped_` says whether it was: an
    // operation that went round the resolver never met the swap, and its case shows nothing.
    void swapOnceReached()
    {
        swapped_ = false;
        Container::setPlaceHookForTesting([this](const std::string&) {
            if (swapped_)
                return;
            swapped_ = true;
            fs::rename(box_, box_ + ".real");
            fs::create_directory_symlink(outside_.path() / "box", box_);
        });
    }

    testing::TemporaryContainer container_;
    OutsideFolder outside_{container_.path() + "-outside"};
    std::string box_;
    bool swapped_ = false;
};

TEST_F(ContainerPlaceTest, AFolderSwappedForALinkAfterItWasReachedLeadsNowhereOutside)
{
    struct Case {
        const char* operation;
        std::function<void(const std::string& item)> act;
    };
    auto files = FileManager::defaultManager();
    const Case cases[] = {
        {"an open that empties the file",
            [](const std::string& item) {
                (void)ContainerFile::open(item, {.access = ContainerFile::Access::Write, .truncate = true});
            }},
        {"an open that appends",
            [](const std::string& item) {
                if (Result<ContainerFile> file = ContainerFile::open(item, {.access = ContainerFile::Access::Append}))
                    (void)file->writeAll("appended");
            }},
        {"a descriptor opened for a library (O_TRUNC)",
            [](const std::string& item) {
                const int fd = ContainerFile::openDescriptor(item.c_str(), O_WRONLY | O_TRUNC, 0600, 1 << 20);
                if (fd >= 0)
                    ::close(fd);
            }},
        {"the backup mark", [&](const std::string& item) { (void)files->setExcludedFromBackup(item, true); }},
        {"the immutable flag", [&](const std::string& item) { (void)files->setImmutable(item, false); }},
        {"a removal", [&](const std::string& item) { (void)files->removeItemAtPath(item); }},
        {"a move", [&](const std::string& item) { (void)files->moveItemAtPath(item, item + ".moved"); }},
        {"an atomic write", [&](const std::string& item) { (void)files->writeFileAtomically(item, std::string_view("replaced")); }},
        {"a new date", [&](const std::string& item) { (void)files->setModificationDate(item, Date::fromTimeIntervalSince1970(1e9)); }},
        {"a set-aside", [](const std::string& item) { (void)DamagedFiles::setAside("Test", item, "it is cut short", ""); }},
        {"a copy", [&](const std::string& item) { (void)files->copyItemAtPath(item, item + ".copy"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::map<std::string, std::string> before = stateOf(outside_.path());
        swapOnceReached();
        c.act(box_ + "/item");
        Container::setPlaceHookForTesting(nullptr);
        EXPECT_TRUE(swapped_) << "the operation went round the resolver";
        EXPECT_EQ(stateOf(outside_.path()), before) << "the copy outside was changed";
        // Back as it was for the next operation.
        fs::remove(box_);
        fs::rename(box_ + ".real", box_);
        fs::remove_all(box_);
        fs::create_directories(box_);
        std::ofstream(box_ + "/item") << "inside";
    }
}

// The root is opened once and held for the run: what its name leads to later (the container moved,
// removed, or swapped for a link to a copy outside) never takes a file of the run elsewhere. One
// line says so, once; a container removed is not made anew, and is the container's fault for every
// store. Before, each walk looked the name up again and opened what it led to.
TEST_F(ContainerPlaceTest, TheRootIsHeldWhateverItsNameLeadsToLater)
{
    struct Case {
        const char* change;
        // Changes what `root` leads to; returns where the container opened is now (empty: gone).
        std::function<fs::path(const fs::path& root, const fs::path& outside)> make;
        const char* said;
    };
    const Case cases[] = {
        {"swapped for a link to a copy outside",
            [](const fs::path& root, const fs::path& outside) {
                fs::copy(root, outside / "copy", fs::copy_options::recursive);
                fs::rename(root, root.string() + ".real");
                fs::create_directory_symlink(outside / "copy", root);
                return fs::path(root.string() + ".real");
            },
            "no longer names the container this run opened"},
        {"moved away",
            [](const fs::path& root, const fs::path&) {
                fs::rename(root, root.string() + ".moved");
                return fs::path(root.string() + ".moved");
            },
            "no longer names the container this run opened"},
        {"removed",
            [](const fs::path& root, const fs::path&) {
                fs::remove_all(root);
                return fs::path();
            },
            "was removed during the run: nothing more of this run is stored, and it is not made anew"},
    };
    auto files = FileManager::defaultManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        testing::TemporaryContainer container;
        const fs::path root = container.path();
        const std::string documents = Container::documentsPath();
        ASSERT_TRUE(files->writeFileAtomically(documents + "/before", std::string_view("before")));
        const fs::path now = c.make(root, outside_.path());
        const std::map<std::string, std::string> outsideBefore = stateOf(outside_.path());

        ScopedLogCapture log;
        for (int round = 0; round < 2; ++round) {
            (void)Container::documentsPath();
            (void)files->writeFileAtomically(documents + "/after", std::string_view("after"));
            (void)files->createDirectoryAtPath(Container::libraryPath() + "/made", IntermediateDirectories::Create);
        }
        EXPECT_EQ(stateOf(outside_.path()), outsideBefore) << "the copy outside was changed";
        if (now.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root))) << "the container was made anew";
            EXPECT_EQ(StoreFaults::containerFault(), "was removed during the run");
        } else {
            EXPECT_EQ(bytesOf(now / "Application/Documents/after"), "after") << "the file went elsewhere";
            EXPECT_TRUE(fs::is_directory(now / "Application/Library/made"));
            EXPECT_EQ(StoreFaults::containerFault(), std::nullopt);
        }
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].find(root.string()), lines[0].find(": ") + 2) << lines[0];
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];

        StoreFaults::forgetForNextLaunch();
        fs::remove_all(outside_.path() / "copy");
        if (!now.empty())
            fs::remove_all(now);
    }
}

// A root configured otherwise (a test pointing ZE_CONTAINER at a folder of its own, and back) is a
// new root, opened without a word: no container was swapped.
TEST_F(ContainerPlaceTest, ARootConfiguredOtherwiseIsOpenedAnewWithoutALine)
{
    auto files = FileManager::defaultManager();
    ScopedLogCapture log;
    ASSERT_TRUE(files->writeFileAtomically(box_ + "/first", std::string_view("first")));
    {
        testing::TemporaryContainer other;
        ASSERT_TRUE(files->writeFileAtomically(Container::documentsPath() + "/other", std::string_view("other")));
        EXPECT_EQ(bytesOf(other.path() + "/Application/Documents/other"), "other");
    }
    ASSERT_TRUE(files->writeFileAtomically(box_ + "/second", std::string_view("second")));
    EXPECT_EQ(bytesOf(box_ + "/second"), "second");
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The check of the container writes its probe file in the application folder it reached: that
// folder swapped for a link to a folder outside once reached gets no probe.
TEST_F(ContainerPlaceTest, TheContainersProbeGoesIntoTheFolderReached)
{
    const std::string folder = Container::applicationPath();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, outside_.path().c_str(), IN_CREATE | IN_DELETE | IN_OPEN), 0);
    bool swapped = false;
    Container::setPlaceHookForTesting([&](const std::string&) {
        if (swapped)
            return;
        swapped = true;
        fs::rename(folder, folder + ".real");
        fs::create_directory_symlink(outside_.path(), folder);
    });
    EXPECT_EQ(Container::fault(), std::nullopt);
    Container::setPlaceHookForTesting(nullptr);

    EXPECT_TRUE(swapped) << "the check went round the resolver";
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a probe was made in the folder outside";
    ::close(watch);
    if (swapped) {
        fs::remove(folder);
        fs::rename(folder + ".real", folder);
    }
}

// A listing reads the folder reached, not the one its name leads to by the time it is opened; and
// neither a listing nor a read opens anything outside.
TEST_F(ContainerPlaceTest, AListingOrAReadOfAFolderSwappedAfterItWasReachedOpensNothingOutside)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (outside_.path() / "box").c_str(), IN_OPEN | IN_ACCESS), 0);

    swapOnceReached();
    Result<std::vector<std::string>> names = FileManager::defaultManager()->contentsOfDirectoryAtPath(box_);
    ASSERT_TRUE(names) << names.error().localizedDescription();
    EXPECT_EQ(*names, std::vector<std::string>{"item"}) << "the folder reached is listed";

    fs::remove(box_);
    fs::rename(box_ + ".real", box_);
    swapOnceReached();
    Result<Data> read = FileManager::defaultManager()->contentsAtPath(box_ + "/item");
    ASSERT_TRUE(read) << read.error().localizedDescription();
    EXPECT_EQ(std::string(read->begin(), read->end()), "inside");

    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the folder outside or a file in it was opened";
    ::close(watch);
}

// What is said of an item (whether it is there, its attributes) and what a copy takes are those of
// the item in the folder reached: a folder planted as a link before the call is set aside, one
// swapped for a link after it was reached is not followed, and nothing outside is copied in.
TEST_F(ContainerPlaceTest, ExistenceAttributesAndCopiesAreOfTheFolderReachedNeverOneOutside)
{
    auto files = FileManager::defaultManager();
    const std::string copies = Container::documentsPath() + "/copies";
    struct Operation {
        const char* name;
        // Fails the test when what it says or copies is of the copy outside.
        std::function<void()> act;
    };
    const Operation operations[] = {
        {"whether an item is there",
            [&] { EXPECT_FALSE(files->fileExistsAtPath(box_ + "/outside-only")) << "a file outside was found"; }},
        {"the attributes",
            [&] {
                if (Result<FileAttributes> attributes = files->attributesOfItemAtPath(box_ + "/item")) {
                    EXPECT_EQ(attributes->size, std::string("inside").size()) << "the attributes are of the file outside";
                }
            }},
        {"a copy of a file", [&] { (void)files->copyItemAtPath(box_ + "/item", copies + "/item"); }},
        {"a copy of the folder", [&] { (void)files->copyItemAtPath(box_, copies + "/box"); }},
    };
    for (const bool plantedBefore : {true, false}) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + (plantedBefore ? ", a link planted before" : ", swapped once reached"));
            fs::create_directories(copies);
            if (plantedBefore) {
                fs::rename(box_, box_ + ".real");
                fs::create_directory_symlink(outside_.path() / "box", box_);
            } else {
                swapOnceReached();
            }
            operation.act();
            Container::setPlaceHookForTesting(nullptr);
            if (!plantedBefore) {
                EXPECT_TRUE(swapped_) << "the operation went round the resolver";
            }
            for (const auto& entry : fs::recursive_directory_iterator(copies)) {
                if (entry.is_regular_file()) {
                    EXPECT_NE(bytesOf(entry.path()), kVictim) << entry.path() << " was copied from outside";
                }
            }

            fs::remove_all(copies);
            if (fs::exists(box_ + ".real")) {
                fs::remove(box_);
                fs::rename(box_ + ".real", box_);
            }
            fs::remove(box_ + ".damaged");
        }
    }
}

// A copy never reads what it would reach through a link or a second name of a file elsewhere, nor
// waits at a pipe: a link is copied as the link it is, the rest is refused and nothing is left of
// the copy.
TEST_F(ContainerPlaceTest, ACopyTakesNothingThroughALinkASecondNameOrAPipe)
{
    const fs::path victim = outside_.path() / "victim";
    std::ofstream(victim) << kVictim;
    fs::create_directories(box_ + "/sub");
    std::ofstream(box_ + "/sub/own") << "own";
    fs::create_symlink(victim, box_ + "/sub/link");
    auto files = FileManager::defaultManager();

    ASSERT_TRUE(files->copyItemAtPath(box_, box_ + "-copy")) << "a folder holding a link";
    EXPECT_EQ(bytesOf(box_ + "-copy/sub/own"), "own");
    EXPECT_TRUE(fs::is_symlink(box_ + "-copy/sub/link"));
    EXPECT_EQ(fs::read_symlink(box_ + "-copy/sub/link"), victim);

    fs::create_hard_link(victim, box_ + "/sub/second-name");
    EXPECT_FALSE(files->copyItemAtPath(box_, box_ + "-copy2")) << "a second name of a file outside was copied";
    EXPECT_FALSE(fs::exists(box_ + "-copy2")) << "a failed copy left a part behind";
    fs::remove(box_ + "/sub/second-name");

    ASSERT_EQ(::mkfifo((box_ + "/sub/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(files->copyItemAtPath(box_ + "/sub/pipe", box_ + "/pipe-copy"));
    EXPECT_FALSE(files->copyItemAtPath(box_, box_ + "-copy3"));
    EXPECT_FALSE(fs::exists(box_ + "/pipe-copy"));
    EXPECT_FALSE(fs::exists(box_ + "-copy3"));
}

// The marks and flags of an item are those of the item itself: a link (to a file or a pipe outside),
// a pipe, a socket or a second name of a file elsewhere is refused without being opened, and what
// it leads to keeps its attributes.
TEST_F(ContainerPlaceTest, MarksAndFlagsAreNeverReadOrSetThroughWhatIsNoFileOfItsOwn)
{
    const fs::path victim = outside_.path() / "victim";
    std::ofstream(victim) << kVictim;
    const fs::path pipe = outside_.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void(const std::string& at)> plant;
        fs::path ledTo;
        const char* why;
    };
    const Case cases[] = {
        {"a link to a file outside", [&](const std::string& at) { fs::create_symlink(victim, at); }, victim,
            "it is a symbolic link, not a regular file"},
        {"a link to a pipe outside", [&](const std::string& at) { fs::create_symlink(pipe, at); }, pipe,
            "it is a symbolic link, not a regular file"},
        {"a pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, {}, "it is a named pipe, not a regular file"},
        {"a second name of a file outside", [&](const std::string& at) { fs::create_hard_link(victim, at); }, victim,
            "it is one of 2 names of one file (a hard link), not a file of its own"},
    };
    auto files = FileManager::defaultManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = box_ + "/planted";
        c.plant(at);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        if (!c.ledTo.empty()) {
            ASSERT_GE(::inotify_add_watch(watch, c.ledTo.c_str(), IN_OPEN | IN_ATTRIB | IN_ACCESS | IN_MODIFY), 0);
        }

        const auto refusal = [](const auto& result) { return result ? std::nullopt : std::optional<Error>(result.error()); };
        const std::pair<const char*, std::optional<Error>> results[] = {
            {"isImmutable", refusal(files->isImmutable(at))},
            {"setImmutable", refusal(files->setImmutable(at, false))},
            {"setExcludedFromBackup", refusal(files->setExcludedFromBackup(at, true))},
        };
        for (const auto& [operation, error] : results) {
            ASSERT_TRUE(error) << operation << " acted on " << c.name;
            EXPECT_EQ(DamagedFiles::damageOf(*error), std::optional<std::string>(c.why)) << operation;
        }
        EXPECT_FALSE(files->isExcludedFromBackup(at));
        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << c.ledTo << " was opened or changed";
        ::close(watch);
        fs::remove(at);
    }
    char mark[8];
    EXPECT_LT(::getxattr(victim.c_str(), "user.ze.exclude-from-backup", mark, sizeof mark), 0) << "the file outside was marked";
}

} // namespace
} // namespace platform::placetest
