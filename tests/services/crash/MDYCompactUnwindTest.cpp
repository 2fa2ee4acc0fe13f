// The compact unwind section on a hand-built section in the test's memory: a first-level index of
// two pages (one compressed, one regular) and a compressed page of four functions. The "functions"
// are addresses relative to a load address that is never read.

#include "services/crash/MDYCompactUnwind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t kLoadAddress = 0x100000;
constexpr uint32_t kFrame = 0x04000000;
constexpr uint32_t kFrameless = 0x02000000;
constexpr uint32_t kDwarf = 0x03000000;

class Section {
public:
    Section()
    {
        words_.assign(0x300 / 4, 0);
        // Header: version, common encodings at 28 (two), no personalities, index at 36 (three).
        put(0, {1, 28, 2, 0, 0, 36, 3});
        put(28, {kFrame, kFrameless});
        // Index: functions from 0x1000 in the compressed page at 0x100, from 0x2000 in the regular
        // page at 0x200, and the end marker at 0x3000.
        put(36, {0x1000, 0x100, 0, 0x2000, 0x200, 0, 0x3000, 0, 0});
        // Compressed page: kind 3, entries at +12 (four), encodings at +28 (one, which is 0).
        put(0x100, {3, 12 | (4u << 16), 28 | (1u << 16)});
        put(0x10c, {0x000 | (0u << 24), 0x100 | (1u << 24), 0x200 | (2u << 24), 0x300 | (0u << 24)});
        put(0x11c, {0});
        put(0x200, {2});
    }
    uint64_t address() const { return reinterpret_cast<uintptr_t>(words_.data()); }
    void put(size_t offset, std::initializer_list<uint32_t> values)
    {
        std::memcpy(reinterpret_cast<uint8_t*>(words_.data()) + offset, values.begin(), values.size() * 4);
    }

private:
    std::vector<uint32_t> words_;
};

TEST(MDYCompactUnwindTest, LooksUpFunctionsInTheCompressedPage)
{
    Section section;
    MDYCompactUnwindContext context;
    ASSERT_TRUE(MDYCompactUnwindInit(&context, section.address(), 0, kLoadAddress));
    struct Case {
        const char* what;
        uint64_t offset;
        std::optional<MDYCompactUnwindEntry> entry;
    };
    const auto at = [](uint64_t offset) { return kLoadAddress + offset; };
    const Case cases[] = {
        {"the page's first function start counts as an invalid pc", 0x1000, std::nullopt},
        {"first function", 0x1010, MDYCompactUnwindEntry{kFrame, at(0x1000), at(0x1100)}},
        {"second function, common encoding 1", 0x1150, MDYCompactUnwindEntry{kFrameless, at(0x1100), at(0x1200)}},
        {"encoding 0: no unwind information", 0x1250, std::nullopt},
        {"last function ends at the next first-level entry", 0x1ff0, MDYCompactUnwindEntry{kFrame, at(0x1300), at(0x2000)}},
        {"a regular page is not read", 0x2500, std::nullopt},
        {"past the last index entry", 0x3500, std::nullopt},
        {"below the load address", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        MDYCompactUnwindEntry entry{};
        const bool found = MDYCompactUnwindLookup(&context, c.offset ? at(c.offset) : 0x1000, &entry);
        EXPECT_EQ(found, c.entry.has_value()) << c.what;
        if (found && c.entry) {
            EXPECT_EQ(entry.encoding, c.entry->encoding) << c.what;
            EXPECT_EQ(entry.functionStart, c.entry->functionStart) << c.what;
            EXPECT_EQ(entry.functionEnd, c.entry->functionEnd) << c.what;
        }
    }
}

TEST(MDYCompactUnwindTest, RefusesBadSections)
{
    Section section;
    MDYCompactUnwindContext context;
    EXPECT_FALSE(MDYCompactUnwindInit(&context, 100, 0, kLoadAddress));
    EXPECT_FALSE(MDYCompactUnwindInit(&context, section.address(), 0, 100));
    section.put(0, {2});
    EXPECT_FALSE(MDYCompactUnwindInit(&context, section.address(), 0, kLoadAddress));
}

TEST(MDYCompactUnwindTest, AppliesFrameAndFramelessEncodings)
{
    Section section;
    MDYCompactUnwindContext context;
    ASSERT_TRUE(MDYCompactUnwindInit(&context, section.address(), 0, kLoadAddress));
    uint64_t frameRecord[2] = {0xf00d0000, 0xca110000}; // saved fp, saved lr
    MDYArm64Registers registers{};
    registers.pc = kLoadAddress + 0x1010;
    registers.fp = reinterpret_cast<uintptr_t>(frameRecord);
    registers.lr = 0x12345678;
    ASSERT_TRUE(MDYCompactUnwindLookupAndCompute(&context, &registers));
    EXPECT_EQ(registers.pc, 0xca110000u);
    EXPECT_EQ(registers.fp, 0xf00d0000u);
    EXPECT_EQ(registers.sp, reinterpret_cast<uintptr_t>(frameRecord) + 16);

    registers = MDYArm64Registers{};
    registers.pc = kLoadAddress + 0x1150;
    registers.lr = 0xbeef0000;
    ASSERT_TRUE(MDYCompactUnwindLookupAndCompute(&context, &registers));
    EXPECT_EQ(registers.pc, 0xbeef0000u);
    registers.pc = kLoadAddress + 0x1150;
    registers.lr = 0; // a frameless leaf whose lr is gone
    EXPECT_FALSE(MDYCompactUnwindLookupAndCompute(&context, &registers));

    // A frame record that cannot be read fails the step instead of faulting.
    registers = MDYArm64Registers{};
    registers.pc = kLoadAddress + 0x1010;
    registers.fp = 8;
    EXPECT_FALSE(MDYCompactUnwindLookupAndCompute(&context, &registers));
}

// arm64 call-frame information for the function at 0x1100: a CIE (code alignment 4, data alignment
// -8, return address in x30, CFA = sp) and one FDE whose prologue, after two instructions, stores
// fp and lr below a 16-byte CFA.
std::vector<uint8_t> arm64CallFrames()
{
    std::vector<uint8_t> bytes = {
        // CIE: length 20, id 0, version 1, "zR", alignments 4 and -8, x30, R = absolute pointers,
        // def_cfa sp + 0, padding.
        20, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x78, 30, 1, 0x00, 0x0c, 31, 0, 0, 0, 0, 0,
        // FDE: length 32, CIE pointer 28 (back to offset 0), start, range, no augmentation data,
        // advance 2 instructions, def_cfa_offset 16, fp at CFA - 16, lr at CFA - 8, padding.
        32, 0, 0, 0, 28, 0, 0, 0};
    const uint64_t start = kLoadAddress + 0x1100;
    const uint64_t range = 0x100;
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&start), reinterpret_cast<const uint8_t*>(&start) + 8);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&range), reinterpret_cast<const uint8_t*>(&range) + 8);
    bytes.insert(bytes.end(), {0, 0x42, 0x0e, 16, 0x9d, 2, 0x9e, 1, 0, 0, 0, 0});
    return bytes;
}

