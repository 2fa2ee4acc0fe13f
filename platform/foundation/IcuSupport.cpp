/*
 * Converts text, locales and times between this layer's types and ICU's, each function working on
 * its own.
 */
#include "platform/foundation/IcuSupport.h"

#include "platform/core/Date.h"
#include "platform/foundation/Locale.h"

namespace platform::icu_support {

icu::UnicodeString toUnicode(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::Locale icuLocale(const Locale& locale)
{
    return icu::Locale::createCanonical(locale.identifier().c_str());
}

// The shift between the epochs is in seconds, so it is added before scaling: 0 gives 978307200000.
double toUDate(double secondsSinceReferenceDate)
{
    return (secondsSinceReferenceDate + kTimeIntervalSince1970OfReferenceDate) * 1000.0;
}

// Undoes toUDate in reverse order: scale to seconds, then shift.
double fromUDate(double udate)
{
    return udate / 1000.0 - kTimeIntervalSince1970OfReferenceDate;
}

} // namespace platform::icu_support
