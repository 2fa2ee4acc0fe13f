/*
 * Reads the architecture and build identifier of an ELF file and returns them as a single slice,
 * or nothing when the file can't be opened or read as such.
 */
#include "services/kithost/HBRExecutableImage.h"

#include "platform/core/ELFImage.h"
#include "platform/foundation/OutsideFiles.h"

#include <algorithm>

std::optional<std::vector<HBRExecutableSlice>> HBRExecutableSlicesAtPath(const std::string& path)
{
    platform::ELFImageFacts facts;
    const platform::Result<platform::FileDescriptor> image = platform::OutsideFiles::open(path);
    if (!image || !platform::ELFReadImageFactsOfDescriptor(image->get(), &facts))
        return std::nullopt;
    HBRExecutableSlice slice;
    slice.architecture = facts.architecture;
    if (facts.buildIdentifierLength != 0) {
        // The array takes 16 bytes: a 20-byte identifier is cut to its first 16, and an 8-byte one
        // is followed by eight zeros.
        std::array<std::uint8_t, 16> uuid{};
        std::copy_n(facts.buildIdentifier, std::min<std::size_t>(uuid.size(), facts.buildIdentifierLength), uuid.begin());
        slice.uuid = uuid;
    }
    return std::vector<HBRExecutableSlice>{slice};
}
