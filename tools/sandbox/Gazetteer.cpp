/*
 * Turns a fixed table of places into searchable records and finds them by path, by the start of a
 * name or by position. The table is copied once, when the shared gazetteer is first asked for, and
 * each record gains its Norwegian names and time offset on the way. Path and name lookups run both
 * the request and the stored text through the same case folding, so they compare like with like.
 * The records don't change after construction, so the pointers and references handed out stay
 * valid and lookups need no lock.
 */
#include "tools/sandbox/Gazetteer.h"

#include <cmath>
#include <numbers>

namespace sandbox {

namespace {

// The rows fill these fields by position, so a new field or a changed order means editing the
// whole table.
struct Row {
    const char* name;
    const char* municipality;
    const char* region;
    const char* country;
    // Degrees, with north and east positive: Tórshavn, west of Greenwich, has longitude -6.79.
    double latitude;
    double longitude;
    int altitude;
    // One of "City", "Town", "Village" or "Mountain", the kinds norwegianType() tells apart.
    const char* type;
};

// Coordinates are the places' centres; altitudes in metres.
constexpr Row kRows[] = {
    // Norway
    {"Oslo", "Oslo", "Oslo", "Norway", 59.9127, 10.7461, 17, "City"},
    {"Bergen", "Bergen", "Vestland", "Norway", 60.3913, 5.3221, 12, "City"},
    {"Trondheim", "Trondheim", "Trøndelag", "Norway", 63.4305, 10.3951, 13, "City"},
    {"Stavanger", "Stavanger", "Rogaland", "Norway", 58.9700, 5.7331, 10, "City"},
    {"Tromsø", "Tromsø", "Troms", "Norway", 69.6492, 18.9553, 10, "City"},
    {"Kristiansand", "Kristiansand", "Agder", "Norway", 58.1467, 7.9956, 8, "City"},
    {"Bodø", "Bodø", "Nordland", "Norway", 67.2804, 14.4049, 8, "Town"},
    {"Ålesund", "Ålesund", "Møre og Romsdal", "Norway", 62.4722, 6.1495, 10, "Town"},
    {"Drammen", "Drammen", "Buskerud", "Norway", 59.7439, 10.2045, 5, "Town"},
    {"Fredrikstad", "Fredrikstad", "Østfold", "Norway", 59.2181, 10.9298, 6, "Town"},
    {"Lillehammer", "Lillehammer", "Innlandet", "Norway", 61.1153, 10.4662, 180, "Town"},
    {"Hamar", "Hamar", "Innlandet", "Norway", 60.7945, 11.0680, 127, "Town"},
    {"Tønsberg", "Tønsberg", "Vestfold", "Norway", 59.2675, 10.4076, 5, "Town"},
    {"Skien", "Skien", "Telemark", "Norway", 59.2096, 9.6090, 20, "Town"},
    {"Molde", "Molde", "Møre og Romsdal", "Norway", 62.7375, 7.1591, 10, "Town"},
    {"Narvik", "Narvik", "Nordland", "Norway", 68.4385, 17.4273, 20, "Town"},
    {"Alta", "Alta", "Finnmark", "Norway", 69.9689, 23.2716, 15, "Town"},
    {"Hammerfest", "Hammerfest", "Finnmark", "Norway", 70.6634, 23.6821, 10, "Town"},
    {"Kirkenes", "Sør-Varanger", "Finnmark", "Norway", 69.7271, 30.0450, 20, "Town"},
    {"Longyearbyen", "Svalbard", "Svalbard", "Norway", 78.2232, 15.6267, 10, "Town"},
    {"Geilo", "Hol", "Buskerud", "Norway", 60.5340, 8.2060, 800, "Village"},
    {"Galdhøpiggen", "Lom", "Innlandet", "Norway", 61.6363, 8.3125, 2469, "Mountain"},
    {"Haugesund", "Haugesund", "Rogaland", "Norway", 59.4138, 5.2680, 10, "Town"},
    {"Gjøvik", "Gjøvik", "Innlandet", "Norway", 60.7957, 10.6916, 130, "Town"},
    {"Harstad", "Harstad", "Troms", "Norway", 68.7984, 16.5415, 10, "Town"},
    {"Svolvær", "Vågan", "Nordland", "Norway", 68.2343, 14.5683, 5, "Town"},
    {"Røros", "Røros", "Trøndelag", "Norway", 62.5747, 11.3842, 628, "Town"},
    {"Arendal", "Arendal", "Agder", "Norway", 58.4617, 8.7720, 10, "Town"},
    // Sweden
    {"Stockholm", "Stockholm", "Stockholm", "Sweden", 59.3293, 18.0686, 28, "City"},
    {"Göteborg", "Göteborg", "Västra Götaland", "Sweden", 57.7089, 11.9746, 12, "City"},
    {"Malmö", "Malmö", "Skåne", "Sweden", 55.6050, 13.0038, 12, "City"},
    {"Uppsala", "Uppsala", "Uppsala", "Sweden", 59.8586, 17.6389, 20, "City"},
    {"Umeå", "Umeå", "Västerbotten", "Sweden", 63.8258, 20.2630, 15, "Town"},
    {"Luleå", "Luleå", "Norrbotten", "Sweden", 65.5848, 22.1547, 10, "Town"},
    {"Kiruna", "Kiruna", "Norrbotten", "Sweden", 67.8558, 20.2253, 530, "Town"},
    {"Östersund", "Östersund", "Jämtland", "Sweden", 63.1792, 14.6357, 312, "Town"},
    {"Visby", "Gotland", "Gotland", "Sweden", 57.6348, 18.2948, 10, "Town"},
    {"Linköping", "Linköping", "Östergötland", "Sweden", 58.4108, 15.6214, 50, "City"},
    {"Örebro", "Örebro", "Örebro", "Sweden", 59.2753, 15.2134, 30, "City"},
    {"Sundsvall", "Sundsvall", "Västernorrland", "Sweden", 62.3908, 17.3069, 10, "Town"},
    // Finland
    {"Helsinki", "Helsinki", "Uusimaa", "Finland", 60.1699, 24.9384, 15, "City"},
    {"Espoo", "Espoo", "Uusimaa", "Finland", 60.2055, 24.6559, 20, "City"},
    {"Tampere", "Tampere", "Pirkanmaa", "Finland", 61.4978, 23.7610, 110, "City"},
    {"Turku", "Turku", "Southwest Finland", "Finland", 60.4518, 22.2666, 20, "City"},
    {"Oulu", "Oulu", "North Ostrobothnia", "Finland", 65.0121, 25.4651, 15, "City"},
    {"Rovaniemi", "Rovaniemi", "Lapland", "Finland", 66.5039, 25.7294, 90, "Town"},
    {"Jyväskylä", "Jyväskylä", "Central Finland", "Finland", 62.2426, 25.7473, 85, "City"},
    {"Kuopio", "Kuopio", "North Savo", "Finland", 62.8924, 27.6770, 90, "City"},
    {"Mariehamn", "Mariehamn", "Åland", "Finland", 60.0973, 19.9348, 10, "Town"},
    // Denmark and the Faroe Islands
    {"København", "København", "Hovedstaden", "Denmark", 55.6761, 12.5683, 10, "City"},
    {"Aarhus", "Aarhus", "Midtjylland", "Denmark", 56.1629, 10.2039, 20, "City"},
    {"Odense", "Odense", "Syddanmark", "Denmark", 55.4038, 10.4024, 15, "City"},
    {"Aalborg", "Aalborg", "Nordjylland", "Denmark", 57.0488, 9.9217, 10, "City"},
    {"Esbjerg", "Esbjerg", "Syddanmark", "Denmark", 55.4765, 8.4594, 10, "Town"},
    {"Tórshavn", "Tórshavn", "Streymoy", "Faroe Islands", 62.0079, -6.7900, 20, "Town"},
    // Iceland
    {"Reykjavík", "Reykjavík", "Capital Region", "Iceland", 64.1466, -21.9426, 20, "City"},
    {"Akureyri", "Akureyri", "Northeast", "Iceland", 65.6885, -18.1262, 10, "Town"},
    {"Ísafjörður", "Ísafjarðarbær", "Westfjords", "Iceland", 66.0750, -23.1240, 10, "Town"},
    {"Egilsstaðir", "Múlaþing", "East", "Iceland", 65.2653, -14.3948, 40, "Town"},
};

// A country's and a kind of place's names in Bokmål and Nynorsk.
struct NorwegianNames {
    const char* bokmal;
    const char* nynorsk;
};

// Expects the table's English spelling, letter case included. A country without a branch gets
// Finland's names, so a row for a new country needs a branch here as well as a look at the time
// offsets set in the constructor.
NorwegianNames norwegianCountry(std::string_view country)
{
    if (country == "Norway") return {"Norge", "Noreg"};
    if (country == "Sweden") return {"Sverige", "Sverige"};
    if (country == "Denmark") return {"Danmark", "Danmark"};
    if (country == "Iceland") return {"Island", "Island"};
    if (country == "Faroe Islands") return {"Færøyene", "Færøyane"};
    return {"Finland", "Finland"};
}

NorwegianNames norwegianType(std::string_view type)
{
    if (type == "City") return {"By", "By"};
    if (type == "Town") return {"Tettsted", "Tettstad"};
    if (type == "Village") return {"Bygd", "Bygd"};
    // Stands for "Mountain", and for a kind without a branch above.
    return {"Fjell", "Fjell"};
}

// Decodes one UTF-8 sequence at `i`; malformed bytes come back as themselves.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    // The caller must keep `i` below the text's size. At least one byte is consumed per call,
    // which is what ends the loop in foldCase().
    unsigned char lead = static_cast<unsigned char>(text[i++]);
    // ASCII is complete in one byte. The size check keeps a lead byte at the very end of the text
    // from reading past it.
    if (lead < 0x80 || i >= text.size())
        return lead;
    if ((lead & 0xE0) == 0xC0) {
        unsigned char next = static_cast<unsigned char>(text[i]);
        // A byte that doesn't continue the sequence is left unconsumed, so the next call starts on
        // it. For "Å", bytes C3 85, the two parts give (3 << 6) | 5 = 0xC5.
        if ((next & 0xC0) == 0x80) {
            ++i;
            return static_cast<char32_t>(((lead & 0x1F) << 6) | (next & 0x3F));
        }
    }
    return lead;
}

void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The upper bits go into the lead byte and the low six into the continuation byte: "å",
        // 0xE5, becomes C3 A5.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// Folds case only and keeps accents, so "ö", "ø" and "o" remain different letters to the lookups.
std::string foldCase(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = nextCodePoint(text, i);
        // In both ranges the small letter lies 0x20 above the capital: "Å" 0xC5 becomes "å" 0xE5.
        // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c += 0x20;
        appendUTF8(out, c);
    }
    return out;
}

