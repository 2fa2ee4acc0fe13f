// The ELF reader on the test program itself and on small hand-made files of both classes and byte
// orders, and on broken files, which give false or fewer facts and never a read out of bounds.

#include "platform/core/ELFImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <link.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The build identifier the loader sees for the running program.
int findBuildIdentifier(dl_phdr_info* info, size_t, void* out)
{
    if (info->dlpi_name && info->dlpi_name[0] != '\0')
        return 0; // the main program has an empty name
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const std::uint8_t* identifier = nullptr;
        std::size_t length = 0;
        if (header.p_type == PT_NOTE
            && platform::ELFFindBuildIdentifierInNotes(reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr),
                header.p_memsz, false, &identifier, &length)) {
            static_cast<Bytes*>(out)->assign(identifier, identifier + length);
            return 1;
        }
    }
    return 0;
}

TEST(ELFImageTest, ReadsTheRunningProgram)
{
    Bytes loaded;
    ASSERT_EQ(dl_iterate_phdr(findBuildIdentifier, &loaded), 1);
    ASSERT_GE(loaded.size(), 16u);
    platform::ELFImageFacts facts;
    ASSERT_TRUE(platform::ELFReadImageFactsAtPath("/proc/self/exe", &facts));
    EXPECT_STREQ(facts.architecture, "x86_64");
    EXPECT_EQ(Bytes(facts.buildIdentifier, facts.buildIdentifier + facts.buildIdentifierLength), loaded);
    EXPECT_TRUE(facts.hasEhFrameHeader);
    EXPECT_GT(facts.loadSize, 0u);

    EXPECT_FALSE(platform::ELFReadImageFactsAtPath("/nonexistent", &facts));
    EXPECT_FALSE(platform::ELFReadImageFactsAtPath("/proc/self", &facts));
}

// A small ELF file: header, one PT_NOTE program header, and a note whose size the header states.
Bytes elfFixture(bool is64, bool bigEndian, std::uint32_t noteSize, std::string_view buildID, std::uint16_t machine = 183)
{
    const std::size_t headerSize = is64 ? 64 : 52, programSize = is64 ? 56 : 32;
    Bytes bytes(headerSize + programSize, 0);
    auto put = [&](std::size_t offset, std::uint64_t value, unsigned size) {
        for (unsigned i = 0; i < size; ++i)
            bytes[offset + (bigEndian ? size - 1 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    std::memcpy(bytes.data(), "\x7f" "ELF", 4);
    bytes[4] = is64 ? 2 : 1;
    bytes[5] = bigEndian ? 2 : 1;
    put(18, machine, 2);
    const unsigned word = is64 ? 8 : 4;
    put(24 + word, headerSize, word);               // program headers
    put(24 + 3 * word + 6, programSize, 2);         // entry size
    put(24 + 3 * word + 8, 1, 2);                   // count
    put(headerSize, 4, 4);                          // PT_NOTE
    put(headerSize + (is64 ? 8 : 4), headerSize + programSize, word);
    put(headerSize + (is64 ? 32 : 16), noteSize, word);
    std::size_t note = bytes.size();
    bytes.resize(note + 16 + buildID.size());
    put(note, 4, 4);
    put(note + 4, buildID.size(), 4);
    put(note + 8, 3, 4);
    std::memcpy(bytes.data() + note + 12, "GNU", 4);
    std::memcpy(bytes.data() + note + 16, buildID.data(), buildID.size());
    return bytes;
}

std::string identifierOf(const platform::ELFImageFacts& facts)
{
    return std::string(reinterpret_cast<const char*>(facts.buildIdentifier), facts.buildIdentifierLength);
}

TEST(ELFImageTest, ReadsBothClassesAndByteOrders)
{
    const std::string id = "0123456789abcdefghij";
    for (bool is64 : {true, false})
        for (bool bigEndian : {false, true}) {
            const Bytes bytes = elfFixture(is64, bigEndian, 16 + 20, id);
            platform::ELFImageFacts facts;
            ASSERT_TRUE(platform::ELFReadImageFacts(bytes.data(), bytes.size(), &facts)) << is64 << bigEndian;
            EXPECT_STREQ(facts.architecture, "arm64");
            EXPECT_EQ(identifierOf(facts), id) << is64 << bigEndian;
            EXPECT_FALSE(facts.hasEhFrameHeader);
            EXPECT_EQ(facts.loadSize, 0u);
        }
    // An identifier longer than the facts hold keeps its start.
    const std::string longID(100, 'x');
    const Bytes bytes = elfFixture(true, false, 16 + 100, longID);
    platform::ELFImageFacts facts;
    ASSERT_TRUE(platform::ELFReadImageFacts(bytes.data(), bytes.size(), &facts));
    EXPECT_EQ(identifierOf(facts), longID.substr(0, platform::kELFMaxBuildIdentifier));
}

TEST(ELFImageTest, ArchitectureNames)
{
    const struct {
        std::uint16_t machine;
        const char* name;
    } cases[] = {{EM_X86_64, "x86_64"}, {EM_AARCH64, "arm64"}, {EM_386, "i386"}, {EM_ARM, "armv7"},
        {EM_RISCV, "riscv64"}, {EM_PPC64, "unknown"}, {0, "unknown"}};
    for (const auto& c : cases)
        EXPECT_STREQ(platform::ELFArchitectureName(c.machine), c.name) << c.machine;
}

// The first `limit` bytes of a file.
Bytes readStart(const char* path, size_t limit)
{
    std::ifstream file(path, std::ios::binary);
    Bytes bytes(limit);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

TEST(ELFImageTest, BrokenFiles)
{
    const std::string id = "0123456789abcdefghij";
    const Bytes good = elfFixture(true, false, 16 + 20, id);
    Bytes farHeaders = good;
    farHeaders[32] = 0xf0; // program headers far past the end
    Bytes shortEntries = good;
    shortEntries[54] = 40; // program header entries smaller than one header
    Bytes badClass = good;
    badClass[4] = 3;
    struct Case {
        const char* name;
        Bytes bytes;
        bool read;
    } cases[] = {
        {"empty", {}, false},
        {"not ELF", Bytes(100, 'x'), false},
        {"identification only", Bytes(good.begin(), good.begin() + 16), false},
        {"header cut short", Bytes(good.begin(), good.begin() + 20), false},
        {"unknown class", badClass, false},
        {"program headers past the end", farHeaders, false},
        {"program header entries too small", shortEntries, false},
        // Broken notes leave the file readable, without an identifier.
        {"note cut short", Bytes(good.begin(), good.end() - 4), true},
        {"note larger than the file", elfFixture(true, false, 0xffffffffU, id), true},
        {"note size too small", elfFixture(true, false, 14, id), true},
        {"note name larger than the note", [&] { Bytes b = good; b[64 + 56] = 0xff; return b; }(), true},
    };
    for (const Case& c : cases) {
        platform::ELFImageFacts facts;
        // An exact copy, so the sanitizer sees any read past the end.
        const Bytes copy = c.bytes;
        EXPECT_EQ(platform::ELFReadImageFacts(copy.data(), copy.size(), &facts), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(facts.buildIdentifierLength, 0u) << c.name;
        }
    }

    // Every truncation of a real file reads nothing out of bounds.
    const Bytes real = readStart("/proc/self/exe", 64 * 1024);
    ASSERT_GT(real.size(), 4096u);
    for (size_t size = 0; size <= real.size(); size += 97) {
        const Bytes truncated(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(size));
        platform::ELFImageFacts facts;
        platform::ELFReadImageFacts(truncated.data(), truncated.size(), &facts);
    }
}

} // namespace
