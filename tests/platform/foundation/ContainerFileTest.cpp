/*
 * Checks the gate through which files in the container are opened, both as ContainerFile objects
 * and as bare descriptors. Links, pipes, folders, second names and oversized files are planted at
 * a path, and each open must refuse them with the reason that DamagedFiles reads back from the
 * error. A regular file goes through creation, appending, reading and replacement. The
 * setting-aside form is held to a different result: it moves the planted item to a ".damaged"
 * name, logs one line and returns a usable descriptor.
 */
#include "platform/foundation/ContainerFile.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FoundationErrors.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVictim = "VICTIM unique-install";

// What a stray write would change in a file: its content, or only its modification time if the
// same bytes were written again.
struct Outside {
    std::string bytes;
    timespec modified {};
};

// Follows links. Reading moves at most the access time, so taking a snapshot does not disturb the
// modification time that is compared later.
Outside outsideAt(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Outside outside{std::string(std::istreambuf_iterator<char>(in), {}), {}};
    struct stat info {};
    ::stat(path.c_str(), &info);
    outside.modified = info.st_mtim;
    return outside;
}

// Every way the system opens a file of its own, against every thing that may stand at its name: the
// gate refuses each with what is wrong, at once (a pipe blocks nothing), and the file outside keeps
// its bytes and its time, whatever the open meant to do to it.
TEST(ContainerFileTest, EveryOpenRefusesWhatIsNoFileOfItsOwnWithoutWaitingOrTouchingWhatItLeadsTo)
{
    // Must come before documentsPath() is asked for, so that the path lies in this test's own
    // container.
    testing::TemporaryContainer container;
    const std::string folder = Container::documentsPath();
    const std::string victim = container.path() + "/victim";
    // The stream is a temporary, so the bytes are flushed and the file closed by the end of this
    // statement. The file stands in the same container as the documents folder, since a hard link
    // cannot cross file systems.
    std::ofstream(victim) << kVictim;
    struct Plant {
        const char* name;
        std::function<void(const std::string&)> plant;
        std::string why;
    };
    // Each plant carries the exact reason expected, so an open that fails for some other cause
    // does not pass.
    const Plant plants[] = {
        {"a link to a file outside", [&](const std::string& at) { fs::create_symlink(victim, at); },
            "it is a symbolic link, not a regular file"},
        {"a link to /dev/zero", [](const std::string& at) { fs::create_symlink("/dev/zero", at); },
            "it is a symbolic link, not a regular file"},
        {"a link to nothing", [&](const std::string& at) { fs::create_symlink(folder + "/none", at); },
            "it is a symbolic link, not a regular file"},
        {"a named pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
            "it is a named pipe, not a regular file"},
        {"a hard link to a file outside", [&](const std::string& at) { fs::create_hard_link(victim, at); },
            "it is one of 2 names of one file (a hard link), not a file of its own"},
        {"a sparse file of 20 GB",
            [](const std::string& at) {
                std::ofstream(at).flush();
                // Only the length is set, 20 << 30 or 21474836480 bytes, so next to no disk space
                // is used.
                fs::resize_file(at, std::uintmax_t{20} << 30);
            },
            "it holds 20 GB, more than the 1 MB a file of its kind holds"},
        {"a folder", [](const std::string& at) { fs::create_directory(at); }, "it is a folder, not a regular file"},
    };
    using Access = ContainerFile::Access;
    using Creation = ContainerFile::Creation;
    // The second entry matters most to the victim: if it followed a link or took a second name,
    // truncation would empty the file before any write.
    const ContainerFile::Options opens[] = {
        {.access = Access::Read},
        {.access = Access::Write, .creation = Creation::IfMissing, .truncate = true},
        {.access = Access::ReadWrite, .creation = Creation::IfMissing},
        {.access = Access::Append, .creation = Creation::IfMissing},
    };
    // Taken once before all the plants and compared once after them, so a change made by any
    // combination shows up. Making a hard link to the victim does not alter its modification time.
    const Outside before = outsideAt(victim);
    for (const Plant& plant : plants) {
        for (const ContainerFile::Options& open : opens) {
            SCOPED_TRACE(::testing::Message() << plant.name << ", access " << static_cast<int>(open.access));
            const std::string at = folder + "/store";
            // Removes a planted link itself and not what it leads to, and also clears a folder, so
            // each combination starts with the name free.
            fs::remove_all(at);
            plant.plant(at);
            ContainerFile::Options options = open;
            // 1 << 20 bytes is the 1 MB named in the sparse file's reason; the other plants are
            // refused for what they are, not for their size.
            options.maximumSize = 1 << 20;
            Result<ContainerFile> file = ContainerFile::open(at, options);
            ASSERT_FALSE(file.ok()) << "opened";
            // If the error holds no damage reason, the fallback puts its description into the
            // failure message.
            EXPECT_EQ(DamagedFiles::damageOf(file.error()).value_or("<none> " + file.error().description()), plant.why);
            EXPECT_EQ(ContainerFile::check(at, 1 << 20).ok(), false);
            // The descriptor form, as a library's open hook uses it (which opens a folder to sync
            // its entries).
            if (std::string_view(plant.name) == "a folder" && open.access == Access::Read)
                continue;
            // The three writing accesses all become O_RDWR | O_CREAT here, and only the truncating
            // one adds O_TRUNC.
            const int flags = open.access == Access::Read ? O_RDONLY : O_RDWR | O_CREAT | (open.truncate ? O_TRUNC : 0);
            const int fd = ContainerFile::openDescriptor(at.c_str(), flags, 0600, 1 << 20);
            EXPECT_EQ(fd, -1);
            // Reached only when the check above has failed; closing keeps the remaining
            // combinations from piling up descriptors.
            if (fd >= 0)
                ::close(fd);
        }
    }
    const Outside after = outsideAt(victim);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    // The nanoseconds are needed because the whole loop may run within one second, where tv_sec
    // alone would hide a rewrite.
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

TEST(ContainerFileTest, AFileOfItsOwnIsReadWrittenAndAppendedWithinItsLimit)
{
    testing::TemporaryContainer container;
    const std::string path = Container::documentsPath() + "/log";
    using Access = ContainerFile::Access;
    using Creation = ContainerFile::Creation;
    {
        // Each writer lives in its own block, so it is gone before the path is opened again.
        ContainerFile made = ContainerFile::open(path, {.access = Access::Append, .creation = Creation::IfMissing}).value();
        ASSERT_TRUE(made.writeAll("one ").ok());
    }
    {
        // No creation is asked for, so this open depends on the file left by the first block, and
        // its text must land after "one ".
        ContainerFile again = ContainerFile::open(path, {.access = Access::Append}).value();
        ASSERT_TRUE(again.writeAll("two").ok());
    }
    // "one two" is 7 bytes, so a limit equal to the size is still accepted, while 6 is refused at
    // the open, before any read.
    ContainerFile read = ContainerFile::open(path, {.maximumSize = 7}).value();
    Result<Data> bytes = read.readAll();
    ASSERT_TRUE(bytes.ok()) << bytes.error().description();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "one two");
    EXPECT_FALSE(ContainerFile::open(path, {.maximumSize = 6}).ok()) << "over its limit";
    {
        // Without truncation, writing "new" over "one two" would leave "new two".
        ContainerFile replaced = ContainerFile::open(path, {.access = Access::Write, .truncate = true}).value();
        ASSERT_TRUE(replaced.writeAll("new").ok());
    }
    EXPECT_EQ(outsideAt(path).bytes, "new");
    // Creation::New insists on making the file, so an existing one is an error even though it is a
    // sound regular file.
    Result<ContainerFile> taken = ContainerFile::open(path, {.access = Access::Write, .creation = Creation::New});
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(taken.error().is(kCocoaErrorDomain, kFileWriteFileExistsError)) << taken.error().description();
    Result<ContainerFile> missing = ContainerFile::open(path + "-none", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kCocoaErrorDomain, kFileReadNoSuchFileError)) << missing.error().description();
    // A missing file must not count as damage, so that callers can tell "not there yet" from
    // "something wrong stands there".
    EXPECT_FALSE(DamagedFiles::damageOf(missing.error()));
    EXPECT_TRUE(ContainerFile::check(path + "-none", 1).ok()) << "nothing there is nothing wrong";
}

