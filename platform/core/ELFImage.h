#pragma once
// ELFImage: the facts of an executable or library file in the ELF format that name the build it
// holds: its architecture, its GNU build identifier, whether it carries an unwind search table
// (.eh_frame_hdr), and the span its loadable segments cover.
//
// The bytes come from outside (any file on disk, a test fixture), so every offset, size and count
// read from them is checked against them before it is used: a truncated or hostile file gives
// false or fewer facts, never a read out of bounds. Both classes (32 and 64 bits) and both byte
// orders are read. The build identifier is looked for in the note segments, then in the note
// sections.
//
// The reader allocates nothing and takes no lock, so the crash kit uses it on images it records as
// well as the kit host on the executable it identifies; it is header-only so that programs built
// without the sanitizers (the crash tests' victim) and with them share this one reader.
//
//   platform::ELFImageFacts facts;
//   if (platform::ELFReadImageFactsAtPath("/proc/self/exe", &facts)) use(facts.buildIdentifier, …);
//
// Thread: any; the functions keep no state.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Build identifiers are 16 or 20 bytes in practice; longer ones are kept up to this length.
inline constexpr std::size_t kELFMaxBuildIdentifier = 64;

struct ELFImageFacts {
    // "x86_64", "arm64", "i386", "armv7", "riscv64", else "unknown".
    const char* architecture = "unknown";
    std::uint8_t buildIdentifier[kELFMaxBuildIdentifier] = {};
    // 0 when the file has no build identifier.
    std::size_t buildIdentifierLength = 0;
    bool hasEhFrameHeader = false;
    // From the lowest to the highest address of the PT_LOAD segments; 0 without any.
    std::uint64_t loadSize = 0;
};

constexpr const char* ELFArchitectureName(std::uint16_t machine)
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

namespace elf_detail {

inline constexpr std::uint32_t kLoadSegment = 1;
inline constexpr std::uint32_t kNoteSegment = 4;
inline constexpr std::uint32_t kEhFrameSegment = 0x6474e550;
inline constexpr std::uint32_t kNoteSection = 7;
inline constexpr std::uint32_t kBuildIdentifierNote = 3;

// Integers of the file's byte order from a bounded buffer; a read past the end fails.
class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t length, bool bigEndian)
        : bytes_(bytes), length_(length), bigEndian_(bigEndian)
    {
    }
    bool contains(std::uint64_t offset, std::uint64_t size) const { return offset <= length_ && size <= length_ - offset; }
    bool read(std::uint64_t offset, unsigned size, std::uint64_t* out) const
    {
        if (!contains(offset, size))
            return false;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i)
            value = (value << 8) | bytes_[offset + (bigEndian_ ? i : size - 1 - i)];
        *out = value;
        return true;
    }
    const std::uint8_t* at(std::uint64_t offset) const { return bytes_ + offset; }
    bool bigEndian() const { return bigEndian_; }

private:
    const std::uint8_t* bytes_;
    std::size_t length_;
    bool bigEndian_;
};

} // namespace elf_detail

// The GNU build identifier among the notes at [notes, notes + size) in the given byte order:
// `*identifier` points into the notes. False when there is none or a note runs past the end.
inline bool ELFFindBuildIdentifierInNotes(const std::uint8_t* notes, std::size_t size, bool bigEndian,
    const std::uint8_t** identifier, std::size_t* length)
{
    if (!notes)
        return false;
    const elf_detail::Reader reader(notes, size, bigEndian);
    std::uint64_t position = 0;
    while (size - position >= 12) {
        std::uint64_t nameSize = 0, descriptorSize = 0, type = 0;
        reader.read(position, 4, &nameSize);
        reader.read(position + 4, 4, &descriptorSize);
        reader.read(position + 8, 4, &type);
        const std::uint64_t name = position + 12;
        const std::uint64_t descriptor = name + ((nameSize + 3) & ~std::uint64_t{3});
        const std::uint64_t next = descriptor + ((descriptorSize + 3) & ~std::uint64_t{3});
        // Sizes are 32-bit, so none of these sums can wrap; the note must end inside the area
        // (the last note's padding may be missing).
        if (!reader.contains(name, descriptor - name) || !reader.contains(descriptor, descriptorSize))
            return false;
        if (type == elf_detail::kBuildIdentifierNote && nameSize == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
            *identifier = notes + descriptor;
            *length = static_cast<std::size_t>(descriptorSize);
            return true;
        }
        if (next >= size)
            return false;
        position = next;
    }
    return false;
}

