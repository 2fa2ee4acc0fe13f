#pragma once
// MDYMachOSlice: one architecture slice of an executable or library file, as the kit's
// image-inspection interface describes it. On this platform a file is in the ELF format and holds
// one slice, read by the platform's bounds-checked reader (platform/core/ELFImage.h):
//   - architectureName: the name of its machine ("x86_64", "arm64", …, else "unknown");
//   - uuid: its build identifier in the form the crash records write (the first 16 bytes as 32
//     lower-case hexadecimal digits); none when the file has no build identifier;
//   - linkedDylibs: the libraries it needs (its DT_NEEDED entries), in order;
//   - minimumOSVersion: the earliest kernel version its ABI note names; none without the note;
//   - linkedSDKVersion: ELF files record no SDK version, so none.
// Everything is read once, when the slice is made.
//
//   auto slice = MDYMachOSlice::runningSlice();
//   if (slice && slice->uuid()) use(*slice->uuid());
//
// Thread: any; a slice is immutable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A version as major.minor.patch.
struct MDYMachOVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;

    // "%d.%d.%d".
    std::string string() const;
    friend bool operator==(const MDYMachOVersion&, const MDYMachOVersion&) = default;
};

class MDYMachOSlice {
public:
    // The slice of the running executable (its file, as the kernel keeps it open for the process);
    // nullptr when it cannot be read.
    static std::shared_ptr<MDYMachOSlice> runningSlice();
    // The slice in the file bytes [bytes, bytes + length); nullptr when they are not a file this
    // reader knows.
    static std::shared_ptr<MDYMachOSlice> initWithSlice(const uint8_t* bytes, size_t length);

    const std::string& architectureName() const { return architectureName_; }
    const std::optional<std::string>& uuid() const { return uuid_; }
    const std::vector<std::string>& linkedDylibs() const { return linkedDylibs_; }
    const std::optional<MDYMachOVersion>& minimumOSVersion() const { return minimumOSVersion_; }
    const std::optional<MDYMachOVersion>& linkedSDKVersion() const { return linkedSDKVersion_; }

private:
    MDYMachOSlice() = default;

    std::string architectureName_;
    std::optional<std::string> uuid_;
    std::vector<std::string> linkedDylibs_;
    std::optional<MDYMachOVersion> minimumOSVersion_;
    std::optional<MDYMachOVersion> linkedSDKVersion_;
};
