#include "services/audience/AMSPersistentRingBuffer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedSmallDisk.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/StoreMarks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>

namespace ams {
namespace {

using platform::Dictionary;
using platform::Value;

std::vector<std::int64_t> times(const AMSPersistentRingBuffer& buffer)
{
    std::vector<std::int64_t> result;
    for (const AMSRecord& record : buffer.records())
        result.push_back(record->createTime());
    return result;
}

AMSRecord record(std::int64_t time) { return AMSBufferObject::make(Dictionary{{"ac", "Main"}, {"n", time}}, time); }

class AMSPersistentRingBufferTest : public ::testing::Test {
protected:
    std::shared_ptr<AMSPersistentRingBuffer> make(std::int32_t size = 1000)
    {
        return std::make_shared<AMSPersistentRingBuffer>(size, ".gauge", std::make_shared<AMSStandardComparator>());
    }
    std::string file() const { return platform::Container::libraryPath() + "/.gauge/.buffer.ser"; }
    // What the file holds, as the next launch reads it (a buffer made now while another lives would
    // take a file of its own).
    std::vector<std::int64_t> storedTimes(const std::string& path) const
    {
        std::ifstream in(path);
        if (!in)
            return {};
        auto records = AMSPersistentRingBuffer::decodeRecords(std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_TRUE(records.ok()) << path;
        std::vector<std::int64_t> result;
        for (const AMSRecord& record : records ? *records : std::vector<AMSRecord>{})
            result.push_back(record->createTime());
        return result;
    }
    std::vector<std::int64_t> storedTimes() const { return storedTimes(file()); }

    platform::testing::TemporaryContainer container;
};

TEST_F(AMSPersistentRingBufferTest, KeepsAtMostOneMoreThanItsSizeDroppingTheOldest)
{
    struct Case {
        std::int32_t size;
        int pushes;
        std::vector<std::int64_t> kept;
    };
    const Case cases[] = {
        {3, 5, {2, 3, 4, 5}},
        {3, 3, {1, 2, 3}},
        {0, 3, {3}},
        {-4, 2, {2}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file());
        auto buffer = make(c.size);
        for (int i = 1; i <= c.pushes; ++i)
            ASSERT_TRUE(buffer->push(record(i)));
        EXPECT_EQ(times(*buffer), c.kept) << "size " << c.size;
    }
}

TEST_F(AMSPersistentRingBufferTest, ReplacesAnEqualTailOnlyForTheSameRecord)
{
    auto buffer = make();
    AMSRecord one = record(1);
    buffer->push(one);
    buffer->push(one);
    EXPECT_EQ(buffer->size(), 1U);
    buffer->push(record(1)); // equal content and time, another record
    EXPECT_EQ(buffer->size(), 2U);
    EXPECT_FALSE(buffer->push(nullptr));
    EXPECT_EQ(buffer->size(), 2U);
}

TEST_F(AMSPersistentRingBufferTest, PopsTheHeadOnlyWhileItIsTheRecordAskedFor)
{
    auto buffer = make();
    EXPECT_EQ(buffer->peek(), nullptr);
    EXPECT_EQ(buffer->pop(), nullptr);
    EXPECT_EQ(buffer->dropFirst(), nullptr);
    EXPECT_EQ(buffer->dropLast(), nullptr);

    AMSRecord first = record(1);
    AMSRecord second = record(2);
    buffer->push(first);
    buffer->push(second);
    const auto before = std::filesystem::last_write_time(file());
    const std::string contentBefore = [&] { std::ifstream in(file()); return std::string(std::istreambuf_iterator<char>(in), {}); }();

    EXPECT_EQ(buffer->pop(second), nullptr);
    EXPECT_EQ(times(*buffer), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(std::filesystem::last_write_time(file()), before);
    std::ifstream after(file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), contentBefore);

    EXPECT_EQ(buffer->peek(), first);
    EXPECT_EQ(buffer->pop(first), first);
    EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{2})); // the file followed the removing pop
}

TEST_F(AMSPersistentRingBufferTest, TheMemoryOnlyOperationsLeaveTheFileUntilTheNextWrite)
{
    auto buffer = make();
    buffer->push(record(1));
    buffer->appendTail(record(2));
    buffer->appendTail(record(3));
    EXPECT_EQ(buffer->dropLast()->createTime(), 3);
    EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{1}));
    ASSERT_TRUE(buffer->writeBuffer().ok());
    EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{1, 2}));
    buffer->clear();
    EXPECT_TRUE(storedTimes().empty());
}

