#pragma once
// Whole files as tests read and plant them, byte for byte.

#include <algorithm>
#include <cstddef>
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

// The damage a store file meets: a disk that lost its end, a file overwritten with zeros, bytes
// flipped in one page.
enum class Damage { CutToHalf, Zeroed, Flipped };

// The three ways a store's file is damaged, with whether some of what it held can still be read
// (nothing is after zeroing), for tests that try each.
struct DamageCase {
    const char* name;
    Damage kind;
    bool someReadable;
};
inline constexpr DamageCase kDamageCases[] = {
    {"cut to half", Damage::CutToHalf, true},
    {"zeroed", Damage::Zeroed, false},
    {"bytes flipped", Damage::Flipped, true},
};

// Damages the file at `path` in place. Flipped: the first 48 bytes of the 4096-byte page in the
// middle of the file (an SQLite page's header and cell pointers) are inverted.
inline void damageFile(const std::string& path, Damage kind)
{
    std::string bytes = readFile(path);
    switch (kind) {
    case Damage::CutToHalf:
        bytes.resize(bytes.size() / 2);
        break;
    case Damage::Zeroed:
        std::fill(bytes.begin(), bytes.end(), '\0');
        break;
    case Damage::Flipped: {
        const std::size_t page = (bytes.size() / 4096 / 2) * 4096;
        for (std::size_t i = page; i < page + 48 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
        break;
    }
    }
    writeFile(path, bytes);
}

} // namespace platform::testing
