/*
 * Turns the bytes of an ELF file into a slice that owns copies of what was read. runningSlice gets
 * there through MDYMachOBinary, whose constructor calls initWithSlice on its mapping.
 */
#include "services/crash/kit/MDYMachOSlice.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/kit/MDYMachOBinary.h"

#include "platform/core/ELFImage.h"

std::string MDYMachOVersion::string() const
{
    // Zero parts are written too: {6, 1, 0} gives "6.1.0".
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::shared_ptr<MDYMachOSlice> MDYMachOSlice::runningSlice()
{
    // /proc/self/exe opens the file the process runs, even when another has since replaced it.
    const std::shared_ptr<MDYMachOBinary> binary = MDYMachOBinary::MachOBinaryWithPath("/proc/self/exe");
    // The binary and its mapping end with this function, while the returned slice lives on.
    return binary && !binary->slices().empty() ? binary->slices().front() : nullptr;
}

std::shared_ptr<MDYMachOSlice> MDYMachOSlice::initWithSlice(const uint8_t* bytes, size_t length)
{
    platform::ELFImageFacts facts;
    if (!platform::ELFReadImageFacts(bytes, length, &facts))
        return nullptr;
    std::shared_ptr<MDYMachOSlice> slice(new MDYMachOSlice);
    slice->architectureName_ = facts.architecture;
    if (facts.buildIdentifierLength != 0) {
        // Room for 32 digits and the terminating null.
        char uuid[33];
        MDYBinaryImageFormatUUID(facts.buildIdentifier, facts.buildIdentifierLength, uuid);
        slice->uuid_ = uuid;
    }
    if (facts.hasMinimumOSVersion)
        slice->minimumOSVersion_ = MDYMachOVersion{facts.minimumOSVersion[0], facts.minimumOSVersion[1], facts.minimumOSVersion[2]};
    // Each name is copied by its length, so the slice keeps no pointer into bytes.
    platform::ELFForEachNeededLibrary(bytes, length,
        [&](const char* name, size_t nameLength) { slice->linkedDylibs_.emplace_back(name, nameLength); });
    return slice;
}
