#pragma once
// The per-thread shared date formatter and Norwegian locale. Formatters are costly to make, so each
// thread keeps one for its whole life and every user sets the format, zone and locale it needs right
// before its single use. Uses on one thread must therefore not interleave.
//
// Thread: any; each thread gets its own formatter and locale.

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"

// This thread's shared formatter, made on first use. Owned by the thread, valid for its life.
platform::DateFormatter& sharedFormatter();

// This thread's "nb_NO" locale.
const platform::Locale& sharedNorwegianLocale();
