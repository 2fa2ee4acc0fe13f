/*
 * Drives the container's folders and the file manager against real files in a temporary folder,
 * and reads the outcome back from the disk, the error codes and the captured log lines. Each test
 * first makes a TemporaryContainer, below which the Container accessors then make and return their
 * folders. The container tests plant links, plain files or a read-only parent where folders
 * belong, then look at what was set aside, what was made and whether the folder outside is
 * unchanged. The file manager tests cover writes, trees, attributes and the limits of reading.
 * Tests that need a special mount are skipped where there is none.
 */
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedRamfsMount.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using platform::testing::ScopedRamfsMount;
using platform::testing::TemporaryContainer;

namespace {

// A failed read becomes the text "<error>", so a comparison fails with a readable value instead of
// reaching into a result that holds no data.
std::string readString(const std::string& path)
{
    Result<Data> data = FileManager::defaultManager()->contentsAtPath(path);
    return data ? std::string(data->begin(), data->end()) : std::string("<error>");
}

// Goes through stat, which follows a link: for a linked folder this is the mode of what the link
// leads to. A test that must tell the two apart checks the name itself with symlink_status as
// well.
mode_t permissionsOf(const std::string& path)
{
    // Zeroed first, so a path that cannot be examined gives mode 0, which matches none of the
    // modes expected here.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type and the set-id and sticky bits, leaving the nine permission bits, such
    // as 0700.
    return info.st_mode & 0777;
}

// A listening Unix socket at `path` while the object lives.
class SocketAt {
public:
    // Binding is what creates the name on the disk. A constructor cannot return a failure, so it
    // is kept in bound_, and the test must ask bound() before it relies on the socket being there.
    explicit SocketAt(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // One byte less than the field holds is copied, so the zeroed last byte still ends the
        // string. A longer path would be cut short and bound under another name, which is why the
        // caller passes a short one.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketAt()
    {
        // Closing the descriptor does not remove the name bound in the file system; that goes with
        // the folder it stands in.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

} // namespace

TEST(ContainerTest, FoldersLiveUnderTheConfiguredRootAndAreCreated)
{
    TemporaryContainer container;
    const std::string app = container.path() + "/Application";
    // The accessors take their root from the container made above, so it has to exist before the
    // first of them is called.
    EXPECT_EQ(Container::rootPath(), container.path());
    EXPECT_EQ(Container::documentsPath(), app + "/Documents");
    EXPECT_EQ(Container::cachesPath(), app + "/Library/Caches");
    EXPECT_EQ(Container::preferencesPath(), app + "/Library/Preferences");
    EXPECT_EQ(Container::applicationSupportPath(), app + "/Library/Application Support");
    EXPECT_EQ(Container::temporaryPath(), app + "/tmp");
    // Nothing in the test makes a folder itself, so finding this one shows that asking for its
    // path was enough to create it and its parents.
    EXPECT_TRUE(std::filesystem::is_directory(app + "/Library/Application Support"));
    EXPECT_EQ(permissionsOf(app + "/Documents"), 0700u);
    // Group folders stand beside Application, not below it.
    EXPECT_EQ(Container::groupContainerPath("group.no.ze.weather"), container.path() + "/AppGroup/group.no.ze.weather");
}

// A link (or a file) planted where one of the system's folders belongs is never followed: it is set
// aside with one line and a folder of the system's own made in its place, whether an accessor of the
// container or a store making its folder below one meets it. What the link led to is left as it was.
TEST(ContainerTest, WhatStandsWhereAFolderOfOursBelongsIsSetAsideAndTheFolderMadeAnew)
{
    namespace fs = std::filesystem;
    TemporaryContainer container;
    const std::string root = container.path() + "/root";
    const std::string outside = container.path() + "/outside";
    // Puts the root one level down, so that the outside folder can stand beside it and still
    // belong to the temporary folder. Being declared after the container, this override ends
    // before the container does.
    platform::testing::ScopedEnvironmentVariable rootVariable("ZE_CONTAINER", root);
    fs::create_directory(outside);
    std::ofstream(outside + "/victim") << "keep me";
    ::chmod(outside.c_str(), 0755);
    // Only the parents of the planted items are made here. The names in the cases stay free, since
    // creating a link or file where a folder already stands would fail or throw.
    fs::create_directories(root + "/Application/Library/Caches");
    fs::create_directories(root + "/AppGroup");

    struct Case {
        const char* name;
        std::string path;           // where the planted item stands
        bool link;                  // a link to the outside folder, or a file
        std::function<void()> use;  // what the system does that meets it
    };
    // Captured by reference in the cases below, so it has to outlive them.
    auto files = FileManager::defaultManager();
    const Case cases[] = {
        {"the temporary folder", root + "/Application/tmp", true, [] { (void)Container::temporaryPath(); }},
        {"a group container", root + "/AppGroup/group.no.ze.weather", true,
            [] { (void)Container::groupContainerPath("group.no.ze.weather"); }},
        {"a file at the documents", root + "/Application/Documents", false, [] { (void)Container::documentsPath(); }},
        {"the keychain beside the application", root + "/Keychain", true,
            [&] { EXPECT_TRUE(files->createDirectoryAtPath(Container::rootPath() + "/Keychain", IntermediateDirectories::Create).ok()); }},
        {"a store's folder in the caches", root + "/Application/Library/Caches/ZVRDiaglogLogger", true, [&] {
             EXPECT_TRUE(files->createDirectoryAtPath(Container::cachesPath() + "/ZVRDiaglogLogger/greenhouse", IntermediateDirectories::Create).ok());
         }},
    };
    // Everything is planted before the first use, because one accessor may pass or make folders
    // that a later case is about.
    for (const Case& c : cases) {
        if (c.link)
            fs::create_directory_symlink(outside, c.path);
        else
            std::ofstream(c.path) << "not a folder";
    }

    // Capturing starts once the items are planted, so the lines counted below come from the uses
    // alone.
    ScopedLogCapture log;
    for (const Case& c : cases)
        c.use();
    for (const Case& c : cases) {
        // symlink_status looks at the name itself. Plain is_directory would follow a link still in
        // place and accept the outside folder as the new one.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.path))) << c.name << " is no folder of its own";
        EXPECT_EQ(permissionsOf(c.path), 0700u) << c.name;
        // The item set aside must still be of its old kind: the link a link, not a copy of what it
        // led to, and the file a regular file.
        EXPECT_EQ(c.link ? fs::is_symlink(c.path + ".damaged") : fs::is_regular_file(fs::symlink_status(c.path + ".damaged")), true)
            << c.name << " was not kept aside as it was";
        const std::string kind = c.link ? "a symbolic link" : "a file";
        EXPECT_TRUE(log.contains("Container: " + c.path + " is damaged (it is " + kind
            + ", not a folder); a new folder is made in its place; it is kept as " + c.path + ".damaged"))
            << c.name;
    }
    // Five cases, five lines: the folders passed on the way, which were in order, must add none.
    EXPECT_EQ(log.lines().size(), std::size(cases)) << "one line each";
    // The store asked for a folder below the linked one, so the replacement must also receive the
    // child. The listing of the outside folder below shows that the child was not made there.
    EXPECT_TRUE(fs::exists(root + "/Application/Library/Caches/ZVRDiaglogLogger/greenhouse"));

    // The outside folder holds what it held, with its mode.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    EXPECT_EQ(permissionsOf(outside), 0755u);

    // The next launch meets folders of its own: nothing more to say.
    log.sink().clear();
    // The same uses again, with the .damaged items still lying beside the new folders: neither may
    // be reported.
    for (const Case& c : cases)
        c.use();
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// A store that reads, writes, lists or removes below a folder of its own never goes through a link
// planted in the folder's place: the link is set aside as the folder would be, and the item counts
// as missing (the folder is made anew when the store makes it).
TEST(ContainerTest, NoReadWriteListingOrRemovalGoesThroughALinkedFolder)
{
    namespace fs = std::filesystem;
    TemporaryContainer container;
    const std::string root = container.path() + "/root";
    const std::string outside = container.path() + "/outside";
    platform::testing::ScopedEnvironmentVariable rootVariable("ZE_CONTAINER", root);
    fs::create_directory(outside);
    std::ofstream(outside + "/victim") << "keep me";
    auto files = FileManager::defaultManager();
    // Asking for the path also makes the folder, which the links below need as their parent.
    const std::string caches = Container::cachesPath();

    struct Case {
        const char* name;
        std::string folder;  // a link to the outside folder
        // Each use calls error() without testing the result first, since every one of these
        // operations is expected to fail.
        std::function<std::int64_t()> use;  // the error code of what the store does there
        std::int64_t code;
    };
    // The codes differ by operation though the cause is the same: reading and listing report the
    // missing item with the read code, writing and removing with the general one.
    const Case cases[] = {
        {"a read", caches + "/read", [&] { return files->contentsAtPath(caches + "/read/victim").error().code(); }, kFileReadNoSuchFileError},
        {"a write", caches + "/write/deeper",
            [&] { return files->writeFileAtomically(caches + "/write/deeper/victim", std::string_view("overwritten")).error().code(); },
            kFileNoSuchFileError},
        {"a listing", caches + "/list", [&] { return files->contentsOfDirectoryAtPath(caches + "/list").error().code(); },
            kFileReadNoSuchFileError},
        {"a removal", caches + "/remove", [&] { return files->removeItemAtPath(caches + "/remove/victim").error().code(); },
            kFileNoSuchFileError},
    };
    // The write case has its link one level further down, below an ordinary folder. Only the link
    // deeper may be set aside, not the folder write above it.
    fs::create_directory(caches + "/write");
    for (const Case& c : cases)
        fs::create_directory_symlink(outside, c.folder);
    ScopedLogCapture log;
    for (const Case& c : cases) {
        // The use has to come first: it is what moves the link, and the two checks after it look
        // at the result.
        EXPECT_EQ(c.use(), c.code) << c.name;
        EXPECT_TRUE(fs::is_symlink(c.folder + ".damaged")) << c.name;
        // Nothing may stand at the name now. These operations do not make the folder anew, unlike
        // the creations in the test before, and symlink_status makes sure that a dangling link
        // would count as something.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder))) << c.name;
    }
    EXPECT_EQ(log.lines().size(), std::size(cases));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    // Still listed means that the removal did not reach the file through its link; the contents
    // read next show the same for the write.
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    std::ifstream victim(outside + "/victim");
    // A file that could not be opened would give an empty string here and fail the comparison as
    // well.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
}

// Threads meeting one linked folder at once (the pictures of one screen drawn side by side) set it
// aside once: one line, the link kept aside, and none takes the folder another just made for the
// link and moves it away.
TEST(ContainerTest, ThreadsMeetingOneLinkedFolderSetItAsideOnce)
{
    namespace fs = std::filesystem;
    TemporaryContainer container;
    const std::string root = container.path() + "/root";
    const std::string outside = container.path() + "/outside";
    platform::testing::ScopedEnvironmentVariable rootVariable("ZE_CONTAINER", root);
    fs::create_directory(outside);
    auto files = FileManager::defaultManager();
    // The caches folder is made by this call; the name Shared below it is left free for the link.
    const std::string folder = Container::cachesPath() + "/Shared";
    fs::create_directory_symlink(outside, folder);

    ScopedLogCapture log;
    constexpr int kThreads = 8;
    // Serves as a starting gate: each thread counts itself in and spins until all eight have, so
    // that they meet the link as close together as possible. Started one by one, the first could
    // be finished before the second began.
    std::atomic<int> ready{0};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            // Each thread makes a child of its own, so all need the shared folder but none can
            // succeed merely because another made the same child.
            const std::string path = folder + "/" + std::to_string(i);
            // The folder is looked for again after the call reported success. Had another thread
            // taken the new folder for the link and moved it away, the path could be gone by now
            // and the count would stay below eight.
            if (files->createDirectoryAtPath(path, IntermediateDirectories::Create).ok() && fs::is_directory(path))
                ++made;
        });
    }
    // The threads use the locals by reference, so they must end before the checks read the
    // counters and before the test returns.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(made.load(), kThreads) << "a folder made was moved away";
    EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(fs::is_symlink(folder + ".damaged")) << "the link was kept aside";
    // A child made through the link before it was set aside would have landed here.
    EXPECT_TRUE(fs::is_empty(outside));
}

// The root is the user's: a link there is followed, and the folders are made where it leads.
TEST(ContainerTest, TheRootMayBeALink)
{
    namespace fs = std::filesystem;
    TemporaryContainer container;
    fs::create_directory(container.path() + "/real");
    fs::create_directory_symlink(container.path() + "/real", container.path() + "/root");
    platform::testing::ScopedEnvironmentVariable root("ZE_CONTAINER", container.path() + "/root");
    ScopedLogCapture log;
    // The path keeps the spelling of the configured root; the link is not resolved to the real
    // folder in what callers get.
    EXPECT_EQ(Container::cachesPath(), container.path() + "/root/Application/Library/Caches");
    EXPECT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(container.path() + "/root/Keychain", IntermediateDirectories::Create).ok());
    // Looked up through the real folder, not the link, which proves where the folders were made.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(container.path() + "/real/Application/Library/Caches")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(container.path() + "/real/Keychain")));
    EXPECT_TRUE(fs::is_symlink(container.path() + "/root"));
    // A link at the root is not damage, so using it leaves no line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// A root that cannot be made (missing under a read-only folder) is a read-only container to every
// folder asked for beneath it, not a missing file: each store says that cause once.
TEST(ContainerTest, ARootThatCannotBeMadeGivesWhyToEveryFolderBeneathIt)
{
    namespace fs = std::filesystem;
    TemporaryContainer container;
    const std::string parent = container.path() + "/parent";
    fs::create_directory(parent);
    platform::testing::ScopedEnvironmentVariable root("ZE_CONTAINER", parent + "/missing");
    // Made read-only only after the folder exists, and declared last so that it is undone first,
    // before the container above it is destroyed.
    platform::testing::ScopedReadOnlyFolder readOnly(parent);
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    // The second case asks for the last folder alone, with its parent missing. Taken by itself
    // that would look like a missing file, yet the cause given must still be the read-only file
    // system, as when the parents may be made.
    const struct {
        const char* which;
        std::function<Result<void>()> make;
    } cases[] = {
        {"a folder of the container", [] { return Container::makeFolder("Application/Library/Caches", IntermediateDirectories::Create); }},
        {"the last folder alone", [] { return Container::makeFolder("Keychain", IntermediateDirectories::Require); }},
        {"a folder the file manager is asked for",
            [&] { return FileManager::defaultManager()->createDirectoryAtPath(parent + "/missing/Keychain", IntermediateDirectories::Create); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        const Result<void> made = c.make();
        // Stops here on success, since the next check reads an error that would not exist.
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(StoreFaults::causeOf(made.error()), std::optional<std::string>("the file system is read-only")) << made.error().localizedDescription();
    }
    EXPECT_FALSE(fs::exists(parent + "/missing"));
}

TEST(ContainerTest, GroupIdentifiersCannotLeaveTheirFolder)
{
    TemporaryContainer container;
    // As path parts the empty name and "." would stand for the folder of all groups, ".." and
    // "../x" would lead out of it, and "a/b" would land inside another group's folder.
    for (const char* bad : {"", ".", "..", "../x", "a/b"})
        EXPECT_FALSE(Container::groupContainerPath(bad)) << bad;
}

TEST(FileManagerTest, AtomicWriteReplacesContentsWithOwnerOnlyMode)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string path = Container::documentsPath() + "/state.bin";
    ASSERT_TRUE(files->writeFileAtomically(path, std::string_view("first")).ok());
    ASSERT_TRUE(files->writeFileAtomically(path, std::string_view("second")).ok());
    EXPECT_EQ(readString(path), "second");
    EXPECT_EQ(permissionsOf(path), 0600u);
    // Two writes leave one name, so neither left a temporary file behind, and the second replaced
    // the first instead of adding to it.
    EXPECT_EQ(files->contentsOfDirectoryAtPath(Container::documentsPath()).value(), std::vector<std::string>{"state.bin"});
}

TEST(FileManagerTest, FailedAtomicWriteLeavesNoTemporaryFileAndKeepsTheTarget)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string folder = Container::documentsPath();
    // A directory in the way makes the final rename fail after the temporary file was written.
    ASSERT_TRUE(files->createDirectoryAtPath(folder + "/taken", IntermediateDirectories::Require).ok());
    Result<void> result = files->writeFileAtomically(folder + "/taken", std::string_view("data"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain(), kCocoaErrorDomain);
    // Listing only the folder in the way shows both halves: the temporary file was cleared up, and
    // the target stayed.
    EXPECT_EQ(files->contentsOfDirectoryAtPath(folder).value(), std::vector<std::string>{"taken"});

    // A write does not make missing parent folders; the caller has to create them first.
    Result<void> noFolder = files->writeFileAtomically(folder + "/missing/file", std::string_view("data"));
    ASSERT_FALSE(noFolder.ok());
    EXPECT_EQ(noFolder.error().code(), kFileNoSuchFileError);
}

TEST(FileManagerTest, ErrorCodesTellMissingItemsApartByOperation)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string folder = Container::documentsPath();
    ASSERT_TRUE(files->writeFileAtomically(folder + "/a", std::string_view("a")).ok());
    ASSERT_TRUE(files->writeFileAtomically(folder + "/b", std::string_view("b")).ok());

    struct Case {
        const char* name;
        // Each result is computed while the array is built, from top to bottom. As every operation
        // is expected to fail, a and b stay as written and no case changes the ground for the
        // next.
        Result<void> result;
        std::int64_t code;
    };
    const Case cases[] = {
        {"remove missing", files->removeItemAtPath(folder + "/none"), kFileNoSuchFileError},
        {"move missing", files->moveItemAtPath(folder + "/none", folder + "/c"), kFileNoSuchFileError},
        {"move onto existing", files->moveItemAtPath(folder + "/a", folder + "/b"), kFileWriteFileExistsError},
        {"copy missing", files->copyItemAtPath(folder + "/none", folder + "/c"), kFileReadNoSuchFileError},
        {"copy onto existing", files->copyItemAtPath(folder + "/a", folder + "/b"), kFileWriteFileExistsError},
        {"create existing", files->createDirectoryAtPath(folder, IntermediateDirectories::Require), kFileWriteFileExistsError},
    };
    for (const Case& c : cases) {
        // Must hold before error() is read on the next line.
        ASSERT_FALSE(c.result.ok()) << c.name;
        EXPECT_EQ(c.result.error().code(), c.code) << c.name;
    }
    // These three return values of other types, so they stand outside the table. Reading
    // operations use the read code for a missing item, where remove and move above use the general
    // one.
    EXPECT_EQ(files->contentsAtPath(folder + "/none").error().code(), kFileReadNoSuchFileError);
    EXPECT_EQ(files->attributesOfItemAtPath(folder + "/none").error().code(), kFileReadNoSuchFileError);
    EXPECT_EQ(files->contentsOfDirectoryAtPath(folder + "/none").error().code(), kFileReadNoSuchFileError);
    // A POSIX rename replaces an existing file without a word, so besides the error codes the
    // target's contents have to be checked: b must not have become a.
    EXPECT_EQ(readString(folder + "/b"), "b");
}

TEST(FileManagerTest, TreesAreCreatedCopiedMovedAndRemoved)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string root = Container::libraryPath();
    ASSERT_TRUE(files->createDirectoryAtPath(root + "/x/y/z", IntermediateDirectories::Create).ok());
    // With intermediate folders allowed, a folder that already exists is a success, unlike the
    // same request with Require, which fails.
    ASSERT_TRUE(files->createDirectoryAtPath(root + "/x/y/z", IntermediateDirectories::Create).ok());
    // A hidden file at the deepest level shows that the copy neither stops early nor leaves out
    // names beginning with a dot.
    ASSERT_TRUE(files->writeFileAtomically(root + "/x/y/z/.hidden", std::string_view("h")).ok());
    ASSERT_TRUE(files->writeFileAtomically(root + "/x/file", std::string_view("f")).ok());

