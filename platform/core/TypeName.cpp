/*
 * Turns a type_info into readable text through the C++ ABI's demangler; the short form trims the
 * qualified one.
 */
#include "platform/core/TypeName.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace platform {

std::string qualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as deleter.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && demangled ? demangled.get() : type.name();
}

std::string unqualifiedTypeName(const std::type_info& type)
{
    std::string name = qualifiedTypeName(type);
    // Qualifiers inside template arguments stay: only the type's own are cut.
    const std::size_t arguments = name.find('<');
    // "std::vector<platform::Value>" gives "vector<platform::Value>"; without a '<' the whole name
    // is searched.
    if (const std::size_t colon = name.rfind("::", arguments); colon != std::string::npos)
        name.erase(0, colon + 2);
    return name;
}

} // namespace platform
