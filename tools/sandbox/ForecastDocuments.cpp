/*
 * Answers a weather service's requests with XML, HTML, SVG and JSON documents made up from the
 * weather model. A request enters at respond, which serves the fixed addresses itself and hands
 * other paths to placeEndpoint, where the path is split into language, place and document name.
 * The document builders read the model through PlaceWeather, which applies one clock shift to a
 * whole document; the long forecasts first gather hours into six-hour steps and then steps into
 * days. Texts are escaped as they are written into a document, so helpers pass plain text on. The
 * number of forecast days is shared by the requests and held in an atomic, so it can be changed
 * while documents are being made.
 */
#include "tools/sandbox/ForecastDocuments.h"

#include "tools/sandbox/Calendar.h"
#include "tools/sandbox/WeatherModel.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <sstream>

namespace sandbox {

namespace {

// Written by setForecastDays, which keeps it within its limits, and read through forecastDays when
// the steps are laid out.
std::atomic<int> configuredForecastDays{kDefaultForecastDays};
// Must divide 24: the day's periods are numbered by local hour / kStepHours, here 0 to 3, and the
// number of steps is days * 24 / kStepHours.
constexpr int kStepHours = 6;
// In m/s, compared with a day's strongest step. A day that just reaches it gets a warning too.
constexpr double kGaleSpeed = 17.2;

// `value` with `decimals` decimals and a decimal point. A value that rounds to zero is "0", never
// "-0": no reader writes a temperature of -0° or a rainfall of -0.0 mm.
std::string number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string written = text;
    // Looks past the sign for a character other than "0" and ".". With no decimals -0.3 is printed
    // as "-0", finds none and loses its sign; -0.5 with one decimal finds the 5 and keeps it.
    if (written.starts_with('-') && written.find_first_not_of("0.", 1) == std::string::npos)
        written.erase(0, 1);
    return written;
}

// A number as a page's reader reads it: a decimal comma in Norwegian ("4,7"), a point in English.
std::string shownNumber(double value, int decimals, Language language)
{
    // Goes through number() so that the rule for negative zero holds here too. The result is for
    // text a person reads; attributes and drawing coordinates take number() itself, since they
    // need the point.
    std::string written = number(value, decimals);
    if (isNorwegian(language))
        std::replace(written.begin(), written.end(), '.', ',');
    return written;
}

// A place's weather as the documents made at one time show it: the model's hours shifted by the
// weather clock (see WeatherClock).
struct PlaceWeather {
    // A reference, so the place must outlive this object.
    const GazetteerPlace& place;
    // Worked out once from the document's time, so that hours read from the same object are
    // shifted alike and follow on from each other.
    std::int64_t shiftHours = 0;

