#pragma once
// UUID: a universally unique identifier (random, version 4), written as the platform prints it:
// upper-case 8-4-4-4-12 hex ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
//
// Thread: a plain value type.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
public:
    // A new random identifier.
    UUID();
    // The identifier written in `text` (either case); nothing for any other text.
    static std::optional<UUID> fromString(std::string_view text);

    // Upper case, as the platform writes it.
    std::string UUIDString() const;
    std::string lowercaseString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;

private:
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_;
};

} // namespace platform
