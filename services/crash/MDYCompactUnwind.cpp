/*
 * Steps arm64 registers from one frame to its caller by way of a two-level lookup table. A context
 * is set up once from the section header; each lookup then finds the first-level range holding the
 * pc, stores it in the context, and searches the second-level page that range names for a 32-bit
 * encoding. The encoding picks how the caller's registers are recovered: from the frame record,
 * from lr, or by running a DWARF entry. Since a lookup writes its first-level match into the
 * context, two threads must not share one. Registers are updated in place, and a failed step
 * leaves them as they were.
 */
#include "services/crash/MDYCompactUnwind.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYDwarf.h"
#include "services/crash/MDYUtilities.h"

#include <cstring>

namespace {

constexpr uint32_t kRegularPage = 2;
constexpr uint32_t kCompressedPage = 3;
// Bits 24 to 27 of an encoding hold the mode and the low 24 bits its operand: 0x03000120 gives
// mode 0x03000000 (DWARF) and entry offset 0x120.
constexpr uint32_t kModeMask = 0x0f000000;
constexpr uint32_t kModeFrameless = 0x02000000;
constexpr uint32_t kModeDwarf = 0x03000000;
constexpr uint32_t kDwarfOffsetMask = 0x00ffffff;
constexpr uint32_t kModeFrame = 0x04000000;

// Indexes into the context's `header` array, in the order the words lie in the section; IndexCount
// is 6, the last of its seven words.
enum HeaderField { Version, CommonOffset, CommonCount, PersonalityOffset, PersonalityCount, IndexOffset, IndexCount };

// T may be an array: given the address of a uint32_t[3] this reads all 12 bytes in one call.
template <typename T>
bool read(uint64_t address, T* out)
{
    return MDYReadMemory(address, out, sizeof(T));
}

// Walks the 12-byte index entries in order until the pc's offset from the load address lies
// between one entry's start and the next one's. With starts 0x1000, 0x3000 and 0x5000, offset
// 0x3400 fails the first pair and matches the second, leaving 0x3000 and 0x5000 in the context for
// the second-level search.
bool firstLevelLookup(MDYCompactUnwindContext* context, uint64_t pc)
{
    const uint32_t count = context->header[IndexCount];
    // The last entry only closes the range before it, so fewer than two entries describe no code.
    // The pc test keeps the subtraction below from wrapping.
    if (count < 2 || pc < context->loadAddress)
        return false;
    const uint64_t target = pc - context->loadAddress;
    const uint64_t index = context->unwindInfo + context->header[IndexOffset];
    for (uint32_t i = 0; i + 1 < count; ++i) {
        uint32_t entry[3];
        uint32_t next = 0;
        if (!read(index + 12ull * i, &entry) || !read(index + 12ull * (i + 1), &next))
            return false;
        if (entry[0] <= target && target < next) {
            context->firstLevelFunctionOffset = entry[0];
            context->secondLevelPageOffset = entry[1];
            context->lsdaIndexOffset = entry[2];
            context->nextFirstLevelFunctionOffset = next;
            return true;
        }
    }
    return false;
}

// Finds the pc in a compressed page, whose 4-byte entries hold a function offset in the low 24
// bits, counted from the first-level entry's start, and an encoding index in the top 8. It relies
// on the context fields firstLevelLookup has just filled, and writes `out` only on success.
bool secondLevelCompressed(MDYCompactUnwindContext* context, uint64_t page, uint64_t pc, MDYCompactUnwindEntry* out)
{
    struct {
        uint32_t kind;
        uint16_t entryOffset;
        uint16_t entryCount;
        uint16_t encodingsOffset;
        uint16_t encodingsCount;
    } header;
    if (!read(page, &header))
        return false;
    const uint64_t base = context->loadAddress + context->firstLevelFunctionOffset;
    uint64_t target = 0;
    if (pc <= base)
        MDYLog(MDYLogLevelWarn, "Error: PC is invalid\n");
    else
        target = pc - base;
    auto entryAt = [&](uint32_t index, uint32_t* value) { return read(page + header.entryOffset + 4ull * index, value); };
    uint32_t first = 0;
    // The search below needs entry 0 to start at or before the target; the count is tested first
    // so that an empty page is not read for an entry.
    if (target == 0 || header.entryCount == 0 || !entryAt(0, &first) || target < (first & 0xffffff)) {
        MDYLog(MDYLogLevelInfo, "Unable to find PC in second level\n");
        return false;
    }
    uint32_t low = 0;
    uint32_t high = header.entryCount;
    // Entry `low` starts at or before the target and entry `high`, if there is one, after it. With
    // offsets 0, 0x40, 0x90 and 0x120 and target 0xa0, the middle is 2 (low becomes 2), then 3
    // (high becomes 3), and the search ends on entry 2.
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        uint32_t value = 0;
        if (!entryAt(middle, &value))
            return false;
        if ((value & 0xffffff) <= target)
            low = middle;
        else
            high = middle;
    }
    uint32_t entry = 0;
    if (!entryAt(low, &entry))
        return false;
    const uint64_t start = base + (entry & 0xffffff);
    // The page's last function has no following entry, so it runs up to the start of the next
    // first-level range.
    uint64_t end = context->loadAddress + context->nextFirstLevelFunctionOffset;
    if (low + 1 < header.entryCount) {
        uint32_t next = 0;
        if (!entryAt(low + 1, &next))
            return false;
        end = base + (next & 0xffffff);
    }
    if (pc < start || pc >= end) {
        MDYLog(MDYLogLevelWarn, "PC does not match computed function range\n");
        return false;
    }
    // Indexes below the common count select from the table shared by the whole section, the rest
    // from the page's own table. With 3 common encodings, index 1 is common word 1 and index 5 is
    // page word 2.
    const uint32_t encodingIndex = entry >> 24;
    uint32_t encoding = 0;
    const bool found = encodingIndex < context->header[CommonCount]
        ? read(context->unwindInfo + context->header[CommonOffset] + 4ull * encodingIndex, &encoding)
        : read(page + header.encodingsOffset + 4ull * (encodingIndex - context->header[CommonCount]), &encoding);
    if (!found)
        return false;
    if (encoding == 0) {
        MDYLog(MDYLogLevelInfo, "Entry has has no unwind info\n");
        return false;
    }
    *out = MDYCompactUnwindEntry{encoding, start, end};
    return true;
}

} // namespace

