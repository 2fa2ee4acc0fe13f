#pragma once
// ZEForecastPlace: one named place with the last forecast downloaded for it and the state of its
// download. Places come from the searches and the place store; the forecast connection fills in the
// forecast and drives the state; the screens read everything.
//
// The place stores one server path ("/place/Norway/Oslo/Oslo/Oslo/") and composes every address on
// the forecast server from it, with its language segment rewritten for the application language.
// A path that is not a plain absolute path gives no addresses at all (see ZEForecastServer).
//
// Equality is identity: places are held by std::shared_ptr and looked up by content through the full
// address that forecastURL() returns.
//
// Life cycle of forecastState(): Queued -> Loading -> Loaded | Failed, set by the forecast connection;
// PositionPending -> PositionFailed for the position place; a restored place starts Queued (0).
//
// Keyed archive (class "ZEForecastPlace"): every property under its own name, the path under
// "forecastURL", the steps and texts as "ZEForecastData" and "ZEForecastText" objects, and the
// coordinate as single-precision "cordinateLatitude" and "cordinateLongitude" (stored archives have
// these names and widths). The state and the now-forecast answer are not archived.
//
// Thread: not thread-safe; made on any thread, then used on the main thread.

#include "app/ZEForecastData.h"
#include "app/ZEForecastText.h"
#include "platform/core/Date.h"
#include "platform/foundation/Coding.h"
#include "platform/location/LocationCoordinate2D.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Posted on the default centre, with the place as object, when a place's coordinate changes; on the
// thread that set it (a forecast is read on its parse thread).
inline constexpr const char* kZEForecastPlaceDidChangeCoordinateNotification = "ZEForecastPlaceDidChangeCoordinateNotification";

enum class ZEForecastState : std::int32_t {
    Queued = 0,
    Loading = 1,
    Failed = 2,
    Loaded = 3,
    PositionPending = 4,
    PositionFailed = 5,
};

// The row a spoken place label is made for.
enum class ZEPlaceRowKind : std::int32_t {
    Place = 0,
    PositionForecast = 1,
    Favourite = 2,
};

class ZEForecastPlace : public platform::Coding, public std::enable_shared_from_this<ZEForecastPlace> {
public:
    static constexpr const char* kClassName = "ZEForecastPlace";
    // Steps grouped by day: key = the day as "yyyy-MM-dd".
    using ForecastDictionary = std::map<std::string, std::vector<ZEForecastData>>;

    static std::shared_ptr<ZEForecastPlace> create() { return std::make_shared<ZEForecastPlace>(); }

    // Registers the place and the records it holds with the keyed unarchiver. Requires: called
    // before places are decoded (once is enough; again does no harm).
    static void registerClassesForCoding();
    // The archivable classes to allow when decoding places.
    static std::set<std::string> classesForCoding();

