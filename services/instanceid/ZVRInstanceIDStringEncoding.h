#pragma once
// ZVRInstanceIDStringEncoding: bytes to text and back with an alphabet of 2^n ASCII characters. The
// toolbox's encoder does exactly this (most significant bits first, padding accepted but not needed
// when decoding, nothing accepted after padding), so the library uses it under its own name.
//
// The library's one configuration: the RFC 4648 web-safe base64 alphabet, padding off.

#include "services/toolbox/text/SVC_TBXStringEncoding.h"

#include <optional>
#include <string>
#include <string_view>

using ZVRInstanceIDStringEncoding = SVC_TBXStringEncoding;

// Web-safe base64 without padding ("-" and "_" for "+" and "/").
std::string ZVRInstanceIDWebSafeBase64String(const platform::Data& data);
// The reverse; accepts trailing "=" too; nothing for any other character.
std::optional<platform::Data> ZVRInstanceIDDataFromWebSafeBase64String(std::string_view text);
