/*
 * Runs event write operations against a real file in a temporary container and checks the bytes
 * they leave behind. FixedEvent and FixedMetadata supply constant payloads and a manual clock
 * fixes the timestamps, so whole lines can be compared exactly. The fixture's write() builds one
 * operation per event and runs it on the calling thread, so the file can be read as soon as it
 * returns. ScriptedWriteOperation cuts single writes short or fails them, to reach the recovery
 * paths. A full disk is remembered across operations in the shared instances, and resetting those
 * is how a test starts a new launch.
 */
#include "services/events/TLYWriteEventOperation.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

namespace {

using platform::testing::readFile;

using platform::Dictionary;
using platform::Value;

// An event with a fixed payload, so its line can be compared byte for byte.
class FixedEvent final : public TLYEvent {
public:
    FixedEvent(std::string name, Dictionary payload) : name_(std::move(name)), payload_(std::move(payload)) {}
    std::string name() const override { return name_; }
    Dictionary dictionaryRepresentation() const override { return payload_; }

private:
    std::string name_;
    Dictionary payload_;
};

// Echoes the start time it is handed, so the session line shows which time the operation passed
// in. With a ten-digit start time the JSON is 47 bytes, the length the expected lines carry.
class FixedMetadata final : public TLYMetadataSerializable {
public:
    std::string eventName() const override { return "metadata"; }
    Dictionary dictionaryRepresentationWithStartTime(std::uint64_t startTime) const override
    {
        return Dictionary{{"session_start", static_cast<std::int64_t>(startTime)}, {"platform", "linux"}};
    }
};

// Stands in for write(2): answers each call with the next scripted count (-1 sets ENOSPC).
class ScriptedWriteOperation final : public TLYWriteEventOperation {
public:
    using TLYWriteEventOperation::TLYWriteEventOperation;
    std::vector<ssize_t> script;
    int calls = 0;

protected:
    ssize_t writeBytes(int descriptor, const char* bytes, std::size_t count) override
    {
        // Once the script is used up, calls go to the real write, so a script lists only the
        // writes to disturb.
        if (static_cast<std::size_t>(calls) >= script.size())
            return TLYWriteEventOperation::writeBytes(descriptor, bytes, count);
        const ssize_t answer = script[static_cast<std::size_t>(calls++)];
        if (answer < 0) {
            errno = ENOSPC;
            return -1;
        }
        // The shortened count is really written, so a partial line reaches the file and the
        // operation has something to cut back.
        return TLYWriteEventOperation::writeBytes(descriptor, bytes, std::min(count, static_cast<std::size_t>(answer)));
    }
};

class TLYWriteEventOperationTest : public ::testing::Test {
protected:
    // 2026-01-01 12:00:00.1234 UTC: the line carries 1767268800123 (milliseconds, truncated).
    platform::ScopedManualClock clock{platform::Date(788961600.1234)};
    // The path below is built from the container, so the container must stay declared before it.
    platform::testing::TemporaryContainer container;
    std::string path = container.path() + "/events.log";
    std::shared_ptr<FixedMetadata> metadata = std::make_shared<FixedMetadata>();

