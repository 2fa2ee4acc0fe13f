#pragma once
// String+TBXNSStringXMLAdditions: making text fit for an XML document.
//
// Sanitising keeps tab, line feed, carriage return, U+0020..U+D7FF and U+E000..U+FFFD, and removes
// everything else, counted in UTF-16 units as XML 1.0 processors of the platform did: other control
// characters, U+FFFE, U+FFFF and both halves of every surrogate pair (so characters outside the
// Basic Multilingual Plane, emoji among them, go).
//
// Thread: any.

#include <string>
#include <string_view>

// Sanitises and writes the five XML special characters as "&quot;", "&amp;", "&apos;", "&lt;", "&gt;".
std::string tbx_stringBySanitizingAndEscapingForXML(std::string_view text);
// Sanitises only.
std::string tbx_stringBySanitizingToXMLSpec(std::string_view text);