    ASSERT_TRUE(files->copyItemAtPath(root + "/x", root + "/copy").ok());
    EXPECT_EQ(readString(root + "/copy/y/z/.hidden"), "h");
    ASSERT_TRUE(files->moveItemAtPath(root + "/copy", root + "/moved").ok());
    EXPECT_FALSE(files->fileExistsAtPath(root + "/copy"));
    // Starts as false, so the check after the call passes only if the call set it.
    bool isDirectory = false;
    EXPECT_TRUE(files->fileExistsAtPath(root + "/moved/y", &isDirectory));
    EXPECT_TRUE(isDirectory);
    // Lists the direct children only: z and .hidden, further down, do not appear. The comparison
    // also depends on the order of the names.
    EXPECT_EQ(files->contentsOfDirectoryAtPath(root + "/moved").value(), (std::vector<std::string>{"file", "y"}));
    ASSERT_TRUE(files->removeItemAtPath(root + "/moved").ok());
    EXPECT_FALSE(files->fileExistsAtPath(root + "/moved"));
    // The tree removed was a copy under a new name; the original must be unaffected.
    EXPECT_TRUE(files->fileExistsAtPath(root + "/x/file"));
}

TEST(FileManagerTest, AttributesReportSizeAndDates)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string path = Container::cachesPath() + "/f";
    ASSERT_TRUE(files->writeFileAtomically(path, std::string_view("12345")).ok());
    // The half second shows that the date is not cut to whole seconds, and 0.5 is exact in binary,
    // so it can come back unchanged.
    const Date when = Date::fromTimeIntervalSince1970(1700000000.5);
    ASSERT_TRUE(files->setModificationDate(path, when).ok());
    Result<FileAttributes> attributes = files->attributesOfItemAtPath(path);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->type, FileType::Regular);
    EXPECT_EQ(attributes->size, 5u);
    EXPECT_DOUBLE_EQ(attributes->modificationDate.timeIntervalSince1970(), 1700000000.5);
    EXPECT_EQ(attributes->posixPermissions, 0600u);
    // The creation date cannot be set through the calls used here, so the test asks only that
    // there is one.
    EXPECT_GT(attributes->creationDate.timeIntervalSince1970(), 0);
    EXPECT_GT(files->systemFreeSizeForPath(path).value(), 0u);
}

