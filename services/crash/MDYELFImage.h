#pragma once
// MDYELFImage: reads the facts the crash kit needs from an ELF file's bytes: the architecture, the
// GNU build id (the image's identity in records), and whether it carries an .eh_frame_hdr.
//
// The bytes come from outside (any file on disk), so every offset and count is checked against
// the buffer before it is used; a malformed file gives nothing, never a read out of bounds.
// Only 64-bit little-endian files are understood, as on this platform.
//
// Thread: any; a plain function over bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct MDYELFFacts {
    std::string architecture; // "x86_64", "arm64", … or "unknown"
    // The build id as lower-case hex digits (all of it), empty when the file has none.
    std::string buildId;
    // The first 16 bytes of the build id as 32 hex digits: the "uuid" of the records.
    std::string uuid;
    bool hasEhFrameHeader = false;
    // Span of the PT_LOAD segments.
    uint64_t loadSize = 0;
};

std::optional<MDYELFFacts> MDYELFReadFacts(std::span<const uint8_t> bytes);
// Reads the file at `path`; nothing when it cannot be read or is not an ELF file we understand.
std::optional<MDYELFFacts> MDYELFReadFactsAtPath(const std::string& path);
