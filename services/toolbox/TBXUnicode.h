#pragma once
// Text checks and conversions between the system's UTF-8 strings and the UTF-16 code units some
// toolbox text functions count in, through ICU. Malformed UTF-8 becomes U+FFFD; the UTF-16 side must be well
// formed (no lone surrogates), which the callers guarantee.
//
// Thread: any.

#include <string>
#include <string_view>

bool TBXIsValidUTF8(std::string_view bytes);
// The byte length of the UTF-8 character starting at `offset` (1 for a stray byte), at most the
// bytes left. Requires: offset < bytes.size().
std::size_t TBXUTF8CharacterLength(std::string_view bytes, std::size_t offset);

std::u16string TBXUTF16FromUTF8(std::string_view utf8);
std::string TBXUTF8FromUTF16(std::u16string_view utf16);
