// Executable files on disk are read for their architecture and build identifier (by the crash kit
// for the images it records, by the kit host for the running executable). Any bytes: no read out of
// bounds, and the facts found lie within the bytes.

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
    return 0;
}