// Uses the English country name whatever language is asked for. placeForPath() relies on exactly
// one segment, "place", standing before the country.
std::string GazetteerPlace::pathBody() const
{
    return "place/" + country + "/" + region + "/" + municipality + "/" + name;
}

const Gazetteer& Gazetteer::shared()
{
    // Built on the first call; C++ makes this initialisation safe when several threads arrive
    // together.
    static const Gazetteer gazetteer;
    return gazetteer;
}

Gazetteer::Gazetteer()
{
    // The row's position becomes the index, and geobaseID() is computed from it: Oslo is 0, Bergen
    // 1 with ID 7007919. Inserting or reordering rows therefore changes the IDs of the places
    // after them, while appending leaves existing ones alone.
    int index = 0;
    for (const Row& row : kRows) {
        GazetteerPlace place;
        place.index = index++;
        place.name = row.name;
        place.municipality = row.municipality;
        place.region = row.region;
        place.country = row.country;
        place.countryBokmal = norwegianCountry(row.country).bokmal;
        place.countryNynorsk = norwegianCountry(row.country).nynorsk;
        place.type = row.type;
        place.typeBokmal = norwegianType(row.type).bokmal;
        place.typeNynorsk = norwegianType(row.type).nynorsk;
        place.latitude = row.latitude;
        place.longitude = row.longitude;
        place.altitude = row.altitude;
        // A string_view compares the characters; == on the bare pointers would compare addresses.
        // Norway, Sweden and Denmark keep the defaults of 60 minutes with summer time. Finland and
        // the Faroe Islands change only the offset, and Iceland also turns summer time off.
        std::string_view country = row.country;
        if (country == "Finland") {
            place.standardOffsetMinutes = 120;
        } else if (country == "Iceland") {
            place.standardOffsetMinutes = 0;
            place.observesSummerTime = false;
        } else if (country == "Faroe Islands") {
            place.standardOffsetMinutes = 0;
        }
        places_.push_back(std::move(place));
    }
}

