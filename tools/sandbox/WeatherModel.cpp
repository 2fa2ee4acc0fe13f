/*
 * Computes weather from a place's index, latitude, altitude and zone and from the hour, with no
 * stored state, so calls may come in any order. weatherAt() takes season and daily swing from
 * local time and adds hashed noise. One noise channel, the front, feeds cloud, precipitation,
 * pressure and the strongest winds, so that they change together. The symbol and wind functions
 * then turn such numbers into codes and names. Changing a hash constant, a channel number or a
 * knot spacing changes the weather that tests may rely on.
 */
#include "tools/sandbox/WeatherModel.h"

#include "tools/sandbox/Calendar.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace sandbox {

namespace {

// Scrambles the bits so that neighbouring inputs give unrelated outputs. The sums and products are
// meant to wrap around, which is defined only for unsigned types, so keep them unsigned.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A value in [0, 1) for (seed, channel, knot).
double hashUnit(std::uint64_t seed, std::uint64_t channel, std::int64_t knot)
{
    std::uint64_t h = mix(seed * 1000003ull ^ mix(channel * 7919ull ^ static_cast<std::uint64_t>(knot)));
    // Keeps the top 53 bits, as many as a double holds exactly, so the quotient cannot round up to
    // 1.
    return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53);
}

// Smooth noise in [0, 1): hashed values at knots `spacing` hours apart, eased between them.
double smoothNoise(std::uint64_t seed, std::uint64_t channel, std::int64_t hour, int spacing)
{
    // Rounds down for hours before 1970 too, where plain division would round towards zero: hour
    // -1 with spacing 18 gives -18 / 18 = knot -1, and t is then 17/18.
    std::int64_t knot = hour >= 0 ? hour / spacing : (hour - spacing + 1) / spacing;
    double t = static_cast<double>(hour - knot * spacing) / spacing;
    // The cosine is flat at both ends, so the curve has no kink at a knot: t = 0.25 gives about
    // 0.15, t = 0.5 gives 0.5.
    double eased = (1 - std::cos(t * std::numbers::pi)) / 2;
    return hashUnit(seed, channel, knot) * (1 - eased) + hashUnit(seed, channel, knot + 1) * eased;
}

bool isSummerTime(std::int64_t unixSeconds)
{
    CivilDate date = civilFromUnixSeconds(unixSeconds);
    // From 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday of October.
    std::int64_t start = unixSecondsFromCivil({date.year, 3, lastSundayOfMonth(date.year, 3), 1, 0, 0});
    std::int64_t end = unixSecondsFromCivil({date.year, 10, lastSundayOfMonth(date.year, 10), 1, 0, 0});
    // Both limits are UTC instants, so the local hour that repeats in October is not ambiguous.
    // The first second of the period counts as summer time, the end second does not.
    return unixSeconds >= start && unixSeconds < end;
}

} // namespace

int utcOffsetMinutes(const GazetteerPlace& place, std::int64_t unixSeconds)
{
    return place.standardOffsetMinutes + (place.observesSummerTime && isSummerTime(unixSeconds) ? 60 : 0);
}

// The offset is looked up from the real instant, so pass UTC seconds: a result fed back in would
// be shifted twice.
std::int64_t localSeconds(const GazetteerPlace& place, std::int64_t unixSeconds)
{
    return unixSeconds + utcOffsetMinutes(place, unixSeconds) * 60;
}

namespace {

CivilDate localDate(const GazetteerPlace& place, std::int64_t unixHour)
{
    return civilFromUnixSeconds(localSeconds(place, unixHour * 3600));
}

// 0 in mid-January, 1 in mid-July.
double seasonOf(const CivilDate& local)
{
    return (1 - std::cos(2 * std::numbers::pi * (dayOfYearOf(local) - 15) / 365.0)) / 2;
}

} // namespace

bool isNightAt(const GazetteerPlace& place, std::int64_t unixHour)
{
    const CivilDate local = localDate(place, unixHour);
    // The latitude test belongs only to the winter clause, since && binds tighter than ||. A
    // season below 0.25 means within about 61 days of mid-January, so north of 60 degrees the dark
    // hours then run from 15:00 to 09:00.
    return local.hour < 6 || local.hour >= 20 || (seasonOf(local) < 0.25 && (local.hour < 9 || local.hour >= 15) && place.latitude > 60);
}

