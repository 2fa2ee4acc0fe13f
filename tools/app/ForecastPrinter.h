#pragma once
// ForecastPrinter: the text ze-weather prints for one place: a heading with the name, region and
// country (those it has: a place found at a position has neither), then per day (in date order) one line per time step, then the text forecasts and the
// warnings. Times are written as the forecast document gives them (the place's own clock).
//
//   Oslo (Oslo, Norway)
//     2026-12-12
//       13:00-19:00  Cloudy                     -3 °C  0,4 mm         SW   4 m/s
//     Text forecast: Oslo og Akershus (12.12.2026 til 13.12.2026)
//       Skyet, lette regnbyger.
//     Warning, Kulingvarsel: Vestlandet (12.12.2026 til 13.12.2026)
//       Sørvest stiv kuling 15 m/s.
//
// Thread: any; reads the place only.

#include "app/ZEForecastPlace.h"

#include <ostream>

namespace weather {

void printPlaceForecast(std::ostream& out, const ZEForecastPlace& place);

} // namespace weather
