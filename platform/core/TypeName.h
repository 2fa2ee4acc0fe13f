#pragma once
// TypeName: the readable name of a C++ type, for dumps, logs and saved-state names.
//
// Thread: any.

#include <string>
#include <typeinfo>

namespace platform {

// The demangled name of `type` with its namespaces ("platform::Label"); the raw name when it cannot
// be demangled.
std::string qualifiedTypeName(const std::type_info& type);

// The demangled name of `type` without its namespaces or enclosing classes
// ("platform::Label" gives "Label"); the raw name when it cannot be demangled.
std::string unqualifiedTypeName(const std::type_info& type);

} // namespace platform
