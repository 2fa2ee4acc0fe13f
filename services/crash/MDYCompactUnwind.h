#pragma once
// MDYCompactUnwind: the compact unwind section ("__unwind_info", version 1) and the arm64 unwind
// strategies that go with it: frame records, the link register, and the arm64 DWARF register map.
//
// ELF images carry no compact unwind section, so nothing on this platform reaches this code at
// crash time (the image table's unwind_info address is always 0). It is kept, whole, for reports
// and tables from arm64 images: everything reads through MDYReadMemory or from a caller's buffer,
// so the tests run it on hand-built sections and stacks in their own memory.
//
// Thread: any; crash-safe (no allocation, no locks).

#include <cstdint>

// The arm64 registers the unwinder reads and writes.
struct MDYArm64Registers {
    uint64_t x[29];
    uint64_t fp;
    uint64_t lr;
    uint64_t sp;
    uint64_t pc;
};

struct MDYCompactUnwindContext {
    uint64_t unwindInfo;
    // The image's call-frame section, for DWARF-mode entries (0 when it has none), and its size:
    // entries are read only inside it.
    uint64_t dwarfSection;
    uint64_t dwarfSectionSize;
    uint64_t loadAddress;
    // The section header: version, common encodings (offset, count), personalities (offset, count),
    // index (offset, count).
    uint32_t header[7];
    // The first-level entry that matched, and the function offset of the entry after it.
    uint32_t firstLevelFunctionOffset;
    uint32_t secondLevelPageOffset;
    uint32_t lsdaIndexOffset;
    uint32_t nextFirstLevelFunctionOffset;
};

struct MDYCompactUnwindEntry {
    uint32_t encoding;
    uint64_t functionStart;
    uint64_t functionEnd;
};

// DWARF register numbers of arm64: 0-28 x0-x28, 29 fp, 30 lr (setting it sets pc too), 31 sp.
uint64_t MDYArm64GetDwarfRegister(const MDYArm64Registers* registers, uint64_t number);
bool MDYArm64SetDwarfRegister(MDYArm64Registers* registers, uint64_t number, uint64_t value);

// pc = lr when lr is a plausible address.
bool MDYUnwindWithLRRegister(MDYArm64Registers* registers);
// The frame record at fp: pc = saved lr, fp = saved fp, sp = fp + 16 (after trying lr when asked).
bool MDYUnwindWithFramePointer(MDYArm64Registers* registers, bool tryLinkRegisterFirst);

bool MDYCompactUnwindInit(MDYCompactUnwindContext* context, uint64_t unwindInfo, uint64_t dwarfSection, uint64_t loadAddress,
    uint64_t dwarfSectionSize = 0);
bool MDYCompactUnwindLookup(MDYCompactUnwindContext* context, uint64_t pc, MDYCompactUnwindEntry* entry);
// Applies the entry's encoding: frame (0x04000000), DWARF (0x03000000, the low 24 bits are the
// offset of a frame description entry in the call-frame section), frameless (0x02000000).
bool MDYCompactUnwindComputeRegisters(MDYCompactUnwindContext* context, const MDYCompactUnwindEntry* entry,
    MDYArm64Registers* registers);
bool MDYCompactUnwindLookupAndCompute(MDYCompactUnwindContext* context, MDYArm64Registers* registers);
// Applies the frame description entry at `dwarfOffset` of the call-frame section to `registers`
// with the arm64 register map: the caller's pc is the restored lr, its sp the CFA.
bool MDYCompactUnwindDwarfFrame(MDYCompactUnwindContext* context, uint32_t dwarfOffset, MDYArm64Registers* registers);
