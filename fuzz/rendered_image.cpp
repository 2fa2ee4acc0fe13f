// Pictures kept in the caches folder between launches: a file cut, damaged or left by another
// version is refused, and a file taken gives a picture of the size its header names.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Digest.h"
#include "platform/graphics/RenderedImageFile.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    // The seeds were kept for the empty document, so the fuzzer gets past the header to the pixels.
    static const platform::Data source = platform::Digest::sha256("");
    const platform::Data input = fuzz::bytes(data, size);
    if (std::optional<platform::Image> image = platform::RenderedImageFile::decode(input, source, 2.0)) {
        fuzz::require(image->pixelWidth() > 0 && image->pixelHeight() > 0, "a picture read back has no pixels");
        fuzz::require(std::size_t(image->pixelWidth()) * std::size_t(image->pixelHeight()) * 4 + 56 == size,
            "a picture read back is not the size of its file");
        std::optional<platform::Data> again = platform::RenderedImageFile::encode(*image, source);
        fuzz::require(again && *again == input, "a picture read back is not kept as it was read");
    }
    return 0;
}
