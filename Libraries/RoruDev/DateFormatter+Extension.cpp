#include "Libraries/RoruDev/DateFormatter+Extension.h"

#include <algorithm>
#include <deque>

platform::DateFormatter& sharedFormatter()
{
    thread_local platform::DateFormatter formatter;
    return formatter;
}

const platform::DateFormatter& formatterFor(
    std::string_view format, const platform::TimeZone& zone, const platform::Locale& locale)
{
    static constexpr std::size_t kKept = 8;
    // The most recently used first.
    thread_local std::deque<platform::DateFormatter> kept;
    auto found = std::find_if(kept.begin(), kept.end(), [&](const platform::DateFormatter& f) {
        return f.dateFormat() == format && f.locale() == locale && f.timeZone() == zone && &f.timeZone().rules() == &zone.rules();
    });
    if (found == kept.end()) {
        kept.emplace_front(format, zone, locale);
        if (kept.size() > kKept)
            kept.pop_back();
    } else if (found != kept.begin()) {
        std::rotate(kept.begin(), found, std::next(found));
    }
    return kept.front();
}

const platform::Locale& sharedNorwegianLocale()
{
    thread_local const platform::Locale locale("nb_NO");
    return locale;
}
