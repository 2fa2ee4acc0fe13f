/*
 * Keeps the user's favourite place and a list of visited ones in one shared state, and stores them
 * in the user defaults. Both are decoded on first use; until then the favourite's stored path can
 * answer some questions about it. Adding, removing or moving a listed place changes memory and
 * posts a notification but writes nothing: that takes a call to save(), which addFavouritePlace()
 * makes itself. save() archives what changed and can pass one place on to the widget.
 */
#include "app/ZEPlaceManager.h"

#include "Libraries/RoruDev/APCrypto.h"
#include "Libraries/RoruDev/APDevice.h"
#include "Libraries/RoruDev/Device+ZE.h"
#include "Libraries/RoruDev/UserDefaults+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstances.h"
#include "platform/core/ThreadChecker.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <map>
#include <optional>

namespace {

constexpr const char* kPlaceManagerLog = "ZEPlaceManager";
constexpr int kFavouriteSection = 0;
constexpr int kLastVisitedSection = 1;

using Place = ZEPlaceManager::Place;

// What one stored key holds: the places archived there (none: the key is absent) and their archive
// revisions at the time. A key whose places are these objects at these revisions needs no new
// archive, so a large place costs its archive once, not on every save of every run.
struct StoredPlaces {
    // Weak, so that remembering what was stored keeps no removed place alive. An expired entry
    // locks to null and so matches no current place, even one created later in the same memory.
    std::vector<std::weak_ptr<ZEForecastPlace>> places;
    std::vector<std::uint64_t> revisions;

    explicit StoredPlaces(const std::vector<Place>& current)
    {
        for (const Place& place : current) {
            places.push_back(place);
            revisions.push_back(place->archiveRevision());
        }
    }

    bool holds(const std::vector<Place>& current) const
    {
        // Order counts as well as content: after two places are swapped the pairwise comparison
        // fails and the list is archived again. Two empty lists match, so a removal already
        // recorded is not staged twice.
        if (current.size() != places.size())
            return false;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (places[i].lock() != current[i] || revisions[i] != current[i]->archiveRevision())
                return false;
        }
        return true;
    }
};

struct State {
    // Tells a favourite not yet read from one that was read and found absent; `favourite` is null
    // in both cases.
    bool favouriteLoaded = false;
    Place favourite;
    Place previousFavourite;
    std::optional<std::vector<Place>> lastVisited;
    std::shared_ptr<ZEPlaceLoader> loader;
    // By key, what the defaults are known to hold; a key missing here is written on the next save.
    std::map<std::string, StoredPlaces, std::less<>> stored;
};

State& state()
{
    // A new process knows no places until it reads them, and loads through the application's loader.
    static platform::SharedInstance<State> state;
    return *state;
}

void checkThread()
{
    static platform::ThreadChecker checker;
    ZE_DCHECK_CALLED_ON_VALID_THREAD(checker);
}

// Gives nothing both for an absent key and for an archive that cannot be decoded. The callers then
// record nothing as stored, so a later save does not take the key for up to date.
std::optional<platform::CodedObject> readArchive(const char* key)
{
    const auto data = platform::UserDefaults::standardUserDefaults()->dataForKey(key);
    if (!data)
        return std::nullopt;
    ZEForecastPlace::registerClassesForCoding();
    auto root = platform::KeyedUnarchiver::unarchivedObjectOfClasses(ZEForecastPlace::classesForCoding(), *data);
    if (!root.ok()) {
        // A damaged archive is treated as absent: the user loses that key, never the application.
        platform::Log::error(kPlaceManagerLog, platform::strCat("Ignoring unreadable ", key, ": ", root.error().localizedDescription()));
        return std::nullopt;
    }
    return std::move(*root);
}

void rememberStored(const char* key, const std::vector<Place>& places)
{
    state().stored.insert_or_assign(key, StoredPlaces(places));
}

// Adds to `changes` the archive of `root` under `key` (a removal when there are no places), unless
// the key already holds these places as they are now.
void stageArchive(platform::Dictionary& changes, const char* key, const std::vector<Place>& places,
    const platform::CodedObject& root)
{
    const auto stored = state().stored.find(key);
    if (stored != state().stored.end() && stored->second.holds(places))
        return;
    if (places.empty()) {
        changes.set(key, platform::Value());
    } else {
        auto data = platform::KeyedArchiver::archivedDataWithRootObject(root);
        if (!data.ok()) {
            platform::Log::error(kPlaceManagerLog, platform::strCat("Cannot archive ", key, ": ", data.error().localizedDescription()));
            // The key is left out of `changes` and not recorded, so it keeps its old contents and
            // the next save tries again.
            return;
        }
        changes.set(key, platform::Value(std::move(*data)));
    }
    // Recorded before the defaults are written, so the caller must pass `changes` on to them.
    rememberStored(key, places);
}

