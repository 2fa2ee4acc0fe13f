// Executable files on disk are read for their architecture, build identifier and minimum system
// version (by the crash kit for the images it records and inspects, by the kit host for the running
// executable), and for the libraries they need. Any bytes: no read out of bounds, and the facts and
// names found lie within the bytes.

#include "fuzz/FuzzSupport.h"
#include "platform/core/ELFImage.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes, so the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    platform::ELFImageFacts facts;
    if (platform::ELFReadImageFacts(bytes.data(), bytes.size(), &facts)) {
        fuzz::require(facts.buildIdentifierLength <= size && facts.buildIdentifierLength <= platform::kELFMaxBuildIdentifier,
            "a build identifier larger than the file");
        fuzz::require(facts.architecture != nullptr, "no architecture name");
    }
    platform::ELFForEachNeededLibrary(bytes.data(), bytes.size(), [&](const char* name, std::size_t length) {
        const auto* start = reinterpret_cast<const std::uint8_t*>(name);
        fuzz::require(start >= bytes.data() && start + length < bytes.data() + bytes.size() && name[length] == '\0',
            "a needed library's name outside the file");
    });
    return 0;
}
