/*
 * Opens and maps a file, has MDYMachOSlice read it and derives an identifier from the result. Both
 * factories end in initWithURL, which deals with a file that cannot be opened or mapped before the
 * constructor runs. From then on the object owns the descriptor and the mapping, and its
 * destructor gives both back.
 */
#include "services/crash/kit/MDYMachOBinary.h"

#include "services/kithost/HBRApplicationFacts.h"

#include "platform/foundation/OutsideFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<MDYMachOBinary> MDYMachOBinary::MachOBinaryWithPath(const std::string& path)
{
    return initWithURL(platform::URL::fileURLWithPath(path));
}

std::shared_ptr<MDYMachOBinary> MDYMachOBinary::initWithURL(const platform::URL& url)
{
    if (url.scheme() != "file")
        return nullptr;
    platform::Result<platform::FileDescriptor> opened = platform::OutsideFiles::open(url.path());
    if (!opened)
        return nullptr;
    // From here the descriptor is a plain number that nothing closes by itself, so each early
    // return below has to close it.
    const int fd = opened->release();
    struct stat status {};
    // Checking the open descriptor rather than the path means the file tested is the one mapped.
    // The size test also keeps a zero length from mmap, which rejects it.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 16) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<size_t>(status.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<MDYMachOBinary>(new MDYMachOBinary(url, fd, size, mapping));
}

MDYMachOBinary::MDYMachOBinary(platform::URL url, int fd, size_t size, const void* mapping)
    : url_(std::move(url)), fd_(fd), size_(size), mapping_(mapping)
{
    // Unrecognised bytes give a null slice, which is dropped here: the loops over slices_
    // dereference without checking.
    if (auto slice = MDYMachOSlice::initWithSlice(static_cast<const uint8_t*>(mapping_), size_))
        slices_.push_back(std::move(slice));
    // A copy is sorted, so slices_ itself stays in file order.
    std::vector<std::shared_ptr<MDYMachOSlice>> byArchitecture = slices_;
    std::stable_sort(byArchitecture.begin(), byArchitecture.end(),
        [](const auto& a, const auto& b) { return a->architectureName() < b->architectureName(); });
    std::string uuids;
    for (const auto& slice : byArchitecture)
        uuids += slice->uuid().value_or("");
    // With no uuid at all this is the hash of an empty text, so such files share one identifier.
    instanceIdentifier_ = hashNSString(uuids);
}

MDYMachOBinary::~MDYMachOBinary()
{
    ::munmap(const_cast<void*>(mapping_), size_);
    ::close(fd_);
}

void MDYMachOBinary::enumerateUUIDs(
    const std::function<void(const std::optional<std::string>& uuid, const std::string& architecture)>& block) const
{
    if (!block)
        return;
    for (const auto& slice : slices_)
        block(slice->uuid(), slice->architectureName());
}

std::shared_ptr<MDYMachOSlice> MDYMachOBinary::sliceForArchitecture(const std::string& architecture) const
{
    const auto found = std::find_if(slices_.begin(), slices_.end(),
        [&](const auto& slice) { return slice->architectureName() == architecture; });
    return found == slices_.end() ? nullptr : *found;
}

std::string MDYMachOBinary::hashNSString(const std::string& text)
{
    return HBRSHA1HexString(text.data(), static_cast<std::uint32_t>(text.size()));
}
