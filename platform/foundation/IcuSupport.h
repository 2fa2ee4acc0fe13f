#pragma once
// Glue between this layer's UTF-8 strings and ICU, for the foundation sources only: public headers do
// not include ICU, so callers never depend on its version-suffixed names.

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/foundation/TimeZone.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Locale;

struct TimeZone::Rules {
    std::unique_ptr<const icu::TimeZone> zone;
};

namespace icu_support {

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUTF8(const icu::UnicodeString& text);

icu::Locale icuLocale(const Locale& locale);
// Owned by the TimeZone, valid while it lives.
inline const icu::TimeZone& icuTimeZone(const TimeZone& zone) { return *zone.rules().zone; }

// ICU counts milliseconds since 1970; Date counts seconds since 2001.
double toUDate(double secondsSinceReferenceDate);
double fromUDate(double udate);

} // namespace icu_support
} // namespace platform
