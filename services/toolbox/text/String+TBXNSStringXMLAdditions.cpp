/*
 * Filters text unit by unit against the ranges XML permits and, when escaping, swaps the five
 * special characters for entities in the same pass. Both public functions are a single call to
 * sanitize and differ only in its flag.
 */
#include "services/toolbox/text/String+TBXNSStringXMLAdditions.h"

#include "platform/foundation/StringUtils.h"

namespace {

bool allowedInXML(char16_t unit)
{
    return unit == 0x9 || unit == 0xA || unit == 0xD || (unit >= 0x20 && unit <= 0xD7FF)
        || (unit >= 0xE000 && unit <= 0xFFFD);
}

const char16_t* xmlEntity(char16_t unit)
{
    switch (unit) {
    case u'"': return u"&quot;";
    case u'&': return u"&amp;";
    case u'\'': return u"&apos;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    default: return nullptr;
    }
}

std::string sanitize(std::string_view text, bool escaping)
{
    if (text.empty())
        return std::string(text);
    std::u16string out;
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so this is room enough unless
    // entities lengthen the text.
    out.reserve(text.size());
    for (char16_t unit : platform::toUTF16(text)) {
        if (!allowedInXML(unit))
            continue;
        if (const char16_t* entity = escaping ? xmlEntity(unit) : nullptr)
            out.append(entity);
        else
            out.push_back(unit);
    }
    return platform::fromUTF16(out);
}

} // namespace

std::string tbx_stringBySanitizingAndEscapingForXML(std::string_view text)
{
    return sanitize(text, true);
}

std::string tbx_stringBySanitizingToXMLSpec(std::string_view text)
{
    return sanitize(text, false);
}
