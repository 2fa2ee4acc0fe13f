/*
 * Checks how a beta token is read from one font table, from a whole font and from the font in the
 * host bundle. The helpers build the bytes in memory: be32 writes the numbers, table wraps a
 * token, and font places such tables behind a directory. Each test then compares the reader's
 * answer with a "2:" string or nullopt.
 */
#include "services/crash/kit/MDYBetaToken.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::string be32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

std::string table(uint32_t version, uint32_t length, const std::string& token)
{
    // The length is given apart from the token, so a case can claim more or fewer bytes than
    // follow.
    return be32(version) + be32(length) + token;
}

// An sfnt file whose directory lists `tables` (tag, bytes) in order.
std::string font(const std::vector<std::pair<uint32_t, std::string>>& tables)
{
    const auto count = static_cast<uint16_t>(tables.size());
    std::string header = be32(0x00010000) + std::string{static_cast<char>(count >> 8), static_cast<char>(count)}
        + std::string(6, '\0');
    std::string directory, body;
    // Offsets count from the start of the file, past the 12-byte header and 16 bytes per entry:
    // with two tables the first body starts at 44, and after the 10 bytes of "head-bytes" the
    // second starts at 54, unpadded.
    uint32_t offset = static_cast<uint32_t>(12 + 16 * tables.size());
    for (const auto& [tag, bytes] : tables) {
        directory += be32(tag) + be32(0) + be32(offset) + be32(static_cast<uint32_t>(bytes.size()));
        body += bytes;
        offset += static_cast<uint32_t>(bytes.size());
    }
    return header + directory + body;
}

TEST(MDYBetaTokenTest, TableLayout)
{
    // The huge length guards against wrap-around: 8 + 0xFFFFFFFF is 7 in 32 bits, which would seem
    // to fit the 13-byte table.
    const struct {
        const char* name;
        std::string table;
        std::optional<std::string> expected;
    } cases[] = {
        {"version 1, exact length", table(1, 5, "abcde"), "2:abcde"},
        {"trailing bytes ignored", table(1, 3, "abcde"), "2:abc"},
        {"empty token", table(1, 0, ""), "2:"},
        {"version 2", table(2, 5, "abcde"), std::nullopt},
        {"length past the end", table(1, 6, "abcde"), std::nullopt},
        {"huge length", table(1, 0xFFFFFFFF, "abcde"), std::nullopt},
        {"header cut short", be32(1) + "ab", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDYBetaTokenFromTable(c.table), c.expected) << c.name;
}

TEST(MDYBetaTokenTest, FindsTheTableInTheFontDirectory)
{
    EXPECT_EQ(MDYBetaTokenFromFontData(font({{0x68656164, "head-bytes"}, {kMDYBetaTokenTableTag, table(1, 5, "abcde")}})),
        "2:abcde");
    EXPECT_EQ(MDYBetaTokenFromFontData(font({{0x68656164, "head-bytes"}})), std::nullopt);
    // A directory entry pointing past the file.
    std::string broken = font({{kMDYBetaTokenTableTag, table(1, 5, "abcde")}});
    // The entry still claims 13 bytes from offset 28, ending at 41, but the file now ends at 37.
    broken.resize(broken.size() - 4);
    EXPECT_EQ(MDYBetaTokenFromFontData(broken), std::nullopt);
    EXPECT_EQ(MDYBetaTokenFromFontData("abc"), std::nullopt);
}

TEST(MDYBetaTokenTest, ReadsTheBundledFont)
{
    KitHostTestBundle bundle(mdykit::bundleInfo());
    // Read before the font exists; the later read must still find the token, so this empty answer
    // may not be kept.
    EXPECT_EQ(MDYBetaTokenRead(), std::nullopt);
    mdykit::writeFile(bundle.path() + "/Mayday.ttf", font({{kMDYBetaTokenTableTag, table(1, 4, "beta")}}));
    EXPECT_EQ(MDYBetaTokenRead(), "2:beta");
}

} // namespace