    std::string classNameForCoder() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // The place `coder`'s current object holds, in state Queued with no now-forecast answer.
    static std::shared_ptr<ZEForecastPlace> initWithCoder(platform::KeyedUnarchiver& coder);

    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); changed(); }
    const std::string& type() const { return type_; }
    void setType(std::string v) { type_ = std::move(v); changed(); }
    const std::string& region() const { return region_; }
    void setRegion(std::string v) { region_ = std::move(v); changed(); }
    const std::string& country() const { return country_; }
    void setCountry(std::string v) { country_ = std::move(v); changed(); }
    const std::string& municipality() const { return municipality_; }
    void setMunicipality(std::string v) { municipality_ = std::move(v); changed(); }
    const std::string& geobase() const { return geobase_; }
    void setGeobase(std::string v) { geobase_ = std::move(v); changed(); }
    const std::string& geobaseID() const { return geobaseID_; }
    void setGeobaseID(std::string v) { geobaseID_ = std::move(v); changed(); }

    // The server path as stored, unchanged ("/place/Norway/Oslo/Oslo/Oslo/").
    const std::string& forecastPath() const { return forecastPath_; }
    // Stores the server path unchanged; forecastURL() composes the document address from it.
    void setForecastURL(std::string path) { forecastPath_ = std::move(path); changed(); }
    // Kept and archived as given; forecastMeteogramURL() composes its address from the path instead.
    const std::string& storedForecastMeteogramURL() const { return storedMeteogramURL_; }
    void setForecastMeteogramURL(std::string v) { storedMeteogramURL_ = std::move(v); changed(); }

    const std::optional<platform::Date>& forecastLastUpdated() const { return forecastLastUpdated_; }
    void setForecastLastUpdated(std::optional<platform::Date> v) { forecastLastUpdated_ = v; changed(); }
    const ForecastDictionary& forecastDictonary() const { return forecastDictonary_; }
    void setForecastDictonary(ForecastDictionary v) { forecastDictonary_ = std::move(v); changed(); }
    const std::vector<ZEForecastData>& forecastSummary() const { return forecastSummary_; }
    void setForecastSummary(std::vector<ZEForecastData> v) { forecastSummary_ = std::move(v); changed(); }
    const std::vector<ZEForecastText>& forecastText() const { return forecastText_; }
    void setForecastText(std::vector<ZEForecastText> v) { forecastText_ = std::move(v); changed(); }

    platform::LocationCoordinate2D coordinate() const { return coordinate_; }
    // A new coordinate drops the cached now-forecast answer, so it is decided again for the new
    // point (a place found by search learns its coordinate only when its forecast arrives). A change
    // is posted as kZEForecastPlaceDidChangeCoordinateNotification.
    void setCoordinate(platform::LocationCoordinate2D coordinate);

    ZEForecastState forecastState() const { return forecastState_; }
    void setForecastState(ZEForecastState state) { forecastState_ = state; }
    // Loaded.
    bool isForecastStateNormal() const;
    // Queued, loading or waiting for a position.
    bool isForecastStateProcessing() const;
    // Failed, or the position search failed.
    bool isForecastStateError() const;

    // Addresses on the forecast server: the stored path rewritten for the application language,
    // followed by the end point. Each returns nothing when no valid path is stored.
    std::optional<std::string> forecastURL() const;              // "varsel.xml"
    std::optional<std::string> nowURL() const;                   // "varsel_nu.xml"
    std::optional<std::string> forecastMeteogramURL() const;     // "avansert_meteogram.svg"
    std::optional<std::string> forecastPadLongtermURL() const;   // "langtidsvarsel_nettbrett.html"
    std::optional<std::string> forecastPadHourByHourURL() const; // "time_for_time_nettbrett.html"
    std::optional<std::string> forecastPadOverviewURL() const;   // "oversikt_nettbrett.html"
    std::optional<std::string> forecastURLWithEndPoint(std::string_view endPoint) const;

    // `path` with its language segments ("/place/", "/sted/", "/stad/", in any letter case) made the
    // application language's: "/sted/" for Bokmål, "/stad/" for Nynorsk, "/place/" otherwise.
    static std::string replaceWithCurrentLocalization(std::string_view path);

    // Whether a now-forecast is offered here: a now-forecast address exists and the coordinate lies
    // in the supported region. The answer is kept until the coordinate changes.
    bool shouldSearchForNowForecast() const;

    // The spoken label of the place's row: the name (with "My favourite" or "Forecast for your
    // position" before it for those rows) once loaded, else that it is loading or failed to load.
    std::string accessibilityLabelForPlaceType(ZEPlaceRowKind kind) const;

    // Queues the place with the shared forecast connection when its forecast is stale
    // (ZEForecastConnection::isForecastInNeedOfUpdate). Requires: held by a std::shared_ptr.
    void startLoadingIfNeeded();
    // Cancels the place's download or takes it out of the shared connection's queue.
    void stopLoading();

    // Moves on whenever a property the archive holds is set (the state is not archived), so the
    // place store can tell a place it saved from one that changed since. Starts at 0.
    std::uint64_t archiveRevision() const { return archiveRevision_; }

    // One line saying where the place lies: "By, Oslo (Oslo), Norway".
    std::string aggregatedDescription() const;
    // "<geobase>_<geobaseID>", or nothing when both are empty.
    std::optional<std::string> baseID() const;

private:
    void changed() { ++archiveRevision_; }

    std::string name_;
    std::string type_;
    std::string region_;
    std::string country_;
    std::string municipality_;
    std::string geobase_;
    std::string geobaseID_;
    std::string forecastPath_;
    std::string storedMeteogramURL_;
    std::optional<platform::Date> forecastLastUpdated_;
    ForecastDictionary forecastDictonary_;
    std::vector<ZEForecastData> forecastSummary_;
    std::vector<ZEForecastText> forecastText_;
    platform::LocationCoordinate2D coordinate_;
    ZEForecastState forecastState_ = ZEForecastState::Queued;
    std::uint64_t archiveRevision_ = 0;
    // Cache of the supported-region answer; neither archived nor exposed.
    mutable std::optional<bool> nowForecastEligibility_;
};
