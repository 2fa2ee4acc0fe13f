#pragma once
// MD5 digests and the 64-bit fingerprints taken from them. The fingerprints key the stored metadata
// of raw events and bundles, so they must stay stable across releases: digest bytes 8 to 15, read
// big-endian, taken as signed.
//
// Thread: any (pure functions).

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The 16-byte MD5 digest of `bytes`.
platform::Data zvra_MD5Data(std::string_view bytes);
platform::Data zvra_MD5Data(const platform::Data& bytes);
// The last min(8, size) bytes read as one big-endian unsigned number, as int64 (0 for no bytes).
std::int64_t zvra_64LeastSignificantBits(const platform::Data& bytes);
// zvra_64LeastSignificantBits of the MD5 of `bytes`.
std::int64_t zvra_64LSBMD5(std::string_view bytes);
std::int64_t zvra_64LSBMD5(const platform::Data& bytes);
// The MD5 of the text's UTF-8 bytes as 32 lower-case hex digits; nothing when the text is not
// valid UTF-8.
std::optional<std::string> zvra_MD5String(std::string_view text);
