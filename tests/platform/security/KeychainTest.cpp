#include "platform/security/FileKeychainBackend.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"

#include "platform/foundation/FileManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace platform;
using platform::testing::MemoryKeychainBackend;

namespace {

Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

KeychainItem password(std::string service, std::string account, std::string value, std::string generic = "gen")
{
    return KeychainItem::genericPassword(std::move(service), std::move(account), std::move(generic), bytes(value));
}

std::string valueOf(Keychain& keychain, const KeychainQuery& query)
{
    std::vector<KeychainItem> found;
    if (keychain.copyMatching(query, found) != Keychain::kSuccess)
        return "(none)";
    return std::string(found.front().value.begin(), found.front().value.end());
}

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
    ASSERT_EQ(keychain.add(password("pns", "other", "other token", "other-generic")), Keychain::kSuccess);

    // "*" is a scope like any other: it finds its own item only.
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("*", "sender", "gen")), "default token");
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("pns", "sender", "gen")), "push token");
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("", "sender", "gen")), "(none)");
    std::vector<KeychainItem> all;
    ASSERT_EQ(keychain.copyMatching(KeychainQuery::genericPassword(std::nullopt, std::nullopt, "gen"), all, 0), Keychain::kSuccess);
    EXPECT_EQ(all.size(), 2U);
    // Key items are their own class.
    EXPECT_EQ(keychain.copyMatching(KeychainQuery::key(bytes("pns")), all), Keychain::kItemNotFound);
}

TEST(Keychain, AddRefusesDuplicatesUpsertReplacesDeleteReportsNotFound)
{
    Keychain keychain(std::make_unique<MemoryKeychainBackend>());
    EXPECT_EQ(keychain.add(password("s", "a", "one")), Keychain::kSuccess);
    EXPECT_EQ(keychain.add(password("s", "a", "two")), Keychain::kDuplicateItem);
    EXPECT_EQ(keychain.upsert(password("s", "a", "three")), Keychain::kSuccess);
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("s", "a")), "three");
    EXPECT_EQ(keychain.deleteMatching(KeychainQuery::genericPassword("s", "a")), Keychain::kSuccess);
    EXPECT_EQ(keychain.deleteMatching(KeychainQuery::genericPassword("s", "a")), Keychain::kItemNotFound);
}

TEST(Keychain, AFailedSaveKeepsTheOldValue)
{
    auto backend = std::make_unique<MemoryKeychainBackend>();
    MemoryKeychainBackend* memory = backend.get();
    Keychain keychain(std::move(backend));
    ASSERT_EQ(keychain.upsert(password("s", "a", "old")), Keychain::kSuccess);
    memory->failSaves(Keychain::kIO, 1);
    EXPECT_EQ(keychain.upsert(password("s", "a", "new")), Keychain::kIO);
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("s", "a")), "old");
}

