/*
 * Exercises the keychain over an in-memory backend and over one that keeps sealed files in a
 * directory. The in-memory tests cover matching, status codes and a failed save; the file tests
 * cover permissions, damage, a full disk, a held lock and several users of one store. Several
 * tests write through one Keychain and read through a newly made one, so that the value must come
 * from the files. Some state outlives a Keychain object: the default FileManager, the lock wait,
 * and what StoreFaults and FileLock remember of a launch. Tests that change it put it back or
 * clear it.
 */
#include "platform/security/FileKeychainBackend.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StoreFaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ScopedSmallDisk.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using platform::testing::MemoryKeychainBackend;

namespace {

Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

// Items made without a generic argument all carry "gen", so a query on "gen" finds them and one
// test passes another value to stay out of that match.
KeychainItem password(std::string service, std::string account, std::string value, std::string generic = "gen")
{
    return KeychainItem::genericPassword(std::move(service), std::move(account), std::move(generic), bytes(value));
}

// Gives the first match as text. Every status but success becomes "(none)", so a caller cannot
// tell a missing item from an unreadable store by this alone; tests that need the difference
// compare the status of copyMatching.
std::string valueOf(Keychain& keychain, const KeychainQuery& query)
{
    std::vector<KeychainItem> found;
    if (keychain.copyMatching(query, found) != Keychain::kSuccess)
        return "(none)";
    return std::string(found.front().value.begin(), found.front().value.end());
}

// Keeps the nine permission bits only, so the file type in st_mode does not disturb a comparison
// with 0700 or 0600. The struct starts zeroed: a path that cannot be examined gives 0 and fails
// such a comparison.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(Keychain, QueriesMatchLiterallyUnlessAnAttributeIsLeftOut)
{
    Keychain keychain(std::make_unique<MemoryKeychainBackend>());
    ASSERT_EQ(keychain.add(password("*", "sender", "default token")), Keychain::kSuccess);
    ASSERT_EQ(keychain.add(password("pns", "sender", "push token")), Keychain::kSuccess);
    // Same service as the push token but another account and generic value, so it must stay out of
    // both the "sender" lookups and the count by "gen" below.
    ASSERT_EQ(keychain.add(password("pns", "other", "other token", "other-generic")), Keychain::kSuccess);

    // "*" is a scope like any other: it finds its own item only.
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("*", "sender", "gen")), "default token");
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("pns", "sender", "gen")), "push token");
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("", "sender", "gen")), "(none)");
    std::vector<KeychainItem> all;
    // Service and account are left out and so match anything, leaving "gen" to select. The final 0
    // asks for all matches, not just the first: the default token and the push token make 2, and
    // the item with "other-generic" is not counted.
    ASSERT_EQ(keychain.copyMatching(KeychainQuery::genericPassword(std::nullopt, std::nullopt, "gen"), all, 0), Keychain::kSuccess);
    // The key query uses the bytes of a service name that does exist among the passwords, so a
    // lookup that ignored the item class could find something here.
    EXPECT_EQ(all.size(), 2U);
    // Key items are their own class.
    EXPECT_EQ(keychain.copyMatching(KeychainQuery::key(bytes("pns")), all), Keychain::kItemNotFound);
}

TEST(Keychain, AddRefusesDuplicatesUpsertReplacesDeleteReportsNotFound)
{
    Keychain keychain(std::make_unique<MemoryKeychainBackend>());
    EXPECT_EQ(keychain.add(password("s", "a", "one")), Keychain::kSuccess);
    // The refused add carries a different value, but the same service and account are enough to
    // make it a duplicate. The upsert that follows must replace the item, not add a second one:
    // after a single delete nothing is left to find.
    EXPECT_EQ(keychain.add(password("s", "a", "two")), Keychain::kDuplicateItem);
    EXPECT_EQ(keychain.upsert(password("s", "a", "three")), Keychain::kSuccess);
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("s", "a")), "three");
    EXPECT_EQ(keychain.deleteMatching(KeychainQuery::genericPassword("s", "a")), Keychain::kSuccess);
    EXPECT_EQ(keychain.deleteMatching(KeychainQuery::genericPassword("s", "a")), Keychain::kItemNotFound);
}