// A result of 0 can be a real register value as well as a null pointer or an unknown number; the
// return value does not tell them apart.
uint64_t MDYArm64GetDwarfRegister(const MDYArm64Registers* registers, uint64_t number)
{
    if (!registers)
        return 0;
    if (number <= 28)
        return registers->x[number];
    switch (number) {
    case 29:
        return registers->fp;
    case 30:
        return registers->lr;
    case 31:
        return registers->sp;
    default:
        MDYLog(MDYLogLevelWarn, "Error: Unrecognized get register number %u\n", static_cast<unsigned>(number));
        return 0;
    }
}

bool MDYArm64SetDwarfRegister(MDYArm64Registers* registers, uint64_t number, uint64_t value)
{
    if (!registers)
        return false;
    if (number <= 28) {
        registers->x[number] = value;
        return true;
    }
    switch (number) {
    case 29:
        registers->fp = value;
        return true;
    case 30:
        // The return address becomes the caller's pc.
        registers->lr = value;
        registers->pc = value;
        return true;
    case 31:
        registers->sp = value;
        return true;
    default:
        MDYLog(MDYLogLevelWarn, "Unrecognized set register number %u\n", static_cast<unsigned>(number));
        return false;
    }
}

// Only pc changes; lr, fp and sp stay, so a second call in a row would give the same pc again. An
// lr inside the first 4096 bytes is refused.
bool MDYUnwindWithLRRegister(MDYArm64Registers* registers)
{
    if (reinterpret_cast<uintptr_t>(registers) < 4096)
        return false;
    if (registers->lr <= 4095) {
        MDYLog(MDYLogLevelWarn, "Error: LR value is invalid\n");
        return false;
    }
    registers->pc = registers->lr;
    return true;
}

