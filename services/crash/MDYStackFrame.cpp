/*
 * Makes shared frames holding just an address or just a symbol, other fields left at their
 * defaults, and formats a frame as text.
 */
#include "services/crash/MDYStackFrame.h"

#include <cinttypes>
#include <cstdio>

std::shared_ptr<MDYStackFrame> MDYStackFrame::stackFrameWithAddress(uint64_t address)
{
    auto frame = stackFrame();
    frame->address = address;
    return frame;
}

std::shared_ptr<MDYStackFrame> MDYStackFrame::stackFrameWithSymbol(const std::string& symbol)
{
    auto frame = stackFrame();
    frame->symbol = symbol;
    frame->rawSymbol = symbol;
    return frame;
}

std::string MDYStackFrame::description() const
{
    // Holds only the numeric part, at most 46 bytes with 16 hex and 20 decimal digits; names have
    // no bound, so they are appended as strings.
    char head[64];
    const std::string name = symbol.empty() ? "(null)" : symbol;
    if (!fileName.empty()) {
        std::snprintf(head, sizeof head, "{[0x%" PRIx64 "] ", address);
        return head + fileName + " - " + name + ":" + std::to_string(lineNumber) + "}";
    }
    std::snprintf(head, sizeof head, "{[0x%" PRIx64 " + %" PRIu64 "] ", address, lineNumber);
    return head + name + "}";
}
