/*
 * Creates, parses and prints UUIDs through libuuid, whose text form is 36 characters and a closing
 * NUL, hence the 37-byte buffers.
 */
#include "platform/foundation/UUID.h"

#include <uuid/uuid.h>

namespace platform {

UUID::UUID()
{
    ::uuid_generate_random(bytes_.data());
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    char buffer[37];
    // uuid_parse takes a C string, and a string_view need not end in a NUL, so the text is copied
    // and terminated first.
    text.copy(buffer, 36);
    buffer[36] = '\0';
    std::array<std::uint8_t, 16> bytes {};
    if (::uuid_parse(buffer, bytes.data()) != 0)
        return std::nullopt;
    return UUID(bytes);
}

std::string UUID::UUIDString() const
{
    char buffer[37];
    ::uuid_unparse_upper(bytes_.data(), buffer);
    return buffer;
}

std::string UUID::lowercaseString() const
{
    char buffer[37];
    ::uuid_unparse_lower(bytes_.data(), buffer);
    return buffer;
}

} // namespace platform