HourWeather weatherAt(const GazetteerPlace& place, std::int64_t unixHour)
{
    const std::uint64_t seed = static_cast<std::uint64_t>(place.index) + 1;
    const CivilDate local = localDate(place, unixHour);
    const double season = seasonOf(local);
    double latitudeExcess = place.latitude - 55;
    double winterMean = -1.0 - 0.55 * latitudeExcess;
    double summerMean = 18.0 - 0.4 * latitudeExcess;
    // At latitude 60 and altitude 0 the excess is 5, so the mean runs from -3.75 in mid-January to
    // 16 in mid-July; an altitude of 1000 takes 6.5 off.
    double mean = winterMean + (summerMean - winterMean) * season - place.altitude * 0.0065;
    // The sine peaks six hours after 09:00, so 15:00 is warmest and 03:00 coldest, by 1.5 degrees
    // in midwinter and 5 in midsummer.
    double daily = (1.5 + 3.5 * season) * std::sin(2 * std::numbers::pi * (local.hour - 9) / 24.0);

    HourWeather w;
    double front = smoothNoise(seed, 1, unixHour, 18);
    double gust = smoothNoise(seed, 2, unixHour, 12);
    w.temperature = mean + daily + (smoothNoise(seed, 3, unixHour, 24) - 0.5) * 8;
    w.cloudCover = std::clamp(front * 1.3 - 0.1, 0.0, 1.0);
    // The front varies smoothly, while channel 4 is hashed for each hour, so the amount differs
    // from hour to hour within one spell. A front of 0.7 with a hash of 0.5 gives 0.12 * 4 * 1.0 =
    // 0.48, rounded to 0.5; just above 0.58 the amount still rounds to 0.
    w.precipitation = front > 0.58 ? std::round((front - 0.58) * 4 * (0.6 + 0.8 * hashUnit(seed, 4, unixHour)) * 10) / 10 : 0;
    // The gust term alone stays below 10 m/s; a front above 0.8 adds up to 12 more. Gust 0.5 with
    // front 0.9 gives 1 + 4.5 + 6 = 11.5.
    w.windSpeed = std::round((1 + gust * 9 + (front > 0.8 ? (front - 0.8) * 60 : 0)) * 10) / 10;
    // Two turns of the compass let the wind pass through north: noise 0.75 gives 540, hence 180
    // degrees. Rounding comes last, so 360.0 can occur, which compassIndex() folds to north.
    w.windDirection = std::round(std::fmod(smoothNoise(seed, 5, unixHour, 30) * 720, 360.0) * 10) / 10;
    w.pressure = std::round((1030 - front * 40 + (gust - 0.5) * 6) * 10) / 10;
    w.isNight = isNightAt(place, unixHour);
    return w;
}

namespace {

// A name as the forecast documents write it in each language; one Norwegian name when both written
// Norwegians have it so.
struct Named {
    const char* english;
    const char* bokmal;
    const char* nynorsk = nullptr;
    std::string in(Language language) const { return inLanguage(language, english, bokmal, nynorsk ? nynorsk : bokmal); }
};

int compassIndex(double degrees)
{
    // Sectors are centred on their direction: 350 / 22.5 rounds to 16, which the last modulo turns
    // into 0, north. Adding 360 brings negative angles into range, so -10 is read as 350.
    return static_cast<int>(std::lround(std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0) / 22.5)) % 16;
}

} // namespace

