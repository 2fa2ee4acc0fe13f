/*
 * Cuts one balanced bracketed piece out of UTF-16 text in a single pass that tracks nesting depth
 * and string state, without checking that the content is valid JSON. The object and array forms
 * only choose the bracket pair. Progress lives in the scanner's location, so repeated calls take
 * successive pieces.
 */
#include "services/toolbox/text/Scanner+TBXNSScannerJSONAdditions.h"

#include <unicode/uchar.h>

bool TBXIsWhitespaceOrNewline(char16_t c)
{
    if ((c >= 0x9 && c <= 0xD) || c == 0x85)
        return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool tbx_scanJSONString(TBXJSONScanner& scanner, std::u16string* out, char16_t startChar, char16_t endChar)
{
    const std::u16string_view text = scanner.text;
    std::size_t i = scanner.scanLocation;
    while (i < text.size() && text[i] != startChar) {
        if (!scanner.charactersToBeSkipped || !scanner.charactersToBeSkipped(text[i])) {
            scanner.scanLocation = i;
            return false;
        }
        ++i;
    }
    if (i == text.size()) {
        scanner.scanLocation = i;
        return false;
    }
    const std::size_t start = i;
    int depth = 0;
    bool inString = false;
    // Begins on the start character itself, so the first step raises depth to 1 and the matching
    // end character brings it back to 0.
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (inString) {
            // Passing over the escaped character keeps an escaped quote from ending the string,
            // which would expose later brackets to the count.
            if (c == u'\\' && i + 1 < text.size())
                ++i;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == startChar) {
            ++depth;
        } else if (c == endChar && --depth == 0) {
            scanner.scanLocation = i + 1;
            if (out)
                out->assign(text.substr(start, i + 1 - start));
            return true;
        }
    }
    scanner.scanLocation = text.size();
    return false;
}

bool tbx_scanJSONObjectString(TBXJSONScanner& scanner, std::u16string* out)
{
    return tbx_scanJSONString(scanner, out, u'{', u'}');
}

bool tbx_scanJSONArrayString(TBXJSONScanner& scanner, std::u16string* out)
{
    return tbx_scanJSONString(scanner, out, u'[', u']');
}
