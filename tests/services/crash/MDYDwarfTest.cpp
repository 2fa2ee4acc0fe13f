// Call-frame information and DWARF expressions on hand-built tables: an .eh_frame_hdr search table,
// one CIE and three FDEs laid out in one buffer, with "functions" at addresses inside it (they are
// never run; only their addresses matter), and a fake stack in the test's own memory.

#include "services/crash/MDYDwarf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

class Bytes {
public:
    size_t size() const { return bytes_.size(); }
    void reserve(size_t size) { bytes_.reserve(size); }
    void u8(uint8_t value) { bytes_.push_back(value); }
    void u32(uint32_t value) { append(&value, 4); }
    void i32(int32_t value) { append(&value, 4); }
    void u64(uint64_t value) { append(&value, 8); }
    void raw(std::initializer_list<uint8_t> values) { bytes_.insert(bytes_.end(), values); }
    void patch32(size_t offset, uint32_t value) { std::memcpy(bytes_.data() + offset, &value, 4); }
    void padTo(size_t size) { bytes_.resize(size, 0); }
    uint8_t* data() { return bytes_.data(); }

private:
    void append(const void* value, size_t length)
    {
        const auto* p = static_cast<const uint8_t*>(value);
        bytes_.insert(bytes_.end(), p, p + length);
    }
    std::vector<uint8_t> bytes_;
};

constexpr size_t kFunctionA = 0x1000;
constexpr size_t kFunctionB = 0x2000;
constexpr size_t kFunctionC = 0x3000;
constexpr size_t kCIE = 0x100;

// The tables, in a buffer of 0x4000 bytes whose own addresses serve as the functions' addresses.
class DwarfFixture {
public:
    DwarfFixture()
    {
        // FDEs hold absolute addresses into the buffer: it must never move.
        tables_.reserve(0x4000);
        // CIE: version 1, "zR", code alignment 1, data alignment -8, return address column 16,
        // FDE pointers as absolute 8-byte values; initially CFA = rsp + 8, rip saved at CFA - 8.
        tables_.padTo(kCIE);
        const size_t cieStart = tables_.size();
        tables_.u32(0);
        tables_.u32(0);
        tables_.raw({1, 'z', 'R', 0, 0x01, 0x78, 16, 0x01, 0x00});
        tables_.raw({0x0c, 7, 8, 0x90, 0x01});
        finishRecord(cieStart);
        // A: push rbp (CFA + 16, rbp saved); mov rbp, rsp (CFA on rbp); then a block that
        // remembers the state, moves the CFA back to rsp + 8, and restores it.
        fdeA_ = fde(kFunctionA, 0x100, {0x41, 0x0e, 0x10, 0x86, 0x02, 0x43, 0x0d, 0x06, 0x02, 0x20, 0x0a, 0x0c, 0x07, 0x08, 0x41, 0x0b});
        // B: a procedure-linkage-table stub: CFA = rsp + 8 + ((rip & 15) >= 11 ? 8 : 0).
        fdeB_ = fde(kFunctionB, 0x10, {0x0f, 11, 0x77, 8, 0x80, 0, 0x3f, 0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22});
        // C: the outermost frame: the return address is undefined.
        fdeC_ = fde(kFunctionC, 0x10, {0x07, 16});
        tables_.u32(0);
        tables_.padTo(0x4000);
        // The search table at offset 0, sorted by start, entries relative to the table itself.
        Bytes header;
        header.raw({1, 0x1b, 0x03, 0x3b});
        header.i32(static_cast<int32_t>(kCIE - 4));
        header.u32(3);
        for (auto [start, fde] : {std::pair{kFunctionA, fdeA_}, {kFunctionB, fdeB_}, {kFunctionC, fdeC_}}) {
            header.i32(static_cast<int32_t>(start));
            header.i32(static_cast<int32_t>(fde));
        }
        std::memcpy(tables_.data(), header.data(), header.size());
    }