    bool write(const std::shared_ptr<TLYEvent>& event)
    {
        TLYWriteEventOperation operation(event, metadata, path);
        operation.main();
        return operation.success();
    }
};

TEST_F(TLYWriteEventOperationTest, GoldenSessionAndEventLinesWithNonASCIIText)
{
    ASSERT_TRUE(write(std::make_shared<FixedEvent>("custom", Dictionary{{"city", "Tromsø"}})));
    // "Tromsø" is six characters but seven bytes: the length counts bytes.
    EXPECT_EQ(readFile(path),
        "1767268800123\tmetadata\t47\t{\"session_start\":1767268800,\"platform\":\"linux\"}\n"
        "1767268800123\tcustom\t18\t{\"city\":\"Tromsø\"}\n");

    // The second event into the same file adds its line only.
    clock->advance(1.0);
    ASSERT_TRUE(write(std::make_shared<FixedEvent>("custom", Dictionary{})));
    EXPECT_EQ(readFile(path),
        "1767268800123\tmetadata\t47\t{\"session_start\":1767268800,\"platform\":\"linux\"}\n"
        "1767268800123\tcustom\t18\t{\"city\":\"Tromsø\"}\n"
        "1767268801123\tcustom\t2\t{}\n");

    struct stat status {};
    // With the file type bits masked off, what remains must be read and write for the owner alone.
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The operation is asked for its lines but not run. The manual clock stands at 1767268800, so the
// prefix 1700000000500 can only come from the event's own date. rfind with position 0 matches at
// the start of the string or not at all.
TEST_F(TLYWriteEventOperationTest, CrashEventLineCarriesTheCrashTime)
{
    const auto crash = std::make_shared<TLYCrashEvent>(platform::Date::fromTimeIntervalSince1970(1700000000.5), 0);
    TLYWriteEventOperation operation(crash, metadata, path);
    EXPECT_EQ(operation.formattedEvent()->rfind("1700000000500\tapp_crashed\t", 0), 0u);
    EXPECT_EQ(operation.formattedMetadata()->rfind("1700000000500\tmetadata\t47\t{\"session_start\":1700000000,", 0), 0u);
}

TEST_F(TLYWriteEventOperationTest, PayloadThatCannotBeWrittenWritesNothing)
{
    platform::ScopedLogCapture log;
    // JSON has no form for infinity, so this payload cannot be serialised.
    EXPECT_FALSE(write(std::make_shared<FixedEvent>("custom",
        Dictionary{{"bad", std::numeric_limits<double>::infinity()}})));
    // Either no file or an empty one will do. Existence is tested first because file_size throws
    // for a missing path.
    EXPECT_FALSE(std::filesystem::exists(path) && std::filesystem::file_size(path) > 0);
}

TEST_F(TLYWriteEventOperationTest, DirectoryAtThePathIsRefused)
{
    std::filesystem::create_directory(path);
    EXPECT_FALSE(write(std::make_shared<FixedEvent>("custom", Dictionary{})));
    // The operation may not clear its way by replacing the directory.
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A link planted at the log's name, to a file or to nowhere yet, is never written through.
TEST_F(TLYWriteEventOperationTest, ALinkAtThePathIsRefusedAndItsTargetUntouched)
{
    const std::string victim = container.path() + "/victim";
    for (const bool targetExists : {true, false}) {
        // Removing a link leaves its target alone, so the victim needs a removal of its own. In
        // the first round neither exists and both calls do nothing.
        std::filesystem::remove(path);
        std::filesystem::remove(victim);
        if (targetExists)
            std::ofstream(victim) << "kept";
        std::filesystem::create_symlink(victim, path);
        EXPECT_FALSE(write(std::make_shared<FixedEvent>("custom", Dictionary{})));
        // For the dangling link this shows that opening the log did not create the file the link
        // points to.
        EXPECT_EQ(std::filesystem::exists(victim), targetExists);
        if (targetExists) {
            EXPECT_EQ(readFile(victim), "kept");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
}

TEST_F(TLYWriteEventOperationTest, ShortAndFailedWritesLeaveOnlyWholeLines)
{
    // Puts the session line in place first, so each script below meets only the 26-byte line of
    // the second event.
    ASSERT_TRUE(write(std::make_shared<FixedEvent>("first", Dictionary{})));
    const std::string before = readFile(path);

    struct Case {
        const char* what;
        std::vector<ssize_t> script;
        bool success;
        const char* message;
    };
    // A line gets three writes at most: 3 + 4 bytes leave 19 for the third, unscripted call, which
    // finishes the line, while 1 + 1 + 1 leaves 23 unwritten and fails. A write of 0 ends the loop
    // at once; one more call would have reached the real write and succeeded.
    const Case cases[] = {
        {"two short writes then the rest", {3, 4}, true, nullptr},
        {"a write of nothing", {3, 0}, false, "Error: exited write loop without success"},
        {"a full disk", {5, -1}, false, "no space left on the device; nothing more is stored until the next launch"},
        {"three short writes", {1, 1, 1}, false, "Error: exited write loop without success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case a launch of its own: a full disk stops the writes until the next.
        platform::SharedInstances::resetAll();
        // A successful case leaves its line behind, so the file is cut back to the common starting
        // point.
        std::filesystem::resize_file(path, before.size());
        platform::ScopedLogCapture log;
        ScriptedWriteOperation operation(std::make_shared<FixedEvent>("second", Dictionary{}), metadata, path);
        operation.script = c.script;
        operation.main();
        EXPECT_EQ(operation.success(), c.success);
        // After a failure the file must be as it was, without the few bytes that got in.
        const std::string expected = c.success ? before + "1767268800123\tsecond\t2\t{}\n" : before;
        EXPECT_EQ(readFile(path), expected);
        EXPECT_TRUE(c.message == nullptr || log.contains(c.message));
    }
}

TEST_F(TLYWriteEventOperationTest, FileCutBackToNothingGetsItsSessionLineAgain)
{
    ScriptedWriteOperation failed(std::make_shared<FixedEvent>("custom", Dictionary{}), metadata, path);
    // Ten bytes of the session line get in before the disk is full, and they must be taken out
    // again.
    failed.script = {10, -1};
    failed.main();
    EXPECT_FALSE(failed.success());
    EXPECT_EQ(readFile(path), "");
    // The full disk stops the writes for the launch: the next one writes again.
    EXPECT_FALSE(write(std::make_shared<FixedEvent>("custom", Dictionary{})));
    platform::SharedInstances::resetAll();

    ASSERT_TRUE(write(std::make_shared<FixedEvent>("custom", Dictionary{})));
    EXPECT_EQ(readFile(path).rfind("1767268800123\tmetadata\t", 0), 0u);
}

} // namespace