Symbol symbolFor(double precipitation, double hours, double temperature, double cloudCover, bool isNight, Language language)
{
    const std::string suffix = isNight ? "n" : "d";
    const auto symbol = [&](std::string code, Named name) { return Symbol{std::move(code), name.in(language)}; };
    // Counts at least one hour, which also avoids dividing by zero: 6 mm over 6 hours is 1 mm per
    // hour and not heavy.
    double perHour = precipitation / std::max(hours, 1.0);
    bool frozen = temperature <= 0.5;
    bool sleet = !frozen && temperature < 2;
    if (precipitation > 0) {
        // Heavy precipitation is tested before cloud cover and has no sleet form, so at 1 degree
        // it is named as rain.
        if (perHour >= 2)
            return frozen ? symbol("13", {"Heavy snow", "Kraftig snø"}) : symbol("10", {"Heavy rain", "Kraftig regn"});
        if (cloudCover < 0.85)
            return frozen ? symbol("08" + suffix, {"Snow showers", "Snøbyger", "Snøbyer"})
                 : sleet  ? symbol("07" + suffix, {"Sleet showers", "Sluddbyger", "Sluddbyer"})
                          : symbol("05" + suffix, {"Rain showers", "Regnbyger", "Regnbyer"});
        return frozen ? symbol("13", {"Snow", "Snø"}) : sleet ? symbol("12", {"Sleet", "Sludd"}) : symbol("09", {"Rain", "Regn"});
    }
    if (cloudCover < 0.15)
        return isNight ? symbol("01" + suffix, {"Clear sky", "Klarvær", "Klårvêr"}) : symbol("01" + suffix, {"Sun", "Sol"});
    if (cloudCover < 0.35)
        return symbol("02" + suffix, {"Fair", "Lettskyet", "Lettskya"});
    if (cloudCover < 0.65)
        return symbol("03" + suffix, {"Partly cloudy", "Delvis skyet", "Delvis skya"});
    // Only cover above 0.95 with a temperature below 3 gives fog; a warmer full cover falls
    // through to cloudy.
    if (cloudCover > 0.95 && temperature < 3)
        return symbol("15", {"Fog", "Tåke", "Skodde"});
    return symbol("04", {"Cloudy", "Skyet", "Skya"});
}

std::string windSpeedName(double speed, Language language)
{
    static constexpr struct {
        double upTo;
        Named name;
    } kScale[] = {
        {0.2, {"Calm", "Stille"}}, {1.5, {"Light air", "Flau vind"}}, {3.3, {"Light breeze", "Svak vind"}},
        {5.4, {"Gentle breeze", "Lett bris"}}, {7.9, {"Moderate breeze", "Laber bris"}}, {10.7, {"Fresh breeze", "Frisk bris"}},
        {13.8, {"Strong breeze", "Liten kuling"}}, {17.1, {"Near gale", "Stiv kuling"}}, {20.7, {"Gale", "Sterk kuling"}},
        {24.4, {"Strong gale", "Liten storm"}}, {28.4, {"Storm", "Full storm"}}, {32.6, {"Violent storm", "Sterk storm"}},
    };
    // Takes the first limit not exceeded, so the table must stay in ascending order. Limits are
    // inclusive: 5.4 is still a gentle breeze, 5.5 a moderate one, and anything above 32.6 leaves
    // the loop as a hurricane.
    for (const auto& step : kScale)
        if (speed <= step.upTo)
            return step.name.in(language);
    return Named{"Hurricane", "Orkan"}.in(language);
}

std::string windDirectionCode(double degrees)
{
    static constexpr const char* kCodes[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
        "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
    return kCodes[compassIndex(degrees)];
}

std::string windDirectionName(double degrees, Language language)
{
    // Shares compassIndex() with windDirectionCode(), so these sixteen names must keep the order
    // of kCodes or a code and its name would disagree.
    static constexpr Named kNames[] = {{"North", "Nord"}, {"North-northeast", "Nord-nordøst", "Nord-nordaust"}, {"Northeast", "Nordøst", "Nordaust"},
        {"East-northeast", "Øst-nordøst", "Aust-nordaust"}, {"East", "Øst", "Aust"}, {"East-southeast", "Øst-sørøst", "Aust-søraust"}, {"Southeast", "Sørøst", "Søraust"},
        {"South-southeast", "Sør-sørøst", "Sør-søraust"}, {"South", "Sør"}, {"South-southwest", "Sør-sørvest"}, {"Southwest", "Sørvest"},
        {"West-southwest", "Vest-sørvest"}, {"West", "Vest"}, {"West-northwest", "Vest-nordvest"}, {"Northwest", "Nordvest"},
        {"North-northwest", "Nord-nordvest"}};
    return kNames[compassIndex(degrees)].in(language);
}

} // namespace sandbox
