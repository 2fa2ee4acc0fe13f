/*
 * Serves the forecast server's map side from fixed data: a legend document in JSON, an HTML page
 * and the SVG image that page shows. A legend request passes through the query check, then the
 * language choice, then mapLayerLegendDocument, which finds the layer in a constant table and
 * works out its time steps from the clock. The page and the image take nothing from the request.
 * The clock is read in the route handler and handed on as a number, so the document can be built
 * for a chosen moment.
 */
#include "tools/sandbox/peers/MapPeer.h"

#include "platform/core/Clock.h"
#include "tools/sandbox/Calendar.h"

#include <cmath>
#include <sstream>
#include <string_view>
#include <vector>

namespace sandbox {

namespace {

struct LegendEntry {
    std::string_view color;
    std::string_view text;
};

struct MapLayer {
    std::string_view type;
    std::string_view unit;
    std::int64_t stepSeconds; // negative: steps lead up to now
    std::vector<LegendEntry> legend;
};

const std::vector<LegendEntry> kPrecipitation = {
    {"#c8e6ff", "0.1"}, {"#78b4f0", "0.5"}, {"#2878dc", "1"}, {"#1e50b4", "2"}, {"#f0dc28", "5"}, {"#dc2828", "10"}};
const std::vector<LegendEntry> kTemperature = {
    {"#3c1e96", "-20"}, {"#2864dc", "-10"}, {"#78c8f0", "0"}, {"#b4e68c", "10"}, {"#f0c83c", "20"}, {"#dc3c28", "30"}};
const std::vector<LegendEntry> kWind = {
    {"#e6f0fa", "5"}, {"#a0c8e6", "10"}, {"#508cc8", "15"}, {"#f0a03c", "20"}, {"#c83232", "25 m/s (storm)"}};

// The legend vectors above are copied into the table on the first call. A call made while globals
// are still being initialised could therefore copy them empty; the route handlers run well after
// that.
const std::vector<MapLayer>& layers()
{
    static const std::vector<MapLayer> all = {
        {"clouds_precipitation_regional", "mm", 3600, kPrecipitation},
        {"radar_precipitation_intensity", "mm/h", -600, kPrecipitation},
        {"temperature_regional", "°C", 3600, kTemperature},
        {"wind_regional", "m/s", 3600, kWind},
        {"precipitation_3h_global", "mm", 3 * 3600, kPrecipitation},
        {"temperature_global", "°C", 3 * 3600, kTemperature},
        {"wind_global", "m/s", 3 * 3600, kWind},
    };
    return all;
}

// The steps include both ends, so 30 of them span 29 intervals: 4 h 50 min for radar, 29 hours for
// the hourly layers and 87 hours for the three-hourly ones.
constexpr int kSteps = 30;

// Escapes quotes and backslashes only. That is enough for the strings of the layer table and for
// formatted dates; text with control characters would need more escaping to be valid JSON. Other
// bytes, such as those of the degree sign, are copied as they are.
std::string jsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::int64_t nowSeconds()
{
    return static_cast<std::int64_t>(std::floor(platform::Clock::current().now().timeIntervalSince1970()));
}

// A map of our own: sea, a graticule and three pieces of land, enough to show where the map goes.
// Like the full-screen map it stands in for, it fills whatever area it is shown in, cut to that
// area's shape around its middle rather than shrunk into a band.
std::string mapImage()
{
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"768\" viewBox=\"0 0 1024 768\" "
           "preserveAspectRatio=\"xMidYMid slice\">\n"
        << "  <rect width=\"1024\" height=\"768\" fill=\"#a9cbe0\"/>\n";
    // Lines start half a cell in and repeat every 128 units: x runs from 64 to 960 and y from 64
    // to 704, which leaves the same margin of 64 on all four sides.
    for (int x = 64; x < 1024; x += 128)
        svg << "  <line x1=\"" << x << "\" y1=\"0\" x2=\"" << x << "\" y2=\"768\" stroke=\"#8fb3cb\" stroke-width=\"1\"/>\n";
    for (int y = 64; y < 768; y += 128)
        svg << "  <line x1=\"0\" y1=\"" << y << "\" x2=\"1024\" y2=\"" << y << "\" stroke=\"#8fb3cb\" stroke-width=\"1\"/>\n";
    svg << "  <path d=\"M 380 40 C 470 60 520 160 500 260 C 480 360 420 430 440 520 C 455 600 380 650 330 610 "
           "C 290 560 330 470 300 400 C 260 300 300 120 380 40 Z\" fill=\"#dfe6cf\" stroke=\"#9aa88a\"/>\n"
        << "  <path d=\"M 560 120 C 660 90 780 140 800 240 C 820 340 720 380 640 350 C 580 320 520 200 560 120 Z\" "
           "fill=\"#dfe6cf\" stroke=\"#9aa88a\"/>\n"
        << "  <path d=\"M 120 560 C 200 520 300 600 280 690 C 260 760 140 750 100 690 C 70 640 80 580 120 560 Z\" "
           "fill=\"#dfe6cf\" stroke=\"#9aa88a\"/>\n"
        << "  <ellipse cx=\"470\" cy=\"300\" rx=\"110\" ry=\"70\" fill=\"#2878dc\" fill-opacity=\"0.45\"/>\n"
        << "</svg>\n";
    return svg.str();
}

// The image address is relative, so a page loaded from /kart/TabletFullScreenMap.aspx asks for
// /kart/TabletFullScreenMap.svg. Renaming the image route means changing this text too.
const std::string kMapPage =
    "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\" /><title>Map</title></head>\n"
    "<body style=\"margin:0\"><img src=\"TabletFullScreenMap.svg\" alt=\"Map\" /></body>\n</html>\n";

// A legend text as the readers of `language` write it: Norwegian takes a decimal comma.
std::string legendText(std::string_view text, Language language)
{
    std::string written(text);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (isNorwegian(language)) {
        // Only a point between two digits is changed, so "0.5" becomes "0,5" and other punctuation
        // stays. The bounds keep both neighbours inside the string, and writing i + 1 < size
        // rather than i < size - 1 keeps an empty text from wrapping round.
        for (std::size_t i = 1; i + 1 < written.size(); ++i) {
            if (written[i] == '.' && digit(written[i - 1]) && digit(written[i + 1]))
                written[i] = ',';
        }
    }
    return written;
}

} // namespace

Language legendLanguage(const std::optional<std::string>& acceptLanguage)
{
    if (!acceptLanguage)
        return Language::English;
    // The first language named, before any other, its weight or its region.
    std::string_view first(*acceptLanguage);
    // "nb-NO,nb;q=0.9,en;q=0.8" is cut to "nb-NO" here, and to "nb" once leading spaces and the
    // region are gone. Without a separator the search gives npos and the whole text is kept.
    first = first.substr(0, first.find_first_of(",;"));
    while (!first.empty() && first.front() == ' ')
        first.remove_prefix(1);
    first = first.substr(0, first.find_first_of("-_ "));
    std::string code;
    // Lower-cased by hand for ASCII letters, so "NB" and "nb" match whatever the process locale
    // is.
    for (char c : first)
        code += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (code == "nn")
        return Language::Nynorsk;
    return code == "nb" || code == "no" ? Language::Bokmal : Language::English;
}

std::string mapLayerLegendDocument(const std::string& mapType, std::int64_t now, Language language)
{
    for (const MapLayer& layer : layers()) {
        if (layer.type != mapType)
            continue;
        std::ostringstream json;
        json << "{" << jsonString(layer.type) << ":{\"legend\":[";
        for (std::size_t i = 0; i < layer.legend.size(); ++i)
            json << (i ? "," : "") << "{\"color\":" << jsonString(layer.legend[i].color)
                 << ",\"text\":" << jsonString(legendText(layer.legend[i].text, language)) << "}";
        json << "],\"timestamps\":[";
        const std::int64_t step = std::llabs(layer.stepSeconds);
        // Rounds down to a whole step, also for negative times, where % alone gives a negative
        // remainder. With now = 1000000 and a step of 3600 the remainder is 2800 and the result
        // 997200.
        const std::int64_t aligned = now - ((now % step) + step) % step;
        // Radar counts back so that its last step is the aligned time: now = 1000000 aligns to
        // 999600, and the first step is 999600 - 29 * 600 = 982200.
        const std::int64_t first = layer.stepSeconds < 0 ? aligned - (kSteps - 1) * step : aligned;
        for (int i = 0; i < kSteps; ++i)
            json << (i ? "," : "") << jsonString(formatDateTimeZ(first + i * step));
        json << "],\"unit\":" << jsonString(layer.unit) << "}}";
        return json.str();
    }
    return "{}";
}

void registerMapPeer(PeerRegistry& registry)
{
    registry.add("map", "GET", "/kart/Fullscreenlegendjson\\.aspx", [](const PeerRequest& request) {
        const std::optional<std::string> mapType = request.queryValue("kartlag");
        // A missing and an empty kartlag are both refused, while an unknown name goes on and is
        // answered 200 with "{}".
        if (!mapType || mapType->empty())
            return PeerReply::rejected(400, "the legend request names no map layer (kartlag)");
        return PeerReply::json(200, mapLayerLegendDocument(*mapType, nowSeconds(), legendLanguage(request.header("Accept-Language"))));
    });
    registry.add("map", "GET", "/kart/TabletFullScreenMap\\.aspx", [](const PeerRequest&) {
        PeerReply reply;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = kMapPage;
        return reply;
    });
    registry.add("map", "GET", "/kart/TabletFullScreenMap\\.svg", [](const PeerRequest&) {
        PeerReply reply;
        reply.contentType = "image/svg+xml";
        reply.body = mapImage();
        return reply;
    });
}

} // namespace sandbox
