#pragma once
// MDYBetaTokenRead: the beta token a distribution build carries. The distribution step embeds it in
// a font named "Mayday" installed with the application, in a private table tagged 'CRSH':
//
//   offset 0  u32 big-endian  version, must be 1
//   offset 4  u32 big-endian  length of the token in bytes
//   offset 8  length bytes    the token, ASCII
//
// The platform has no font-by-name service that copies tables, so the font is the bundle's resource
// "Mayday" (.ttf or .otf) and its table directory is read here. The token handed out is "2:<token>".
//
// Thread: any; reads the file each call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr uint32_t kMDYBetaTokenTableTag = 0x43525348; // 'CRSH'

// "2:<token>", or nothing when the bundle has no such font, table or valid token.
std::optional<std::string> MDYBetaTokenRead();
// The token ("2:<token>") of a font file's bytes (an sfnt table directory holding 'CRSH').
std::optional<std::string> MDYBetaTokenFromFontData(std::string_view font);
// The token ("2:<token>") of a 'CRSH' table's bytes.
std::optional<std::string> MDYBetaTokenFromTable(std::string_view table);