    PlaceWeather(const GazetteerPlace& shown, const WeatherClock& clock, std::int64_t nowUnixSeconds)
        : place(shown), shiftHours(clock.shiftHours(nowUnixSeconds))
    {
    }
    // The weather shown for the real hour `unixHour`: the shifted hour's values, but day and night
    // as at the real hour, which is the hour the documents label it with.
    HourWeather at(std::int64_t unixHour) const
    {
        // With a shift of 5, hour 100 shows the model's values for hour 105, but night or day as
        // at hour 100. Without the second call a noon step could carry a night symbol.
        HourWeather weather = weatherAt(place, unixHour + shiftHours);
        weather.isNight = isNightAt(place, unixHour);
        return weather;
    }
};

// One six-hour step of the tabular section, summed or averaged from the hourly weather.
struct Step {
    std::int64_t localStart = 0; // wall-clock seconds (see localSeconds)
    // Quarter of the local day in which the step starts: 0 from midnight, 3 from 18:00.
    int period = 0;
    // Millimetres over the whole step. The least and greatest amounts are derived from the rounded
    // sum, not from the model.
    double precipitation = 0, minPrecipitation = 0, maxPrecipitation = 0;
    // Temperature is in whole degrees Celsius, wind speed in m/s and pressure in hPa, all from the
    // step's middle hour. Cloud cover is the mean of the six hours.
    double temperature = 0, windSpeed = 0, windDirection = 0, pressure = 0, cloudCover = 0;
    bool isNight = false;
};

// Builds the step that starts at `unixStart`, in real seconds; the clock shift is applied inside
// weather.at. If the start falls within a clock hour, as it can where the offset from UTC is not
// in whole hours, the division below counts from the hour that holds it.
Step stepAt(const PlaceWeather& weather, std::int64_t unixStart)
{
    Step step;
    step.localStart = localSeconds(weather.place, unixStart);
    step.period = civilFromUnixSeconds(step.localStart).hour / kStepHours;
    std::int64_t firstHour = unixStart / 3600;
    // The hour three hours in stands for the step where a sum makes no sense: temperature, wind,
    // pressure and day or night. A step from 12:00 takes them from 15:00.
    HourWeather middle = weather.at(firstHour + kStepHours / 2);
    for (int h = 0; h < kStepHours; ++h) {
        HourWeather w = weather.at(firstHour + h);
        step.precipitation += w.precipitation;
        // Adding a sixth of each hour's cover gives the mean without a division afterwards.
        step.cloudCover += w.cloudCover / kStepHours;
    }
    // Rounded to tenths before the range is derived, so the range agrees with the amount shown:
    // 2.04 becomes 2.0, with 1.2 and 3.0 around it. A sum of 0.04 becomes 0, and the step then
    // counts as dry for the symbol and the attributes as well.
    step.precipitation = std::round(step.precipitation * 10) / 10;
    step.minPrecipitation = std::round(step.precipitation * 0.6 * 10) / 10;
    step.maxPrecipitation = std::round(step.precipitation * 1.5 * 10) / 10;
    // Rounded here rather than when written, so that the table, the symbol and the day's lowest
    // and highest temperature work from the same whole degree.
    step.temperature = std::round(middle.temperature);
    step.windSpeed = middle.windSpeed;
    step.windDirection = middle.windDirection;
    step.pressure = middle.pressure;
    step.isNight = middle.isNight;
    return step;
}

// The steps from the six-hour period that holds `now` (in the place's local time) for nine days.
std::vector<Step> forecastSteps(const PlaceWeather& weather, std::int64_t nowUnixSeconds)
{
    // The period has to be found on the place's own clock and then turned back to real time. At
    // 13:20 UTC with an offset of 60 minutes it is 14:20 locally, the period began at 12:00, and
    // the first step starts at 11:00 UTC. The first step therefore usually begins before now. Nine
    // days give 36 steps.
    std::int64_t offset = utcOffsetMinutes(weather.place, nowUnixSeconds) * 60;
    std::int64_t localPeriodStart = floorTo(nowUnixSeconds + offset, kStepHours * 3600);
    std::int64_t unixStart = localPeriodStart - offset;
    std::vector<Step> steps;
    for (int i = 0; i < forecastDays() * 24 / kStepHours; ++i)
        steps.push_back(stepAt(weather, unixStart + static_cast<std::int64_t>(i) * kStepHours * 3600));
    return steps;
}

// `weekday` counts from 0 for Sunday, as the tables are laid out, and is used as an index without
// a check, so it must be 0 to 6. The three tables go to inLanguage in the order English, Bokmål,
// Nynorsk.
const char* weekdayName(int weekday, Language language)
{
    static constexpr const char* kEnglish[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static constexpr const char* kBokmal[] = {"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag"};
    static constexpr const char* kNynorsk[] = {"sundag", "måndag", "tysdag", "onsdag", "torsdag", "fredag", "laurdag"};
    return inLanguage(language, kEnglish, kBokmal, kNynorsk)[weekday];
}

// `month` is 1 to 12 and is not checked; the tables start at 0, hence the subtraction.
const char* monthName(int month, Language language)
{
    static constexpr const char* kEnglish[] = {"January", "February", "March", "April", "May", "June", "July",
        "August", "September", "October", "November", "December"};
    static constexpr const char* kNorwegian[] = {"januar", "februar", "mars", "april", "mai", "juni", "juli",
        "august", "september", "oktober", "november", "desember"};
    // The months are written alike in both Norwegians.
    return (isNorwegian(language) ? kNorwegian : kEnglish)[month - 1];
}

// The first three letters of a day's or month's `name`, as its language shortens it: "Mon", "man.",
// and "mai", which is short already.
std::string shortName(std::string_view name, Language language)
{
    // Counts bytes, while the loop counts letters, because the names are UTF-8. In "lørdag" the ø
    // takes two bytes, so three letters end at byte 4 and give "lør"; cutting at byte 3 would lose
    // the r.
    std::size_t end = 0;
    for (int letters = 0; letters < 3 && end < name.size(); ++letters) {
        ++end;
        // The rest of a letter of more than one byte (ø, å).
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            ++end;
    }
    std::string shortened(name.substr(0, end));
    // The point marks that something was cut off, so a name used up by its three letters gets
    // none. English short names go without it.
    if (isNorwegian(language) && end < name.size())
        shortened += '.';
    return shortened;
}

// "Saturday 12 December", "lørdag 12. desember"; with short names "Sat 12 Dec", "lør. 12. des.".
std::string dayText(const CivilDate& d, Language language, bool shortNames)
{
    // Both branches give a std::string, which lets the pieces below be joined with +.
    const auto named = [&](const char* name) { return shortNames ? shortName(name, language) : std::string(name); };
    return named(weekdayName(weekdayOf(d), language)) + " " + std::to_string(d.day) + (isNorwegian(language) ? ". " : " ")
        + named(monthName(d.month, language));
}

// `localDay` is already in wall-clock seconds, as DaySummary holds it, so no time zone may be
// applied again.
std::string dayTitle(std::int64_t localDay, Language language) { return dayText(civilFromUnixSeconds(localDay), language, false); }

// A step's start on the long-term page as its readers write it: "Sat 12 Dec 18:00",
// "lør. 12. des. 18:00" (`localStart` in wall-clock seconds, see localSeconds).
std::string stepStartText(std::int64_t localStart, Language language)
{
    CivilDate d = civilFromUnixSeconds(localStart);
    // Room for five characters such as "18:00" and the closing null.
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", d.hour, d.minute);
    return dayText(d, language, true) + " " + clock;
}

// One local day's steps put together by summariseDays. `localDay` must stay the first member,
// since the summary is created from the day alone as DaySummary{day}. The extreme starting
// temperatures lie outside real weather, so the first step replaces both.
struct DaySummary {
    std::int64_t localDay = 0;
    double minTemperature = 1e9, maxTemperature = -1e9, precipitation = 0, maxWind = 0, meanCloud = 0;
    // Number of steps added, which is the divisor for the mean cloud cover.
    int count = 0;
};

// Groups steps by the local date on which they start. Each step is compared with the last day
// alone, so the steps must come in order of time; otherwise a date would appear twice. The first
// and last days may be partial: 36 steps from 12:00 give two steps, eight full days and two steps,
// which is ten summaries for nine days.
std::vector<DaySummary> summariseDays(const std::vector<Step>& steps)
{
    std::vector<DaySummary> days;
    for (const Step& step : steps) {
        std::int64_t day = floorTo(step.localStart, 86400);
        if (days.empty() || days.back().localDay != day)
            days.push_back(DaySummary{day});
        DaySummary& s = days.back();
        s.minTemperature = std::min(s.minTemperature, step.temperature);
        s.maxTemperature = std::max(s.maxTemperature, step.temperature);
        s.precipitation += step.precipitation;
        s.maxWind = std::max(s.maxWind, step.windSpeed);
        // Holds the sum until the loop below divides it, so it is not a mean while steps are still
        // being added.
        s.meanCloud += step.cloudCover;
        ++s.count;
    }
    for (DaySummary& s : days)
        s.meanCloud /= std::max(s.count, 1);
    return days;
}

// One day's forecast in words. The text carries HTML markup around the place's name and is
// returned unescaped; appendTextForecasts escapes the whole of it, so a reader of the XML gets the
// markup back as text.
std::string dayText(const GazetteerPlace& place, const DaySummary& day, Language language)
{
    const auto say = [language](const char* english, const char* bokmal, const char* nynorsk) {
        return std::string(inLanguage(language, english, bokmal, nynorsk));
    };
    // The first condition that holds wins, and rain goes before clouds: an overcast day with 4 mm
    // reads "Some precipitation at times". Exactly 10 mm is heavy, while exactly 0.5 mm is not
    // mentioned and leaves the choice to the cloud cover.
    std::string sky = day.precipitation >= 10
        ? say("Periods of heavy precipitation", "Perioder med kraftig nedbør", "Periodar med kraftig nedbør")
        : day.precipitation > 0.5 ? say("Some precipitation at times", "Tidvis litt nedbør", "Tidvis litt nedbør")
        : day.meanCloud > 0.6     ? say("Mostly cloudy", "Stort sett skyet", "Stort sett skya")
        : day.meanCloud > 0.3     ? say("Partly cloudy", "Delvis skyet", "Delvis skya")
                                  : say("Mostly clear", "Stort sett klart", "Stort sett klårt");
    std::string wind = windSpeedName(day.maxWind, language);
    std::string text = "<strong>" + place.name + ":</strong> " + sky + ". ";
    text += say("Temperatures from ", "Temperatur fra ", "Temperatur frå ");
    text += number(day.minTemperature, 0) + say(" to ", " til ", " til ") + number(day.maxTemperature, 0) + " °C. ";
    text += say("Wind up to ", "Vind opp i ", "Vind opp i ") + wind + ".";
    return text;
}

// Writes two runs of entries into the same location element: the ordinary text for the first days,
// then the gale warnings. Warnings are told apart by their type attribute and name the region
// instead of the place.
void appendTextForecasts(std::ostringstream& xml, const GazetteerPlace& place, const std::vector<DaySummary>& days,
    Language language)
{
    xml << "    <text>\n      <location name=\"" << escapeXML(place.name) << "\">\n";
    // Three days at most, fewer when the forecast is set to cover less.
    for (std::size_t i = 0; i < days.size() && i < 3; ++i) {
        const DaySummary& day = days[i];
        xml << "        <time from=\"" << formatDate(day.localDay) << "\" to=\"" << formatDate(day.localDay + 86400) << "\">\n"
            << "          <title>" << escapeXML(dayTitle(day.localDay, language)) << "</title>\n"
            << "          <body>" << escapeXML(dayText(place, day, language)) << "</body>\n"
            << "        </time>\n";
    }
    // Goes through the whole forecast again, not just the three days above, so a gale late in the
    // period is warned of although that day has no text of its own.
    for (const DaySummary& day : days) {
        if (day.maxWind < kGaleSpeed)
            continue;
        std::string title = inLanguage<std::string>(language, "Gale warning for ", "Kulingvarsel for ", "Kulingvarsel for ") + place.region;
        std::string body = "<strong>" + place.region + ":</strong> " + windSpeedName(day.maxWind, language)
            + inLanguage<std::string>(language, " expected on ", " ventes ", " ventast ") + dayTitle(day.localDay, language)
            + inLanguage<std::string>(language, ", up to ", ", opp i ", ", opp i ") + number(day.maxWind, 0) + " m/s.";
        // The warning covers its whole local day, from midnight to the next midnight, even if a
        // single step reached the limit.
        xml << "        <time from=\"" << formatDate(day.localDay) << "\" to=\"" << formatDate(day.localDay + 86400)
            << "\" type=\"gale\">\n"
            << "          <title>" << escapeXML(title) << "</title>\n"
            << "          <body>" << escapeXML(body) << "</body>\n"
            << "        </time>\n";
    }
    xml << "      </location>\n    </text>\n";
}

// Writes one symbol element in the style chosen by `variant`, which must not be negative for the
// styles to take turns. The number is the code's first two characters in each style; the styles
// differ in how var is dressed up and whether varEx and numberEx are there.
void appendSymbol(std::ostringstream& xml, const Symbol& symbol, int variant)
{
    // The server writes the code in three styles; readers take varEx, else var, drop "mf/" and any
    // "." suffix.
    switch (variant % 3) {
    case 0:
        xml << "<symbol number=\"" << symbol.code.substr(0, 2) << "\" name=\"" << escapeXML(symbol.name) << "\" var=\"" << symbol.code << "\" />";
        break;
    case 1:
        xml << "<symbol number=\"" << symbol.code.substr(0, 2) << "\" name=\"" << escapeXML(symbol.name) << "\" var=\"mf/" << symbol.code << ".0\" />";
        break;
    default:
        xml << "<symbol number=\"" << symbol.code.substr(0, 2) << "\" numberEx=\"" << symbol.code.substr(0, 2) << "\" name=\""
            << escapeXML(symbol.name) << "\" var=\"mf/" << symbol.code << ".1\" varEx=\"" << symbol.code << "\" />";
        break;
    }
}

std::string xmlHeader()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
}

// Oslo's clock, in which the server writes now-forecast times.
std::int64_t centralEuropeanSeconds(std::int64_t unixSeconds)
{
    // Borrows the clock of the gazetteer's first place. The list must not be empty, and a place on
    // another clock put first would move the times of the now-forecasts.
    return localSeconds(Gazetteer::shared().places().front(), unixSeconds);
}

// Quotes `text` for JSON. Quotation marks and backslashes are escaped and other bytes copied, so
// "°C" stays UTF-8 and the text must hold no control characters. The callers pass built-in names
// and time stamps.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A map layer as mapLegendDocument describes it. The time stamps run from pastSteps before the
// current one to futureSteps after it, and the current one is included, so there are pastSteps + 1
// + futureSteps of them.
struct MapType {
    const char* name;
    const char* unit;
    int stepMinutes;
    int pastSteps;   // time stamps before now
    int futureSteps; // time stamps after now
    // Listed from the lowest value to the highest and written out in that order. It may be empty,
    // as for pressure, and then gives an empty JSON array.
    std::vector<std::pair<const char*, const char*>> legend; // colour, text
};

// The table is built on the first call and lives until the program ends. Each call returns the
// same vector, which is why mapLegendDocument may compare iterators from separate calls.
const std::vector<MapType>& mapTypes()
{
    static const std::vector<MapType> kTypes = {
        {"clouds_precipitation_regional", "mm", 60, 0, 48,
            {{"#FFFFFF", "0.2"}, {"#B4DCFF", "0.5"}, {"#6EB4FF", "1"}, {"#2882F0", "2"}, {"#1450B4", "5"}, {"#0A2878", "10"}}},
        {"precipitation_3h_global", "mm", 180, 0, 30,
            {{"#B4DCFF", "0.5"}, {"#6EB4FF", "2"}, {"#2882F0", "5"}, {"#1450B4", "10"}, {"#0A2878", "20"}}},
        {"radar_precipitation_intensity", "mm/h", 15, 36, 0,
            {{"#C8F0C8", "0.1"}, {"#78D278", "0.5"}, {"#28A028", "1"}, {"#FFDC00", "2"}, {"#FF8C00", "5"}, {"#DC0000", "10"}}},
        {"temperature_regional", "°C", 60, 0, 48,
            {{"#5A00A0", "-20"}, {"#2850C8", "-10"}, {"#78B4F0", "0"}, {"#F0DC78", "10"}, {"#F08C28", "20"}, {"#C81E1E", "30"}}},
        {"wind_regional", "m/s", 60, 0, 48,
            {{"#E6F5FF", "2"}, {"#A0D2F0", "5"}, {"#50A0D2", "10"}, {"#F0B450", "15"}, {"#DC5028", "20"}, {"#8C1E78", "25"}}},
        {"temperature_global", "°C", 180, 0, 30,
            {{"#2850C8", "-20"}, {"#78B4F0", "0"}, {"#F0DC78", "15"}, {"#C81E1E", "30"}}},
        {"pressure_global", "hPa", 180, 0, 30, {}},
    };
    return kTypes;
}

// Escapes the title, so callers pass it plain. It leaves the body and html elements open, and the
// caller has to close them.
std::string pageStart(const std::string& title)
{
    return "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head><meta charset=\"utf-8\" /><title>"
        + escapeXML(title) + "</title></head>\n<body>\n";
}

} // namespace