std::vector<Place> placesOf(const Place& place)
{
    return place ? std::vector<Place>{place} : std::vector<Place>{};
}

// The favourite's stored path while the favourite itself has not been read; nothing once it is
// read, or when the store has no path for it.
std::optional<std::string> unreadFavouritePath()
{
    if (state().favouriteLoaded)
        return std::nullopt;
    return platform::UserDefaults::standardUserDefaults()->stringForKey(kZEPlaceManagerFavouritePathKey);
}

Place& favourite()
{
    State& s = state();
    if (!s.favouriteLoaded) {
        // Set before the read, so a missing or damaged archive is tried once and then counts as no
        // favourite.
        s.favouriteLoaded = true;
        if (auto root = readArchive(kZEPlaceManagerFavouriteKey)) {
            s.favourite = root->objectOfClass<ZEForecastPlace>();
            if (s.favourite)
                rememberStored(kZEPlaceManagerFavouriteKey, {s.favourite});
        }
    }
    return s.favourite;
}

std::vector<Place>& lastVisited()
{
    State& s = state();
    if (!s.lastVisited) {
        // An empty list goes in first: whatever fails below, later calls find a value and do not
        // read again.
        s.lastVisited.emplace();
        if (auto root = readArchive(kZEPlaceManagerLastVisitedKey)) {
            if (auto places = root->arrayOfObjectsOfClass<ZEForecastPlace>()) {
                s.lastVisited = std::move(*places);
                rememberStored(kZEPlaceManagerLastVisitedKey, *s.lastVisited);
            } else if (!root->isNil()) {
                platform::Log::error(kPlaceManagerLog, "Ignoring a last-visited list that is not a list of places");
            }
        }
    }
    return *s.lastVisited;
}

// The place's own entry to the shared forecast connection.
class ConnectionLoader final : public ZEPlaceLoader {
public:
    void startLoadingIfNeeded(const Place& place) override { place->startLoadingIfNeeded(); }
    void stopLoading(const Place& place) override { place->stopLoading(); }
};

ZEPlaceLoader& loader()
{
    static ConnectionLoader connection;
    return state().loader ? *state().loader : connection;
}

void startLoadingIfNeeded(const Place& place)
{
    if (place)
        loader().startLoadingIfNeeded(place);
}

void stopLoading(const Place& place)
{
    if (place)
        loader().stopLoading(place);
}

// Whether both places have a forecast address and it is the same.
bool haveSameURL(const ZEForecastPlace& a, const ZEForecastPlace& b)
{
    const auto url = a.forecastURL();
    // Two places without an address are not the same: the left side must hold a value, and a value
    // never equals an empty optional.
    return url && url == b.forecastURL();
}