// A file a store makes when missing (a claim, a lock) takes the name back from what stood there,
// with one line, and what that led to is left as it was.
TEST(ContainerFileTest, AFileMadeWhenMissingSetsAsideWhatStoodInItsPlaceOnce)
{
    testing::TemporaryContainer container;
    const std::string victim = container.path() + "/victim";
    std::ofstream(victim) << kVictim;
    const std::string lock = Container::documentsPath() + "/buffer.lock";
    // The victim is reachable through the first and third plants, and the pipe would hold up an
    // open that waits for its other end.
    const std::function<void()> plants[] = {
        [&] { fs::create_symlink(victim, lock); },
        [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
        [&] { fs::create_hard_link(victim, lock); },
    };
    for (const auto& plant : plants) {
        fs::remove(lock);
        // An item set aside in the round before would otherwise satisfy this round's check for the
        // ".damaged" name.
        fs::remove(lock + ".damaged");
        plant();
        // A new capture for each plant starts from no lines, so the counts below belong to this
        // round alone.
        ScopedLogCapture log;
        const int fd = ContainerFile::openDescriptorSettingAside("Buffer", lock, O_RDWR | O_CREAT, 0600, 1 << 20);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        // Asserted, not just expected, because the next check reads the first line.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("Buffer: " + lock + " is damaged (")) << log.lines()[0];
        // symlink_status looks at the name itself; a status that followed links would accept a
        // link to the victim as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(lock + ".damaged")));
        // The name now holds the regular file made by the first call, so this open must succeed
        // without setting anything aside or logging again.
        const int again = ContainerFile::openDescriptorSettingAside("Buffer", lock, O_RDWR | O_CREAT, 0600, 1 << 20);
        EXPECT_GE(again, 0);
        ::close(again);
        EXPECT_EQ(log.lines().size(), 1u) << "said once";
    }
    EXPECT_EQ(outsideAt(victim).bytes, kVictim);
}

} // namespace
} // namespace platform
