// Executable files on disk are read for their architecture and build id. Any bytes: no read out of
// bounds, and the facts found are consistent.

#include "fuzz/FuzzSupport.h"
#include "services/crash/MDYELFImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<MDYELFFacts> facts = MDYELFReadFacts({data, size});
    if (facts) {
        fuzz::require(facts->buildId.size() % 2 == 0, "a build id of half bytes");
        fuzz::require(facts->uuid.size() <= 32 && facts->buildId.compare(0, facts->uuid.size(), facts->uuid) == 0,
            "the uuid is not the start of the build id");
    }
    return 0;
}