TEST(FileKeychainBackend, PersistsSealedItemsWithPrivatePermissions)
{
    platform::testing::TemporaryContainer container;
    const std::string directory = container.path() + "/Keychain";
    {
        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        ASSERT_EQ(keychain.upsert(password("svc", "acct", "s3cret-value")), Keychain::kSuccess);
        ASSERT_EQ(keychain.upsert(KeychainItem::key(bytes("tag|K|"), bytes("key bytes"))), Keychain::kSuccess);
    }
    Keychain reopened(std::make_unique<FileKeychainBackend>(directory));
    EXPECT_EQ(valueOf(reopened, KeychainQuery::genericPassword("svc", "acct")), "s3cret-value");
    EXPECT_EQ(valueOf(reopened, KeychainQuery::key(bytes("tag|K|"))), "key bytes");

    FileKeychainBackend backend(directory);
    EXPECT_EQ(modeOf(directory), 0700U);
    EXPECT_EQ(modeOf(backend.itemsPath()), 0600U);
    EXPECT_EQ(modeOf(backend.keyPath()), 0600U);
    std::ifstream file(backend.itemsPath(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("s3cret-value"), std::string::npos);
    EXPECT_EQ(stored.find("acct"), std::string::npos);
}

TEST(FileKeychainBackend, AStoreThatDoesNotUnsealIsReportedAndLeftAlone)
{
    struct Case {
        const char* name;
        std::function<void(const FileKeychainBackend&)> damage;
    };
    const Case cases[] = {
        {"truncated file", [](const FileKeychainBackend& b) { std::filesystem::resize_file(b.itemsPath(), 20); }},
        {"flipped byte",
            [](const FileKeychainBackend& b) {
                // Its bits turned over: a fixed byte written there is already the sealed byte once in
                // 256 stores, and the store would then unseal.
                std::fstream f(b.itemsPath(), std::ios::in | std::ios::out | std::ios::binary);
                f.seekg(30);
                const char byte = static_cast<char>(f.get());
                f.seekp(30);
                f.put(static_cast<char>(~byte));
            }},
        {"wrong sealing key", [](const FileKeychainBackend& b) { std::ofstream(b.keyPath(), std::ios::trunc) << std::string(32, 'k'); }},
        {"missing sealing key", [](const FileKeychainBackend& b) { std::filesystem::remove(b.keyPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryContainer container;
        const std::string directory = container.path() + "/Keychain";
        FileKeychainBackend probe(directory);
        {
            Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
            ASSERT_EQ(keychain.upsert(password("svc", "acct", "value")), Keychain::kSuccess);
        }
        c.damage(probe);
        const auto before = std::filesystem::file_size(probe.itemsPath());
        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        std::vector<KeychainItem> found;
        EXPECT_EQ(keychain.copyMatching(KeychainQuery::genericPassword("svc", "acct"), found), Keychain::kDecode);
        EXPECT_EQ(keychain.upsert(password("svc", "other", "v")), Keychain::kDecode);
        EXPECT_EQ(keychain.deleteMatching(KeychainQuery::genericPassword(std::nullopt, std::nullopt)), Keychain::kDecode);
        EXPECT_EQ(std::filesystem::file_size(probe.itemsPath()), before);
    }
}

namespace {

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
    auto previous = FileManager::setDefaultManagerForTesting(std::make_shared<FailingWrites>());
    EXPECT_EQ(keychain.upsert(password("svc", "acct", "new")), Keychain::kIO);
    FileManager::setDefaultManagerForTesting(previous);
    EXPECT_EQ(valueOf(keychain, KeychainQuery::genericPassword("svc", "acct")), "old");
}

TEST(Keychain, TheDefaultKeychainLivesBesideTheApplicationContainer)
{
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
        ASSERT_EQ(reader.copyMatching(KeychainQuery::genericPassword(service, std::nullopt), stored, 0), Keychain::kSuccess);
        EXPECT_EQ(stored.size(), static_cast<std::size_t>(kItemsEach)) << service;
    }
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
        std::filesystem::create_directories(directory);
        std::ofstream(probe.keyPath(), std::ios::trunc) << c.key;

        Keychain keychain(std::make_unique<FileKeychainBackend>(directory));
        std::vector<KeychainItem> found;
        EXPECT_EQ(keychain.copyMatching(KeychainQuery::genericPassword("svc", "acct"), found), Keychain::kItemNotFound);
        ASSERT_EQ(keychain.upsert(password("svc", "acct", "new value")), Keychain::kSuccess);
        Keychain nextLaunch(std::make_unique<FileKeychainBackend>(directory));
        EXPECT_EQ(valueOf(nextLaunch, KeychainQuery::genericPassword("svc", "acct")), "new value");
        EXPECT_EQ(std::filesystem::file_size(probe.keyPath()), 32U);

        // What was set aside is kept, under its own name.
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().filename().string().find(".damaged-") != std::string::npos)
                aside.push_back(entry.path().filename().string().substr(0, entry.path().filename().string().find(".damaged-")));
        }
        std::sort(aside.begin(), aside.end());
        const std::vector<std::string> expected
            = c.itemsBefore ? std::vector<std::string>{"items.sealed", "sealing.key"} : std::vector<std::string>{"sealing.key"};
        EXPECT_EQ(aside, expected);
    }
}