TEST(MDYCompactUnwindTest, AppliesDwarfEntriesToArm64Registers)
{
    const std::vector<uint8_t> frames = arm64CallFrames();
    constexpr uint32_t kFDEOffset = 24;
    ASSERT_EQ(frames.size(), kFDEOffset + 36u);
    const uint64_t framesAddress = reinterpret_cast<uintptr_t>(frames.data());
    uint64_t stack[2] = {0xf00d0000, 0xca110000}; // saved fp, saved lr
    const uint64_t sp = reinterpret_cast<uintptr_t>(stack);
    struct Case {
        const char* what;
        uint32_t encoding;
        uint64_t section;
        uint64_t sectionSize;
        uint64_t pcOffset;
        bool unwound;
    };
    const Case cases[] = {
        {"after the prologue", kDwarf | kFDEOffset, framesAddress, frames.size(), 0x1150, true},
        {"an entry past the section", kDwarf | 0x100, framesAddress, frames.size(), 0x1150, false},
        {"an entry cut off by the section's end", kDwarf | kFDEOffset, framesAddress, kFDEOffset + 20, 0x1150, false},
        {"no call-frame section", kDwarf | kFDEOffset, 0, 0, 0x1150, false},
        {"an entry that is a CIE", kDwarf, framesAddress, frames.size(), 0x1150, false},
    };
    for (const Case& c : cases) {
        Section section;
        // The second common encoding (used by the function at 0x1100) becomes a DWARF entry.
        section.put(28, {kFrame, c.encoding});
        MDYCompactUnwindContext context;
        ASSERT_TRUE(MDYCompactUnwindInit(&context, section.address(), c.section, kLoadAddress, c.sectionSize));
        MDYArm64Registers registers{};
        registers.pc = kLoadAddress + c.pcOffset;
        registers.sp = sp;
        registers.fp = 0x1111;
        registers.lr = 0x2222;
        registers.x[19] = 19;
        EXPECT_EQ(MDYCompactUnwindLookupAndCompute(&context, &registers), c.unwound) << c.what;
        if (c.unwound) {
            // The caller's pc is the restored lr; its sp the CFA; other registers unchanged.
            EXPECT_EQ(registers.lr, 0xca110000u) << c.what;
            EXPECT_EQ(registers.pc, 0xca110000u) << c.what;
            EXPECT_EQ(registers.fp, 0xf00d0000u) << c.what;
            EXPECT_EQ(registers.sp, sp + 16) << c.what;
            EXPECT_EQ(registers.x[19], 19u) << c.what;
        }
    }
}

TEST(MDYCompactUnwindTest, MapsArm64DwarfRegisters)
{
    MDYArm64Registers registers{};
    EXPECT_TRUE(MDYArm64SetDwarfRegister(&registers, 30, 0x4000));
    EXPECT_EQ(registers.lr, 0x4000u);
    EXPECT_EQ(registers.pc, 0x4000u);
    EXPECT_TRUE(MDYArm64SetDwarfRegister(&registers, 31, 0x8000));
    EXPECT_EQ(MDYArm64GetDwarfRegister(&registers, 31), 0x8000u);
    EXPECT_TRUE(MDYArm64SetDwarfRegister(&registers, 3, 7));
    EXPECT_EQ(MDYArm64GetDwarfRegister(&registers, 3), 7u);
    EXPECT_FALSE(MDYArm64SetDwarfRegister(&registers, 32, 1));
    EXPECT_EQ(MDYArm64GetDwarfRegister(&registers, 32), 0u);
}

} // namespace
