#include "services/crash/MDYUnwind.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include <cstring>

namespace {

bool stepWithDwarf(MDYUnwindCursor* cursor)
{
    const uint64_t pc = cursor->context.registers.values[MDYDwarfRIP];
    // A return address may be one past the last instruction of its function: look up the call.
    const uint64_t lookup = cursor->exactPC ? pc : pc - 1;
    MDYBinaryImageEntry image;
    if (!MDYBinaryImageSafeFindImageForAddress(lookup, &image) || image.ehFrameHeader < 4096)
        return false;
    const MDYDwarfRegion region{reinterpret_cast<const uint8_t*>(image.base),
        reinterpret_cast<const uint8_t*>(image.base + image.size)};
    MDYDwarfFDE fde;
    if (!MDYDwarfFindFDE(reinterpret_cast<const uint8_t*>(image.ehFrameHeader), region, lookup, &fde))
        return false;
    MDYDwarfRegisters next = cursor->context.registers;
    const MDYDwarfStepResult step = MDYDwarfStep(fde.fde, region, lookup, true, &next);
    if (!step.ok)
        return false;
    if (step.outermost) {
        cursor->context.registers.values[MDYDwarfRIP] = 0;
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
    if (registers.values[MDYDwarfRIP] < 4096 || registers.values[MDYDwarfRSP] <= 4095) {
        if (cursor->frameCount == 0)
            MDYLog(MDYLogLevelInfo, "Cancelling unwind for thread with invalid PC/SP\n");
        return false;
    }
    if (cursor->frameCount >= kMDYUnwindMaximumFrames) {
        MDYLog(MDYLogLevelWarn, "Exceeded maximum number of frames\n");
        return false;
    }
    if (cursor->frameCount != 0) {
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
