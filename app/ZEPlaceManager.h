#pragma once
// ZEPlaceManager: the user's places: one favourite and an ordered list of recently visited places
// ("last visited", newest first). It answers the place list's table questions, applies the user's
// edits, keeps everything as keyed archives in the standard user defaults, and after every save
// hands one place to the widget through the application group's defaults.
//
// Table layout: section 0 holds the favourite (one row when there is one); section 1 holds the
// last-visited list, row = list position.
//
// Two places are the same place when their full forecast addresses are equal (isPlaceAdded,
// isPlaceFavourite, forecastPlaceWithURL, addFavouritePlace); the list operations that take a place
// object find it by identity.
//
// Life cycle: 1. nothing loaded; 2. the favourite and the list are read from the defaults on first
// use (an archive that cannot be read counts as absent and is logged); 3. memory and defaults drift
// apart until save(); reset() clears the stored keys only. A stored favourite can be large (its
// whole forecast): hasFavouritePlace, isPlaceFavourite and save() do not read it while its stored
// path answers for it. The previous favourite starts empty each
// run and is only ever written.
//
// The store starts and stops the places' downloads through the shared forecast connection: a place
// that becomes the favourite is loaded when stale, a place leaving the list or the favourite stops
// loading. Tests put a ZEPlaceLoader in its place.
//
// Usage:
//   if (ZEPlaceManager::addLastVisitedPlace(found)) table->reloadData();
//   ZEPlaceManager::addFavouritePlace(place);   // saves and posts the new-favourite notification
//   ZEPlaceManager::save();                     // when the application resigns active
//
// Thread: main only (class operations over process-wide state; asserted in debug builds).

#include "app/ZEForecastPlace.h"
#include "app/ZEForecastText.h"
#include "platform/foundation/IndexPath.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Keys of the standard defaults.
inline constexpr const char* kZEPlaceManagerFavouriteKey = "ZEPlaceManagerFavouriteKey";
inline constexpr const char* kZEPlaceManagerPreviousFavouriteKey = "ZEPlaceManagerPreviousFavouriteKey";
inline constexpr const char* kZEPlaceManagerLastVisitedKey = "ZEPlaceManagerLastVisitedKey";
// The favourite's server path, kept beside its archive so that the favourite can be recognised
// without reading its whole forecast.
inline constexpr const char* kZEPlaceManagerFavouritePathKey = "ZEPlaceManagerFavouritePathKey";
// Keys of the widget hand-off, in the application group's defaults.
inline constexpr const char* kZEPlaceManagerWidgetNameKey = "ZEPlaceManagerWidgetNameKey";
inline constexpr const char* kZEPlaceManagerWidgetURLKey = "ZEPlaceManagerWidgetURLKey";
inline constexpr const char* kZEPlaceManagerWidgetLatitudeKey = "ZEPlaceManagerWidgetLatitudeKey";
inline constexpr const char* kZEPlaceManagerWidgetLongitudeKey = "ZEPlaceManagerWidgetLongitudeKey";
// Posted on the default centre with the new favourite as object (none when it was cleared).
inline constexpr const char* kZEPlaceManagerDidAddFavouriteNotification = "ZEPlaceManagerDidAddFavouriteNotification";
// Posted on the default centre, without an object, after each change of the places the store holds
// (a place listed, removed or moved, a new favourite), so that every screen showing them follows,
// whoever made the change.
inline constexpr const char* kZEPlaceManagerDidChangePlacesNotification = "ZEPlaceManagerDidChangePlacesNotification";

// How the store starts and stops a place's forecast download.
class ZEPlaceLoader {
public:
    virtual ~ZEPlaceLoader() = default;
    // Queues the place's download when its forecast is stale.
    virtual void startLoadingIfNeeded(const std::shared_ptr<ZEForecastPlace>& place) = 0;
    // Cancels or unqueues the place's download; nothing when it is not loading.
    virtual void stopLoading(const std::shared_ptr<ZEForecastPlace>& place) = 0;
};

class ZEPlaceManager {
public:
    using Place = std::shared_ptr<ZEForecastPlace>;

    ZEPlaceManager() = delete;

    // The row of indexPathForPlace for a place that is neither the favourite nor listed.
    static constexpr int kNotFound = std::numeric_limits<int>::max();
    // numberOfMaximumLastVisitedPlaces on devices without a limit.
    static constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

