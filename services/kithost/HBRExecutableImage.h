#pragma once
// HBRExecutableImage: what the kit host needs to know about an executable file to name the build it
// runs: its architecture and its build identifier. The reader takes the ELF format (32 or 64 bits,
// either byte order) and finds the GNU build-id note through the program headers, else the section
// headers. Every offset, size and count read from the file is checked against the bytes given before
// it is used, so a truncated or hostile file gives no identifier rather than a read out of bounds.
//
// Thread: any; the functions keep no state.

#include "platform/core/Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HBRExecutableImage {
    // "x86_64", "arm64", "i386", "armv7", "riscv64", else "unknown".
    std::string architecture;
    // The GNU build-id note's bytes; empty when the file has none.
    platform::Data buildIdentifier;
};

// One architecture slice of an executable as the identity model sees it.
struct HBRExecutableSlice {
    std::string architecture;
    // The slice's 16-byte identifier: the build identifier's first 16 bytes, zero-padded.
    std::optional<std::array<std::uint8_t, 16>> uuid;
    // Decoded as major << 16 | minor << 8 | patch; ELF files carry none, so 0.
    std::uint32_t minimumVersion = 0;
    std::uint32_t sdkVersion = 0;
};

// The image facts of ELF bytes; nothing when they are not a well-formed ELF header.
std::optional<HBRExecutableImage> HBRReadELFImage(const std::uint8_t* bytes, std::size_t length);

// The slices of the executable file at `path`, mapped read-only; nothing when it cannot be mapped or
// is not an executable this reader knows.
std::optional<std::vector<HBRExecutableSlice>> HBRExecutableSlicesAtPath(const std::string& path);