TEST(FileManagerTest, WhereTheFileSystemKeepsNoUserAttributesTheBackupMarkIsNoFailure)
{
    TemporaryContainer container;
    // Mounted inside the container, and declared after it, so it is destroyed first.
    ScopedRamfsMount ramfs(container.path() + "/ramfs");
    if (!ramfs.mounted())
        GTEST_SKIP() << ramfs.reason();
    auto files = FileManager::defaultManager();
    const std::string path = container.path() + "/ramfs/store.plist";
    ASSERT_TRUE(files->writeFileAtomically(path, std::string_view("plist")).ok());
    // Success here means only that the file system cannot keep the mark; a caller that needs to
    // know whether it was recorded has to ask isExcludedFromBackup, as the next line does.
    EXPECT_TRUE(files->setExcludedFromBackup(path, true).ok());
    EXPECT_FALSE(files->isExcludedFromBackup(path)) << "nothing could be recorded";
    EXPECT_FALSE(files->setExcludedFromBackup(path + ".none", true).ok()) << "a missing item is still a failure";
}

TEST(FileManagerTest, BackupMarkAndImmutableFlagAreReadBack)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string path = Container::applicationSupportPath() + "/store.sqlite";
    ASSERT_TRUE(files->writeFileAtomically(path, std::string_view("db")).ok());
    EXPECT_FALSE(files->isExcludedFromBackup(path));
    Result<void> marked = files->setExcludedFromBackup(path, true);
    // Which branch runs depends on the file system the tests run on; both leave the file without a
    // mark, and the check after them relies on that.
    if (marked.ok()) {
        EXPECT_TRUE(files->isExcludedFromBackup(path));
        ASSERT_TRUE(files->setExcludedFromBackup(path, false).ok());
        EXPECT_FALSE(files->isExcludedFromBackup(path));
    } else {
        // A file system without user attributes says so with an error, never a crash.
        EXPECT_EQ(marked.error().domain(), kCocoaErrorDomain);
    }
    EXPECT_TRUE(files->setExcludedFromBackup(path, false).ok()) << "removing an absent mark is no failure";
    EXPECT_FALSE(files->setExcludedFromBackup(path + ".none", true).ok());

    Result<bool> immutable = files->isImmutable(path);
    ASSERT_TRUE(immutable.ok()) << immutable.error().description();
    EXPECT_FALSE(*immutable);
    // The flag is only cleared, not set: on Linux setting it needs a privilege, and a file that
    // carries it cannot be removed.
    EXPECT_TRUE(files->setImmutable(path, false).ok()) << "clearing a clear flag changes nothing";
    EXPECT_EQ(files->isImmutable(path + ".none").error().code(), kFileReadNoSuchFileError);
}

