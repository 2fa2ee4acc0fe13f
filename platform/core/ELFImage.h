#pragma once
// ELFImage: the facts of an executable or library file in the ELF format that name the build it
// holds: its architecture, its GNU build identifier, whether it carries an unwind search table
// (.eh_frame_hdr), and the span its loadable segments cover.
//
// The bytes come from outside (any file on disk, a test fixture), so every offset, size and count
// read from them is checked against them before it is used: a truncated or hostile file gives
// false or fewer facts, never a read out of bounds. Both classes (32 and 64 bits) and both byte
// orders are read. The build identifier and the ABI note (the earliest kernel the file runs on) are
// looked for in the note segments, then in the note sections. ELFForEachNeededLibrary lists the
// libraries a file needs (its dynamic section's DT_NEEDED entries).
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
    // The earliest Linux version the file runs on (major, minor, patch), from its GNU ABI note.
    bool hasMinimumOSVersion = false;
    std::uint32_t minimumOSVersion[3] = {};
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
inline constexpr std::uint32_t kDynamicSegment = 2;
inline constexpr std::uint32_t kNoteSegment = 4;
inline constexpr std::uint32_t kEhFrameSegment = 0x6474e550;
inline constexpr std::uint32_t kNoteSection = 7;
inline constexpr std::uint32_t kBuildIdentifierNote = 3;
inline constexpr std::uint32_t kABITagNote = 1;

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

// The descriptor of the first GNU note of `type` among the notes at [notes, notes + size) in the
// given byte order: `*descriptor` points into the notes. False when there is none or a note runs
// past the end.
inline bool ELFFindGNUNote(const std::uint8_t* notes, std::size_t size, bool bigEndian, std::uint32_t type,
    const std::uint8_t** descriptor, std::size_t* length)
{
    if (!notes)
        return false;
    const elf_detail::Reader reader(notes, size, bigEndian);
    std::uint64_t position = 0;
    while (size - position >= 12) {
        std::uint64_t nameSize = 0, descriptorSize = 0, noteType = 0;
        reader.read(position, 4, &nameSize);
        reader.read(position + 4, 4, &descriptorSize);
        reader.read(position + 8, 4, &noteType);
        const std::uint64_t name = position + 12;
        const std::uint64_t start = name + ((nameSize + 3) & ~std::uint64_t{3});
        const std::uint64_t next = start + ((descriptorSize + 3) & ~std::uint64_t{3});
        // Sizes are 32-bit, so none of these sums can wrap; the note must end inside the area
        // (the last note's padding may be missing).
        if (!reader.contains(name, start - name) || !reader.contains(start, descriptorSize))
            return false;
        if (noteType == type && nameSize == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
            *descriptor = notes + start;
            *length = static_cast<std::size_t>(descriptorSize);
            return true;
        }
        if (next >= size)
            return false;
        position = next;
    }
    return false;
}

// The GNU build identifier among the notes at [notes, notes + size) in the given byte order:
// `*identifier` points into the notes. False when there is none or a note runs past the end.
inline bool ELFFindBuildIdentifierInNotes(const std::uint8_t* notes, std::size_t size, bool bigEndian,
    const std::uint8_t** identifier, std::size_t* length)
{
    return ELFFindGNUNote(notes, size, bigEndian, elf_detail::kBuildIdentifierNote, identifier, length);
}

namespace elf_detail {

// The fields of an ELF header this reader uses; false when the bytes do not start with one.
struct Header {
    bool is64 = false;
    bool bigEndian = false;
    unsigned word = 4;
    std::uint64_t machine = 0, programOffset = 0, sectionOffset = 0, programEntrySize = 0, programCount = 0,
                  sectionEntrySize = 0, sectionCount = 0;
};

inline bool readHeader(const std::uint8_t* bytes, std::size_t length, Header* out)
{
    if (!bytes || length < 16 || std::memcmp(bytes, "\x7f" "ELF", 4) != 0)
        return false;
    if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2))
        return false;
    Header header;
    header.is64 = bytes[4] == 2;
    header.bigEndian = bytes[5] == 2;
    header.word = header.is64 ? 8 : 4;
    const Reader reader(bytes, length, header.bigEndian);
    // After the 16 identification bytes: type, machine, version, entry, program and section header
    // offsets, flags, header size, then the entry sizes and counts.
    const std::uint64_t programOffsetField = 24 + header.word;
    const std::uint64_t sectionOffsetField = programOffsetField + header.word;
    const std::uint64_t sizesField = sectionOffsetField + header.word + 4 + 2;
    if (!reader.read(18, 2, &header.machine) || !reader.read(programOffsetField, header.word, &header.programOffset)
        || !reader.read(sectionOffsetField, header.word, &header.sectionOffset)
        || !reader.read(sizesField, 2, &header.programEntrySize) || !reader.read(sizesField + 2, 2, &header.programCount)
        || !reader.read(sizesField + 4, 2, &header.sectionEntrySize) || !reader.read(sizesField + 6, 2, &header.sectionCount))
        return false;
    // Program headers: type, then (64-bit) flags, offset, vaddr, paddr, filesz, memsz; (32-bit)
    // offset, vaddr, paddr, filesz, memsz. The table must lie inside the bytes.
    const std::uint64_t programMinimum = header.is64 ? 56 : 32;
    if (header.programCount != 0
        && (header.programEntrySize < programMinimum
            || !reader.contains(header.programOffset, header.programCount * header.programEntrySize)))
        return false;
    *out = header;
    return true;
}

