#include "services/kithost/HBRExecutableImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kProgramHeaderNote = 4;
constexpr std::uint32_t kSectionHeaderNote = 7;
constexpr std::uint32_t kNoteGNUBuildID = 3;

// Reads integers of the file's byte order from a bounded buffer; any read past the end fails.
class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t length, bool bigEndian)
        : bytes_(bytes), length_(length), bigEndian_(bigEndian)
    {
    }

    bool contains(std::uint64_t offset, std::uint64_t size) const
    {
        return offset <= length_ && size <= length_ - offset;
    }

    std::optional<std::uint64_t> read(std::uint64_t offset, unsigned size) const
    {
        if (!contains(offset, size))
            return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            unsigned index = bigEndian_ ? i : size - 1 - i;
            value = (value << 8) | bytes_[offset + index];
        }
        return value;
    }

    const std::uint8_t* at(std::uint64_t offset) const { return bytes_ + offset; }

private:
    const std::uint8_t* bytes_;
    std::size_t length_;
    bool bigEndian_;
};

std::string architectureName(std::uint64_t machine)
{
    switch (machine) {
    case 62: return "x86_64";
    case 183: return "arm64";
    case 3: return "i386";
    case 40: return "armv7";
    case 243: return "riscv64";
    default: return "unknown";
    }
}

std::uint64_t alignedTo4(std::uint64_t size)
{
    return (size + 3) & ~std::uint64_t{3};
}

// The build-id note's bytes in the notes at [offset, offset + size), if any.
std::optional<platform::Data> buildIdentifierInNotes(const Reader& reader, std::uint64_t offset, std::uint64_t size)
{
    if (!reader.contains(offset, size))
        return std::nullopt;
    std::uint64_t position = 0;
    while (size - position >= 12) {
        std::uint64_t nameSize = *reader.read(offset + position, 4);
        std::uint64_t descriptorSize = *reader.read(offset + position + 4, 4);
        std::uint64_t type = *reader.read(offset + position + 8, 4);
        std::uint64_t name = position + 12;
        std::uint64_t paddedName = alignedTo4(nameSize);
        if (paddedName > size - name)
            return std::nullopt;
        std::uint64_t descriptor = name + paddedName;
        std::uint64_t paddedDescriptor = alignedTo4(descriptorSize);
        if (paddedDescriptor > size - descriptor)
            return std::nullopt;
        if (type == kNoteGNUBuildID && nameSize == 4 && std::memcmp(reader.at(offset + name), "GNU", 4) == 0)
            return platform::Data(reader.at(offset + descriptor), reader.at(offset + descriptor) + descriptorSize);
        position = descriptor + paddedDescriptor;
    }
    return std::nullopt;
}

} // namespace

std::optional<HBRExecutableImage> HBRReadELFImage(const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length < 16 || std::memcmp(bytes, "\x7f" "ELF", 4) != 0)
        return std::nullopt;
    const bool is64 = bytes[4] == 2;
    if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2))
        return std::nullopt;
    Reader reader(bytes, length, bytes[5] == 2);
    const unsigned word = is64 ? 8 : 4;
    // Header fields after the 16 identification bytes: type, machine, version, entry, then the tables.
    const std::uint64_t programOffsetField = 24 + word;
    const std::uint64_t sectionOffsetField = programOffsetField + word;
    const std::uint64_t sizesField = sectionOffsetField + word + 4 + 2; // flags, header size
    auto machine = reader.read(18, 2);
    auto programOffset = reader.read(programOffsetField, word);
    auto sectionOffset = reader.read(sectionOffsetField, word);
    auto programEntrySize = reader.read(sizesField, 2);
    auto programCount = reader.read(sizesField + 2, 2);
    auto sectionEntrySize = reader.read(sizesField + 4, 2);
    auto sectionCount = reader.read(sizesField + 6, 2);
    if (!machine || !programOffset || !sectionOffset || !programEntrySize || !programCount || !sectionEntrySize
        || !sectionCount)
        return std::nullopt;

    HBRExecutableImage image{architectureName(*machine), {}};
    // Program headers: type, then (64-bit) flags, offset, vaddr, paddr, filesz; (32-bit) offset,
    // vaddr, paddr, filesz.
    const std::uint64_t programMinimum = is64 ? 56 : 32;
    if (*programEntrySize >= programMinimum) {
        for (std::uint64_t i = 0; i < *programCount; ++i) {
            std::uint64_t entry = *programOffset + i * *programEntrySize;
            if (!reader.contains(entry, programMinimum))
                break;
            if (*reader.read(entry, 4) != kProgramHeaderNote)
                continue;
            std::uint64_t offset = *reader.read(entry + (is64 ? 8 : 4), word);
            std::uint64_t size = *reader.read(entry + (is64 ? 32 : 16), word);
            if (auto identifier = buildIdentifierInNotes(reader, offset, size)) {
                image.buildIdentifier = std::move(*identifier);
                return image;
            }
        }
    }
    // Section headers: name, type, flags, addr, offset, size.
    const std::uint64_t sectionMinimum = is64 ? 64 : 40;
    if (*sectionEntrySize >= sectionMinimum) {
        for (std::uint64_t i = 0; i < *sectionCount; ++i) {
            std::uint64_t entry = *sectionOffset + i * *sectionEntrySize;
            if (!reader.contains(entry, sectionMinimum))
                break;
            if (*reader.read(entry + 4, 4) != kSectionHeaderNote)
                continue;
            std::uint64_t offset = *reader.read(entry + 8 + 2 * word, word);
            std::uint64_t size = *reader.read(entry + 8 + 3 * word, word);
            if (auto identifier = buildIdentifierInNotes(reader, offset, size)) {
                image.buildIdentifier = std::move(*identifier);
                return image;
            }
        }
    }
    return image;
}

std::optional<std::vector<HBRExecutableSlice>> HBRExecutableSlicesAtPath(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    std::optional<HBRExecutableImage> image = HBRReadELFImage(static_cast<const std::uint8_t*>(mapping), length);
    ::munmap(mapping, length);
    if (!image)
        return std::nullopt;

    HBRExecutableSlice slice;
    slice.architecture = image->architecture;
    if (!image->buildIdentifier.empty()) {
        std::array<std::uint8_t, 16> uuid{};
        std::copy_n(image->buildIdentifier.begin(), std::min<std::size_t>(16, image->buildIdentifier.size()), uuid.begin());
        slice.uuid = uuid;
    }
    return std::vector<HBRExecutableSlice>{slice};
}
