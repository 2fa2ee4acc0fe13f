/*
 * Reads identifying facts out of a 64-bit little-endian ELF file: architecture name, build id,
 * load size and whether it has an unwind-table header segment. The path variant maps the file and
 * hands its bytes to the span variant, which checks the ELF header and then walks the program
 * headers once. Note segments met on that walk are searched for the build id. Offsets and sizes
 * come from the file itself, so they are compared with the span before bytes are copied out.
 */
#include "services/crash/MDYELFImage.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYUtilities.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename T>
bool readAt(std::span<const uint8_t> bytes, uint64_t offset, T* out)
{
    // Testing the offset first keeps the subtraction from wrapping below zero.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

std::string hex(std::span<const uint8_t> bytes)
{
    std::string text(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        MDYHexDigitPair(bytes[i], text.data() + 2 * i);
    return text;
}

// The build id in a note area [offset, offset + size) of the file.
std::optional<std::string> buildIdInNotes(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size)
{
    if (offset > bytes.size() || size > bytes.size() - offset)
        return std::nullopt;
    const std::span<const uint8_t> notes = bytes.subspan(offset, size);
    uint64_t cursor = 0;
    while (notes.size() - cursor >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes.data() + cursor, sizeof note);
        const uint64_t nameOffset = cursor + sizeof note;
        // Name and descriptor are each padded to four bytes, so 5 becomes 8. Widening first keeps
        // a size near the 32-bit limit from rounding up to 0.
        const uint64_t nameSize = (static_cast<uint64_t>(note.n_namesz) + 3) & ~uint64_t{3};
        const uint64_t descriptorSize = (static_cast<uint64_t>(note.n_descsz) + 3) & ~uint64_t{3};
        // Passing this check keeps cursor within the notes, which the loop condition's subtraction
        // relies on.
        if (nameSize > notes.size() - nameOffset || descriptorSize > notes.size() - nameOffset - nameSize)
            return std::nullopt;
        const uint64_t descriptorOffset = nameOffset + nameSize;
        // The name size of 4 counts the terminating NUL, which memcmp compares too.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4
            && std::memcmp(notes.data() + nameOffset, "GNU", 4) == 0)
            return hex(notes.subspan(descriptorOffset, note.n_descsz));
        cursor = descriptorOffset + descriptorSize;
    }
    return std::nullopt;
}

} // namespace

std::optional<MDYELFFacts> MDYELFReadFacts(std::span<const uint8_t> bytes)
{
    Elf64_Ehdr header;
    if (!readAt(bytes, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    // The loop below steps by sizeof(Elf64_Phdr), so another entry size would misplace every
    // header after the first.
    if (header.e_phnum != 0 && header.e_phentsize != sizeof(Elf64_Phdr))
        return std::nullopt;
    MDYELFFacts facts;
    facts.architecture = MDYBinaryImageArchitectureName(header.e_machine);
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!readAt(bytes, header.e_phoff + i * sizeof(Elf64_Phdr), &segment))
            return std::nullopt;
        if (segment.p_type == PT_LOAD) {
            if (segment.p_memsz > UINT64_MAX - segment.p_vaddr)
                return std::nullopt;
            // The span includes gaps: segments at 0x1000 (size 0x800) and 0x3000 (size 0x500) give
            // 0x2500.
            lowest = std::min(lowest, segment.p_vaddr);
            highest = std::max(highest, segment.p_vaddr + segment.p_memsz);
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            facts.hasEhFrameHeader = true;
        } else if (segment.p_type == PT_NOTE && facts.buildId.empty()) {
            // A malformed note area leaves the id empty, so a later note segment can still supply
            // it.
            facts.buildId = buildIdInNotes(bytes, segment.p_offset, segment.p_filesz).value_or("");
        }
    }
    if (lowest != UINT64_MAX)
        facts.loadSize = highest - lowest;
    // At most 32 hex digits, or 16 bytes: a 20-byte id loses its last 8 digits, a shorter one
    // stays whole.
    facts.uuid = facts.buildId.substr(0, 32);
    return facts;
}

std::optional<MDYELFFacts> MDYELFReadFactsAtPath(const std::string& path)
{
    // Mapped, not read: executables with debug information run to hundreds of megabytes, of which
    // the reader touches a few pages.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<size_t>(status.st_size);
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    std::optional<MDYELFFacts> facts = MDYELFReadFacts({static_cast<const uint8_t*>(mapping), size});
    munmap(mapping, size);
    return facts;
}
