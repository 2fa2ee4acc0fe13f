// The executable-format reader that names the running build. Whatever the bytes, it reads only inside
// them, and a build identifier it finds lies within them.

#include "fuzz/FuzzSupport.h"
#include "services/kithost/HBRExecutableImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    // A copy of exactly `size` bytes, so the sanitizer sees any read past the end.
    platform::Data bytes = fuzz::bytes(data, size);
    std::optional<HBRExecutableImage> image = HBRReadELFImage(bytes.data(), bytes.size());
    if (image)
        fuzz::require(image->buildIdentifier.size() <= size, "a build identifier larger than the file");
    return 0;
}
