#pragma once
// This thread's Norwegian locale, which the date and string extensions format and read with. Their
// formatters are the platform's kept ones (platform::DateFormatter::cached).
//
// Thread: any; each thread gets its own locale.

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"

// This thread's "nb_NO" locale.
const platform::Locale& sharedNorwegianLocale();