// A launch on a full disk that sent every buffered record leaves none for the next launch to send
// again: an emptied buffer needs no space on disk. Writing the empty list failed there, and the
// file kept the records that had been sent.
TEST_F(AMSPersistentRingBufferTest, EmptiedOnAFullDiskItForgetsTheRecordsSent)
{
    platform::testing::ScopedSmallDisk disk(platform::Container::libraryPath() + "/.gauge", 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    auto buffer = make();
    buffer->push(record(1));
    buffer->push(record(2));
    ASSERT_TRUE(disk.fill()) << disk.reason();

    // As the flush pass does: the records leave memory as they are sent, the file once at the end.
    ASSERT_TRUE(buffer->dropFirst());
    ASSERT_TRUE(buffer->dropFirst());
    EXPECT_TRUE(buffer->writeBuffer().ok());
    EXPECT_EQ(storedTimes(), std::vector<std::int64_t>{}) << "the next launch would send them again";
    buffer->push(record(3));
    disk.giveSpaceBack();
    buffer->push(record(4));
    EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{3, 4}));
    buffer->clear();
    EXPECT_EQ(storedTimes(), std::vector<std::int64_t>{});
}

// A disk that fills while records are on their way, with records left behind them: the file cannot be
// written without the ones sent, so the room made before the pass records them, and the next launch
// drops them instead of sending them again. Its room made before sending is what lets a full disk
// take the record.
TEST_F(AMSPersistentRingBufferTest, RecordsSentOnADiskThatFilledAreNotSentAgain)
{
    platform::testing::ScopedSmallDisk disk(platform::Container::libraryPath() + "/.gauge", 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    {
        auto buffer = make();
        for (std::int64_t time = 1; time <= 4; ++time)
            buffer->push(record(time));
        ASSERT_TRUE(buffer->canRecordRemovals()) << "the room is made before anything goes";
        ASSERT_TRUE(disk.fill()) << disk.reason();
        std::vector<AMSRecord> sent{buffer->dropFirst(), buffer->dropFirst()};
        EXPECT_FALSE(buffer->writeAfterSending(sent).ok()) << "the disk is full";
        EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    }
    // The next launch, the disk still full: the two sent stay dropped, in memory.
    platform::StoreFaults::forgetForNextLaunch();
    {
        auto buffer = make();
        EXPECT_EQ(times(*buffer), (std::vector<std::int64_t>{3, 4}));
    }
    // With space back the file is written without them, and the record cleared.
    disk.giveSpaceBack();
    platform::StoreFaults::forgetForNextLaunch();
    {
        auto buffer = make();
        EXPECT_EQ(times(*buffer), (std::vector<std::int64_t>{3, 4}));
        EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{3, 4}));
    }
    // A record pushed anew with the time and value of a sent one is a new record once the
    // record of the sending is cleared.
    {
        auto buffer = make();
        buffer->push(record(1));
    }
    EXPECT_EQ(times(*make()), (std::vector<std::int64_t>{3, 4, 1}));
}

