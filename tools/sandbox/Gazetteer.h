#pragma once
// Gazetteer: the places the sandbox knows, real Nordic towns, cities and a mountain with their
// municipality, region, country and coordinates. A place's forecast path is
// "/place/<country>/<region>/<municipality>/<name>/"; the forecast server also answers the same
// path under "/sted/" and "/stad/".
//
// Thread: any (immutable data).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// The languages the documents are written in: English and the two written Norwegians.
enum class Language { English, Bokmal, Nynorsk };

inline bool isNorwegian(Language language)
{
    return language != Language::English;
}

// `english`, `bokmal` or `nynorsk`, as `language` has it.
template <typename T>
T inLanguage(Language language, T english, T bokmal, T nynorsk)
{
    switch (language) {
    case Language::English: return english;
    case Language::Bokmal: return bokmal;
    case Language::Nynorsk: return nynorsk;
    }
    return english;
}

struct GazetteerPlace {
    int index = 0; // position in the gazetteer; seeds the place's weather
    std::string name;
    std::string municipality;
    std::string region;
    std::string country;        // English name, as in the path
    std::string countryBokmal;  // the Norwegian names, in Bokmål and Nynorsk
    std::string countryNynorsk;
    std::string type;           // English
    std::string typeBokmal;     // Norwegian, in Bokmål and Nynorsk
    std::string typeNynorsk;
    double latitude = 0;
    double longitude = 0;
    int altitude = 0;
    // Minutes east of UTC in winter, and whether European summer time applies.
    int standardOffsetMinutes = 60;
    bool observesSummerTime = true;

    // "place/Norway/Oslo/Oslo/Oslo": the path without language slashes, as text search replies carry it.
    std::string pathBody() const;
    // "/place/Norway/Oslo/Oslo/Oslo/".
    std::string forecastPath() const { return "/" + pathBody() + "/"; }
    std::string countryName(Language language) const { return inLanguage(language, country, countryBokmal, countryNynorsk); }
    std::string typeName(Language language) const { return inLanguage(language, type, typeBokmal, typeNynorsk); }
    int geobaseID() const { return 7000000 + index * 7919; }
};

class Gazetteer {
public:
    static const Gazetteer& shared();

    const std::vector<GazetteerPlace>& places() const { return places_; }
    // The place whose path (after the language segment, without slashes, any letter case) is
    // `country/region/municipality/name`; nullptr when unknown.
    const GazetteerPlace* placeForPath(std::string_view pathBody) const;
    // Places whose name starts with `text` (letter case ignored, Nordic letters included), in
    // gazetteer order.
    std::vector<const GazetteerPlace*> search(std::string_view text) const;
    // The place nearest to the coordinate (great-circle distance).
    const GazetteerPlace& nearest(double latitude, double longitude) const;

private:
    Gazetteer();
    std::vector<GazetteerPlace> places_;
};

// Lower-cases ASCII and the Latin-1 letters (Æ, Ø, Å, Ä, Ö, …) of UTF-8 text.
std::string foldCase(std::string_view text);

} // namespace sandbox
