/*
 * Rewrites each frame's symbol from its raw symbol, choosing the demangler by the prefix of the
 * name. A name that no demangler can read leaves the frame as it was. The static helpers share no
 * state and report failure only by an empty optional, so the caller never sees a half-made name.
 */
#include "services/crash/kit/MDYDemangleOperation.h"

#include "platform/core/ClassRegistry.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

void MDYDemangleOperation::main()
{
    enumerateFramesWithBlock([](MDYStackFrame& frame) {
        if (frame.rawSymbol.empty())
            return;
        if (std::optional<std::string> demangled = demangleSymbol(frame.rawSymbol.c_str()))
            frame.symbol = std::move(*demangled);
    });
}

std::optional<std::string> MDYDemangleOperation::demangleSymbol(const char* symbol)
{
    if (!symbol)
        return std::nullopt;
    if (std::strncmp(symbol, "_Z", 2) == 0)
        return demangleCppSymbol(symbol);
    if (std::strncmp(symbol, "__Z", 3) == 0)
        return demangleBlockInvokeCppSymbol(symbol);
    if (std::strncmp(symbol, "_T", 2) == 0)
        return demangleSwiftSymbol(symbol);
    return std::nullopt;
}

std::optional<std::string> MDYDemangleOperation::demangleCppSymbol(const char* symbol)
{
    int status = 0;
    // Given a null buffer, the runtime allocates the result with malloc, so it is released with
    // free; free also accepts null.
    char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (!demangled || status != 0) {
        std::free(demangled);
        return std::nullopt;
    }
    std::string result(demangled);
    std::free(demangled);
    return result;
}

std::optional<std::string> MDYDemangleOperation::demangleBlockInvokeCppSymbol(const char* symbol)
{
    const std::string name(symbol);
    // The last marker counts. In "__Z3foov_block_invoke_2" it stands at 8, so the seven characters
    // from index 1, "_Z3foov", become "foo()" and the result is "foo()_block_invoke_2".
    const size_t block = name.rfind("_block_invoke");
    if (block == std::string::npos || block < 5)
        return std::nullopt;
    const std::optional<std::string> function = demangleCppSymbol(name.substr(1, block - 1).c_str());
    if (!function)
        return std::nullopt;
    return *function + name.substr(block);
}

std::optional<std::string> MDYDemangleOperation::demangleSwiftSymbol(const char* symbol)
{
    const std::shared_ptr<MDYDemangler> demangler = platform::ClassRegistry::shared().create<MDYDemangler>("MDYDemangler");
    if (!demangler)
        return std::nullopt;
    return demangler->demangle(symbol);
}
