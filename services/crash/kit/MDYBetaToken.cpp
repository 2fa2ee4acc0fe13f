/*
 * Finds the build's beta token by walking a font file's table directory. MDYBetaTokenRead loads
 * the font, MDYBetaTokenFromFontData finds the tagged table, and MDYBetaTokenFromTable checks it
 * and adds the "2:" prefix. Each read is bounded, so a truncated or malformed font gives nothing.
 */
#include "services/crash/kit/MDYBetaToken.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace {

std::optional<uint32_t> bigEndian32(std::string_view bytes, size_t offset)
{
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

std::optional<uint16_t> bigEndian16(std::string_view bytes, size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 2)
        return std::nullopt;
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[offset]) << 8) | static_cast<uint8_t>(bytes[offset + 1]));
}

} // namespace

std::optional<std::string> MDYBetaTokenFromTable(std::string_view table)
{
    const std::optional<uint32_t> version = bigEndian32(table, 0);
    const std::optional<uint32_t> length = bigEndian32(table, 4);
    // Having read the length proves the table holds at least 8 bytes, so the subtraction cannot
    // wrap. A 13-byte table may declare up to 5.
    if (!version || !length || *version != 1 || *length > table.size() - 8)
        return std::nullopt;
    return "2:" + std::string(table.substr(8, *length));
}

std::optional<std::string> MDYBetaTokenFromFontData(std::string_view font)
{
    // Offset table: sfnt version (4), table count (2), three search fields (6); then one 16-byte record
    // per table: tag, checksum, offset, length.
    const std::optional<uint16_t> count = bigEndian16(font, 4);
    if (!count)
        return std::nullopt;
    for (size_t i = 0; i < *count; ++i) {
        // The third record (i = 2) starts at 12 + 32 = 44.
        const size_t record = 12 + 16 * i;
        const std::optional<uint32_t> tag = bigEndian32(font, record);
        const std::optional<uint32_t> offset = bigEndian32(font, record + 8);
        const std::optional<uint32_t> length = bigEndian32(font, record + 12);
        if (!tag || !offset || !length)
            return std::nullopt;
        if (*tag != kMDYBetaTokenTableTag)
            continue;
        // Written as a subtraction so that offset plus length cannot overflow.
        if (*offset > font.size() || *length > font.size() - *offset)
            return std::nullopt;
        return MDYBetaTokenFromTable(font.substr(*offset, *length));
    }
    return std::nullopt;
}

std::optional<std::string> MDYBetaTokenRead()
{
    const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    for (const char* type : {"ttf", "otf"}) {
        const std::optional<std::string> path = bundle->pathForResource("Mayday", type);
        if (!path)
            continue;
        const platform::Result<platform::Data> bytes = platform::FileManager::defaultManager()->contentsAtPath(*path);
        // A .ttf that is present but unreadable ends the search; the .otf is not tried.
        if (!bytes)
            return std::nullopt;
        return MDYBetaTokenFromFontData(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return std::nullopt;
}
