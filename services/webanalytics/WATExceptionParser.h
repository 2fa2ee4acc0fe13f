#pragma once
// WATExceptionParser: the short description an exception hit carries: the exception's name, then
// "\nTrace:" and one function symbol per frame, cut to a maximum length. Frame lines read
// "<index> <image> <address> <symbol> + <offset>"; a symbol written in two pieces (a class part and
// a member part) is joined with one space. The first two lines and the raising machinery's own
// frames are not part of the trace.
//
// Thread: any (no state).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WATException {
    std::string name;
    std::string reason;
    std::vector<std::string> callStackSymbols;
};

class WATExceptionParser {
public:
    WATExceptionParser() = delete;

    // `maxLength` 0: no limit.
    static std::string exceptionDescription(const WATException& exception, std::size_t maxLength);
    static std::optional<std::string> symbolFromStackFrame(std::string_view frame);

    // The calling thread's stack as frame lines, from the frame that raised the exception being
    // handled (the C++ runtime's throw) on, when it is on the stack; else the whole stack.
    static std::vector<std::string> callStackSymbols();
    // One frame line; the symbol demangled with its spaces taken out, so the line splits into the
    // pieces above.
    static std::string frameLine(std::size_t index, std::string_view image, const void* address, std::string_view symbol,
        std::size_t offset);
};
