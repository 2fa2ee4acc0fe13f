#pragma once
// The per-thread date formatters and Norwegian locale. Formatters are costly to make, so each thread
// keeps them for its whole life: the shared one, which every user sets to the format, zone and locale
// it needs right before its single use (uses on one thread must therefore not interleave), and the
// few last asked for by pattern, zone and locale.
//
// Thread: any; each thread gets its own formatter and locale.

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <string_view>

// This thread's shared formatter, made on first use. Owned by the thread, valid for its life.
platform::DateFormatter& sharedFormatter();

// This thread's formatter for the pattern, zone and locale. A thread keeps the few it used last:
// the day names, hours and server dates of one screen alternate between patterns and locales, and
// setting one formatter to each in turn would make its ICU formatter again every time. Valid until
// the thread asks for more other formatters than it keeps; use it at once.
const platform::DateFormatter& formatterFor(
    std::string_view format, const platform::TimeZone& zone, const platform::Locale& locale);

// This thread's "nb_NO" locale.
const platform::Locale& sharedNorwegianLocale();
