#include "services/crash/MDYUtilities.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(MDYUtilitiesTest, ReadsLEB128)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t unsignedValue;
        int64_t signedValue;
        size_t consumed;
    };
    const Case cases[] = {
        {{0x02}, 2, 2, 1},
        {{0x7f}, 127, -1, 1},
        {{0x80, 0x01}, 128, 128, 2},
        {{0xe5, 0x8e, 0x26}, 624485, 624485, 3},
        {{0xc0, 0xbb, 0x78}, 1973696, -123456, 3},
        // At most 8 bytes, even with the continuation bit still set.
        // (the signed form then sign-extends from bit 6 of the eighth byte).
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, (uint64_t{1} << 56) - 1, -1, 8},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f, 0x01}, (uint64_t{1} << 56) - 1 - (uint64_t{1} << 55), (int64_t{1} << 55) - 1, 8},
    };
    for (const Case& c : cases) {
        const uint8_t* cursor = c.bytes.data();
        EXPECT_EQ(MDYReadULEB128(&cursor), c.unsignedValue);
        EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.data()), c.consumed);
        cursor = c.bytes.data();
        EXPECT_EQ(MDYReadSLEB128(&cursor), c.signedValue) << c.unsignedValue;
        cursor = c.bytes.data();
        uint64_t bounded = 0;
        EXPECT_FALSE(MDYReadULEB128Bounded(&cursor, c.bytes.data() + c.consumed - 1, &bounded));
        EXPECT_EQ(cursor, c.bytes.data());
    }
}

TEST(MDYUtilitiesTest, ReadsLittleEndianValues)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const uint8_t* cursor = bytes;
    EXPECT_EQ(MDYReadU8(&cursor), 0x01);
    EXPECT_EQ(MDYReadU16(&cursor), 0x0302);
    EXPECT_EQ(MDYReadU32(&cursor), 0x07060504u);
    EXPECT_EQ(MDYReadU64(&cursor), 0x0f0e0d0c0b0a0908u);
}

TEST(MDYUtilitiesTest, HexHelpers)
{
    char out[7];
    MDYHexEncode("abc", 3, out);
    EXPECT_STREQ(out, "616263");
    EXPECT_EQ(MDYHexDigitValue('0'), 0);
    EXPECT_EQ(MDYHexDigitValue('F'), 15);
    EXPECT_EQ(MDYHexDigitValue('f'), 15);
    EXPECT_EQ(MDYHexDigitValue('g'), 255);
}

TEST(MDYUtilitiesTest, ClampsThePageSize)
{
    EXPECT_EQ(MDYHostClampPageSize(65536), 16384u);
    EXPECT_EQ(MDYHostClampPageSize(1024), 4096u);
    EXPECT_EQ(MDYHostClampPageSize(-1), 16384u);
    EXPECT_EQ(MDYHostClampPageSize(4096), 4096u);
    EXPECT_EQ(MDYHostGetPageSize(), MDYHostClampPageSize(sysconf(_SC_PAGESIZE)));
}

TEST(MDYUtilitiesTest, ReadMemoryNeverFaults)
{
    const long page = sysconf(_SC_PAGESIZE);
    auto* mapping = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    mapping[page - 1] = 0x5a;
    ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
    uint8_t byte = 0;
    EXPECT_TRUE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping + page - 1), &byte, 1));
    EXPECT_EQ(byte, 0x5a);
    uint16_t across = 0;
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping + page - 1), &across, 2)); // into PROT_NONE
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping + page), &byte, 1));
    munmap(mapping, 2 * page);
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(mapping), &byte, 1)); // unmapped
    EXPECT_FALSE(MDYReadMemory(4095, &byte, 1));
    EXPECT_FALSE(MDYReadMemory(reinterpret_cast<uintptr_t>(&byte), nullptr, 1));

    const char text[] = "selector";
    const char* out = nullptr;
    EXPECT_TRUE(MDYReadString(reinterpret_cast<uintptr_t>(text), &out, 128));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(MDYReadString(100, &out, 128));
}

TEST(MDYUtilitiesTest, UnlinkOfAMissingFileSucceeds)
{
    EXPECT_TRUE(MDYUnlink("/nonexistent-directory-for-crash-tests/file"));
    EXPECT_FALSE(MDYUnlink(nullptr));
}

} // namespace
