#pragma once
// MDYStackFrame: one stack frame as the crash kit handles it outside crash time: the frames handed
// with a custom exception, and each recorded return address while the next launch symbolicates a
// report. Empty texts are absent values.
//
// Thread: a plain value.

#include <cstdint>
#include <memory>
#include <string>

struct MDYStackFrame {
    // The return address (as recorded at crash time, for a report being processed).
    uint64_t address = 0;
    // The name to show; demangled when possible.
    std::string symbol;
    // Distance of the address from the symbol's start.
    uint64_t offset = 0;
    // The image's file name.
    std::string library;
    std::string fileName;
    uint64_t lineNumber = 0;
    // The symbol as the dynamic linker gave it.
    std::string rawSymbol;

    static std::shared_ptr<MDYStackFrame> stackFrame() { return std::make_shared<MDYStackFrame>(); }
    static std::shared_ptr<MDYStackFrame> stackFrameWithAddress(uint64_t address);
    // `symbol` as both the shown and the raw name.
    static std::shared_ptr<MDYStackFrame> stackFrameWithSymbol(const std::string& symbol);
    // "{[0x%llx] file - symbol:line}" with a file name, else "{[0x%llx + line] symbol}".
    std::string description() const;
};