TEST(Keychain, AFailedSaveKeepsTheOldValue)
{
    auto backend = std::make_unique<MemoryKeychainBackend>();
    // Taken before the move, because the keychain owns the backend from then on. The pointer stays
    // usable only as long as the keychain lives, which here is to the end of the test.
    MemoryKeychainBackend* memory = backend.get();
    Keychain keychain(std::move(backend));
    ASSERT_EQ(keychain.upsert(password("s", "a", "old")), Keychain::kSuccess);
    // Set after the first upsert, so that "old" is stored and only the replacement meets the
    // failure.
    memory->failSaves(Keychain::kIO, 1);
    EXPECT_EQ(keychain.upsert(password("s", "a", "new")), Keychain::kIO);
    // The same Keychain object is asked, so a new value left in its memory after the failed save
    // would show up here.
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("s", "a")), "old");
}

TEST(FileKeychainBackend, PersistsSealedItemsWithPrivatePermissions)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    {
        // The block ends this keychain before the next one opens the directory, so the values read
        // below can only come from the files.
        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        ASSERT_EQ(keychain.upsert(password("svc", "acct", "s3cret-value")), Keychain::kSuccess);
        ASSERT_EQ(keychain.upsert(KeychainItem::key(bytes("tag|K|"), bytes("key bytes"))), Keychain::kSuccess);
    }
    Keychain reopened(std::make_unique<FileKeychainBackend>(directory));
    EXPECT_EQ(valueOf(reopened, KeychainQuery::genericPassword("svc", "acct")), "s3cret-value");
    EXPECT_EQ(valueOf(reopened, KeychainQuery::key(bytes("tag|K|"))), "key bytes");

    // Made only to ask for the paths of the two files.
    FileKeychainBackend backend(directory);
    EXPECT_EQ(modeOf(directory), 0700U);
    EXPECT_EQ(modeOf(backend.itemsPath()), 0600U);
    EXPECT_EQ(modeOf(backend.keyPath()), 0600U);
    // Read as raw bytes and searched for the account name as well as the value: the attributes of
    // an item must be sealed too, not just its secret.
    std::ifstream file(backend.itemsPath(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("s3cret-value"), std::string::npos);
    EXPECT_EQ(stored.find("acct"), std::string::npos);
}