// Escapes both kinds of quotation mark as well, so the result fits in element text and in
// attributes. Each character is looked at once and ampersands are replaced too; escaping a text
// twice would therefore show the reader the escapes themselves. UTF-8 letters pass through
// unchanged.
std::string escapeXML(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Decides in placeEndpoint between a now-forecast and a 404. Countries are compared by their
// English names as stored in the gazetteer, not by the name shown in the request's language.
bool offersNowForecast(const GazetteerPlace& place)
{
    return (place.country == "Norway" && place.region != "Svalbard") || place.country == "Sweden"
        || place.country == "Finland";
}

// Values outside the range are moved to its nearest end, so 0 gives 1 and a forecast has at least
// four steps. Documents already finished are not affected.
void setForecastDays(int days)
{
    configuredForecastDays = std::clamp(days, 1, kMaximumForecastDays);
}

int forecastDays()
{
    return configuredForecastDays;
}

// The steps are made once and used for both parts, so the text and the table tell of the same
// weather. Times are written on the place's own clock, and the offset from UTC is given separately
// as it is at `now`.
std::string placeForecastDocument(const GazetteerPlace& place, Language language, std::int64_t now, const WeatherClock& clock)
{
    std::vector<Step> steps = forecastSteps(PlaceWeather(place, clock, now), now);
    // Updates are played as hourly: at 14:20 local time the last one was at 14:00 and the next is
    // due at 15:00.
    std::int64_t localNow = localSeconds(place, now);
    std::ostringstream xml;
    xml << xmlHeader() << "<weatherdata>\n"
        << "  <location>\n"
        << "    <name>" << escapeXML(place.name) << "</name>\n"
        << "    <type>" << escapeXML(place.typeName(language)) << "</type>\n"
        << "    <country>" << escapeXML(place.countryName(language)) << "</country>\n"
        << "    <timezone utcoffsetMinutes=\"" << utcOffsetMinutes(place, now) << "\" />\n"
        << "    <location altitude=\"" << place.altitude << "\" latitude=\"" << number(place.latitude, 4)
        << "\" longitude=\"" << number(place.longitude, 4) << "\" geobase=\"geonames\" geobaseid=\"" << place.geobaseID()
        << "\" />\n"
        << "  </location>\n"
        << "  <meta>\n"
        << "    <lastupdate>" << formatDateTime(floorTo(localNow, 3600)) << "</lastupdate>\n"
        << "    <nextupdate>" << formatDateTime(floorTo(localNow, 3600) + 3600) << "</nextupdate>\n"
        << "  </meta>\n"
        << "  <forecast>\n";
    appendTextForecasts(xml, place, summariseDays(steps), language);
    xml << "    <tabular>\n";
    // Starts from the place's index and grows by one a step, so one document shows the three
    // symbol styles in turn and different places begin with different ones. With index 4 the order
    // is 1, 2, 0.
    int variant = place.index;
    for (const Step& step : steps) {
        Symbol symbol = symbolFor(step.precipitation, kStepHours, step.temperature, step.cloudCover, step.isNight, language);
        xml << "      <time from=\"" << formatDateTime(step.localStart) << "\" to=\""
            << formatDateTime(step.localStart + kStepHours * 3600) << "\" period=\"" << step.period << "\">\n        ";
        appendSymbol(xml, symbol, variant++);
        xml << "\n        <precipitation value=\"" << number(step.precipitation, 1) << "\"";
        // A dry step has no range, so the two attributes are left out rather than written as 0.0.
        if (step.precipitation > 0)
            xml << " minvalue=\"" << number(step.minPrecipitation, 1) << "\" maxvalue=\"" << number(step.maxPrecipitation, 1) << "\"";
        xml << " />\n"
            << "        <windDirection deg=\"" << number(step.windDirection, 1) << "\" code=\"" << windDirectionCode(step.windDirection)
            << "\" name=\"" << escapeXML(windDirectionName(step.windDirection, language)) << "\" />\n"
            << "        <windSpeed mps=\"" << number(step.windSpeed, 1) << "\" name=\"" << escapeXML(windSpeedName(step.windSpeed, language))
            << "\" />\n"
            << "        <temperature unit=\"celsius\" value=\"" << number(step.temperature, 0) << "\" />\n"
            << "        <pressure unit=\"hPa\" value=\"" << number(step.pressure, 1) << "\" />\n"
            << "      </time>\n";
    }
    xml << "    </tabular>\n  </forecast>\n</weatherdata>\n";
    return xml.str();
}

// Rain for the next 90 minutes in 18 entries of five minutes, the first being the one that holds
// `now`. Unlike the long forecast, its times are on Oslo's clock whichever place is asked for. The
// next update is ten minutes after the start, and placeEndpoint sends the same moment as its
// Expires header, so the two must be changed together.
std::string nowForecastDocument(const GazetteerPlace& place, std::int64_t now, const WeatherClock& clock)
{
    const PlaceWeather weather(place, clock, now);
    const std::int64_t fiveMinutes = 300;
    std::int64_t start = floorTo(now, fiveMinutes);
    std::ostringstream xml;
    xml << xmlHeader() << "<weatherdata>\n"
        << "  <meta>\n"
        << "    <lastupdate>" << formatDateTime(centralEuropeanSeconds(start)) << "</lastupdate>\n"
        << "    <nextupdate>" << formatDateTime(centralEuropeanSeconds(start + 2 * fiveMinutes)) << "</nextupdate>\n"
        << "  </meta>\n"
        << "  <forecast>\n";
    for (int i = 0; i < 18; ++i) {
        std::int64_t t = start + i * fiveMinutes;
        HourWeather w = weather.at(t / 3600);
        HourWeather next = weather.at(t / 3600 + 1);
        // The model has one amount an hour, so the entries slide evenly from one hour's to the
        // next. At 20 minutes past, the fraction is 1/3; with 3 mm this hour and none in the next,
        // the intensity is 2.0 mm/h.
        double fraction = static_cast<double>(t % 3600) / 3600.0;
        double intensity = w.precipitation * (1 - fraction) + next.precipitation * fraction;
        xml << "    <time from=\"" << formatDateTime(centralEuropeanSeconds(t)) << "\" to=\""
            << formatDateTime(centralEuropeanSeconds(t + fiveMinutes)) << "\">\n"
            << "      <precipitation unit=\"mm/h\" value=\"" << number(intensity, 1) << "\" />\n"
            << "    </time>\n";
    }
    xml << "  </forecast>\n</weatherdata>\n";
    return xml.str();
}

// Escapes `message`, so callers may put a part of the request into it as it stands.
std::string errorDocument(std::string_view message)
{
    return xmlHeader() + "<error>\n  <info>\n    <message>" + escapeXML(message) + "</message>\n  </info>\n</error>\n";
}

// The hits are written to a stream of their own because their number stands before them in the
// document and is not known until the region has been looked for. A search without hits is still a
// full document, with a count of 0.
std::string textSearchDocument(std::string_view text, Language language)
{
    std::vector<const GazetteerPlace*> found = Gazetteer::shared().search(text);
    std::ostringstream hits;
    std::size_t count = found.size();
    // A region whose name matches comes first, as the server lists it; readers skip region hits.
    std::string folded = foldCase(text);
    for (const GazetteerPlace& place : Gazetteer::shared().places()) {
        // An empty search would match every region by prefix, so it is ruled out first. A place
        // that bears its region's name does not bring the region in, but another place in the same
        // region still can.
        if (!folded.empty() && foldCase(place.region).starts_with(folded) && place.region != place.name) {
            hits << "    <hit isRegion=\"true\" path=\"place/" << escapeXML(place.country) << "/" << escapeXML(place.region)
                << "\">\n      <name>" << escapeXML(place.region) << "</name>\n      <type>Region</type>\n"
                << "      <country>" << escapeXML(place.countryName(language)) << "</country>\n    </hit>\n";
            ++count;
            // Many places share a region, and without this the same one would be listed again for
            // each of them. At most one region is given.
            break;
        }
    }
    for (const GazetteerPlace* place : found) {
        hits << "    <hit isRegion=\"false\" path=\"" << escapeXML(place->pathBody()) << "\">\n"
            << "      <name>" << escapeXML(place->name) << "</name>\n"
            << "      <type>" << escapeXML(place->typeName(language)) << "</type>\n"
            << "      <region1>" << escapeXML(place->region) << "</region1>\n"
            << "      <region2>" << escapeXML(place->municipality) << "</region2>\n"
            << "      <country>" << escapeXML(place->countryName(language)) << "</country>\n"
            << "    </hit>\n";
    }
    std::ostringstream xml;
    xml << xmlHeader() << "<search>\n  <hits count=\"" << count << "\">\n" << hits.str() << "  </hits>\n</search>\n";
    return xml.str();
}

// The gazetteer hands back a reference, so there is a place in the answer however far off the
// point lies. The caller checks the range of the coordinates. The path here is the full
// forecastPath, while the text search gives the shorter pathBody.
std::string positionSearchDocument(double latitude, double longitude, Language language)
{
    const GazetteerPlace& place = Gazetteer::shared().nearest(latitude, longitude);
    return xmlHeader() + "<latlon2p>\n  <translation name=\"" + escapeXML(place.name) + "\" type=\""
        + escapeXML(place.typeName(language)) + "\" path=\"" + escapeXML(place.forecastPath()) + "\" />\n</latlon2p>\n";
}

// Draws 48 hours from the current one as SVG: rain as bars, temperature as a line over them, and
// the local hours below. Later elements are painted on top, so the order of writing matters.
std::string meteogramDocument(const GazetteerPlace& place, Language language, std::int64_t now, const WeatherClock& clock)
{
    const PlaceWeather weather(place, clock, now);
    const int hours = 48, width = 828, height = 340, left = 40, top = 40, plotHeight = 220;
    // The 20 is the right margin. (828 - 40 - 20) / 48 makes each hour 16 units wide.
    const double columnWidth = static_cast<double>(width - left - 20) / hours;
    std::int64_t firstHour = now / 3600;
    std::vector<HourWeather> series;
    for (int h = 0; h < hours; ++h)
        series.push_back(weather.at(firstHour + h));
    auto [coldest, warmest] = std::minmax_element(series.begin(), series.end(),
        [](const HourWeather& a, const HourWeather& b) { return a.temperature < b.temperature; });
    // Whole degrees with two to spare at each end: 3.4 to 8.1 gives an axis from 1 to 11. The
    // margin also keeps high - low at 4 or more, so y() does not divide by zero when the
    // temperature stands still.
    double low = std::floor(coldest->temperature) - 2, high = std::ceil(warmest->temperature) + 2;
    // SVG's y grows downwards, hence high - t. On an axis from 1 to 11, 11 degrees lies at 40, 6
    // at 150 and 1 at 260.
    auto y = [&](double t) { return top + plotHeight * (high - t) / (high - low); };

    std::ostringstream svg;
    svg << xmlHeader() << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\">\n"
        << "  <title>" << escapeXML(place.name) << "</title>\n"
        << "  <rect x=\"0\" y=\"0\" width=\"" << width << "\" height=\"" << height << "\" fill=\"#ffffff\" />\n"
        << "  <text x=\"" << left << "\" y=\"24\" font-family=\"Liberation Sans\" font-size=\"16\">"
        << escapeXML(place.name) << ", " << escapeXML(place.countryName(language)) << "</text>\n";
    for (int h = 0; h < hours; ++h) {
        double x = left + h * columnWidth;
        if (series[h].precipitation > 0) {
            // 20 units a millimetre, held to the height of the plot, which 11 mm fills. More rain
            // than that looks the same instead of running over the title.
            double barHeight = std::min(series[h].precipitation * 20, static_cast<double>(plotHeight));
            svg << "  <rect class=\"precipitation\" x=\"" << number(x + 1, 1) << "\" y=\"" << number(top + plotHeight - barHeight, 1)
                << "\" width=\"" << number(columnWidth - 2, 1) << "\" height=\"" << number(barHeight, 1) << "\" fill=\"#3c8cdc\" />\n";
        }
        // The label depends on the place's clock, not on the column number, so the labels stand at
        // 00, 06, 12 and 18 local time wherever the drawing starts.
        CivilDate local = civilFromUnixSeconds(localSeconds(place, (firstHour + h) * 3600));
        if (local.hour % 6 == 0)
            svg << "  <text x=\"" << number(x, 1) << "\" y=\"" << top + plotHeight + 18
                << "\" font-family=\"Liberation Sans\" font-size=\"11\">" << (local.hour < 10 ? "0" : "") << local.hour << "</text>\n";
    }
    svg << "  <polyline class=\"temperature\" fill=\"none\" stroke=\"#d22d2d\" stroke-width=\"2\" points=\"";
    // Points lie in the middle of their hour's column, the first at x = 48. They are written with
    // number(), as a decimal comma would be read as a separator between coordinates.
    for (int h = 0; h < hours; ++h)
        svg << (h ? " " : "") << number(left + (h + 0.5) * columnWidth, 1) << "," << number(y(series[h].temperature), 1);
    svg << "\" />\n";
    // A label every second degree from the bottom of the axis. The extra 4 lowers the baseline so
    // that the figures stand beside their level, and these are read by people, so they follow the
    // language's decimal sign.
    for (double t = std::ceil(low); t <= high; t += 2)
        svg << "  <text x=\"4\" y=\"" << number(y(t) + 4, 1) << "\" font-family=\"Liberation Sans\" font-size=\"10\">"
            << shownNumber(t, 0, language) << "°</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

// Each case writes the page's start and its own table; the closing tags after the switch are
// shared. A new page must therefore open with pageStart and leave the body open.
std::string tabletPageDocument(
    const GazetteerPlace& place, TabletPage page, Language language, std::int64_t now, const WeatherClock& clock)
{
    // The headings differ between English and Norwegian alone, as Bokmål and Nynorsk use the same
    // words here.
    bool english = language == Language::English;
    std::ostringstream html;
    const PlaceWeather weather(place, clock, now);
    std::vector<Step> steps = forecastSteps(weather, now);
    switch (page) {
    case TabletPage::Overview: {
        html << pageStart(place.name) << "<h1>" << escapeXML(place.name) << "</h1>\n<table class=\"overview\">\n";
        // One row for each local day, so the first row covers just what is left of today from the
        // current period on.
        for (const DaySummary& day : summariseDays(steps))
            html << "<tr><td>" << escapeXML(dayTitle(day.localDay, language)) << "</td><td>" << shownNumber(day.minTemperature, 0, language)
                 << "° / " << shownNumber(day.maxTemperature, 0, language) << "°</td><td>" << shownNumber(day.precipitation, 1, language)
                 << " mm</td></tr>\n";
        html << "</table>\n";
        break;
    }
    case TabletPage::HourByHour: {
        html << pageStart(place.name) << "<h1>" << escapeXML(place.name) << (english ? " hour by hour" : " time for time")
             << "</h1>\n<table class=\"hourly\">\n";
        std::int64_t firstHour = now / 3600;
        for (int h = 0; h < 48; ++h) {
            HourWeather w = weather.at(firstHour + h);
            // The amount is for one hour, so the symbol is asked for with 1 and not kStepHours;
            // the same millimetres mean heavier rain in a shorter time.
            Symbol symbol = symbolFor(w.precipitation, 1, w.temperature, w.cloudCover, w.isNight, language);
            // Picks hours and minutes out of the written time. This relies on formatDateTime
            // putting ten characters of date and one separator before the clock.
            html << "<tr><td>" << formatDateTime(localSeconds(place, (firstHour + h) * 3600)).substr(11, 5) << "</td><td>"
                 << escapeXML(symbol.name) << "</td><td>" << shownNumber(w.temperature, 0, language) << "°</td><td>"
                 << shownNumber(w.precipitation, 1, language) << " mm</td><td>" << shownNumber(w.windSpeed, 1, language)
                 << " m/s</td></tr>\n";
        }
        html << "</table>\n";
        break;
    }
    case TabletPage::LongTerm: {
        html << pageStart(place.name) << "<h1>" << escapeXML(place.name) << (english ? " long term" : " langtidsvarsel")
             << "</h1>\n<table class=\"longterm\">\n";
        for (const Step& step : steps) {
            // Called with the same values as in placeForecastDocument, so the page and the XML
            // show the same symbol for a step.
            Symbol symbol = symbolFor(step.precipitation, kStepHours, step.temperature, step.cloudCover, step.isNight, language);
            html << "<tr><td>" << escapeXML(stepStartText(step.localStart, language)) << "</td><td>" << escapeXML(symbol.name)
                 << "</td><td>" << shownNumber(step.temperature, 0, language) << "°</td></tr>\n";
        }
        html << "</table>\n";
        break;
    }
    }
    html << "</body>\n</html>\n";
    return html.str();
}

// The same page for every request: what follows "#" in an address stays in the client and is not
// sent to the server.
std::string mapPageDocument()
{
    return pageStart("Map") + "<div id=\"map\">The full-screen map is drawn by script from the parameters after \"#\".</div>\n"
        + "</body>\n</html>\n";
}

// Describes one map layer as JSON, under the layer's own name. An unknown name gives an empty
// object, which respond sends with status 200, so a client has to look for the name and not at the
// status.
std::string mapLegendDocument(std::string_view mapTypeName, std::int64_t now)
{
    auto it = std::find_if(mapTypes().begin(), mapTypes().end(), [&](const MapType& t) { return t.name == mapTypeName; });
    if (it == mapTypes().end())
        return "{}";
    const MapType& type = *it;
    std::int64_t step = type.stepMinutes * 60;
    // The last whole step, counted in UTC, so the stamps stay the same until the next step begins.
    // For radar at 14:20 it is 14:15, and 36 steps of 15 minutes reach back to 05:15. For a
    // three-hour layer it is 12:00.
    std::int64_t anchor = floorTo(now, step);
    std::ostringstream json;
    json << "{" << jsonString(type.name) << ":{\"legend\":[";
    for (std::size_t i = 0; i < type.legend.size(); ++i)
        json << (i ? "," : "") << "{\"color\":" << jsonString(type.legend[i].first) << ",\"text\":" << jsonString(type.legend[i].second) << "}";
    json << "],\"timestamps\":[";
    bool first = true;
    for (int i = -type.pastSteps; i <= type.futureSteps; ++i) {
        json << (first ? "" : ",") << jsonString(formatDateTimeZ(anchor + i * step));
        first = false;
    }
    json << "],\"unit\":" << jsonString(type.unit) << "}}";
    return json.str();
}

namespace {

// Takes the body by value and moves it on, which spares a copy of a long document. The headers
// start empty, and a caller may add its own afterwards.
ServedDocument xmlReply(int status, std::string body)
{
    return {status, "text/xml; charset=utf-8", std::move(body), {}};
}

ServedDocument notFound(std::string_view message)
{
    return xmlReply(404, errorDocument(message));
}

// The segments are views into `path`, so its text must outlive them. Empty segments are dropped,
// so doubled, leading and trailing slashes make no difference: "/place//Norway/" gives "place" and
// "Norway".
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        if (!segment.empty())
            segments.push_back(segment);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

// A number, or nothing if the key is missing or its text is not a number from start to end. "59.9"
// is taken, while "59,9", "59.9x" and an empty text are refused.
std::optional<double> queryNumber(const QueryItems& query, const std::string& key)
{
    auto it = query.find(key);
    if (it == query.end())
        return std::nullopt;
    double value = 0;
    const std::string& text = it->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character it cannot use, so the end has to be
    // checked as well. It also reads "inf" and "nan", which the last test turns away.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A missing key and an empty value look the same to the caller.
std::string queryText(const QueryItems& query, const std::string& key)
{
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

// The searches name their language in "spr": Nynorsk for "nno" ("nn"), Bokmål for "nob" and
// Norwegian at large ("nb", "nor", "no"), English for any other.
Language searchLanguage(const QueryItems& query)
{
    static constexpr std::string_view kNynorsk[] = {"nno", "nn"};
    static constexpr std::string_view kBokmal[] = {"nob", "nor", "nb", "no"};
    // A search without "spr" has an empty text here, which is in neither list and so gives
    // English.
    const std::string language = foldCase(queryText(query, "spr"));
    if (std::ranges::find(kNynorsk, language) != std::end(kNynorsk))
        return Language::Nynorsk;
    return std::ranges::find(kBokmal, language) != std::end(kBokmal) ? Language::Bokmal : Language::English;
}

// Takes a path such as "/place/Norway/Oslo/Oslo/varsel.xml" apart: the first segment chooses the
// language, the last the document, and those between, joined again as "Norway/Oslo/Oslo", the
// place. The place is looked up before the document name is examined, so a request wrong in both
// is told of the place.
ServedDocument placeEndpoint(std::string_view path, std::int64_t now, const WeatherClock& clock)
{
    std::vector<std::string_view> segments = splitPath(path);
    std::string language = segments.empty() ? std::string() : foldCase(segments.front());
    // Three segments are the least that leave something between language and document. This test
    // also lets through just three first words, on which the choice of language below relies.
    if (segments.size() < 3 || (language != "place" && language != "sted" && language != "stad"))
        return notFound("Unknown address");
    std::string_view endpoint = segments.back();
    std::string body;
    for (std::size_t i = 1; i + 1 < segments.size(); ++i)
        body += (body.empty() ? "" : "/") + std::string(segments[i]);
    const GazetteerPlace* place = Gazetteer::shared().placeForPath(body);
    if (!place)
        return notFound("Unknown place: " + body);
    const Language lang = language == "place" ? Language::English : language == "stad" ? Language::Nynorsk : Language::Bokmal;
    if (endpoint == "varsel.xml")
        return xmlReply(200, placeForecastDocument(*place, lang, now, clock));
    if (endpoint == "varsel_nu.xml") {
        // A known place can still lack this document, and the 404 then says so instead of calling
        // the place unknown.
        if (!offersNowForecast(*place))
            return notFound("No now-forecast for " + place->name);
        ServedDocument doc = xmlReply(200, nowForecastDocument(*place, now, clock));
        // The current five-minute mark plus ten minutes, the same moment as nextupdate in the
        // document.
        doc.headers.emplace_back("Expires", formatHTTPDate(floorTo(now, 300) + 600));
        return doc;
    }
    if (endpoint == "avansert_meteogram.svg")
        return {200, "image/svg+xml", meteogramDocument(*place, lang, now, clock), {}};
    if (endpoint == "oversikt_nettbrett.html")
        return {200, "text/html; charset=utf-8", tabletPageDocument(*place, TabletPage::Overview, lang, now, clock), {}};
    if (endpoint == "time_for_time_nettbrett.html")
        return {200, "text/html; charset=utf-8", tabletPageDocument(*place, TabletPage::HourByHour, lang, now, clock), {}};
    if (endpoint == "langtidsvarsel_nettbrett.html")
        return {200, "text/html; charset=utf-8", tabletPageDocument(*place, TabletPage::LongTerm, lang, now, clock), {}};
    return notFound("Unknown document: " + std::string(endpoint));
}

} // namespace

// The entry point. The fixed addresses are matched exactly and come first; whatever is left goes
// to placeEndpoint, which answers 404 to what it does not know, so each request gets a document.
ServedDocument respond(std::string_view path, const QueryItems& query, std::int64_t now, const WeatherClock& clock)
{
    if (path == "/_/websvc/soek.aspx")
        return xmlReply(200, textSearchDocument(queryText(query, "sted"), searchLanguage(query)));
    if (path == "/_/websvc/latlon2p.aspx") {
        auto latitude = queryNumber(query, "lat");
        auto longitude = queryNumber(query, "lon");
        // The two presence tests must stand first, since the values are read right after them. The
        // poles and the 180th meridian themselves are accepted.
        if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180)
            return xmlReply(400, errorDocument("lat and lon must be decimal degrees"));
        return xmlReply(200, positionSearchDocument(*latitude, *longitude, searchLanguage(query)));
    }
    if (path == "/kart/Fullscreenlegendjson.aspx")
        return {200, "application/json; charset=utf-8", mapLegendDocument(queryText(query, "kartlag"), now), {}};
    if (path == "/kart/TabletFullScreenMap.aspx")
        return {200, "text/html; charset=utf-8", mapPageDocument(), {}};
    return placeEndpoint(path, now, clock);
}

} // namespace sandbox