bool MDYUnwindWithFramePointer(MDYArm64Registers* registers, bool tryLinkRegisterFirst)
{
    if (!registers)
        return false;
    if (tryLinkRegisterFirst) {
        if (MDYUnwindWithLRRegister(registers))
            return true;
        MDYLog(MDYLogLevelWarn, "Unable to use LR, skipping\n");
    }
    // Both words are read before a register changes, so an unreadable fp leaves the set intact.
    uint64_t record[2];
    if (!MDYReadMemory(registers->fp, record, sizeof record)) {
        MDYLog(MDYLogLevelWarn, "Error: failed to read memory at address %p\n", reinterpret_cast<void*>(registers->fp));
        return false;
    }
    // sp must be taken from the old fp before fp is replaced. With fp 0x7000 and the words 0x7040
    // and 0x4123c there, the result is sp 0x7010, pc 0x4123c and fp 0x7040.
    registers->sp = registers->fp + 16;
    registers->pc = record[1];
    registers->fp = record[0];
    return true;
}

bool MDYCompactUnwindInit(MDYCompactUnwindContext* context, uint64_t unwindInfo, uint64_t dwarfSection, uint64_t loadAddress,
    uint64_t dwarfSectionSize)
{
    if (reinterpret_cast<uintptr_t>(context) < 4096) {
        MDYLog(MDYLogLevelWarn, "Error: invalid context passed to compact unwind init\n");
        return false;
    }
    if (unwindInfo < 4096) {
        MDYLog(MDYLogLevelWarn, "Error: invalid unwind info passed to compact unwind init\n");
        return false;
    }
    if (loadAddress < 4096) {
        MDYLog(MDYLogLevelWarn, "Error: invalid load address passed to compact unwind init\n");
        return false;
    }
    std::memset(context, 0, sizeof *context);
    if (!read(unwindInfo, &context->header)) {
        MDYLog(MDYLogLevelWarn, "Error: could not read memory contents of unwindInfo\n");
        return false;
    }
    if (context->header[Version] != 1) {
        MDYLog(MDYLogLevelWarn, "Error: bad unwind_info structure version (%d != %d)\n", static_cast<int>(context->header[Version]), 1);
        return false;
    }
    context->unwindInfo = unwindInfo;
    context->dwarfSection = dwarfSection;
    // Without a usable section the size becomes 0, whatever the caller passed.
    context->dwarfSectionSize = dwarfSection >= 4096 ? dwarfSectionSize : 0;
    context->loadAddress = loadAddress;
    return true;
}

bool MDYCompactUnwindLookup(MDYCompactUnwindContext* context, uint64_t pc, MDYCompactUnwindEntry* entry)
{
    if (!context || !entry)
        return false;
    if (!firstLevelLookup(context, pc)) {
        MDYLog(MDYLogLevelWarn, "Unable to find pc in first level\n");
        return false;
    }
    MDYLog(MDYLogLevelDebug, "Found first level (second => %u)\n", context->secondLevelPageOffset);
    const uint64_t page = context->unwindInfo + context->secondLevelPageOffset;
    uint32_t kind = 0;
    bool found = false;
    if (!read(page, &kind)) {
        found = false;
    } else if (kind == kCompressedPage) {
        MDYLog(MDYLogLevelInfo, "Found a second level compressed header\n");
        found = secondLevelCompressed(context, page, pc, entry);
    } else if (kind == kRegularPage) {
        MDYLog(MDYLogLevelInfo, "Found a second level regular header\n");
        MDYLog(MDYLogLevelWarn, "Encountered a regular second-level page\n");
    } else {
        MDYLog(MDYLogLevelError, "Unrecognized header kind - unable to continue\n");
    }
    if (!found)
        MDYLog(MDYLogLevelInfo, "Second-level PC lookup failed\n");
    return found;
}