    const uint8_t* base() { return tables_.data(); }
    uint64_t address(size_t offset) { return reinterpret_cast<uintptr_t>(tables_.data()) + offset; }
    MDYDwarfRegion region() { return {tables_.data(), tables_.data() + tables_.size()}; }
    const uint8_t* fdeA() { return tables_.data() + fdeA_; }

private:
    size_t fde(size_t function, uint64_t length, std::initializer_list<uint8_t> instructions)
    {
        const size_t start = tables_.size();
        tables_.u32(0);
        tables_.u32(static_cast<uint32_t>(tables_.size() - kCIE));
        tables_.u64(reinterpret_cast<uintptr_t>(tables_.data()) + function);
        tables_.u64(length);
        tables_.u8(0);
        tables_.raw(instructions);
        finishRecord(start);
        return start;
    }
    void finishRecord(size_t start)
    {
        while ((tables_.size() - start) % 8 != 0)
            tables_.u8(0);
        tables_.patch32(start, static_cast<uint32_t>(tables_.size() - start - 4));
    }

    Bytes tables_{};
    size_t fdeA_ = 0;
    size_t fdeB_ = 0;
    size_t fdeC_ = 0;
};

TEST(MDYDwarfTest, FindsTheFDECoveringAnAddress)
{
    DwarfFixture fixture;
    struct Case {
        size_t offset;
        std::optional<size_t> function;
    };
    const Case cases[] = {
        {kFunctionA, kFunctionA},
        {kFunctionA + 0xff, kFunctionA},
        {kFunctionA + 0x100, std::nullopt}, // between functions
        {kFunctionB + 5, kFunctionB},
        {kFunctionC, kFunctionC},
        {kFunctionA - 1, std::nullopt},     // before the first
        {kFunctionC + 0x10, std::nullopt},  // after the last
    };
    for (const Case& c : cases) {
        MDYDwarfFDE fde{};
        const bool found = MDYDwarfFindFDE(fixture.base(), fixture.region(), fixture.address(c.offset), &fde);
        EXPECT_EQ(found, c.function.has_value()) << std::hex << c.offset;
        if (found && c.function) {
            EXPECT_EQ(fde.pcStart, fixture.address(*c.function));
        }
    }
    // A search table cut short, or one whose count runs past the region, finds nothing.
    MDYDwarfFDE fde{};
    EXPECT_FALSE(MDYDwarfFindFDE(fixture.base(), {fixture.base(), fixture.base() + 20}, fixture.address(kFunctionA), &fde));
}

