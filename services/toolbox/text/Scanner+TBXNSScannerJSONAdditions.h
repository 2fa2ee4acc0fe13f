#pragma once
// Scanner+TBXNSScannerJSONAdditions: cutting one balanced JSON object or array out of a longer text
// without parsing it, from a scan location that moves on as text is taken.
//
// From the location, characters of the skip set (blanks and line breaks by default) are passed over
// until the start character. Inside, a double quote toggles string state, a backslash inside a string
// passes over the next character, and outside strings the start and end characters nest. The scan
// succeeds when the depth returns to zero: the location moves past the end character and `out`, when
// given, receives the text from start to end character inclusive.
//
// On failure `out` is untouched and the location is left at the first character that is neither
// skipped nor the start character, or at the end of the text when the text ran out first.
//
// Locations count UTF-16 code units, as the texts are given.
//
// Thread: any.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The platform's white-space-and-newline set: the Unicode separators (Zs, Zl, Zp), U+0009..U+000D
// and U+0085.
bool TBXIsWhitespaceOrNewline(char16_t c);

struct TBXJSONScanner {
    std::u16string_view text;
    std::size_t scanLocation = 0;
    // Characters passed over before the start character; none when empty.
    std::function<bool(char16_t)> charactersToBeSkipped = TBXIsWhitespaceOrNewline;
};

bool tbx_scanJSONString(TBXJSONScanner& scanner, std::u16string* out, char16_t startChar, char16_t endChar);
bool tbx_scanJSONObjectString(TBXJSONScanner& scanner, std::u16string* out);
bool tbx_scanJSONArrayString(TBXJSONScanner& scanner, std::u16string* out);
