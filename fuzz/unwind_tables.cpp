// Unwind tables (.eh_frame_hdr, CIEs, FDEs) and DWARF expressions are read in place from every
// loaded image at crash time; an image's tables are not ours to trust. Input: two bytes of pc
// offset, then the table bytes, the search table first. No read outside the bytes, ever.

#include "fuzz/FuzzSupport.h"
#include "services/crash/MDYDwarf.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    uint16_t pcOffset = 0;
    std::memcpy(&pcOffset, data, 2);
    const uint8_t* tables = data + 2;
    const MDYDwarfRegion region{tables, tables + (size - 2)};
    const uint64_t pc = reinterpret_cast<uintptr_t>(tables) + pcOffset;

    uint64_t stack[16] = {};
    MDYDwarfRegisters registers{};
    registers.values[MDYDwarfRSP] = reinterpret_cast<uintptr_t>(&stack[4]);
    registers.values[MDYDwarfRBP] = reinterpret_cast<uintptr_t>(&stack[8]);
    registers.values[MDYDwarfRIP] = pc;

    MDYDwarfFDE fde{};
    if (MDYDwarfFindFDE(tables, region, pc, &fde)) {
        fuzz::require(fde.fde >= region.begin && fde.fde < region.end, "an FDE outside the tables");
        fuzz::require(fde.pcStart <= pc && pc < fde.pcEnd, "an FDE that does not cover the pc");
        MDYDwarfRegisters copy = registers;
        MDYDwarfStep(fde.fde, region, pc, true, &copy);
        copy = registers;
        MDYDwarfStep(fde.fde, region, pc, false, &copy);
    }
    // Every offset as the start of an FDE, and the bytes as an expression.
    // The arm64 register set too (compact unwind entries name FDEs by offset).
    MDYDwarfRegisters arm64{};
    arm64.values[MDYDwarfArm64SP] = reinterpret_cast<uintptr_t>(&stack[4]);
    arm64.values[MDYDwarfArm64FP] = reinterpret_cast<uintptr_t>(&stack[8]);
    arm64.values[MDYDwarfArm64PC] = pc;
    for (size_t offset = 0; offset + 8 <= size - 2 && offset < 256; offset += 4) {
        MDYDwarfRegisters copy = registers;
        MDYDwarfStep(tables + offset, region, pc, true, &copy);
        copy = arm64;
        MDYDwarfStep(tables + offset, region, pc, false, &copy, kMDYDwarfArm64);
    }
    uint64_t result = 0;
    MDYDwarfEvaluateExpression(tables, size - 2, registers, true, 0, &result);
    return 0;
}
