#include "services/crash/MDYUnwind.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include <cstring>

namespace {

// The call-frame information of the function holding `address`, and the image it lies in. False
// for an address in no function: in no image, or in an image's data.
bool findFunction(uint64_t address, MDYDwarfFDE* fde, MDYDwarfRegion* region)
{
    MDYBinaryImageEntry image;
    if (!MDYBinaryImageSafeFindImageForAddress(address, &image) || image.ehFrameHeader < 4096)
        return false;
    *region = MDYDwarfRegion{reinterpret_cast<const uint8_t*>(image.base),
        reinterpret_cast<const uint8_t*>(image.base + image.size)};
    return MDYDwarfFindFDE(reinterpret_cast<const uint8_t*>(image.ehFrameHeader), *region, address, fde);
}

// Steps to the caller by the call-frame information. At the thread's entry, whose information
// leaves the return address undefined, the pc becomes 0 and `outermost` (when given) is set.
bool stepWithDwarf(MDYUnwindCursor* cursor, bool* outermost = nullptr)
{
    const uint64_t pc = cursor->context.registers.values[MDYDwarfRIP];
    // A return address may be one past the last instruction of its function: look up the call.
    const uint64_t lookup = cursor->exactPC ? pc : pc - 1;
    MDYDwarfFDE fde;
    MDYDwarfRegion region{};
    if (!findFunction(lookup, &fde, &region))
        return false;
    MDYDwarfRegisters next = cursor->context.registers;
    const MDYDwarfStepResult step = MDYDwarfStep(fde.fde, region, lookup, true, &next);
    if (!step.ok)
        return false;
    if (step.outermost) {
        cursor->context.registers.values[MDYDwarfRIP] = 0;
        if (outermost)
            *outermost = true;
        return true;
    }
    cursor->context.registers = next;
    cursor->exactPC = step.signalFrame;
    return true;
}

bool stepWithFramePointer(MDYUnwindCursor* cursor)
{
    MDYDwarfRegisters& registers = cursor->context.registers;
    const uint64_t framePointer = registers.values[MDYDwarfRBP];
    if (framePointer == 0) {
        registers.values[MDYDwarfRIP] = 0;
        return true;
    }
    uint64_t record[2];
    if (!MDYReadMemory(framePointer, record, sizeof record))
        return false;
    // Frames live at increasing addresses towards the callers: a record below the stack pointer is
    // not one, and stops a loop through a corrupt chain.
    if (framePointer + 16 <= registers.values[MDYDwarfRSP])
        return false;
    registers.values[MDYDwarfRBP] = record[0];
    registers.values[MDYDwarfRIP] = record[1];
    registers.values[MDYDwarfRSP] = framePointer + 16;
    cursor->exactPC = false;
    return true;
}

bool inSomeImage(uint64_t address)
{
    MDYBinaryImageEntry image;
    return MDYBinaryImageSafeFindImageForAddress(address, &image);
}

// Whether the instruction just before `returnAddress` is a call: a direct call (e8 rel32) or an
// indirect one (ff /2: through a register, or through memory with any addressing form). A value
// on the stack that merely points into some image does not pass.
bool followsCall(uint64_t returnAddress)
{
    uint8_t code[7];
    if (returnAddress < sizeof code + 4096 || !MDYReadMemory(returnAddress - sizeof code, code, sizeof code))
        return false;
    const auto at = [&](size_t back) { return code[sizeof code - back]; };
    if (at(5) == 0xe8)
        return true;
    // ff, then a ModRM byte whose reg field is 2, then as many bytes as its addressing form takes.
    for (size_t length = 2; length <= 7; ++length) {
        const uint8_t modrm = at(length - 1);
        if (at(length) != 0xff || ((modrm >> 3) & 7) != 2)
            continue;
        const uint8_t mode = modrm >> 6;
        const bool sib = mode != 3 && (modrm & 7) == 4;
        size_t displacement = mode == 1 ? 1 : mode == 2 ? 4 : 0;
        if (mode == 0 && (modrm & 7) == 5)
            displacement = 4; // rip-relative
        if (sib && mode == 0 && (at(length - 2) & 7) == 5)
            displacement = 4; // no base register
        if (length == 2 + (sib ? 1 : 0) + displacement)
            return true;
    }
    return false;
}

// Whether `value` can be a return address: the instruction before it is a call, inside a function
// (an image's data can hold bytes that read as a call, and a pointer to them is none).
bool isReturnAddress(uint64_t value)
{
    MDYDwarfFDE fde;
    MDYDwarfRegion region{};
    return value > 4096 && findFunction(value - 1, &fde, &region) && followsCall(value);
}

// A call through a bad pointer (null, or anywhere outside every image) faults on the target's
// first instruction: the target never ran, so the call's return address is still at the top of
// the stack and every other register is the caller's. That return address is the caller's frame.
bool faultedOnCallIntoNowhere(const MDYDwarfRegisters& registers)
{
    const uint64_t pc = registers.values[MDYDwarfRIP];
    const uint64_t stackPointer = registers.values[MDYDwarfRSP];
    if ((pc >= 4096 && inSomeImage(pc)) || stackPointer <= 4095)
        return false;
    uint64_t returnAddress = 0;
    return MDYReadMemory(stackPointer, &returnAddress, sizeof returnAddress) && isReturnAddress(returnAddress);
}

// The registers as they are when `value`, at `slot`, has just been returned to: the stack pointer
// past it, and, when the slot is that of the frame record the frame pointer points at, the caller's
// frame pointer from the record (the frame that would have restored it is the one skipped).
void returnTo(MDYUnwindCursor* cursor, uint64_t slot, uint64_t value)
{
    MDYDwarfRegisters& registers = cursor->context.registers;
    uint64_t savedFramePointer = 0;
    if (slot == registers.values[MDYDwarfRBP] + 8 && MDYReadMemory(slot - 8, &savedFramePointer, sizeof savedFramePointer))
        registers.values[MDYDwarfRBP] = savedFramePointer;
    registers.values[MDYDwarfRIP] = value;
    registers.values[MDYDwarfRSP] = slot + 8;
    cursor->exactPC = false;
}

// Whether `value`, found on the stack at `slot`, is a live return address: it follows a call
// instruction in an image, and the call-frame information of its function and of each caller after
// it, applied as if it had just been returned to, leads up the stack to the outermost frame (the
// thread's entry). A stale return address left in an uninitialised local by an earlier, deeper call
// passes the first test, and its own callers may even still be there, but its chain runs into the
// live frames that have since reused its place, and breaks. The chain must end where the frame
// information says the thread began: one that reads a zero word as a return address (a zeroed
// local, padding) ends nowhere, and taking it would end the walk there, callers lost.
bool isLiveReturnAddress(const MDYUnwindCursor& cursor, uint64_t slot, uint64_t value)
{
    constexpr int kMaximumSteps = 512;
    if (!isReturnAddress(value))
        return false;
    MDYUnwindCursor probe = cursor;
    returnTo(&probe, slot, value);
    MDYDwarfRegisters& registers = probe.context.registers;
    for (int step = 0; step < kMaximumSteps; ++step) {
        const uint64_t stackPointer = registers.values[MDYDwarfRSP];
        bool outermost = false;
        if (!stepWithDwarf(&probe, &outermost))
            return false;
        if (outermost)
            return true;
        const uint64_t caller = registers.values[MDYDwarfRIP];
        if (registers.values[MDYDwarfRSP] <= stackPointer || !isReturnAddress(caller))
            return false;
    }
    return false;
}

// Frame 0's pc lies in no image and no call led there (a return to a zeroed or overwritten return
// address, a jump through a bad pointer): nothing describes that frame, but the callers' frames are
// intact above it. The nearest live return address up the stack is the caller's, and the walk goes
// on from there. False when none lies within the words looked at.
bool stepByScanningStack(MDYUnwindCursor* cursor)
{
    constexpr size_t kMaximumWords = 2048;
    MDYDwarfRegisters& registers = cursor->context.registers;
    const uint64_t stackPointer = registers.values[MDYDwarfRSP] & ~uint64_t{7};
    for (size_t i = 0; i < kMaximumWords; ++i) {
        const uint64_t slot = stackPointer + i * 8;
        uint64_t value = 0;
        // The end of the mapped stack ends the search.
        if (!MDYReadMemory(slot, &value, sizeof value))
            return false;
        if (!isLiveReturnAddress(*cursor, slot, value))
            continue;
        returnTo(cursor, slot, value);
        return true;
    }
    return false;
}

void stepFromStackTop(MDYUnwindCursor* cursor)
{
    MDYDwarfRegisters& registers = cursor->context.registers;
    uint64_t returnAddress = 0;
    MDYReadMemory(registers.values[MDYDwarfRSP], &returnAddress, sizeof returnAddress);
    registers.values[MDYDwarfRIP] = returnAddress;
    registers.values[MDYDwarfRSP] += 8;
    cursor->exactPC = false;
}

} // namespace