// What a store's read takes: a regular file of its own within the store's limit. Whatever else
// stands at the name is refused as damaged (never read through, never waited on, never sized by
// what it claims), told apart from a missing file and from one that cannot be read.
TEST(FileManagerTest, ReadingTakesOnlyARegularFileWithinItsLimit)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string folder = Container::documentsPath();
    const std::string outside = container.path() + "/outside";
    std::ofstream(outside) << "VICTIM unique-install";
    std::ofstream(folder + "/store") << "0123456789";
    std::ofstream(folder + "/empty").flush();
    namespace fs = std::filesystem;
    fs::create_symlink(outside, folder + "/link");
    fs::create_symlink("/dev/zero", folder + "/zero");
    fs::create_symlink(folder + "/none", folder + "/dangling");
    // Needs both names on one file system, and raises the link count of the outside file to 2, the
    // number in the message expected below.
    fs::create_hard_link(outside, folder + "/hard");
    // Opening a pipe for reading normally waits for a writer, and there is none here: a read that
    // did not guard against this would hang the test, not fail it.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    fs::create_directory(folder + "/folder");
    const int sparse = ::open((folder + "/sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    // 20 × 2^30 is 21474836480, beyond a 32-bit int, so the shift is done in off_t. The file
    // claims that size but takes up almost no disk space.
    ASSERT_EQ(::ftruncate(sparse, off_t{20} << 30), 0) << "a 20 GB sparse file";
    ::close(sparse);
    // Sockets have a short path limit: this one lives beside the container's folders.
    SocketAt socket(container.path() + "/sock");
    ASSERT_TRUE(socket.bound());

    struct Case {
        const char* name;
        std::string path;
        std::uint64_t limit;
        // Decides which half of a case counts: with contents the read must succeed and the code is
        // ignored; without, the code and the reason are compared.
        std::optional<std::string> contents;  // what is read, or
        std::int64_t code;                    // the error
        std::string why;                      // what DamagedFiles::damageOf says of it
    };
    // The ten bytes of store mark the edge: a limit of 10 reads them, a limit of 9 refuses them.
    // An empty file passes even a limit of 0. The dangling link is refused as a link, not reported
    // as missing.
    const Case cases[] = {
        {"a file within its limit", folder + "/store", 10, "0123456789", 0, ""},
        {"an empty file", folder + "/empty", 0, "", 0, ""},
        {"a file over its limit", folder + "/store", 9, std::nullopt, kFileReadTooLargeError,
            "it holds 10 bytes, more than the 9 bytes a file of its kind holds"},
        {"a sparse file of 20 GB", folder + "/sparse", 1 << 20, std::nullopt, kFileReadTooLargeError,
            "it holds 20 GB, more than the 1 MB a file of its kind holds"},
        {"a link to a file outside", folder + "/link", 1 << 20, std::nullopt, kFileReadCorruptFileError,
            "it is a symbolic link, not a regular file"},
        {"a link to /dev/zero", folder + "/zero", 1 << 20, std::nullopt, kFileReadCorruptFileError,
            "it is a symbolic link, not a regular file"},
        {"a link to nothing", folder + "/dangling", 1 << 20, std::nullopt, kFileReadCorruptFileError,
            "it is a symbolic link, not a regular file"},
        {"a named pipe", folder + "/pipe", 1 << 20, std::nullopt, kFileReadCorruptFileError,
            "it is a named pipe, not a regular file"},
        {"a hard link to a file outside", folder + "/hard", 1 << 20, std::nullopt, kFileReadCorruptFileError,
            "it is one of 2 names of one file (a hard link), not a file of its own"},
        {"a folder", folder + "/folder", 1 << 20, std::nullopt, kFileReadCorruptFileError, "it is a folder, not a regular file"},
        {"a socket", container.path() + "/sock", 1 << 20, std::nullopt, kFileReadCorruptFileError,
            "it is a socket, not a regular file"},
        {"nothing", folder + "/none", 1 << 20, std::nullopt, kFileReadNoSuchFileError, ""},
    };
    for (const Case& c : cases) {
        Result<Data> read = files->contentsAtPath(c.path, c.limit);
        if (c.contents) {
            ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().description();
            EXPECT_EQ(std::string(read->begin(), read->end()), *c.contents) << c.name;
            continue;
        }
        ASSERT_FALSE(read.ok()) << c.name << " was read";
        EXPECT_TRUE(read.error().is(kCocoaErrorDomain, c.code)) << c.name << ": " << read.error().description();
        // A missing file is an error but no damage, so damageOf has no value for it and the empty
        // text stands in.
        EXPECT_EQ(DamagedFiles::damageOf(read.error()).value_or(""), c.why) << c.name;
    }
    // The outside file was reachable by the link and by the hard link; its first letter shows that
    // it was not emptied or overwritten.
    EXPECT_EQ(std::ifstream(outside).peek(), 'V') << "the outside file is untouched";

    // A file that grows past the limit while it is read (what /proc shows as empty until read).
    Result<Data> growing = files->contentsAtPath("/proc/self/status", 64);
    ASSERT_FALSE(growing.ok());
    EXPECT_TRUE(growing.error().is(kCocoaErrorDomain, kFileReadTooLargeError)) << growing.error().description();
    EXPECT_EQ(DamagedFiles::damageOf(growing.error()), "it holds more than the 64 bytes a file of its kind holds");
    EXPECT_TRUE(files->contentsAtPath("/proc/self/status").ok()) << "the default limit takes it";
}

// A file the user names (a certificate, the application's resources) is read through a link; what
// the link leads to must still be a regular file within the limit.
TEST(FileManagerTest, AUserFileIsReadThroughALinkToARegularFile)
{
    TemporaryContainer container;
    auto files = FileManager::defaultManager();
    const std::string folder = container.path();
    std::ofstream(folder + "/ca.pem") << "certificate";
    std::filesystem::create_symlink(folder + "/ca.pem", folder + "/linked.pem");
    std::filesystem::create_symlink("/dev/zero", folder + "/zero.pem");

    // Follow lifts only the refusal of links; the limit and the demand for a regular file stay in
    // force.
    Result<Data> linked = files->contentsAtPath(folder + "/linked.pem", 1024, SymbolicLinks::Follow);
    ASSERT_TRUE(linked.ok()) << linked.error().description();
    EXPECT_EQ(std::string(linked->begin(), linked->end()), "certificate");
    Result<Data> zero = files->contentsAtPath(folder + "/zero.pem", 1024, SymbolicLinks::Follow);
    ASSERT_FALSE(zero.ok());
    // The reason names what the link leads to, a device, and not the link itself: the kind is
    // judged after following. Without that check a read of /dev/zero would find no end and stop
    // only at the limit.
    EXPECT_EQ(DamagedFiles::damageOf(zero.error()), "it is a device, not a regular file");
    // The same link without Follow: refusing is the default, so a caller has to ask for links
    // explicitly.
    EXPECT_FALSE(files->contentsAtPath(folder + "/linked.pem").ok()) << "refused unless asked";
}