std::optional<std::size_t> positionOf(const Place& place)
{
    const auto& list = lastVisited();
    // Finds the same object, not the same address, so a second object for a listed place is not
    // found here. isPlaceAdded() is the check by address.
    const auto it = std::find(list.begin(), list.end(), place);
    if (it == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

// The listed place at `path`, or nullptr for a path outside the list.
Place listedPlaceAt(platform::IndexPath path)
{
    const auto& list = lastVisited();
    if (path.section == kFavouriteSection || path.row < 0 || static_cast<std::size_t>(path.row) >= list.size())
        return nullptr;
    return list[static_cast<std::size_t>(path.row)];
}

} // namespace

Place ZEPlaceManager::favouritePlace()
{
    checkThread();
    return favourite();
}

const std::vector<Place>& ZEPlaceManager::lastVisitedPlaces()
{
    checkThread();
    // The reference is to the live list, so a caller must not add, remove or move places while
    // iterating over it.
    return lastVisited();
}

bool ZEPlaceManager::isLastVisitedEmpty()
{
    return lastVisitedPlaces().empty();
}

bool ZEPlaceManager::isPlaceAddable(const ZEForecastPlace& place)
{
    const auto url = place.forecastURL();
    return !place.name().empty() && url && !url->empty();
}

bool ZEPlaceManager::isPlaceAdded(const ZEForecastPlace& place)
{
    const auto& list = lastVisitedPlaces();
    return std::any_of(list.begin(), list.end(), [&](const Place& listed) { return haveSameURL(*listed, place); });
}

bool ZEPlaceManager::hasFavouritePlace()
{
    checkThread();
    // A stored path is enough to say yes, so the favourite's archive is not decoded for this
    // question.
    return unreadFavouritePath() || favourite();
}

bool ZEPlaceManager::isPlaceFavourite(const ZEForecastPlace& place)
{
    checkThread();
    if (const auto path = unreadFavouritePath()) {
        ZEForecastPlace stored;
        stored.setForecastURL(*path);
        return haveSameURL(stored, place);
    }
    const Place current = favourite();
    return current && haveSameURL(*current, place);
}

Place ZEPlaceManager::forecastPlaceWithURL(std::string_view url)
{
    for (const Place& place : lastVisitedPlaces()) {
        if (place->forecastURL() == url)
            return place;
    }
    return nullptr;
}

Place ZEPlaceManager::forecastPlaceForIndexPath(platform::IndexPath path)
{
    checkThread();
    if (path.section == kFavouriteSection)
        return favourite();
    return listedPlaceAt(path);
}

int ZEPlaceManager::numberOfPlacesForSection(int section)
{
    checkThread();
    if (section == kFavouriteSection)
        return favourite() ? 1 : 0;
    return static_cast<int>(lastVisited().size());
}

platform::IndexPath ZEPlaceManager::indexPathForPlace(const Place& place)
{
    checkThread();
    if (place && place == favourite())
        return {kFavouriteSection, 0};
    const auto position = positionOf(place);
    return {kLastVisitedSection, position ? static_cast<int>(*position) : kNotFound};
}

std::int64_t ZEPlaceManager::numberOfMaximumLastVisitedPlaces()
{
    if (!isPhone())
        return kUnlimited;
    return APDevice::isDeviceUsingWidescreenDisplay() ? 6 : 4;
}

bool ZEPlaceManager::addLastVisitedPlace(Place place)
{
    checkThread();
    // Null is allowed: addFavouritePlace() passes the old favourite even when there was none.
    // Duplicates are judged by address, so another object for a listed place is refused too.
    if (!place || !isPlaceAddable(*place) || isPlaceAdded(*place))
        return false;
    // Room is made before the insert, so the new place never takes the list over the limit. With a
    // limit of 4, a list of 6 loses places until 3 are left, and the new one makes 4.
    const auto limit = static_cast<std::uint64_t>(numberOfMaximumLastVisitedPlaces());
    // A list restored on a device with a smaller limit is brought within it here, oldest first.
    while (!lastVisited().empty() && lastVisited().size() >= limit) {
        const Place oldest = lastVisited().back();
        removeLastVisitedPlace(oldest);
    }
    lastVisited().insert(lastVisited().begin(), std::move(place));
    ZEAnalyticsManager::trackEventForAction("editing_places", "added_place");
    postNotificationForChangedPlaces();
    return true;
}

void ZEPlaceManager::removeLastVisitedPlace(const Place& place)
{
    checkThread();
    // Runs even for a place that is not listed: addFavouritePlace() passes its new place here, and
    // a load of it is stopped before the later start.
    stopLoading(place);
    if (const auto position = positionOf(place)) {
        // `place` may refer to the erased element, so it must not be used after this line.
        lastVisited().erase(lastVisited().begin() + static_cast<std::ptrdiff_t>(*position));
        ZEAnalyticsManager::trackEventForAction("editing_places", "removed_place");
        postNotificationForChangedPlaces();
    }
}

void ZEPlaceManager::removeLastVisitedPlaceForIndexPath(platform::IndexPath path)
{
    if (Place place = listedPlaceAt(path))
        removeLastVisitedPlace(place);
}

void ZEPlaceManager::moveLastVisitedPlace(const Place& place, std::size_t index)
{
    checkThread();
    auto& list = lastVisited();
    const auto position = positionOf(place);
    // `index` is the position the place has afterwards. Moving A to 2 in A B C D first leaves B C
    // D, then gives B C A D. The check uses the size before the erase, so index 3 becomes an
    // insert at the end, which is still valid.
    if (!position || index >= list.size())
        return;
    // `place` may be a reference into the list itself.
    Place moved = std::move(list[*position]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(moved));
    ZEAnalyticsManager::trackEventForAction("editing_places", "moved_place");
    postNotificationForChangedPlaces();
}

void ZEPlaceManager::moveLastVisitedPlaceFromIndexPath(platform::IndexPath from, platform::IndexPath to)
{
    if (to.row < 0)
        return;
    if (Place place = listedPlaceAt(from))
        moveLastVisitedPlace(place, static_cast<std::size_t>(to.row));
}

bool ZEPlaceManager::addFavouritePlace(Place place)
{
    checkThread();
    // A copy, since the assignment to favourite() below would otherwise change it too. The call
    // also reads the stored favourite, so a later first read cannot overwrite the new one. A null
    // `place` passes the check below and clears the favourite.
    Place current = favourite();
    if (place && current && haveSameURL(*place, *current))
        return false;

    if (place) {
        // The new favourite leaves the list before the old one is added, which frees its slot.
        // With a limit of 4 and 4 listed places including `place`, 3 remain, the old favourite
        // makes 4 and nothing else is dropped.
        removeLastVisitedPlace(place);
        // A search result equal to a listed place is another object: it must not stay listed beside
        // the favourite.
        if (const auto url = place->forecastURL()) {
            while (Place twin = forecastPlaceWithURL(*url))
                removeLastVisitedPlace(twin);
        }
    }
    // A place still waiting for its position neither pushes the old favourite into the list nor
    // replaces the remembered previous one. The same goes for clearing the favourite.
    if (place && place->forecastState() != ZEForecastState::PositionPending) {
        state().previousFavourite = current;
        addLastVisitedPlace(current);
    }
    stopLoading(current);

    favourite() = place;
    startLoadingIfNeeded(place);
    // Saved before the two notifications below, so their observers run after the new favourite was
    // handed to the defaults.
    save();
    postNotificationForNewFavouritePlace(place);
    postNotificationForChangedPlaces();
    return true;
}

Place ZEPlaceManager::setFavouriteToDefaultPlace()
{
    auto place = ZEForecastPlace::create();
    place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
    place->setName("Oslo");
    addFavouritePlace(place);
    return place;
}

Place ZEPlaceManager::setFavouriteToLocationPlace()
{
    auto place = ZEForecastPlace::create();
    // Set before the call, because addFavouritePlace() reads the state to decide whether the old
    // favourite is listed.
    place->setForecastState(ZEForecastState::PositionPending);
    addFavouritePlace(place);
    return place;
}

void ZEPlaceManager::setAllPlacesInNeedOfUpdate()
{
    checkThread();
    const platform::Date epoch = platform::Date::fromTimeIntervalSince1970(0);
    for (const Place& place : {state().previousFavourite, favourite()}) {
        if (place)
            place->setForecastLastUpdated(epoch);
    }
    for (const Place& place : lastVisited())
        place->setForecastLastUpdated(epoch);
}

void ZEPlaceManager::save()
{
    checkThread();
    // Only the keys whose places changed are archived again, and the defaults are written once.
    // A favourite nobody has read is stored as it is, and so is the widget's place it gives.
    platform::Dictionary changes;
    const Place previous = state().previousFavourite;
    stageArchive(changes, kZEPlaceManagerPreviousFavouriteKey, placesOf(previous), previous);
    // Asked before favourite() is called, because that call marks the favourite as read. When the
    // favourite is unread but no path is stored, the branch below reads the archive.
    const bool favouriteUnread = unreadFavouritePath().has_value();
    if (!favouriteUnread) {
        const Place current = favourite();
        stageArchive(changes, kZEPlaceManagerFavouriteKey, placesOf(current), current);
        // Written beside the archive so that the next run can answer hasFavouritePlace() and
        // isPlaceFavourite() without decoding the favourite.
        changes.set(kZEPlaceManagerFavouritePathKey, current ? platform::Value(current->forecastPath()) : platform::Value());
    }
    stageArchive(changes, kZEPlaceManagerLastVisitedKey, lastVisited(), platform::CodedObject::arrayOfObjects(lastVisited()));
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setObjectsForKeys(changes);
    defaults->synchronize();
    // Off the pad, savePlaceForWidget() calls favourite() and would decode the archive left alone
    // above. On a pad it uses the visited list, so it can run either way.
    if (!favouriteUnread || isPad())
        savePlaceForWidget();
}

void ZEPlaceManager::reset()
{
    checkThread();
    platform::Dictionary removals;
    for (const char* key : {kZEPlaceManagerFavouriteKey, kZEPlaceManagerFavouritePathKey, kZEPlaceManagerPreviousFavouriteKey,
             kZEPlaceManagerLastVisitedKey})
        removals.set(key, platform::Value());
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setObjectsForKeys(removals);
    defaults->synchronize();
    // The places in memory stay. With the records gone, the next save does not take the removed
    // keys for up to date.
    state().stored.clear();
}

void ZEPlaceManager::savePlaceForWidget()
{
    checkThread();
    const Place place = isPad() ? (lastVisited().empty() ? nullptr : lastVisited().front()) : favourite();
    platform::Dictionary widget;
    const auto url = place ? place->forecastURL() : std::nullopt;
    // An empty value removes its key: without a place all four keys are cleared, and a place
    // without an address clears just the URL.
    widget.set(kZEPlaceManagerWidgetNameKey, place ? platform::Value(place->name()) : platform::Value());
    widget.set(kZEPlaceManagerWidgetURLKey, url ? platform::Value(*url) : platform::Value());
    widget.set(kZEPlaceManagerWidgetLatitudeKey, place ? platform::Value(place->coordinate().latitude) : platform::Value());
    widget.set(kZEPlaceManagerWidgetLongitudeKey, place ? platform::Value(place->coordinate().longitude) : platform::Value());
    auto group = groupUserDefaults();
    group->setObjectsForKeys(widget);
    group->synchronize();
}

std::string ZEPlaceManager::titleForPlaces(const std::vector<Place>& places)
{
    std::string title;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i == 0)
            title = places[i]->name();
        else if (i + 1 == places.size())
            title += " " + ZELocalizationManager::localizedStringForKey("ZECommonAnd") + " " + places[i]->name();
        else
            title += ", " + places[i]->name();
    }
    return title;
}

