#pragma once
// ForecastDocuments: everything the forecast server answers, made from the gazetteer and the
// weather model for the current time (or, with a fixed WeatherClock, the weather of a chosen moment
// at the current time): place forecasts ("…/varsel.xml"), now-forecasts
// ("…/varsel_nu.xml") with the error document for places without one, text and position search
// replies, the meteogram picture, the tablet pages, the full-screen map page and the map legends.
//
// respond() is the whole server as a function of (path, query, time, weather clock), so tests can check documents
// without a socket and the sandbox only adds the listener.
//
//   ServedDocument doc = respond("/place/Norway/Oslo/Oslo/Oslo/varsel.xml", {}, nowUnixSeconds);
//
// Thread: any (pure functions).

#include "tools/sandbox/Gazetteer.h"
#include "tools/sandbox/WeatherClock.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

struct ServedDocument {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

using QueryItems = std::multimap<std::string, std::string>;

// The reply to a GET of `path` (percent-decoded, no query) with `query`, at `nowUnixSeconds`, its
// weather read on `weather`'s clock. Unknown paths get 404 with an error document.
ServedDocument respond(
    std::string_view path, const QueryItems& query, std::int64_t nowUnixSeconds, const WeatherClock& weather = {});

// The documents one by one, in the language the request asks for, as the real server answers:
// the path's first segment ("/place/" English, "/sted/" Bokmål, "/stad/" Nynorsk) or the search's
// "spr" ("nob" Bokmål, "nno" Nynorsk, anything else English). Norwegian documents name the weather,
// the winds, the days and the countries in their written Norwegian, and the pages write a decimal
// comma.
std::string placeForecastDocument(
    const GazetteerPlace& place, Language language, std::int64_t nowUnixSeconds, const WeatherClock& weather = {});
std::string nowForecastDocument(const GazetteerPlace& place, std::int64_t nowUnixSeconds, const WeatherClock& weather = {});
std::string errorDocument(std::string_view message);
std::string textSearchDocument(std::string_view text, Language language);
std::string positionSearchDocument(double latitude, double longitude, Language language);
std::string meteogramDocument(
    const GazetteerPlace& place, Language language, std::int64_t nowUnixSeconds, const WeatherClock& weather = {});
enum class TabletPage { Overview, HourByHour, LongTerm };
std::string tabletPageDocument(const GazetteerPlace& place, TabletPage page, Language language, std::int64_t nowUnixSeconds,
    const WeatherClock& weather = {});
std::string mapPageDocument();
// The legend reply for `mapType`; "{}" for a type the server does not draw. Its time stamps follow
// the real clock whatever the weather's.
std::string mapLegendDocument(std::string_view mapType, std::int64_t nowUnixSeconds);

// How many days place forecasts and tablet pages cover: kDefaultForecastDays, as the real server,
// unless set otherwise (1 to kMaximumForecastDays) to try clients on far longer documents. Any
// thread; applies to documents made after the call.
inline constexpr int kDefaultForecastDays = 9;
inline constexpr int kMaximumForecastDays = 10000;
void setForecastDays(int days);
int forecastDays();

// Whether the now-forecast is offered for `place` (Norway, Sweden and Finland).
bool offersNowForecast(const GazetteerPlace& place);

// "&amp;", "&lt;", … for XML text and attributes.
std::string escapeXML(std::string_view text);

} // namespace sandbox