// A store that cannot be what the keychain wrote (its items cut, zeroed or flipped, its key zeroed,
// flipped or gone, or a link, a pipe or a huge file at either name) is set aside once, with one line,
// and the keychain starts afresh: every operation of that launch works, and the next launch is
// quiet. A link is never read through, even to a copy of the store's own files.
TEST(FileKeychainBackend, ADamagedStoreIsSetAsideOnceAndTheKeychainStartsAfresh)
{
    namespace fs = std::filesystem;
    const auto flipByte = [](const std::string& path, std::streamoff at) {
        // Its bits turned over: a fixed byte written there is already the byte once in 256 stores.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Reading the byte moves the file position one on, and a stream needs a seek between
        // reading and writing in any case. Seeking back to the same offset makes the put land on
        // the byte just read; 0x0F there becomes 0xF0.
        f.seekg(at);
        const char byte = static_cast<char>(f.get());
        f.seekp(at);
        f.put(static_cast<char>(~byte));
    };
    const auto zero = [](const std::string& path) {
        // The size is taken before the file is opened with trunc, which empties it. Writing the
        // same number of zero bytes keeps the length right, so the content alone is what gives the
        // damage away.
        const auto size = fs::file_size(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
    };
    // A copy of the store's own file outside it, and a link to it in its place.
    const auto linkToCopy = [](const std::string& path) {
        const std::string outside = path + ".outside";
        // The copy holds valid contents, so a backend that followed the link would read the store
        // successfully. Only a check of the file's type can refuse it.
        fs::copy_file(path, outside);
        fs::remove(path);
        fs::create_symlink(outside, path);
    };
    // Wraps a function that plants something at a path so that the store's own file is removed
    // first: neither a symbolic link nor a named pipe can be created at a name already taken. The
    // wrapper holds its own copy of the function, since it is called long after replace has
    // returned.
    const auto replace = [](std::function<void(const std::string&)> plant) {
        return [plant](const std::string& path) {
            fs::remove(path);
            plant(path);
        };
    };
    // One way to spoil the store. The damage function receives the path of the key file or of the
    // items file, as the key field says, and why is the reason expected between the brackets of
    // the log line, compared word for word.
    struct Case {
        const char* name;
        bool key;  // the damage is to the sealing key, else to the items
        std::function<void(const std::string&)> damage;
        std::string why;
    };
    const std::string notRegular = ", not a regular file";
    // The pipe cases also guard against hanging: opening a pipe for reading normally blocks until
    // a writer comes. In the last case 20 << 30 is 21474836480 bytes, too large for a 32-bit int,
    // hence the uintmax_t; growing the file by resizing leaves a hole instead of writing that much
    // data.
    const Case cases[] = {
        {"items cut short", false, [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); },
            "it does not unseal with the sealing key beside it"},
        {"items zeroed", false, zero, "it does not unseal with the sealing key beside it"},
        {"items flipped", false, [&](const std::string& p) { flipByte(p, 30); }, "it does not unseal with the sealing key beside it"},
        {"key zeroed", true, zero, "it holds only zero bytes"},
        {"key flipped", true, [&](const std::string& p) { flipByte(p, 5); }, "it does not unseal with the sealing key beside it"},
        {"key gone", true, [](const std::string& p) { fs::remove(p); }, "there is no sealing key to unseal it"},
        {"key cut short", true, [](const std::string& p) { fs::resize_file(p, 7); }, "it holds 7 bytes instead of 32"},
        {"items linked to a copy outside", false, linkToCopy, "it is a symbolic link" + notRegular},
        {"key linked to a copy outside", true, linkToCopy, "it is a symbolic link" + notRegular},
        {"items linked to /dev/zero", false, replace([](const std::string& p) { fs::create_symlink("/dev/zero", p); }),
            "it is a symbolic link" + notRegular},
        {"key a named pipe", true, replace([](const std::string& p) { ::mkfifo(p.c_str(), 0600); }), "it is a named pipe" + notRegular},
        {"items a named pipe", false, replace([](const std::string& p) { ::mkfifo(p.c_str(), 0600); }), "it is a named pipe" + notRegular},
        {"items a sparse file of 20 GB", false, [](const std::string& p) { fs::resize_file(p, std::uintmax_t{20} << 30); },
            "it holds 20 GB, more than the 16 MB a file of its kind holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new container for each case, so that a .damaged file or a remade key from one case
        // cannot influence the next.
        platform::testing::TemporaryContainer container;
        const std::string directory = container.path() + "/Keychain";
        // Used for its paths only; the stores under test are opened through separate backends.
        FileKeychainBackend probe(directory);
        {
            Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
            ASSERT_EQ(keychain.upsert(password("svc", "acct", "value")), Keychain::kSuccess);
        }
        c.damage(c.key ? probe.keyPath() : probe.itemsPath());
        // The damaged file is the one the line names: the items, unless the key is damaged so that it
        // cannot even be used (zeroed, cut short, no file of the keychain's).
        const bool keyNamed = c.key && c.why.find("unseal") == std::string::npos;
        // For "key cut short" the reason has no "unseal" in it, so sealing.key is named. For "key
        // flipped" and "key gone" it has, so the line names items.sealed even though the key was
        // the file that was touched.
        const std::string named = keyNamed ? probe.keyPath() : probe.itemsPath();
        {
            // Capturing starts before the keychain is made, so the line is caught whether it is
            // written on opening or on first use.
            ScopedLogCapture log;
            Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
            std::vector<KeychainItem> found;
            EXPECT_EQ(keychain.copyMatching(KeychainQuery::genericPassword("svc", "acct"), found), Keychain::kItemNotFound);
            // The second lookup is there for the log: the damage must have been dealt with by the
            // first, or the line would appear twice.
            EXPECT_EQ(keychain.copyMatching(KeychainQuery::genericPassword("svc", "acct"), found), Keychain::kItemNotFound);
            EXPECT_EQ(keychain.upsert(password("svc", "acct", "fresh")), Keychain::kSuccess);
            EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("svc", "acct")), "fresh");
            // Comparing the whole list checks the wording and also that there is exactly one line.
            // For a key of 7 bytes it reads that sealing.key is damaged, that the items sealed
            // with it were lost, and that it is kept as sealing.key.damaged.
            EXPECT_EQ(log.lines(), std::vector<std::string>{"Keychain: " + named + " is damaged (" + c.why + "); "
                + (keyNamed ? "the items sealed with it were lost" : "its items were lost")
                + "; the keychain starts empty with a new sealing key; it is kept as " + named + ".damaged"});
        }
        // symlink_status looks at the name itself without following it, so a link that was set
        // aside is found as a link, whatever it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(named + ".damaged"))) << "the damaged file is kept";
        ScopedLogCapture nextLaunch;
        Keychain next(std::make_unique<FileKeychainBackend>(directory));
        // Finding "fresh" shows that the upsert after the damage reached the files under a key the
        // next launch can read, and the empty log that nothing is left to report.
        EXPECT_EQ(valueOf(next, KeychainQuery::genericPassword("svc", "acct")), "fresh");
        EXPECT_EQ(nextLaunch.lines(), std::vector<std::string>{});
        // Both names must hold regular files again. A store written through a planted link would
        // still have the link here, which following the name would hide.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(probe.keyPath())));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(probe.itemsPath())));
    }
}

