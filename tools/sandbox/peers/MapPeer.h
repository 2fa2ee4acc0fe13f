#pragma once
// The forecast server's map side, as the pad's full-screen map uses it:
//
//   GET /kart/Fullscreenlegendjson.aspx?kartlag=<map type>   the legend document (JSON)
//   GET /kart/TabletFullScreenMap.aspx                       the map page (HTML showing the image below)
//   GET /kart/TabletFullScreenMap.svg                        the map image, drawn here (SVG)
//
// The legend document has one member, named after the requested type, with "legend" (colour and
// text per entry, lowest value first), "timestamps" (UTC, "yyyy-MM-dd'T'HH:mm:ssZ", oldest first)
// and "unit". Radar types have 30 steps of ten minutes up to now; the others 30 steps forward from
// the current hour (hourly for the regional types, three-hourly for the global ones). A type the
// server does not know gets an empty object, as the real server answers; a request without a type
// is a 400. The legend's texts follow the request's Accept-Language: Norwegian ("nb", "nn", "no")
// writes its decimals with a comma ("0,5"), anything else with a point ("0.5"). A text with a note
// in brackets carries its unit itself ("25 m/s (storm)"): the application adds the unit only to
// texts without one. The map's position, zoom, layer and time travel in the page address's fragment, which
// never reaches the server, so the page and its image are the same for every map state.
//
// Thread: the handlers keep no state and run on any worker thread.

#include "tools/sandbox/Gazetteer.h"
#include "tools/sandbox/PeerRegistry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sandbox {

void registerMapPeer(PeerRegistry& registry);

// The legend document for `mapType` at `nowSeconds` (Unix time) in `language`; "{}" for an unknown type.
std::string mapLayerLegendDocument(const std::string& mapType, std::int64_t nowSeconds, Language language = Language::English);

// The language an Accept-Language value asks for: Nynorsk when its first language is "nn", Bokmål
// when it is "nb" or "no" (with or without a region), English otherwise and without one.
Language legendLanguage(const std::optional<std::string>& acceptLanguage);

} // namespace sandbox