TEST_F(AMSPersistentRingBufferTest, ANewBufferStartsWithTheStoredRecordsInOrderAndTheirValues)
{
    {
        auto missing = make();
        EXPECT_EQ(missing->size(), 0U);
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
    const Value value = Dictionary{{"ac", "Main/Place"}, {"flag", true}, {"ratio", 0.5}, {"list", platform::Array{1, "two", Value()}}};
    {
        auto writer = make();
        writer->push(AMSBufferObject::make(value, 1500000000));
        writer->push(record(1500000001));
    }

    auto reader = make();
    const std::vector<AMSRecord> records = reader->records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]->value(), value);
    EXPECT_EQ(records[0]->createTime(), 1500000000);
    EXPECT_EQ(records[1]->createTime(), 1500000001);

    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat((platform::Container::libraryPath() + "/.gauge").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// Two processes on one container read and rewrote one file whole: each sent the records the other
// had buffered, and each wrote over the other's. Each live buffer keeps a file of its own, and what
// an ended one left is taken in by the next buffer that starts.
TEST_F(AMSPersistentRingBufferTest, BuffersLivingAtOnceKeepFilesOfTheirOwnAndTheNextTakesInWhatEndedOnesLeft)
{
    const std::string second = file() + ".1";
    auto first = make();
    first->push(record(1));
    {
        auto beside = make();
        EXPECT_EQ(times(*beside), std::vector<std::int64_t>{}) << "a live buffer's records taken by another";
        beside->push(record(2));
        EXPECT_EQ(storedTimes(), std::vector<std::int64_t>{1});
        EXPECT_EQ(storedTimes(second), std::vector<std::int64_t>{2});
    }
    {
        // The ended one's file is free again; the live one's is not taken in.
        auto again = make();
        EXPECT_EQ(times(*again), std::vector<std::int64_t>{2});
        EXPECT_EQ(times(*first), std::vector<std::int64_t>{1});
    }
    first.reset();
    auto next = make();
    EXPECT_EQ(times(*next), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(storedTimes(), (std::vector<std::int64_t>{1, 2}));
}

// Any damage dropped every record: the file was one JSON document. Now damage costs only the
// records it touches: the file is set aside with one line saying how many were lost, the records
// that read back are kept and written anew, and the next launch reads a sound file and says nothing.
TEST_F(AMSPersistentRingBufferTest, ADamagedFileKeepsTheRecordsThatReadBackAndIsSetAsideWithOneLine)
{
    std::string sound;
    {
        auto writer = make();
        for (std::int64_t time = 1; time <= 6; ++time)
            writer->push(record(time));
        std::ifstream in(file(), std::ios::binary);
        sound.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(file());
    ASSERT_FALSE(sound.empty());
    const std::size_t third = sound.find('\n', sound.find('\n', sound.find('\n') + 1) + 1) + 1;
    std::string flipped = sound;
    // 48 bytes inside the third record's line.
    for (std::size_t i = third + 2; i < third + 50; ++i)
        flipped[i] = static_cast<char>(~flipped[i]);
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::int64_t> kept;
        const char* lost;
    };
    const Case cases[] = {
        {"cut to half", sound.substr(0, sound.size() / 2), {1, 2}, "4 of its 6 measurements were lost"},
        {"filled with zeros", std::string(sound.size(), '\0'), {}, "the measurements it held were lost"},
        {"with 48 bytes flipped", flipped, {1, 2, 4, 5, 6}, "1 of its 6 measurements was lost"},
        {"a document of the earlier form cut short", "{\"format\":1,\"records\":[{\"createTime\":1,\"value\":{\"ac\":\"Ma", {},
            "the measurements it held were lost"},
        {"a document of the earlier form with a record of another shape",
            "{\"format\":1,\"records\":[{\"createTime\":\"1\",\"value\":{}}]}", {}, "the measurements it held were lost"},
        {"foreign", "[1,2,3]", {}, "the measurements it held were lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(platform::Container::libraryPath() + "/.gauge");
        std::ofstream(file(), std::ios::trunc | std::ios::binary) << c.contents;
        {
            platform::ScopedLogCapture log;
            auto buffer = make();
            EXPECT_EQ(times(*buffer), c.kept);
            ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_TRUE(log.lines()[0].starts_with("gauge: " + file() + " is damaged (")) << log.lines()[0];
            EXPECT_NE(log.lines()[0].find(c.lost), std::string::npos) << log.lines()[0];
            std::ifstream aside(file() + ".damaged", std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.contents);
            EXPECT_EQ(storedTimes(), c.kept) << "what read back was not stored anew";
        }
        platform::ScopedLogCapture next;
        auto again = make();
        EXPECT_EQ(times(*again), c.kept);
        EXPECT_TRUE(next.lines().empty()) << ::testing::PrintToString(next.lines());
        again->clear();
        std::filesystem::remove(file() + ".damaged");
        // Each case is a file of its own launches: the marks of the last would take its records
        // for ones sent already.
        std::filesystem::remove(platform::StoreMarks("gauge", "gauge-buffer").path());
        std::filesystem::remove(file() + "-settled");
    }
}

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::trunc | std::ios::binary) << contents;
}

// An older copy of the file put back read as sound: what it held was sent again, in silence; a
// file removed read as an empty buffer. By the marks of its file a buffer drops what went already
// and says it, and says what it lacks; with nothing wrong, several buffers at once among them, it
// says nothing.
TEST_F(AMSPersistentRingBufferTest, AFileBehindItsMarksSaysOnceWhatWentAlreadyOrWasLost)
{
    const auto second = [&] { return file() + ".1"; };
    struct Case {
        const char* name;
        // Runs the launches before the one looked at, and does what was done to the files meanwhile.
        std::function<void()> before;
        std::vector<std::int64_t> kept;
        std::vector<std::string> lines; // each after the path of the file named
        bool namesSecondFile = false;
    };
    const Case cases[] = {
        {"an older copy put back after both went",
            [&] {
                auto buffer = make();
                buffer->push(record(1));
                buffer->push(record(2));
                const std::string copy = contentsOf(file());
                buffer->pop();
                buffer->pop();
                put(file(), copy);
            },
            {}, {" is an older copy put back: 2 measurements in it sent already are not sent again"}},
        {"an older copy put back while one was unsent and one was not in it",
            [&] {
                auto buffer = make();
                buffer->push(record(1));
                buffer->push(record(2));
                const std::string copy = contentsOf(file());
                buffer->pop();
                buffer->push(record(3));
                put(file(), copy);
            },
            {2},
            {" is an older copy put back: 1 measurement in it sent already is not sent again",
                " lacks 1 measurement written to it and not sent: it was lost"}},
        {"removed while it held two",
            [&] {
                auto buffer = make();
                buffer->push(record(1));
                buffer->push(record(2));
                buffer->push(record(3));
                buffer->pop();
                std::filesystem::remove(file());
            },
            {}, {" lacks 2 measurements written to it and not sent: they were lost"}},
        {"cut to 0 (its own line says what was lost)",
            [&] {
                auto buffer = make();
                buffer->push(record(1));
                buffer->push(record(2));
                put(file(), "");
            },
            {}, {" is damaged (it is empty); the measurements it held were lost; it is kept as "}},
        {"an older copy of another launch's file, taken in",
            [&] {
                auto first = make();
                std::string copy;
                {
                    auto beside = make();
                    beside->push(record(1));
                    beside->push(record(2));
                    copy = contentsOf(second());
                    beside->pop();
                    beside->pop();
                }
                put(second(), copy);
            },
            {}, {" is an older copy put back: 2 measurements in it sent already are not sent again"}, true},
        {"its marks put back from while two waited, after both went and a third came",
            [&] {
                const std::string marks = platform::StoreMarks("gauge", "gauge-buffer").path();
                auto buffer = make();
                buffer->push(record(1));
                buffer->push(record(2));
                std::filesystem::copy_file(marks, marks + ".copy");
                buffer->pop();
                buffer->pop();
                buffer->push(record(3));
                buffer.reset();
                std::filesystem::copy_file(marks + ".copy", marks, std::filesystem::copy_options::overwrite_existing);
            },
            {3}, {}},
        {"its marks put back from while two waited, after both went",
            [&] {
                const std::string marks = platform::StoreMarks("gauge", "gauge-buffer").path();
                auto buffer = make();
                buffer->push(record(1));
                buffer->push(record(2));
                std::filesystem::copy_file(marks, marks + ".copy");
                buffer->pop();
                buffer->pop();
                buffer.reset();
                std::filesystem::copy_file(marks + ".copy", marks, std::filesystem::copy_options::overwrite_existing);
            },
            {}, {}},
        {"untouched, with records sent, replaced, dropped for room and left",
            [&] {
                auto buffer = make(2);
                AMSRecord last;
                for (std::int64_t time = 1; time <= 5; ++time)
                    buffer->push(last = record(time));
                buffer->push(last); // replaces the equal tail
                buffer->pop();
                buffer->dropLast();
                (void)buffer->writeBuffer();
            },
            {4}, {}},
        {"two buffers at once, each sending some, and a third on the file of the one that ended",
            [&] {
                auto first = make();
                auto beside = make();
                for (std::int64_t time = 1; time <= 6; ++time)
                    (time % 2 ? first : beside)->push(record(time));
                first->pop();
                beside->pop();
                beside.reset();
                auto third = make(); // takes the ended one's file in
                third->pop();
            },
            {3, 5, 6}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryContainer own;
        c.before();
        std::vector<std::string> expected;
        for (const std::string& line : c.lines)
            expected.push_back("gauge: " + (c.namesSecondFile ? second() : file()) + line);
        {
            platform::ScopedLogCapture log;
            auto buffer = make();
            EXPECT_EQ(times(*buffer), c.kept);
            EXPECT_EQ(log.lines().size(), expected.size()) << ::testing::PrintToString(log.lines());
            for (std::size_t at = 0; at < std::min(expected.size(), log.lines().size()); ++at)
                EXPECT_TRUE(log.lines()[at].starts_with(expected[at])) << log.lines()[at];
            // Numbers carry on after every number given: a record pushed now is not one sent before.
            buffer->push(record(9));
        }
        platform::ScopedLogCapture next;
        auto again = make();
        EXPECT_EQ(times(*again).back(), 9);
        again->pop();
        EXPECT_TRUE(next.lines().empty()) << "said once: " << ::testing::PrintToString(next.lines());
    }
}

// A file written by an earlier version is read as it always was, and stored in the new form.
TEST_F(AMSPersistentRingBufferTest, AFileOfTheEarlierFormIsReadWhole)
{
    std::filesystem::create_directories(platform::Container::libraryPath() + "/.gauge");
    std::ofstream(file(), std::ios::trunc)
        << R"({"format":1,"records":[{"createTime":7,"value":{"ac":"Main"}},{"createTime":8,"value":{"ac":"Main/Place"}}]})";
    platform::ScopedLogCapture log;
    auto buffer = make();
    EXPECT_EQ(times(*buffer), (std::vector<std::int64_t>{7, 8}));
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    buffer->pop();
    EXPECT_EQ(storedTimes(), std::vector<std::int64_t>{8});
}

TEST_F(AMSPersistentRingBufferTest, AWriterKilledAtAnyMomentLeavesAReadableBuffer)
{
    platform::testing::ChildProcess writer([&]() -> int {
        auto buffer = make(50);
        for (std::int64_t i = 1;; ++i) {
            buffer->push(record(i));
            if (i == 20) {
                std::printf("pushed\n");
                std::fflush(stdout);
            }
        }
    });
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.readLine(30), "pushed");
    writer.stop(SIGKILL);

    auto survivor = make(50);
    const std::vector<std::int64_t> kept = times(*survivor);
    ASSERT_GE(kept.size(), 20U);
    EXPECT_LE(kept.size(), 51U);
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1);
    EXPECT_FALSE(std::filesystem::exists(file() + ".damaged"));
}

