/*
 * Turns a call stack into the short text an exception hit carries. callStackSymbols walks the live
 * stack and writes each frame through frameLine; exceptionDescription later takes such lines and
 * asks symbolFromStackFrame for the symbol in each. The two halves are tied by the line layout:
 * pieces are found by counting whitespace, so a change to frameLine must be matched in
 * symbolFromStackFrame.
 */
#include "services/webanalytics/WATExceptionParser.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Frames of the machinery that raises and reports an exception; they say nothing about where it
// came from.
bool isRaisingFrame(std::string_view symbol)
{
    // Prefixes are compared because a demangled C++ name goes on with its parameter list.
    return symbol.starts_with("__cxa_throw") || symbol.starts_with("__cxa_rethrow") || symbol.starts_with("_Unwind_")
        || symbol.starts_with("std::rethrow_exception");
}

std::vector<std::string> splitOnWhitespace(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            pieces.emplace_back(text.substr(start, i - start));
    }
    return pieces;
}

} // namespace

std::optional<std::string> WATExceptionParser::symbolFromStackFrame(std::string_view frame)
{
    std::vector<std::string> pieces = splitOnWhitespace(frame);
    // Piece 3 is the symbol, after index, image and address. A frame without a known symbol has
    // only three pieces and yields nothing.
    if (pieces.size() < 4 || isRaisingFrame(pieces[3]))
        return std::nullopt;
    // "4 app 0x10 run() + 12" gives "run()", while "4 app 0x10 -[Foo bar] + 12" has a second
    // symbol piece and gives "-[Foo bar]".
    if (pieces.size() == 4 || pieces[4] == "+")
        return pieces[3];
    return pieces[3] + " " + pieces[4];
}

std::string WATExceptionParser::exceptionDescription(const WATException& exception, std::size_t maxLength)
{
    std::string description = exception.name;
    auto reachedLimit = [&] { return maxLength != 0 && description.size() >= maxLength; };
    const std::vector<std::string>& lines = exception.callStackSymbols;
    bool traceStarted = false;
    // The limit counts bytes and is tested before each frame, so the last symbol may overshoot and
    // is cut below. With name "E", symbol "foo()" and limit 10 the result is "E\nTrace:\nf".
    for (std::size_t i = 2; i < lines.size() && !reachedLimit(); ++i) {
        std::optional<std::string> symbol = symbolFromStackFrame(lines[i]);
        if (!symbol)
            continue;
        // The heading waits for the first usable symbol, so a stack without one leaves just the
        // name.
        if (!traceStarted) {
            description += "\nTrace:";
            traceStarted = true;
        }
        description += "\n" + *symbol;
    }
    if (maxLength != 0 && description.size() > maxLength)
        description.resize(maxLength);
    return description;
}

std::string WATExceptionParser::frameLine(std::size_t index, std::string_view image, const void* address, std::string_view symbol,
    std::size_t offset)
{
    std::string compact(symbol);
    // A demangled name such as "run(int, char)" would otherwise split into several pieces; image
    // names are compacted for the same reason.
    std::erase_if(compact, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    std::string imageName = image.empty() ? std::string("???") : std::filesystem::path(image).filename().string();
    std::erase_if(imageName, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    char head[96];
    std::snprintf(head, sizeof head, "%-4zu %s 0x%016lx", index, imageName.c_str(), reinterpret_cast<unsigned long>(address));
    if (compact.empty())
        return head;
    return std::string(head) + " " + compact + " + " + std::to_string(offset);
}

std::vector<std::string> WATExceptionParser::callStackSymbols()
{
    void* frames[128];
    const int count = backtrace(frames, 128);
    std::vector<std::string> lines;
    // Index of the first line to return. Each raising frame overwrites it, so the outermost one
    // decides: with the throw at 5 it becomes 4, and exceptionDescription, skipping two lines,
    // begins at the thrower, 6.
    std::size_t firstKept = 0;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        std::string symbol;
        std::size_t offset = 0;
        std::string image;
        if (dladdr(frames[i], &info) != 0) {
            image = info.dli_fname ? info.dli_fname : "";
            if (info.dli_sname) {
                int status = 0;
                // The demangler allocates its result with malloc, hence std::free as the deleter.
                std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
                // Names that are not mangled C++, such as "__cxa_throw", fail to demangle and are
                // kept raw, which is the form isRaisingFrame looks for.
                symbol = status == 0 && demangled ? demangled.get() : info.dli_sname;
                offset = static_cast<std::size_t>(static_cast<const char*>(frames[i]) - static_cast<const char*>(info.dli_saddr));
            }
        }
        // Everything above the throw is the reporting machinery: start the list one frame before it,
        // so the throw stands where the first two lines are skipped.
        if (isRaisingFrame(symbol))
            firstKept = lines.size() == 0 ? 0 : lines.size() - 1;
        lines.push_back(frameLine(lines.size(), image, frames[i], symbol, offset));
    }
    if (firstKept == 0)
        return lines;
    // Kept lines retain the index they had in the full stack, so numbering need not start at 0.
    std::vector<std::string> kept;
    for (std::size_t i = firstKept; i < lines.size(); ++i)
        kept.push_back(lines[i]);
    return kept;
}