// Slashes at either end are ignored, but the four segments between them must all match:
// "/norway/oslo/oslo/oslo/" finds Oslo, "norway/oslo" finds nothing.
const GazetteerPlace* Gazetteer::placeForPath(std::string_view pathBody) const
{
    while (!pathBody.empty() && pathBody.front() == '/')
        pathBody.remove_prefix(1);
    while (!pathBody.empty() && pathBody.back() == '/')
        pathBody.remove_suffix(1);
    std::string wanted = foldCase(pathBody);
    for (const GazetteerPlace& place : places_) {
        std::string body = place.pathBody();
        // Drops "place/", since the wanted path comes without its language segment.
        std::string_view withoutLanguage = std::string_view(body).substr(body.find('/') + 1);
        if (foldCase(withoutLanguage) == wanted)
            return &place;
    }
    return nullptr;
}

std::vector<const GazetteerPlace*> Gazetteer::search(std::string_view text) const
{
    std::vector<const GazetteerPlace*> found;
    std::string wanted = foldCase(text);
    // Every name starts with the empty string, so without this check an empty search would return
    // the whole gazetteer.
    if (wanted.empty())
        return found;
    // Only the name is compared, not municipality or region: "HA" finds Hamar, Hammerfest,
    // Haugesund and Harstad, while "Svalbard" finds nothing.
    for (const GazetteerPlace& place : places_)
        if (foldCase(place.name).starts_with(wanted))
            found.push_back(&place);
    return found;
}