TEST(MDYDwarfTest, StepsThroughTheRulesOfEachRow)
{
    DwarfFixture fixture;
    uint64_t stack[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
    const auto at = [&](int index) { return reinterpret_cast<uintptr_t>(&stack[index]); };
    struct Case {
        const char* what;
        size_t offset;
        bool exactPC;
        uint64_t rsp;
        uint64_t rbp;
        uint64_t expectedRip;
        uint64_t expectedRsp;
        uint64_t expectedRbp;
    };
    const Case cases[] = {
        {"entry: CFA = rsp + 8", kFunctionA, true, at(0), at(4), 0x1111, at(1), at(4)},
        {"after push: rbp saved", kFunctionA + 1, true, at(0), at(4), 0x2222, at(2), 0x1111},
        {"return address at push: not yet run", kFunctionA + 1, false, at(0), at(4), 0x1111, at(1), at(4)},
        {"frame on rbp", kFunctionA + 4, true, at(0), at(2), 0x4444, at(4), 0x3333},
        {"remembered, CFA back on rsp", kFunctionA + 0x24, true, at(5), at(2), 0x6666, at(6), 0x5555},
        {"restored: frame on rbp again", kFunctionA + 0x25, true, at(5), at(2), 0x4444, at(4), 0x3333},
    };
    for (const Case& c : cases) {
        MDYDwarfRegisters registers{};
        registers.values[MDYDwarfRIP] = fixture.address(c.offset);
        registers.values[MDYDwarfRSP] = c.rsp;
        registers.values[MDYDwarfRBP] = c.rbp;
        const MDYDwarfStepResult step = MDYDwarfStep(fixture.fdeA(), fixture.region(), fixture.address(c.offset), c.exactPC, &registers);
        ASSERT_TRUE(step.ok) << c.what;
        EXPECT_FALSE(step.outermost) << c.what;
        EXPECT_EQ(registers.values[MDYDwarfRIP], c.expectedRip) << c.what;
        EXPECT_EQ(registers.values[MDYDwarfRSP], c.expectedRsp) << c.what;
        EXPECT_EQ(registers.values[MDYDwarfRBP], c.expectedRbp) << c.what;
    }
}

TEST(MDYDwarfTest, EvaluatesTheLinkageStubExpressionAndStopsAtTheOutermostFrame)
{
    DwarfFixture fixture;
    uint64_t stack[4] = {0xaaaa, 0xbbbb, 0xcccc, 0xdddd};
    for (auto [offset, expectedRip] : {std::pair<size_t, uint64_t>{kFunctionB + 4, 0xaaaa}, {kFunctionB + 12, 0xbbbb}}) {
        MDYDwarfFDE fde{};
        ASSERT_TRUE(MDYDwarfFindFDE(fixture.base(), fixture.region(), fixture.address(offset), &fde));
        MDYDwarfRegisters registers{};
        registers.values[MDYDwarfRIP] = fixture.address(offset);
        registers.values[MDYDwarfRSP] = reinterpret_cast<uintptr_t>(&stack[0]);
        // The stub's expression looks at the low bits of rip; the buffer is 8-aligned, so offsets
        // 4 and 12 give (rip & 15) of 4 and 12 when the buffer is 16-aligned, else 12 and 4.
        const bool aligned16 = fixture.address(0) % 16 == 0;
        ASSERT_TRUE(MDYDwarfStep(fde.fde, fixture.region(), fixture.address(offset), true, &registers).ok);
        const uint64_t expected = aligned16 ? expectedRip : (expectedRip == 0xaaaa ? 0xbbbb : 0xaaaa);
        EXPECT_EQ(registers.values[MDYDwarfRIP], expected) << offset;
    }
    MDYDwarfFDE fde{};
    ASSERT_TRUE(MDYDwarfFindFDE(fixture.base(), fixture.region(), fixture.address(kFunctionC), &fde));
    MDYDwarfRegisters registers{};
    registers.values[MDYDwarfRSP] = reinterpret_cast<uintptr_t>(&stack[0]);
    const MDYDwarfStepResult step = MDYDwarfStep(fde.fde, fixture.region(), fixture.address(kFunctionC), true, &registers);
    EXPECT_TRUE(step.ok);
    EXPECT_TRUE(step.outermost);
}

TEST(MDYDwarfTest, AStackThatCannotBeReadEndsTheStep)
{
    DwarfFixture fixture;
    MDYDwarfRegisters registers{};
    registers.values[MDYDwarfRIP] = fixture.address(kFunctionA);
    registers.values[MDYDwarfRSP] = 8; // the return address would be read at 8
    EXPECT_FALSE(MDYDwarfStep(fixture.fdeA(), fixture.region(), fixture.address(kFunctionA), true, &registers).ok);
    // A region that ends inside the FDE refuses it.
    EXPECT_FALSE(MDYDwarfStep(fixture.fdeA(), {fixture.base(), fixture.fdeA() + 10}, fixture.address(kFunctionA), true, &registers).ok);
}

// Tables are read from every loaded image at crash time, and an image's are not ours to trust: its
// CIE may give any data alignment, and an offset whose scaling by it does not fit in 64 bits is
// refused, not computed.
TEST(MDYDwarfTest, AnOffsetTooLargeToScaleEndsTheStep)
{
    // 2^20 read unsigned, -2^20 read signed; times the CIE's data alignment, -2^55, neither fits.
    const std::vector<uint8_t> huge = {0x80, 0x80, 0x40};
    const auto then = [&](std::vector<uint8_t> instruction) {
        instruction.insert(instruction.end(), huge.begin(), huge.end());
        return instruction;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> instruction;
    };
    const Case cases[] = {
        {"offset", then({0x86})},
        {"offset_extended", then({0x05, 6})},
        {"offset_extended_sf", then({0x11, 6})},
        {"def_cfa_sf", then({0x12, 7})},
        {"def_cfa_offset_sf", then({0x13})},
        {"val_offset", then({0x14, 6})},
        {"val_offset_sf", then({0x15, 6})},
        {"GNU_negative_offset_extended", then({0x2f, 6})},
    };
    constexpr uint64_t kFunction = 0x10000;
    for (const Case& c : cases) {
        Bytes tables;
        const auto finishRecord = [&tables](size_t start) {
            while ((tables.size() - start) % 8 != 0)
                tables.u8(0);
            tables.patch32(start, static_cast<uint32_t>(tables.size() - start - 4));
        };
        // The fixture's CIE with a data alignment of -2^55, then one FDE whose first row holds the
        // instruction.
        tables.u32(0);
        tables.u32(0);
        tables.raw({1, 'z', 'R', 0, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 16, 0x01, 0x00, 0x0c, 7, 8, 0x90, 0x01});
        finishRecord(0);
        const size_t fde = tables.size();
        tables.u32(0);
        tables.u32(static_cast<uint32_t>(tables.size()));
        tables.u64(kFunction);
        tables.u64(0x10);
        tables.u8(0);
        for (const uint8_t byte : c.instruction)
            tables.u8(byte);
        finishRecord(fde);
        tables.u32(0);

        uint64_t stack[4] = {};
        MDYDwarfRegisters registers{};
        registers.values[MDYDwarfRIP] = kFunction + 4;
        registers.values[MDYDwarfRSP] = reinterpret_cast<uintptr_t>(&stack[0]);
        const MDYDwarfRegion region{tables.data(), tables.data() + tables.size()};
        EXPECT_FALSE(MDYDwarfStep(tables.data() + fde, region, kFunction + 4, true, &registers).ok) << c.what;
    }
}

TEST(MDYDwarfExpressionTest, Evaluates)
{
    MDYDwarfRegisters registers{};
    registers.values[MDYDwarfRSP] = 0x1000;
    registers.values[MDYDwarfRBP] = 0x2000;
    registers.values[MDYDwarfRIP] = 0x400b;
    const long page = sysconf(_SC_PAGESIZE);
    void* unmapped = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const uint64_t readable = 0x0123456789abcdefull;
    const auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    std::vector<uint8_t> derefReadable = {0x0e};
    std::vector<uint8_t> derefUnmapped = {0x0e};
    for (int i = 0; i < 8; ++i) {
        derefReadable.push_back(static_cast<uint8_t>(address(&readable) >> (8 * i)));
        derefUnmapped.push_back(static_cast<uint8_t>(address(unmapped) >> (8 * i)));
    }
    derefReadable.push_back(0x06);
    derefUnmapped.push_back(0x06);
    struct Case {
        const char* what;
        std::vector<uint8_t> expression;
        std::optional<uint64_t> result;
    };
    const std::vector<Case> cases = {
        {"lit31", {0x4f}, 31},
        {"breg7 (rsp) - 8", {0x77, 0x78}, 0xff8},
        {"breg31 is not an x86-64 register", {0x8f, 0x00}, std::nullopt},
        {"plus_uconst", {0x30, 0x23, 0x80, 0x01}, 128},
        {"swap", {0x31, 0x32, 0x16, 0x1c}, 1},
        {"swap on one entry", {0x31, 0x16}, std::nullopt},
        {"empty expression", {}, std::nullopt},
        {"minus and shl", {0x38, 0x32, 0x1c, 0x32, 0x24}, 24},
        {"signed compare", {0x11, 0x7f, 0x30, 0x2d}, 1},
        {"divide by zero", {0x31, 0x30, 0x1b}, std::nullopt},
        {"skip over a lit", {0x2f, 0x01, 0x00, 0x31, 0x32}, 2},
        {"bra not taken", {0x30, 0x28, 0x01, 0x00, 0x35}, 5},
        {"bra out of range", {0x31, 0x28, 0x40, 0x00}, std::nullopt},
        {"a loop counting 3 down to 0 with a backward bra", {0x33, 0x31, 0x1c, 0x12, 0x28, 0xfa, 0xff}, 0},
        {"a skip back onto itself never ends", {0x2f, 0xfd, 0xff}, std::nullopt},
        {"a bra back onto itself on a true value never ends", {0x31, 0x12, 0x28, 0xfc, 0xff}, std::nullopt},
        {"deref", derefReadable, readable},
        {"deref of unmapped memory", derefUnmapped, std::nullopt},
        {"pick past the stack", {0x31, 0x15, 0x05}, std::nullopt},
        {"unknown opcode", {0xe0}, std::nullopt},
        {"truncated operand", {0x0e, 0x01}, std::nullopt},
    };
    for (const Case& c : cases) {
        uint64_t result = 0;
        const bool ok = MDYDwarfEvaluateExpression(c.expression.data(), c.expression.size(), registers, false, 0, &result);
        EXPECT_EQ(ok, c.result.has_value()) << c.what;
        if (ok && c.result) {
            EXPECT_EQ(result, *c.result) << c.what;
        }
    }
    munmap(unmapped, page);
}

} // namespace