namespace {

// Fails each atomic write and inherits everything else, so reading, locking and creating
// directories go on as usual and the failed write is the only thing the keychain has to handle.
class FailingWrites : public FileManager {
public:
    Result<void> writeFileAtomically(const std::string&, std::string_view, mode_t) override
    {
        return Error::make("test", 28, "no space");
    }
};

} // namespace

TEST(FileKeychainBackend, AFailedWriteReportsAnIOErrorAndKeepsTheOldItems)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
    ASSERT_EQ(keychain.upsert(password("svc", "acct", "old")), Keychain::kSuccess);
    // Swapped in only after "old" is stored. The manager is shared by the whole process, so the
    // previous one has to be put back or the writes of later tests would fail too; the check in
    // between is an EXPECT, which does not leave the test early.
    auto previous = FileManager::setDefaultManagerForTesting(std::make_shared<FailingWrites>());
    EXPECT_EQ(keychain.upsert(password("svc", "acct", "new")), Keychain::kIO);
    FileManager::setDefaultManagerForTesting(previous);
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("svc", "acct")), "old");
}

// A disk that fills: the keychain says so once a launch, however often it is asked to store, and
// tries no more; the next launch, with the space back, stores.
TEST(FileKeychainBackend, AFullDiskIsSaidOnceALaunch)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    // The directory has to exist before the small disk can be mounted on it.
    std::filesystem::create_directories(directory);
    // 256 * 1024 is 262144 bytes, small enough to fill quickly.
    platform::testing::ScopedSmallDisk disk(directory, 256 * 1024);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    ASSERT_TRUE(disk.fill()) << disk.reason();
    // What was noted about failing stores lasts for the process, not for one Keychain. Clearing it
    // keeps earlier tests from silencing the line expected here.
    StoreFaults::forgetForNextLaunch();
    {
        ScopedLogCapture log;
        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        // Five different accounts, so each call is a new item to store. All five must report the
        // error to their caller although only one line is logged.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(keychain.upsert(password("svc", std::to_string(i), "value")), Keychain::kIO);
        // An ASSERT, because the next check reads element 0, which an empty log does not have.
        ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        // The store has no key yet, so the write that fails first is that of sealing.key and the
        // line names it, not the items file.
        EXPECT_EQ(log.lines()[0], "Keychain: cannot write " + directory
            + "/sealing.key: no space left on the device; nothing more is stored until the next launch");
    }
    // A new launch needs both steps: room on the disk, and the noted failure forgotten, since the
    // keychain stores nothing more in the launch that met it.
    disk.giveSpaceBack();
    StoreFaults::forgetForNextLaunch();
    Keychain nextLaunch(std::make_unique<FileKeychainBackend>(directory));
    EXPECT_EQ(nextLaunch.upsert(password("svc", "acct", "value")), Keychain::kSuccess);
}

