#pragma once
// String+TBXNSStringHTMLAdditions: HTML character entities in and out of text.
//
// Escaping works per UTF-16 code unit, as the entity tables are keyed; a character outside the Basic
// Multilingual Plane is written as one decimal reference to its code point, since a reference to a
// single surrogate names no character.
//
// Unescaping reads each reference from an "&" up to the first ";" before the next "&", in the text
// as written, so a replacement never forms a new reference ("&amp;lt;" becomes "&lt;", not "<"), nor
// a new low half for a pair. Only candidates of 4 to 10 characters count;
// numeric references must name a code unit from 1 to 65534; a surrogate counts only as the high half
// of a pair of references ("&#55357;&#56832;"), which together make the character, while a lone half
// stays as written. Named entities match case-sensitively. Anything else stays as written.
//
// Thread: any.

#include "services/toolbox/text/TBXHTMLEntities.h"

#include <span>
#include <string>
#include <string_view>

// Escapes the characters of the basic table (the five XML entities and the HTML special characters).
std::string tbx_stringByEscapingForHTML(std::string_view text);
// Escapes the characters of the full table and writes every other non-ASCII character as "&#N;".
std::string tbx_stringByEscapingForAsciiHTML(std::string_view text);
// The engine of the two: `table` must be sorted by code unit.
std::string tbx_stringByEscapingHTMLUsingTable(std::string_view text, std::span<const TBXHTMLEntity> table,
    bool escapingUnicode);

std::string tbx_stringByUnescapingFromHTML(std::string_view text);