// Places with the same warning share one entry: if A and B both carry a text with the same body,
// the result has one warning titled with both names.
std::vector<ZEForecastText> ZEPlaceManager::extremeForecasts()
{
    checkThread();
    // A copy, so the favourite can be appended without entering the visited list. Being last, its
    // name comes at the end of a title.
    std::vector<Place> places = lastVisited();
    if (Place current = favourite())
        places.push_back(std::move(current));

    std::vector<ZEForecastText> warnings;
    // keys[i] belongs to warnings[i]. The map is sorted by hash, so this list is needed to find
    // the places of each warning, which stay in the order they were first met.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<Place>> placesByKey;
    for (const Place& place : places) {
        for (const ZEForecastText& text : place->forecastText()) {
            if (text.textType().empty())
                continue;
            const std::string key = APCrypto::md5ForString(text.body());
            auto [entry, isNew] = placesByKey.try_emplace(key);
            // The favourite may also be among the recently visited places: its forecast is named
            // once.
            std::vector<Place>& named = entry->second;
            // Two objects count as one place by identity or by an equal forecast path. Empty paths
            // do not count as equal, so different places without one are each named.
            const bool sameForecast = std::any_of(named.begin(), named.end(), [&](const Place& other) {
                return other == place || (!place->forecastPath().empty() && other->forecastPath() == place->forecastPath());
            });
            if (!sameForecast)
                named.push_back(place);
            if (isNew) {
                keys.push_back(key);
                warnings.push_back(text);
            }
        }
    }
    for (std::size_t i = 0; i < warnings.size(); ++i)
        warnings[i].setTitle(titleForPlaces(placesByKey[keys[i]]));
    return warnings;
}

void ZEPlaceManager::postNotificationForChangedPlaces()
{
    platform::NotificationCenter::defaultCenter().post(kZEPlaceManagerDidChangePlacesNotification);
}

void ZEPlaceManager::postNotificationForNewFavouritePlace(const Place& place)
{
    if (place)
        platform::NotificationCenter::defaultCenter().post(kZEPlaceManagerDidAddFavouriteNotification, place);
    else
        platform::NotificationCenter::defaultCenter().post(kZEPlaceManagerDidAddFavouriteNotification);
}

void ZEPlaceManager::setPlaceLoaderForTesting(std::shared_ptr<ZEPlaceLoader> loader)
{
    state().loader = std::move(loader);
}

void ZEPlaceManager::resetForTesting()
{
    // Kept across the reset, so a test's loader stays in place. The fresh state reads the places
    // from the defaults again, as a new process would.
    std::shared_ptr<ZEPlaceLoader> loader = std::move(state().loader);
    state() = State();
    state().loader = std::move(loader);
}