// Another process keeping the lock (stuck, or hostile) costs the launch one bounded wait and one
// line naming the lock file; the keychain answers as unreadable for the rest of the launch without
// waiting again, and what it holds is there for the next launch.
TEST(FileKeychainBackend, ALockKeptByAnotherProcessIsWaitedForOnceAndSaidOnce)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    {
        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        ASSERT_EQ(keychain.upsert(password("svc", "acct", "kept")), Keychain::kSuccess);
    }
    // Shortened to 100 ms so that the test does not sit through the normal wait. The setter
    // returns the earlier value, which is restored once the lock has been let go.
    const std::chrono::milliseconds previous = setLockWaitForTesting(std::chrono::milliseconds(100));
    {
        // Held from another process: a flock of its own open of the file stands for one.
        platform::testing::LockHolder holder(directory + "/items.lock", platform::testing::LockHolder::Kind::Flock);
        // Without the lock really held, the upserts below would go through and overwrite "kept".
        ASSERT_TRUE(holder.holds());
        ScopedLogCapture log;
        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        // Three rounds of one write and one read make six operations against the held lock, and
        // together they may log one line only.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(keychain.upsert(password("svc", "acct", "overwritten")), Keychain::kIO);
            EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("svc", "acct")), "(none)");
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Keychain: another process holds " + directory
                                   + "/items.lock locked; the keychain is not used until the next launch"});
        holder.release();
    }
    setLockWaitForTesting(previous);
    {
        // Nor is it used again in this launch by a keychain made afresh, now that the lock is let go.
        ScopedLogCapture log;
        // A new object that still answers "(none)" shows that giving up on the lock is remembered
        // outside the Keychain. It logs nothing, as the launch has already had its line.
        Keychain again(std::make_unique<FileKeychainBackend>(directory));
        EXPECT_EQ(valueOf(again, KeychainQuery::genericPassword("svc", "acct")), "(none)");
        EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    }
    FileLock::forgetForNextLaunch();
    Keychain nextLaunch(std::make_unique<FileKeychainBackend>(directory));
    // Reading "kept", not "overwritten", shows that the refused upserts left the files untouched
    // and were not queued for later.
    EXPECT_EQ(valueOf(nextLaunch, KeychainQuery::genericPassword("svc", "acct")), "kept");
}

TEST(Keychain, TheDefaultKeychainLivesBesideTheApplicationContainer)
{
    // Has to exist before the directory is asked for, because the default location follows from
    // the container's path.
    platform::testing::TemporaryContainer container;
    const std::string directory = Keychain::keychainDirectory();
    EXPECT_EQ(directory, container.path() + "/Keychain");
    ASSERT_EQ(Keychain::defaultKeychain()->upsert(password("s", "a", "v")), Keychain::kSuccess);
    EXPECT_TRUE(std::filesystem::exists(directory + "/items.sealed"));
}

TEST(FileKeychainBackend, AWriteByAnotherKeychainOnTheSameFilesIsSeen)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    Keychain writer(std::make_unique<FileKeychainBackend>(directory));
    // Both keychains stay open throughout. The reader loads the store at its first lookup, so
    // seeing "second", and then the deletion, requires it to notice that the files changed since.
    Keychain reader(std::make_unique<FileKeychainBackend>(directory));
    ASSERT_EQ(writer.upsert(password("svc", "acct", "first")), Keychain::kSuccess);
    EXPECT_EQ(valueOf(reader, KeychainQuery::genericPassword("svc", "acct")), "first");
    ASSERT_EQ(writer.upsert(password("svc", "acct", "second")), Keychain::kSuccess);
    EXPECT_EQ(valueOf(reader, KeychainQuery::genericPassword("svc", "acct")), "second");
    ASSERT_EQ(writer.deleteMatching(KeychainQuery::genericPassword("svc", "acct")), Keychain::kSuccess);
    EXPECT_EQ(valueOf(reader, KeychainQuery::genericPassword("svc", "acct")), "(none)");
}