struct Segment {
    std::uint64_t type = 0, offset = 0, address = 0, fileSize = 0, memorySize = 0;
};

// Program header `index` of a header readHeader accepted.
inline Segment readSegment(const Reader& reader, const Header& header, std::uint64_t index)
{
    const std::uint64_t entry = header.programOffset + index * header.programEntrySize;
    Segment segment;
    reader.read(entry, 4, &segment.type);
    reader.read(entry + (header.is64 ? 8 : 4), header.word, &segment.offset);
    reader.read(entry + (header.is64 ? 16 : 8), header.word, &segment.address);
    reader.read(entry + (header.is64 ? 32 : 16), header.word, &segment.fileSize);
    reader.read(entry + (header.is64 ? 40 : 20), header.word, &segment.memorySize);
    return segment;
}

} // namespace elf_detail

// Reads the facts of the ELF bytes. False when they do not start with a well-formed header, when
// the program headers lie outside them, or when a loadable segment wraps the address space.
inline bool ELFReadImageFacts(const std::uint8_t* bytes, std::size_t length, ELFImageFacts* out)
{
    using elf_detail::Reader;
    elf_detail::Header header;
    if (!out || !elf_detail::readHeader(bytes, length, &header))
        return false;
    const Reader reader(bytes, length, header.bigEndian);

    ELFImageFacts facts;
    facts.architecture = ELFArchitectureName(static_cast<std::uint16_t>(header.machine));
    auto readNotes = [&](std::uint64_t offset, std::uint64_t size) {
        if (!reader.contains(offset, size))
            return;
        const std::uint8_t* descriptor = nullptr;
        std::size_t descriptorLength = 0;
        if (facts.buildIdentifierLength == 0
            && ELFFindGNUNote(reader.at(offset), static_cast<std::size_t>(size), reader.bigEndian(),
                elf_detail::kBuildIdentifierNote, &descriptor, &descriptorLength)) {
            facts.buildIdentifierLength = descriptorLength < kELFMaxBuildIdentifier ? descriptorLength : kELFMaxBuildIdentifier;
            std::memcpy(facts.buildIdentifier, descriptor, facts.buildIdentifierLength);
        }
        // The ABI note: the operating system (0 is Linux), then the version's three words.
        std::uint64_t system = 1;
        if (!facts.hasMinimumOSVersion
            && ELFFindGNUNote(reader.at(offset), static_cast<std::size_t>(size), reader.bigEndian(),
                elf_detail::kABITagNote, &descriptor, &descriptorLength)
            && descriptorLength >= 16) {
            const Reader words(descriptor, descriptorLength, reader.bigEndian());
            words.read(0, 4, &system);
            for (unsigned i = 0; i < 3 && system == 0; ++i) {
                std::uint64_t value = 0;
                words.read(4 + 4 * i, 4, &value);
                facts.minimumOSVersion[i] = static_cast<std::uint32_t>(value);
            }
            facts.hasMinimumOSVersion = system == 0;
        }
    };

    std::uint64_t lowest = UINT64_MAX, highest = 0;
    for (std::uint64_t i = 0; i < header.programCount; ++i) {
        const elf_detail::Segment segment = elf_detail::readSegment(reader, header, i);
        if (segment.type == elf_detail::kLoadSegment) {
            if (segment.memorySize > UINT64_MAX - segment.address)
                return false;
            lowest = segment.address < lowest ? segment.address : lowest;
            highest = segment.address + segment.memorySize > highest ? segment.address + segment.memorySize : highest;
        } else if (segment.type == elf_detail::kEhFrameSegment) {
            facts.hasEhFrameHeader = true;
        } else if (segment.type == elf_detail::kNoteSegment) {
            readNotes(segment.offset, segment.fileSize);
        }
    }
    if (lowest != UINT64_MAX)
        facts.loadSize = highest - lowest;

    // Section headers, for files whose notes are not in a segment: name, type, flags, address,
    // offset, size. A table that lies outside the bytes is not read.
    const std::uint64_t sectionMinimum = header.is64 ? 64 : 40;
    if (facts.buildIdentifierLength == 0 && header.sectionEntrySize >= sectionMinimum
        && reader.contains(header.sectionOffset, header.sectionCount * header.sectionEntrySize)) {
        for (std::uint64_t i = 0; i < header.sectionCount && facts.buildIdentifierLength == 0; ++i) {
            const std::uint64_t entry = header.sectionOffset + i * header.sectionEntrySize;
            std::uint64_t type = 0, offset = 0, size = 0;
            reader.read(entry + 4, 4, &type);
            reader.read(entry + 8 + 2 * header.word, header.word, &offset);
            reader.read(entry + 8 + 3 * header.word, header.word, &size);
            if (type == elf_detail::kNoteSection)
                readNotes(offset, size);
        }
    }
    *out = facts;
    return true;
}

