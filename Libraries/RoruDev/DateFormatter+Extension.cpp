#include "Libraries/RoruDev/DateFormatter+Extension.h"

platform::DateFormatter& sharedFormatter()
{
    thread_local platform::DateFormatter formatter;
    return formatter;
}

const platform::Locale& sharedNorwegianLocale()
{
    thread_local const platform::Locale locale("nb_NO");
    return locale;
}