// Only the DWARF mode uses the context, and MDYCompactUnwindDwarfFrame checks it for null itself.
bool MDYCompactUnwindComputeRegisters(MDYCompactUnwindContext* context, const MDYCompactUnwindEntry* entry, MDYArm64Registers* registers)
{
    if (!entry || !registers)
        return false;
    switch (entry->encoding & kModeMask) {
    case kModeFrame:
        return MDYUnwindWithFramePointer(registers, false);
    case kModeFrameless:
        return MDYUnwindWithLRRegister(registers);
    case kModeDwarf:
        return MDYCompactUnwindDwarfFrame(context, entry->encoding & kDwarfOffsetMask, registers);
    default:
        MDYLog(MDYLogLevelWarn, "Invalid encoding 0x%x\n", entry->encoding);
        return false;
    }
}

// Makes one step: the pc in `registers` goes in, the caller's comes out. Call it again with the
// same context for the next frame, as long as the pc stays in the same image.
bool MDYCompactUnwindLookupAndCompute(MDYCompactUnwindContext* context, MDYArm64Registers* registers)
{
    if (!context || !registers || registers->pc < context->loadAddress)
        return false;
    MDYCompactUnwindEntry entry;
    if (!MDYCompactUnwindLookup(context, registers->pc, &entry)) {
        MDYLog(MDYLogLevelInfo, "Unable to lookup compact unwind for pc %p\n", reinterpret_cast<void*>(registers->pc));
        return false;
    }
    if (!MDYCompactUnwindComputeRegisters(context, &entry, registers)) {
        MDYLog(MDYLogLevelError, "Failed to compute registers\n");
        return false;
    }
    return true;
}

bool MDYCompactUnwindDwarfFrame(MDYCompactUnwindContext* context, uint32_t dwarfOffset, MDYArm64Registers* registers)
{
    if (!context || !registers)
        return false;
    MDYLog(MDYLogLevelInfo, "Trying to read dwarf data with offset %x\n", dwarfOffset);
    if (context->dwarfSection < 4096 || dwarfOffset >= context->dwarfSectionSize) {
        MDYLog(MDYLogLevelError, "Unable to init FDE\n");
        return false;
    }
    const auto* section = reinterpret_cast<const uint8_t*>(context->dwarfSection);
    const MDYDwarfRegion region{section, section + context->dwarfSectionSize};
    // The step works on this copy, and the results go back to `registers` only once it has
    // succeeded.
    MDYDwarfRegisters dwarf{};
    for (uint32_t i = 0; i <= 28; ++i)
        dwarf.values[i] = registers->x[i];
    dwarf.values[MDYDwarfArm64FP] = registers->fp;
    dwarf.values[MDYDwarfArm64LR] = registers->lr;
    dwarf.values[MDYDwarfArm64SP] = registers->sp;
    dwarf.values[MDYDwarfArm64PC] = registers->pc;
    // The pc is a return address here, so the instructions that apply are those before it.
    const MDYDwarfStepResult step = MDYDwarfStep(section + dwarfOffset, region, registers->pc, false, &dwarf, kMDYDwarfArm64);
    // An outermost frame has no caller to step to, so it ends the walk like a failure.
    if (!step.ok || step.outermost) {
        MDYLog(MDYLogLevelError, "Failed to compute DWARF registers\n");
        return false;
    }
    for (uint32_t i = 0; i <= 28; ++i)
        registers->x[i] = dwarf.values[i];
    registers->fp = dwarf.values[MDYDwarfArm64FP];
    registers->lr = dwarf.values[MDYDwarfArm64LR];
    registers->sp = dwarf.values[MDYDwarfArm64SP];
    registers->pc = dwarf.values[MDYDwarfArm64PC];
    return true;
}