    // The favourite, or nullptr.
    static Place favouritePlace();
    // Whether there is a favourite. A stored one counts without being read (even one whose archive
    // turns out unreadable when it is).
    static bool hasFavouritePlace();
    // The last-visited list, newest first. Valid until the next edit.
    static const std::vector<Place>& lastVisitedPlaces();
    static bool isLastVisitedEmpty();

    // Whether the place has a name and a forecast address.
    static bool isPlaceAddable(const ZEForecastPlace& place);
    // Whether a listed place has the same forecast address.
    static bool isPlaceAdded(const ZEForecastPlace& place);
    // Whether there is a favourite with the same forecast address.
    static bool isPlaceFavourite(const ZEForecastPlace& place);
    // The first listed place whose forecast address is `url` (the favourite is not searched), or nullptr.
    static Place forecastPlaceWithURL(std::string_view url);

    // Section 0: the favourite (any row); other sections: the list entry at the row; nullptr past
    // the end.
    static Place forecastPlaceForIndexPath(platform::IndexPath path);
    // Section 0: 1 with a favourite, else 0; other sections: the list length.
    static int numberOfPlacesForSection(int section);
    // The favourite object: (0, 0); anything else: (1, list position), the row kNotFound when absent.
    static platform::IndexPath indexPathForPlace(const Place& place);

    // 6 on a widescreen phone, 4 on any other phone, kUnlimited on other devices.
    static std::int64_t numberOfMaximumLastVisitedPlaces();

    // Puts an addable place that is not yet listed at the head of the list, first dropping the
    // oldest entries so the list stays within its limit. Returns false, changing nothing, when the
    // place is not addable or already listed.
    static bool addLastVisitedPlace(Place place);
    // Stops the place's loading (whether or not it is listed), then takes the object out of the list.
    static void removeLastVisitedPlace(const Place& place);
    // Removes the listed place at `path`; nothing for a path outside the list.
    static void removeLastVisitedPlaceForIndexPath(platform::IndexPath path);
    // Moves a listed place to list position `index`. Nothing when the place is not listed or the
    // index lies past the end.
    static void moveLastVisitedPlace(const Place& place, std::size_t index);
    static void moveLastVisitedPlaceFromIndexPath(platform::IndexPath from, platform::IndexPath to);

    // Makes `place` the favourite (nullptr clears it), saves and posts the notification. Returns
    // false, changing nothing, when it has the current favourite's forecast address. The new
    // favourite, and any listed place with its address, leave the list; the old favourite becomes
    // the previous one and is offered to the list unless the new one is a position place.
    static bool addFavouritePlace(Place place);
    // Makes a new place for "/place/Norway/Oslo/Oslo/Oslo/" named "Oslo" the favourite; returns it.
    static Place setFavouriteToDefaultPlace();
    // Makes a new empty place waiting for a position search the favourite; returns it.
    static Place setFavouriteToLocationPlace();
    // Marks the previous favourite, the favourite and every listed place last updated at
    // 1970-01-01 00:00:00 UTC, so that all are stale.
    static void setAllPlacesInNeedOfUpdate();

    // Writes the previous favourite, the favourite and the list (a missing one removes its key),
    // synchronises, then hands the widget its place. A key is archived again only when its places
    // changed since they were read or saved (other objects, or a new archiveRevision), and all
    // changed keys are written to the defaults at once.
    static void save();
    // Removes the stored keys; memory is untouched.
    static void reset();
    // Writes the widget's place (the favourite on a phone, the first listed place on a pad) to the
    // group defaults, or removes the four widget keys when there is none.
    static void savePlaceForWidget();

    // "A", "A and B", "A, B and C" (the word from "ZECommonAnd").
    static std::string titleForPlaces(const std::vector<Place>& places);
    // The warnings over all places, the list first and the favourite last: one copy per distinct
    // body, its title naming every place that carries it.
    static std::vector<ZEForecastText> extremeForecasts();
    static void postNotificationForNewFavouritePlace(const Place& place);
    static void postNotificationForChangedPlaces();

    // Replaces how downloads are started and stopped (nullptr: the shared forecast connection). For tests.
    static void setPlaceLoaderForTesting(std::shared_ptr<ZEPlaceLoader> loader);
    // Forgets the places in memory, as a new process would; the stored keys and the loader set for
    // testing stay. For tests.
    static void resetForTesting();
};