void MDYMachineContextFromGregs(const gregset_t gregs, MDYMachineContext* out)
{
    std::memset(out, 0, sizeof *out);
    uint64_t* values = out->registers.values;
    values[MDYDwarfRAX] = static_cast<uint64_t>(gregs[REG_RAX]);
    values[MDYDwarfRDX] = static_cast<uint64_t>(gregs[REG_RDX]);
    values[MDYDwarfRCX] = static_cast<uint64_t>(gregs[REG_RCX]);
    values[MDYDwarfRBX] = static_cast<uint64_t>(gregs[REG_RBX]);
    values[MDYDwarfRSI] = static_cast<uint64_t>(gregs[REG_RSI]);
    values[MDYDwarfRDI] = static_cast<uint64_t>(gregs[REG_RDI]);
    values[MDYDwarfRBP] = static_cast<uint64_t>(gregs[REG_RBP]);
    values[MDYDwarfRSP] = static_cast<uint64_t>(gregs[REG_RSP]);
    static constexpr int kHigh[] = {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 8; ++i)
        values[MDYDwarfR8 + i] = static_cast<uint64_t>(gregs[kHigh[i]]);
    values[MDYDwarfRIP] = static_cast<uint64_t>(gregs[REG_RIP]);
    out->rflags = static_cast<uint64_t>(gregs[REG_EFL]);
    // REG_CSGSFS packs cs, gs and fs as 16-bit fields.
    const auto segments = static_cast<uint64_t>(gregs[REG_CSGSFS]);
    out->cs = segments & 0xffff;
    out->gs = (segments >> 16) & 0xffff;
    out->fs = (segments >> 32) & 0xffff;
}