// Reads the facts of the ELF bytes. False when they do not start with a well-formed header, when
// the program headers lie outside them, or when a loadable segment wraps the address space.
inline bool ELFReadImageFacts(const std::uint8_t* bytes, std::size_t length, ELFImageFacts* out)
{
    using elf_detail::Reader;
    if (!bytes || !out || length < 16 || std::memcmp(bytes, "\x7f" "ELF", 4) != 0)
        return false;
    if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2))
        return false;
    const bool is64 = bytes[4] == 2;
    const Reader reader(bytes, length, bytes[5] == 2);
    const unsigned word = is64 ? 8 : 4;
    // After the 16 identification bytes: type, machine, version, entry, program and section header
    // offsets, flags, header size, then the entry sizes and counts.
    const std::uint64_t programOffsetField = 24 + word;
    const std::uint64_t sectionOffsetField = programOffsetField + word;
    const std::uint64_t sizesField = sectionOffsetField + word + 4 + 2;
    std::uint64_t machine = 0, programOffset = 0, sectionOffset = 0, programEntrySize = 0, programCount = 0,
                  sectionEntrySize = 0, sectionCount = 0;
    if (!reader.read(18, 2, &machine) || !reader.read(programOffsetField, word, &programOffset)
        || !reader.read(sectionOffsetField, word, &sectionOffset) || !reader.read(sizesField, 2, &programEntrySize)
        || !reader.read(sizesField + 2, 2, &programCount) || !reader.read(sizesField + 4, 2, &sectionEntrySize)
        || !reader.read(sizesField + 6, 2, &sectionCount))
        return false;

    ELFImageFacts facts;
    facts.architecture = ELFArchitectureName(static_cast<std::uint16_t>(machine));
    auto keepIdentifier = [&](std::uint64_t offset, std::uint64_t size) {
        const std::uint8_t* identifier = nullptr;
        std::size_t identifierLength = 0;
        if (facts.buildIdentifierLength != 0 || !reader.contains(offset, size)
            || !ELFFindBuildIdentifierInNotes(reader.at(offset), static_cast<std::size_t>(size), reader.bigEndian(),
                &identifier, &identifierLength))
            return;
        facts.buildIdentifierLength = identifierLength < kELFMaxBuildIdentifier ? identifierLength : kELFMaxBuildIdentifier;
        std::memcpy(facts.buildIdentifier, identifier, facts.buildIdentifierLength);
    };

    // Program headers: type, then (64-bit) flags, offset, vaddr, paddr, filesz, memsz; (32-bit)
    // offset, vaddr, paddr, filesz, memsz.
    const std::uint64_t programMinimum = is64 ? 56 : 32;
    if (programCount != 0
        && (programEntrySize < programMinimum || !reader.contains(programOffset, programCount * programEntrySize)))
        return false;
    std::uint64_t lowest = UINT64_MAX, highest = 0;
    for (std::uint64_t i = 0; i < programCount; ++i) {
        const std::uint64_t entry = programOffset + i * programEntrySize;
        std::uint64_t type = 0, offset = 0, address = 0, fileSize = 0, memorySize = 0;
        reader.read(entry, 4, &type);
        reader.read(entry + (is64 ? 8 : 4), word, &offset);
        reader.read(entry + (is64 ? 16 : 8), word, &address);
        reader.read(entry + (is64 ? 32 : 16), word, &fileSize);
        reader.read(entry + (is64 ? 40 : 20), word, &memorySize);
        if (type == elf_detail::kLoadSegment) {
            if (memorySize > UINT64_MAX - address)
                return false;
            lowest = address < lowest ? address : lowest;
            highest = address + memorySize > highest ? address + memorySize : highest;
        } else if (type == elf_detail::kEhFrameSegment) {
            facts.hasEhFrameHeader = true;
        } else if (type == elf_detail::kNoteSegment) {
            keepIdentifier(offset, fileSize);
        }
    }
    if (lowest != UINT64_MAX)
        facts.loadSize = highest - lowest;

    // Section headers, for files whose notes are not in a segment: name, type, flags, address,
    // offset, size. A table that lies outside the bytes is not read.
    const std::uint64_t sectionMinimum = is64 ? 64 : 40;
    if (facts.buildIdentifierLength == 0 && sectionEntrySize >= sectionMinimum
        && reader.contains(sectionOffset, sectionCount * sectionEntrySize)) {
        for (std::uint64_t i = 0; i < sectionCount && facts.buildIdentifierLength == 0; ++i) {
            const std::uint64_t entry = sectionOffset + i * sectionEntrySize;
            std::uint64_t type = 0, offset = 0, size = 0;
            reader.read(entry + 4, 4, &type);
            reader.read(entry + 8 + 2 * word, word, &offset);
            reader.read(entry + 8 + 3 * word, word, &size);
            if (type == elf_detail::kNoteSection)
                keepIdentifier(offset, size);
        }
    }
    *out = facts;
    return true;
}

// The facts of the file at `path`, mapped read-only (executables with debug information run to
// hundreds of megabytes, of which the reader touches a few pages). False when it cannot be mapped
// or is not an ELF file this reader knows.
inline bool ELFReadImageFactsAtPath(const char* path, ELFImageFacts* out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        ::close(fd);
        return false;
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return false;
    const bool read = ELFReadImageFacts(static_cast<const std::uint8_t*>(mapping), length, out);
    ::munmap(mapping, length);
    return read;
}

} // namespace platform
