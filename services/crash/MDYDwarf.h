#pragma once
// MDYDwarf: DWARF call-frame information (the .eh_frame tables every x86-64 object carries) and the
// DWARF expression machine, as the crash-time unwinder needs them. The same reader serves the arm64
// register set, for the call-frame entries that arm64 compact unwind information points to.
//
// Given an image's .eh_frame_hdr, MDYDwarfFindFDE finds the frame description entry covering a pc
// by binary search (never a linear scan: it runs once per frame at crash time). MDYDwarfStep runs
// the CIE's and the FDE's instructions up to the pc and computes the caller's registers.
//
// Table bytes are read in place, never outside [begin, end) of the table region the caller gives
// (the image's mapped span, or a test's buffer). Values on the stack are read with MDYReadMemory,
// so a corrupt stack ends the walk instead of faulting. Nothing allocates; the remember-state
// stack has a fixed depth.
//
// Thread: any; crash-safe.

#include <cstddef>
#include <cstdint>

// DWARF register numbers of x86-64; column 16 is the return address (rip).
enum MDYDwarfRegister : uint32_t {
    MDYDwarfRAX = 0,
    MDYDwarfRDX = 1,
    MDYDwarfRCX = 2,
    MDYDwarfRBX = 3,
    MDYDwarfRSI = 4,
    MDYDwarfRDI = 5,
    MDYDwarfRBP = 6,
    MDYDwarfRSP = 7,
    MDYDwarfR8 = 8,
    MDYDwarfR15 = 15,
    MDYDwarfRIP = 16,
};
inline constexpr uint32_t kMDYDwarfRegisterCount = 17;
// DWARF register numbers of arm64: 0-28 x0-x28, 29 fp, 30 lr (the return address), 31 sp. The pc
// has no column; it is kept in slot 32 and follows the return address.
enum MDYDwarfArm64Register : uint32_t {
    MDYDwarfArm64FP = 29,
    MDYDwarfArm64LR = 30,
    MDYDwarfArm64SP = 31,
    MDYDwarfArm64PC = 32,
};

// The register set the tables describe: how many columns it has, which holds the stack pointer (it
// becomes the CFA), and where the pc is kept (it takes the return address after each step).
struct MDYDwarfArchitecture {
    uint32_t registerCount;
    uint32_t stackPointer;
    uint32_t programCounter;
};
inline constexpr MDYDwarfArchitecture kMDYDwarfX86_64{kMDYDwarfRegisterCount, MDYDwarfRSP, MDYDwarfRIP};
inline constexpr MDYDwarfArchitecture kMDYDwarfArm64{32, MDYDwarfArm64SP, MDYDwarfArm64PC};
inline constexpr uint32_t kMDYDwarfMaxRegisters = 33;

struct MDYDwarfRegisters {
    uint64_t values[kMDYDwarfMaxRegisters];
};

// Readable bytes of unwind tables.
struct MDYDwarfRegion {
    const uint8_t* begin;
    const uint8_t* end;
};

struct MDYDwarfFDE {
    const uint8_t* fde;
    uint64_t pcStart;
    uint64_t pcEnd;
};

// Reads a pointer with a DW_EH_PE encoding at *cursor. `dataBase` serves datarel encodings. False
// for encodings this reader does not know and for reads past region.end.
bool MDYDwarfReadEncodedPointer(const uint8_t** cursor, const MDYDwarfRegion& region, uint8_t encoding,
    uint64_t dataBase, uint64_t* out);

// Finds the FDE covering `pc` through the binary-search table of .eh_frame_hdr at `header`.
bool MDYDwarfFindFDE(const uint8_t* header, const MDYDwarfRegion& region, uint64_t pc, MDYDwarfFDE* out);

struct MDYDwarfStepResult {
    bool ok;
    // The CIE marks a signal trampoline: the caller's pc is exact, not a return address.
    bool signalFrame;
    // The return-address column is undefined: this frame is the outermost.
    bool outermost;
};

// Computes the caller's registers from `registers` at `pc` with the FDE at `fde`. `exactPC` is true
// for a pc that was interrupted (frame 0, or after a signal frame) rather than a return address.
MDYDwarfStepResult MDYDwarfStep(const uint8_t* fde, const MDYDwarfRegion& region, uint64_t pc, bool exactPC,
    MDYDwarfRegisters* registers, const MDYDwarfArchitecture& architecture = kMDYDwarfX86_64);

// Evaluates a DWARF expression over `registers`; `initial` is pushed first when `pushInitial`.
bool MDYDwarfEvaluateExpression(const uint8_t* expression, size_t length, const MDYDwarfRegisters& registers,
    bool pushInitial, uint64_t initial, uint64_t* result, const MDYDwarfArchitecture& architecture = kMDYDwarfX86_64);
