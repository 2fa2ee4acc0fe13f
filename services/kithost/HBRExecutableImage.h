#pragma once
// HBRExecutableImage: the executable as the identity model sees it, one architecture slice per
// image: an ELF file has one, named after its machine, whose identifier is the first 16 bytes of its
// GNU build identifier. The file is read by the platform's bounds-checked ELF reader
// (platform/core/ELFImage.h), the same one the crash kit uses for the images it records.
//
// Thread: any; the function keeps no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One architecture slice of an executable as the identity model sees it.
struct HBRExecutableSlice {
    std::string architecture;
    // The slice's 16-byte identifier: the build identifier's first 16 bytes, zero-padded.
    std::optional<std::array<std::uint8_t, 16>> uuid;
    // Decoded as major << 16 | minor << 8 | patch; ELF files carry none, so 0.
    std::uint32_t minimumVersion = 0;
    std::uint32_t sdkVersion = 0;
};

// The slices of the executable file at `path`, mapped read-only; nothing when it cannot be mapped or
// is not an executable this reader knows.
std::optional<std::vector<HBRExecutableSlice>> HBRExecutableSlicesAtPath(const std::string& path);
