#pragma once
// MDYMachOBinary: an executable or library file as the kit's image-inspection interface describes
// it: its slices (MDYMachOSlice; on this platform an ELF file holds one, and a file the reader does
// not recognise holds none) and an identifier of the whole file made from its slices' uuids.
//
// The file is mapped read-only for the object's life, never read into memory. A path that is not a
// regular file of at least 16 bytes, or cannot be mapped, gives no object.
//
//   if (auto binary = MDYMachOBinary::MachOBinaryWithPath("/usr/bin/env"))
//       binary->enumerateUUIDs([](const auto& uuid, const std::string& architecture) { … });
//
// Thread: any; the object is immutable after it is made.

#include "services/crash/kit/MDYMachOSlice.h"

#include "platform/foundation/URL.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MDYMachOBinary {
public:
    static std::shared_ptr<MDYMachOBinary> MachOBinaryWithPath(const std::string& path);
    // `url` must be a file URL; nullptr when the file cannot be opened (see above).
    static std::shared_ptr<MDYMachOBinary> initWithURL(const platform::URL& url);
    ~MDYMachOBinary();
    MDYMachOBinary(const MDYMachOBinary&) = delete;
    MDYMachOBinary& operator=(const MDYMachOBinary&) = delete;

    const platform::URL& url() const { return url_; }
    std::string path() const { return url_.path(); }
    // In file order.
    const std::vector<std::shared_ptr<MDYMachOSlice>>& slices() const { return slices_; }
    // The SHA-1 (40 lower-case hexadecimal digits) of the slices' uuids concatenated in the order of
    // their architecture names; a slice without a uuid adds nothing.
    const std::string& instanceIdentifier() const { return instanceIdentifier_; }
    // Calls `block` with each slice's uuid (none without one) and architecture name, in slice order.
    void enumerateUUIDs(const std::function<void(const std::optional<std::string>& uuid, const std::string& architecture)>& block) const;
    // The first slice of that architecture; nullptr when there is none.
    std::shared_ptr<MDYMachOSlice> sliceForArchitecture(const std::string& architecture) const;
    // The SHA-1 of the string's UTF-8 bytes as 40 lower-case hexadecimal digits.
    static std::string hashNSString(const std::string& text);

private:
    MDYMachOBinary(platform::URL url, int fd, size_t size, const void* mapping);

    const platform::URL url_;
    const int fd_;
    const size_t size_;
    const void* const mapping_;
    std::vector<std::shared_ptr<MDYMachOSlice>> slices_;
    std::string instanceIdentifier_;
};
