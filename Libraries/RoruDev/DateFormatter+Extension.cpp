/*
 * Hands out one locale per thread by reference, valid until that thread ends.
 */
#include "Libraries/RoruDev/DateFormatter+Extension.h"

const platform::Locale& sharedNorwegianLocale()
{
    thread_local const platform::Locale locale("nb_NO");
    return locale;
}
