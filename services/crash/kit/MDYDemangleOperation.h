#pragma once
// MDYDemangleOperation: turns each frame's raw symbol into readable form where it can: Itanium C++
// names ("_Z…"), blocks inside them ("__Z…_block_invoke…"), and "_T…" names when a demangler class
// named "MDYDemangler" is registered. The raw symbol keeps the mangled form.
//
// Thread: runs synchronously on the processing thread; demangleSymbol from any thread.

#include "services/crash/kit/MDYThreadArrayOperation.h"

#include <optional>
#include <string>

// The optional demangler for "_T" names, looked up by the class name "MDYDemangler" in the
// platform's class registry.
class MDYDemangler {
public:
    virtual ~MDYDemangler() = default;
    virtual std::optional<std::string> demangle(const std::string& symbol) = 0;
};

class MDYDemangleOperation final : public MDYThreadArrayOperation {
public:
    using MDYThreadArrayOperation::MDYThreadArrayOperation;
    void main() override;

    static std::optional<std::string> demangleSymbol(const char* symbol);
    static std::optional<std::string> demangleCppSymbol(const char* symbol);
    static std::optional<std::string> demangleBlockInvokeCppSymbol(const char* symbol);
    static std::optional<std::string> demangleSwiftSymbol(const char* symbol);
};