// Calls `visit(name, length)` for each library the ELF bytes need (the DT_NEEDED entries of the
// dynamic segment, in order; `name` points into the bytes). False when the bytes are not an ELF file
// this reader knows; a dynamic segment or string table that does not lie inside the bytes, or a name
// without its terminator there, gives the names before it.
template <typename Visit>
bool ELFForEachNeededLibrary(const std::uint8_t* bytes, std::size_t length, Visit visit)
{
    using elf_detail::Reader;
    elf_detail::Header header;
    if (!elf_detail::readHeader(bytes, length, &header))
        return false;
    const Reader reader(bytes, length, header.bigEndian);
    elf_detail::Segment dynamic;
    for (std::uint64_t i = 0; i < header.programCount && dynamic.type != elf_detail::kDynamicSegment; ++i)
        dynamic = elf_detail::readSegment(reader, header, i);
    if (dynamic.type != elf_detail::kDynamicSegment || !reader.contains(dynamic.offset, dynamic.fileSize))
        return true;
    // Entries: a tag and a value, a word each. The string table is named by its address: the loadable
    // segment that holds it tells where it lies in the file.
    constexpr std::uint64_t kNull = 0, kNeeded = 1, kStringTable = 5, kStringTableSize = 10;
    const std::uint64_t entrySize = 2 * header.word;
    const std::uint64_t entries = dynamic.fileSize / entrySize;
    auto entryAt = [&](std::uint64_t index, std::uint64_t* tag, std::uint64_t* value) {
        reader.read(dynamic.offset + index * entrySize, header.word, tag);
        reader.read(dynamic.offset + index * entrySize + header.word, header.word, value);
        return *tag != kNull;
    };
    std::uint64_t tableAddress = 0, tableSize = 0;
    bool hasTable = false;
    for (std::uint64_t i = 0, tag = 0, value = 0; i < entries && entryAt(i, &tag, &value); ++i) {
        if (tag == kStringTable) {
            tableAddress = value;
            hasTable = true;
        } else if (tag == kStringTableSize) {
            tableSize = value;
        }
    }
    std::uint64_t tableOffset = 0;
    bool placed = false;
    for (std::uint64_t i = 0; hasTable && i < header.programCount && !placed; ++i) {
        const elf_detail::Segment segment = elf_detail::readSegment(reader, header, i);
        if (segment.type == elf_detail::kLoadSegment && tableAddress >= segment.address
            && tableAddress - segment.address < segment.fileSize) {
            tableOffset = segment.offset + (tableAddress - segment.address);
            placed = true;
        }
    }
    if (!placed || !reader.contains(tableOffset, 0))
        return true;
    const std::uint64_t tableEnd = tableSize != 0 && reader.contains(tableOffset, tableSize) ? tableOffset + tableSize : length;
    for (std::uint64_t i = 0, tag = 0, value = 0; i < entries && entryAt(i, &tag, &value); ++i) {
        if (tag != kNeeded)
            continue;
        if (value >= tableEnd - tableOffset)
            return true;
        const std::uint8_t* name = reader.at(tableOffset + value);
        const void* end = std::memchr(name, 0, static_cast<std::size_t>(tableEnd - (tableOffset + value)));
        if (!end)
            return true;
        visit(reinterpret_cast<const char*>(name), static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - name));
    }
    return true;
}

// The facts of the file open at `fd` (left open), mapped read-only (executables with debug
// information run to hundreds of megabytes, of which the reader touches a few pages). False when it
// cannot be mapped or is not an ELF file this reader knows.
inline bool ELFReadImageFactsOfDescriptor(int fd, ELFImageFacts* out)
{
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return false;
    const auto length = static_cast<std::size_t>(status.st_size);
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED)
        return false;
    const bool read = ELFReadImageFacts(static_cast<const std::uint8_t*>(mapping), length, out);
    ::munmap(mapping, length);
    return read;
}

// The same for the file at `path`, opened here by its name.
inline bool ELFReadImageFactsAtPath(const char* path, ELFImageFacts* out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ELFReadImageFactsOfDescriptor(fd, out);
    ::close(fd);
    return read;
}

} // namespace platform
