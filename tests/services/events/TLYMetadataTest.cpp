/*
 * Checks the metadata a launch puts with its events, and how that metadata passes from one launch
 * to the next through a file. launchFacts builds the input and text reads single keys of the
 * resulting dictionaries. The rotation tests run main() on a path in a temporary container and
 * then look at both ends: crashMetadata() gives what the launch before left, and the file holds
 * what the present launch wrote. So main() has to come before crashMetadata(), and one operation's
 * file is the next one's input.
 */
#include "services/events/TLYMetadata.h"

#include "platform/core/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <sys/stat.h>

namespace {

using platform::testing::readFile;

using platform::Dictionary;

// Only the execution identifier varies. It comes out as session_id, which is how the rotation
// tests tell one launch's metadata from another's.
TLYHostFacts launchFacts(std::string executionIdentifier)
{
    TLYHostFacts facts;
    facts.APIKey = "api-key-1";
    facts.installID = "8C1F5E0A-3B7D-4E59-9A60-2D1C7B4F8E31";
    facts.executionIdentifier = std::move(executionIdentifier);
    facts.instanceIdentifier = "instance-1";
    return facts;
}

std::string text(const Dictionary& dictionary, const char* key)
{
    // An absent key and a value that is not a string both give "(missing)", so a comparison fails
    // with a readable text instead of reading through a null pointer. Numbers such as started_at
    // therefore need asInteger.
    const platform::Value* value = dictionary.find(key);
    return value && value->asString() ? *value->asString() : "(missing)";
}

TEST(TLYMetadataTest, UnwrapsOnlyTwoPartTokensOfKindTwo)
{
    // "2:" has two parts of which the second is empty, so it gives an empty string, which is not
    // the same as no token. "2:a:b" has three parts and is refused whole, not split at its first
    // colon.
    const struct {
        std::optional<std::string> token;
        std::optional<std::string> unwrapped;
    } cases[] = {
        {"2:abc", "abc"},
        {"2:", ""},
        {"1:abc", std::nullopt},
        {"abc", std::nullopt},
        {"2:a:b", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLYMetadata::unwrapBetaToken(c.token), c.unwrapped) << c.token.value_or("(none)");
}

TEST(TLYMetadataTest, DictionaryCarriesTheSessionAndLeavesUnknownValuesOut)
{
    const TLYMetadata metadata(launchFacts("0123456789abcdef0123456789abcdef"), std::string("2:tester"));
    const Dictionary dictionary = metadata.dictionaryRepresentationWithStartTime(1767268800);

    EXPECT_EQ(text(dictionary, "generator"), "Tally iOS SDK/1.3.4");
    EXPECT_EQ(text(dictionary, "session_id"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(dictionary.find("started_at")->asInteger(), 1767268800);
    EXPECT_EQ(text(dictionary, "beta_tester_token"), "tester");
    EXPECT_EQ(text(dictionary, "install_id"), "8C1F5E0A-3B7D-4E59-9A60-2D1C7B4F8E31");
    EXPECT_EQ(text(dictionary, "api_key"), "api-key-1");
    EXPECT_EQ(text(dictionary, "instance_id"), "instance-1");
    EXPECT_EQ(text(dictionary, "platform"), "iOS");
    EXPECT_EQ(dictionary.find("platform_code")->asInteger(), 1);
    EXPECT_TRUE(dictionary.find("links_ad_support")->isBool());
    EXPECT_TRUE(dictionary.find("advertising_tracking_enabled")->isBool());
    // The assertion guards the dereference below it. The model is compared with the machine entry
    // and not with a literal, so the test holds on whatever device runs it.
    ASSERT_NE(dictionary.find("model"), nullptr);
    EXPECT_EQ(*dictionary.find("model"), *dictionary.find("machine"));
    // No advertising service in this process: no identifier, never a null.
    EXPECT_EQ(dictionary.find("advertising_id"), nullptr);
    // Covers the keys not named above as well: an unknown value has to be left out with its key.
    for (const auto& entry : dictionary)
        EXPECT_FALSE(entry.value.isNull()) << entry.key;
}

TEST(TLYMetadataTest, CrashMetadataRotatesAcrossLaunches)
{
    platform::testing::TemporaryContainer container;
    // The clock is held still so that the start time launch 1 saves is known to the second and can
    // be asked for after launch 2.
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(1767268800.0));
    const std::string path = container.path() + "/crash_metadata";

    // Launch 1 of a new installation: nothing before it, its own metadata saved.
    TLYRotateCrashMetadataOperation first(path, TLYMetadata(launchFacts("launch-1"), std::nullopt));
    first.main();
    // Even with no file before it the operation hands back an object. That there was no earlier
    // launch shows only in its empty dictionary and in isUsable().
    ASSERT_NE(first.crashMetadata(), nullptr);
    EXPECT_EQ(first.crashMetadata()->rawMetadataDictionary(), Dictionary{});
    EXPECT_FALSE(first.crashMetadata()->isUsable());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Launch 2 hands launch 1's session back, whatever the time now.
    clock->advance(3600);
    TLYRotateCrashMetadataOperation second(path, TLYMetadata(launchFacts("launch-2"), std::nullopt));
    second.main();
    // The saved start time wins over the argument. The clock now stands at 1767272400 and the
    // argument is 42, so the 1767268800 expected below can only have come from the file.
    const Dictionary previous = second.crashMetadata()->dictionaryRepresentationWithStartTime(42);
    EXPECT_EQ(text(previous, "session_id"), "launch-1");
    EXPECT_EQ(previous.find("started_at")->asInteger(), 1767268800);
    EXPECT_NE(readFile(path).find("launch-2"), std::string::npos);

    // An unreadable file (not an object, cut short): nothing usable comes back, and launch 3's
    // metadata replaces it.
    for (const char* damaged : {"[1,2,3]", "{\"session_id\":\"la", ""}) {
        // The stream is a temporary that closes at the end of the statement, so the damaged bytes
        // are on disk before main() reads them. Truncating also removes the metadata that the
        // round before saved.
        std::ofstream(path, std::ios::trunc) << damaged;
        TLYRotateCrashMetadataOperation third(path, TLYMetadata(launchFacts("launch-3"), std::nullopt));
        third.main();
        EXPECT_FALSE(third.crashMetadata()->isUsable()) << damaged;
        EXPECT_EQ(third.crashMetadata()->dictionaryRepresentationWithStartTime(0), Dictionary{});
        auto saved = TLYCrashMetadata::readSerializedDictionaryFromURL(path);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(text(*saved, "session_id"), "launch-3");
    }
}

// What stands at the name and is no file of the kit's (a link to a file outside, a pipe, a second
// name of a file outside) is set aside as it stands, never read or changed, and a file of the
// kit's takes its place; the launch before counts as one without metadata.
TEST(TLYMetadataTest, CrashMetadataThatIsNoFileOfTheKitsIsSetAside)
{
    platform::testing::TemporaryContainer container;
    // This name lies beside the container, not in it, so the test deletes it itself at the end of
    // each round. The process number keeps test programs running at once apart.
    const std::string outside = container.path() + "/../outside-" + std::to_string(::getpid());
    const std::string outsideBytes = R"({"session_id":"someone-else"})";
    // Each kind would catch a different shortcut: writing through the link changes the outside
    // file, a plain blocking open of the pipe for reading waits for a writer, and the second name
    // looks like an ordinary file although its bytes are shared.
    const struct {
        const char* kind;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"link", [&](const std::string& at) { std::filesystem::create_symlink(outside, at); }},
        {"pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"second name", [&](const std::string& at) { std::filesystem::create_hard_link(outside, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::ofstream(outside, std::ios::trunc) << outsideBytes;
        const std::string path = container.path() + "/crash_metadata";
        c.plant(path);

        TLYRotateCrashMetadataOperation rotation(path, TLYMetadata(launchFacts("launch-2"), std::nullopt));
        rotation.main();

        EXPECT_FALSE(rotation.crashMetadata()->isUsable());
        struct stat aside {};
        // lstat looks at the name itself and does not follow a link, so this asks whether the
        // planted entry was moved and not whether its target exists.
        ASSERT_EQ(::lstat((path + ".damaged").c_str(), &aside), 0);
        EXPECT_EQ(readFile(outside), outsideBytes);
        auto saved = TLYCrashMetadata::readSerializedDictionaryFromURL(path);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(text(*saved, "session_id"), "launch-2");

        // Both names must be free again, since making a link or a pipe fails where something
        // already stands. Removing a link leaves its target, hence the separate removal of the
        // outside file.
        std::filesystem::remove(path + ".damaged");
        std::filesystem::remove(path);
        std::filesystem::remove(outside);
    }
}

} // namespace
