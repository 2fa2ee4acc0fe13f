#pragma once
// MDYUnwind: walks a thread's stack from its registers, inside the crashed process.
//
// Per frame, the strategies are tried in order: the DWARF call-frame information of the image that
// holds the pc (found through the binary-image table and the image's .eh_frame_hdr), then the
// frame-pointer chain ([rbp] = caller's rbp, [rbp + 8] = return address). Stack memory is read only
// through MDYReadMemory, so a corrupt frame ends the walk instead of faulting again.
//
//   MDYUnwindCursor cursor;
//   MDYUnwindInit(&cursor, &registers);
//   while (MDYUnwindNextFrame(&cursor)) record(MDYUnwindGetPC(&cursor));
//
// The first call gives frame 0 (the thread's own pc, whatever it is, even 0); each later call steps
// to the caller. A thread whose pc lies in no image goes on from a return address on its stack: a
// call through a null or wild function pointer (which faults before the target runs) from the one
// the call left at the top of the stack, when what is there follows a call instruction in an
// image; a return or a jump to such a pc from the nearest word up the stack that does.
//
// Thread: any; crash-safe (no allocation, no locks).

#include "services/crash/MDYDwarf.h"

#include <cstdint>
#include <ucontext.h>

// The walk stops after this many frames. A caller that wants the outermost frames too (where a deep
// recursion began) may let it go on past them (MDYUnwindContinuePastFrameLimit) up to
// kMDYUnwindMaximumWalkedFrames, each further frame's stack pointer above the one before, so that a
// walk through a looping chain still ends.
inline constexpr uint32_t kMDYUnwindMaximumFrames = 100000;
inline constexpr uint32_t kMDYUnwindMaximumWalkedFrames = 4000000;

enum class MDYUnwindStrategies : uint8_t { DwarfThenFramePointer, FramePointerOnly };

struct MDYMachineContext {
    MDYDwarfRegisters registers; // DWARF numbering; rip in column 16
    uint64_t rflags;
    uint64_t cs;
    uint64_t fs;
    uint64_t gs;
};

struct MDYUnwindCursor {
    MDYMachineContext context;
    uint32_t frameCount;
    uint64_t lastPC;
    uint32_t repeatCount;
    // The current pc was interrupted (frame 0, or the frame below a signal trampoline) rather than
    // a return address.
    bool exactPC;
    // Frame 0's pc lies in no image and the next frame is the return address at the stack top.
    bool callerAtStackTop;
    // Frame 0's pc lies in no image and no call led there: the next frame is found up the stack.
    bool callerUpTheStack;
    MDYUnwindStrategies strategies;
    // The last MDYUnwindNextFrame stopped at the frame limit.
    bool reachedFrameLimit;
    // The walk goes on past kMDYUnwindMaximumFrames.
    bool pastFrameLimit;
};

// Registers from a signal handler's or stopped thread's saved general registers.
void MDYMachineContextFromGregs(const gregset_t gregs, MDYMachineContext* out);

bool MDYUnwindInit(MDYUnwindCursor* cursor, const MDYMachineContext* context,
    MDYUnwindStrategies strategies = MDYUnwindStrategies::DwarfThenFramePointer);
bool MDYUnwindNextFrame(MDYUnwindCursor* cursor);
uint64_t MDYUnwindGetPC(const MDYUnwindCursor* cursor);
uint32_t MDYUnwindGetRepeatCount(const MDYUnwindCursor* cursor);
// Whether the walk ended at kMDYUnwindMaximumFrames rather than at the outermost frame.
bool MDYUnwindReachedFrameLimit(const MDYUnwindCursor* cursor);
// Lets a walk that reached the frame limit go on towards the outermost frame (see above).
void MDYUnwindContinuePastFrameLimit(MDYUnwindCursor* cursor);