TEST(FileKeychainBackend, TwoProcessesChangingTheStoreAtOnceLoseNothing)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    constexpr int kItemsEach = 150;
    // Each writer waits for the go, so both work on the store at the same time.
    auto writer = [&directory](std::string service) {
        return [directory, service]() -> int {
            Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
            std::printf("ready\n");
            // Output to a pipe is buffered, so without the flush the parent could wait for "ready"
            // while the child waits for its go.
            std::fflush(stdout);
            char go[8];
            if (!std::fgets(go, sizeof go, stdin))
                return 2;
            int stored = 0;
            for (int i = 0; i < kItemsEach; ++i)
                stored += keychain.upsert(password(service, std::to_string(i), "value " + std::to_string(i))) == Keychain::kSuccess;
            std::printf("%d\n", stored);
            std::fflush(stdout);
            return 0;
        };
    };
    platform::testing::ChildProcess first(writer("first"));
    platform::testing::ChildProcess second(writer("second"));
    // Both children must be ready before either gets its go; otherwise the first could finish its
    // work before the second has begun.
    ASSERT_EQ(first.readLine(30), "ready");
    ASSERT_EQ(second.readLine(30), "ready");
    ASSERT_TRUE(first.writeInput("go\n"));
    ASSERT_TRUE(second.writeInput("go\n"));
    EXPECT_EQ(first.readLine(120), std::to_string(kItemsEach));
    EXPECT_EQ(second.readLine(120), std::to_string(kItemsEach));
    EXPECT_EQ(first.waitForExit(30), 0);
    EXPECT_EQ(second.waitForExit(30), 0);

    Keychain reader(std::make_unique<FileKeychainBackend>(directory));
    for (const char* service : {"first", "second"}) {
        std::vector<KeychainItem> stored;
        // No account is given and the limit is 0, so all items of the service come back. Had one
        // process saved over the other's changes, one of the two counts would be below 150.
        ASSERT_EQ(reader.copyMatching(KeychainQuery::genericPassword(service, std::nullopt), stored, 0), Keychain::kSuccess);
        EXPECT_EQ(stored.size(), static_cast<std::size_t>(kItemsEach)) << service;
    }
    // Neither took the other's store, read while it was being written, for a damaged one.
    EXPECT_FALSE(std::filesystem::exists(directory + "/items.sealed.damaged"));
    EXPECT_FALSE(std::filesystem::exists(directory + "/sealing.key.damaged"));
}

TEST(FileKeychainBackend, ASealingKeyOfTheWrongLengthIsSetAsideWithTheItemsAndTheStoreStartsAfresh)
{
    // An empty key is what a writer killed between creating the key file and writing it left; a
    // short one what a short write left. Nothing was ever sealed with either.
    struct Case {
        const char* name;
        std::string key;
        bool itemsBefore;
    };
    const Case cases[] = {
        {"empty key, no items yet", "", false},
        {"empty key beside items", "", true},
        {"short key beside items", std::string(7, 'k'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryContainer container;
        const std::string directory = container.path() + "/Keychain";
        FileKeychainBackend probe(directory);
        if (c.itemsBefore) {
            Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
            ASSERT_EQ(keychain.upsert(password("svc", "acct", "sealed with a key now lost")), Keychain::kSuccess);
        }
        // Without earlier items nothing has created the directory yet, and the key file could not
        // be written. Where it exists already, this changes nothing.
        std::filesystem::create_directories(directory);
        std::ofstream(probe.keyPath(), std::ios::trunc) << c.key;

        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        std::vector<KeychainItem> found;
        // Not found is the answer even where an item was stored before, as the key that sealed it
        // has been overwritten.
        EXPECT_EQ(keychain.copyMatching(KeychainQuery::genericPassword("svc", "acct"), found), Keychain::kItemNotFound);
        ASSERT_EQ(keychain.upsert(password("svc", "acct", "new value")), Keychain::kSuccess);
        Keychain nextLaunch(std::make_unique<FileKeychainBackend>(directory));
        EXPECT_EQ(valueOf(nextLaunch, KeychainQuery::genericPassword("svc", "acct")), "new value");
        // The file under the key's name is a new one of full length, not the planted one used
        // again.
        EXPECT_EQ(std::filesystem::file_size(probe.keyPath()), 32U);

        // What was set aside is kept, under its own name.
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            // stem drops the last extension only, so "items.sealed.damaged" is noted as
            // "items.sealed", the name the file had before.
            if (entry.path().filename().string().ends_with(".damaged"))
                aside.push_back(entry.path().stem().string());
        }
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(aside.begin(), aside.end());
        const std::vector<std::string> expected
            = c.itemsBefore ? std::vector<std::string>{"items.sealed", "sealing.key"} : std::vector<std::string>{"sealing.key"};
        EXPECT_EQ(aside, expected);
    }
}
