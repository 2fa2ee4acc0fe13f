#pragma once
// Whole files as tests read and plant them, byte for byte.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace platform::testing {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the file at `path` hold exactly `bytes`.
inline void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace platform::testing
