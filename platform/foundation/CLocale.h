#pragma once
// The C locale as a locale_t, for the *_l functions and uselocale(): wire formats read and write
// numbers in it whatever the process locale is. For the foundation sources only.

#include <locale.h>

namespace platform {

inline locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

} // namespace platform