bool MDYUnwindInit(MDYUnwindCursor* cursor, const MDYMachineContext* context, MDYUnwindStrategies strategies)
{
    if (!cursor || !context)
        return false;
    std::memset(cursor, 0, sizeof *cursor);
    cursor->context = *context;
    cursor->exactPC = true;
    cursor->strategies = strategies;
    return true;
}

bool MDYUnwindNextFrame(MDYUnwindCursor* cursor)
{
    if (!cursor) {
        MDYLog(MDYLogLevelError, "Error: invalid inputs\n");
        return false;
    }
    MDYDwarfRegisters& registers = cursor->context.registers;
    if (cursor->frameCount == 0) {
        // Frame 0 is the thread's own pc, whatever it is (even 0): it is where the thread was.
        cursor->callerAtStackTop = faultedOnCallIntoNowhere(registers);
        const uint64_t pc = registers.values[MDYDwarfRIP];
        cursor->callerUpTheStack = !cursor->callerAtStackTop && (pc < 4096 || !inSomeImage(pc));
        if (registers.values[MDYDwarfRSP] <= 4095)
            MDYLog(MDYLogLevelInfo, "Cancelling unwind for thread with invalid PC/SP\n");
    } else if (registers.values[MDYDwarfRSP] <= 4095) {
        return false;
    } else if (cursor->frameCount >= (cursor->pastFrameLimit ? kMDYUnwindMaximumWalkedFrames : kMDYUnwindMaximumFrames)) {
        MDYLog(MDYLogLevelWarn, "Exceeded maximum number of frames\n");
        cursor->reachedFrameLimit = !cursor->pastFrameLimit;
        return false;
    } else if (cursor->frameCount == 1 && cursor->callerAtStackTop) {
        stepFromStackTop(cursor);
        if (registers.values[MDYDwarfRIP] < 4096)
            return false;
    } else if (cursor->frameCount == 1 && cursor->callerUpTheStack) {
        if (!stepByScanningStack(cursor)) {
            MDYLog(MDYLogLevelError, "Unable to find a caller on the stack\n");
            return false;
        }
    } else {
        const uint64_t stackPointer = registers.values[MDYDwarfRSP];
        const bool stepped = (cursor->strategies == MDYUnwindStrategies::DwarfThenFramePointer && stepWithDwarf(cursor))
            || stepWithFramePointer(cursor);
        if (!stepped) {
            MDYLog(MDYLogLevelError, "Unable to use frame pointer\n");
            return false;
        }
        if (registers.values[MDYDwarfRIP] < 4096)
            return false;
        if (registers.values[MDYDwarfRSP] <= 4095) {
            MDYLog(MDYLogLevelError, "Error: SP isn't a valid pointer\n");
            return false;
        }
        // Past the frame limit only a walk up the stack goes on: one that loops ends here.
        if (cursor->pastFrameLimit && registers.values[MDYDwarfRSP] <= stackPointer)
            return false;
    }
    const uint64_t pc = registers.values[MDYDwarfRIP];
    cursor->repeatCount = cursor->frameCount != 0 && pc == cursor->lastPC ? cursor->repeatCount + 1 : 0;
    cursor->frameCount += 1;
    cursor->lastPC = pc;
    return true;
}

uint64_t MDYUnwindGetPC(const MDYUnwindCursor* cursor)
{
    return cursor ? cursor->context.registers.values[MDYDwarfRIP] : 0;
}

uint32_t MDYUnwindGetRepeatCount(const MDYUnwindCursor* cursor)
{
    return cursor ? cursor->repeatCount : 0;
}

bool MDYUnwindReachedFrameLimit(const MDYUnwindCursor* cursor)
{
    return cursor && cursor->reachedFrameLimit;
}

void MDYUnwindContinuePastFrameLimit(MDYUnwindCursor* cursor)
{
    if (!cursor)
        return;
    cursor->pastFrameLimit = true;
    cursor->reachedFrameLimit = false;
}
