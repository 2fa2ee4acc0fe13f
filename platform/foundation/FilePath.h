#pragma once
// Helpers for file paths held as plain strings, where the URL type (URL.h) would be a detour.
//
// Thread: any; every function is stateless.

#include <string>
#include <string_view>

namespace platform {

// The text after the last '/' of `path`: the whole path when it has none, and nothing when it ends
// with one ("a/b.txt" → "b.txt", "b.txt" → "b.txt", "a/" → "").
inline std::string lastPathComponent(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace platform