TEST(AMSComparatorTest, TellsRecordsApartByTheirOwnRules)
{
    AMSRecord a = AMSBufferObject::make(platform::Array{"x", Dictionary{{"uid", "u1"}}}, 1);
    AMSRecord b = AMSBufferObject::make(platform::Array{"y", Dictionary{{"uid", "u1"}}}, 2);
    AMSRecord c = AMSBufferObject::make(platform::Array{"y", Dictionary{{"uid", "u2"}}}, 1);
    AMSRecord survey1 = AMSBufferObject::make(Dictionary{{"SURVEY_OPERATIONS", "op"}}, 1);
    AMSRecord survey2 = AMSBufferObject::make(Dictionary{{"SURVEY_OPERATIONS", "op"}}, 2);
    AMSRecord plain = AMSBufferObject::make(Dictionary{{"ac", "Main"}}, 1);

    EXPECT_EQ(AMSStandardComparator().compare(a, a), 0);
    EXPECT_EQ(AMSStandardComparator().compare(a, c), 1);
    EXPECT_EQ(AMSStreamComparator().compare(a, b), 0);
    EXPECT_EQ(AMSStreamComparator().compare(a, c), 1);
    EXPECT_EQ(AMSStreamComparator().compare(plain, plain), 1);
    EXPECT_EQ(AMSSurveyComparator().compare(survey1, survey2), 0);
    EXPECT_EQ(AMSSurveyComparator().compare(plain, plain), 0);
    EXPECT_EQ(AMSSurveyComparator().compare(plain, survey1), 1);
}

} // namespace
} // namespace ams