// Takes degrees and sets no distance limit, so a point far from the Nordic countries still gets a
// place.
const GazetteerPlace& Gazetteer::nearest(double latitude, double longitude) const
{
    auto radians = [](double degrees) { return degrees * std::numbers::pi / 180.0; };
    auto distance = [&](const GazetteerPlace& place) {
        double dLat = radians(place.latitude - latitude);
        double dLon = radians(place.longitude - longitude);
        // The haversine formula. The cosines shrink east-west differences towards the poles: at
        // 60° north a degree of longitude counts about half as much as a degree of latitude. The
        // squared sine also makes longitudes 360° apart equivalent.
        double a = std::sin(dLat / 2) * std::sin(dLat / 2)
            + std::cos(radians(latitude)) * std::cos(radians(place.latitude)) * std::sin(dLon / 2) * std::sin(dLon / 2);
        // The angle between the points in radians. Multiplying by the Earth's radius would not
        // change which place is nearest.
        return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    };
    // front() needs at least one place, which the non-empty table guarantees.
    const GazetteerPlace* best = &places_.front();
    double bestDistance = distance(*best);
    for (const GazetteerPlace& place : places_) {
        double d = distance(place);
        // Strictly less, so the earlier row wins a tie.
        if (d < bestDistance) {
            best = &place;
            bestDistance = d;
        }
    }
    return *best;
}

} // namespace sandbox
