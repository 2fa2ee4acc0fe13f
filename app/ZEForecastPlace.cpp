/*
 * Holds the behaviour of one forecast place: its state queries, its addresses and descriptive
 * texts, its archiving and its loading requests. The addresses are derived on request from one
 * stored path, with the language segment swapped for the current setting. For archiving, the steps
 * and texts are wrapped in small coding objects; encoding wraps references to the place's records,
 * while decoding builds owning wrappers whose records are copied out again. Both directions depend
 * on the same key and class names. Loading goes to the shared connection, which needs the place to
 * be owned by a shared_ptr.
 */
#include "app/ZEForecastPlace.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "app/ZEForecastConnection.h"
#include "app/ZEForecastServer.h"
#include "app/ZELocalizationManager.h"
#include "app/ZESettingsManager.h"
#include "nowforecast/LocationConstraint.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/StringUtils.h"

namespace {

// The time steps and texts are plain values; in an archive each travels as an object of its class.
// Decoding makes one such object per record, holding the record it read.
template <typename Record>
class CodedRecord final : public platform::Coding {
public:
    explicit CodedRecord(Record record) : record_(std::move(record)) {}

    std::string classNameForCoder() const override { return Record::kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override { record_.encodeWithCoder(coder); }
    const Record& record() const { return record_; }

    static void registerClass()
    {
        // The factory answers to the class name that RecordReference writes as well, so what was
        // encoded through a reference is decoded as an owning CodedRecord.
        platform::KeyedUnarchiver::setClass(Record::kClassName, [](platform::KeyedUnarchiver& coder) {
            return std::make_shared<CodedRecord>(Record::initWithCoder(coder));
        });
    }

private:
    Record record_;
};

// Encoding refers to the place's own records instead of copying each one: the archiver runs an
// object's encodeWithCoder within the encodeObject call that hands it over, while the place is
// encoding itself, so the records outlive every use of the reference.
template <typename Record>
class RecordReference final : public platform::Coding {
public:
    explicit RecordReference(const Record& record) : record_(&record) {}

    // Must stay equal to the name CodedRecord registers; under another name the written records
    // would find no factory when decoded.
    std::string classNameForCoder() const override { return Record::kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override { record_->encodeWithCoder(coder); }

private:
    const Record* record_;
};

// An array node of references to `records`. One allocation holds them all, and each member shares
// it: the archiver tells objects apart by address, which each reference still has of its own.
template <typename Record>
platform::CodedObject codedArray(const std::vector<Record>& records)
{
    // The vector gets its full size here and must not grow afterwards: the items made below hold
    // addresses of its elements, which a reallocation would invalidate.
    auto references = std::make_shared<std::vector<RecordReference<Record>>>(records.begin(), records.end());
    platform::CodedObject::Array items;
    items.reserve(references->size());
    for (RecordReference<Record>& reference : *references)
        items.emplace_back(std::shared_ptr<platform::Coding>(references, &reference));
    return platform::CodedObject::array(std::move(items));
}

// The records of an array node; members of another kind are left out.
template <typename Record>
std::vector<Record> recordsOf(const platform::CodedObject& node)
{
    // A node that is not an array gives an empty list, the same result as an empty array.
    std::vector<Record> records;
    if (const auto* items = node.array()) {
        for (const platform::CodedObject& item : *items) {
            if (auto coded = item.objectOfClass<CodedRecord<Record>>())
                records.push_back(coded->record());
        }
    }
    return records;
}

// Appends `piece` to `line`, after ", " unless the line is still empty.
void appendWithComma(std::string& line, const std::string& piece)
{
    // Has to come before the separator is added: "Oslo" followed by an empty piece would otherwise
    // end as "Oslo, ".
    if (piece.empty())
        return;
    if (!line.empty())
        line += ", ";
    line += piece;
}

} // namespace

// The cached eligibility is dropped and the new coordinate stored before anyone is told, so code
// reacting to the change does not meet an answer for the old position. Setting an equal coordinate
// still calls changed() but keeps the cache and posts no coordinate notification.
void ZEForecastPlace::setCoordinate(platform::LocationCoordinate2D coordinate)
{
    const bool moved = coordinate != coordinate_;
    if (moved)
        nowForecastEligibility_.reset();
    coordinate_ = coordinate;
    changed();
    if (moved) {
        // Empty when no shared_ptr owns the place; the notification is then skipped, where
        // shared_from_this would throw.
        if (auto self = weak_from_this().lock())
            platform::NotificationCenter::defaultCenter().post(kZEForecastPlaceDidChangeCoordinateNotification, self);
    }
}

bool ZEForecastPlace::isForecastStateNormal() const
{
    return forecastState_ == ZEForecastState::Loaded;
}

// Waiting for a position counts as processing too, although no forecast has been asked for by
// then.
bool ZEForecastPlace::isForecastStateProcessing() const
{
    return forecastState_ == ZEForecastState::Queued || forecastState_ == ZEForecastState::Loading
        || forecastState_ == ZEForecastState::PositionPending;
}

bool ZEForecastPlace::isForecastStateError() const
{
    return forecastState_ == ZEForecastState::Failed || forecastState_ == ZEForecastState::PositionFailed;
}

// Nothing when the place has no path. The stored path is left as it is and translated on each
// call, so a language change shows in the next address without touching the place.
std::optional<std::string> ZEForecastPlace::forecastURLWithEndPoint(std::string_view endPoint) const
{
    if (forecastPath_.empty())
        return std::nullopt;
    return ZEForecastServer::urlWithPlacePath(replaceWithCurrentLocalization(forecastPath_), endPoint);
}

std::optional<std::string> ZEForecastPlace::forecastURL() const
{
    return forecastURLWithEndPoint("varsel.xml");
}

std::optional<std::string> ZEForecastPlace::nowURL() const
{
    return forecastURLWithEndPoint("varsel_nu.xml");
}

// Built from the path like the other addresses; storedMeteogramURL_ is not consulted.
std::optional<std::string> ZEForecastPlace::forecastMeteogramURL() const
{
    return forecastURLWithEndPoint("avansert_meteogram.svg");
}

std::optional<std::string> ZEForecastPlace::forecastPadLongtermURL() const
{
    return forecastURLWithEndPoint("langtidsvarsel_nettbrett.html");
}

std::optional<std::string> ZEForecastPlace::forecastPadHourByHourURL() const
{
    return forecastURLWithEndPoint("time_for_time_nettbrett.html");
}

std::optional<std::string> ZEForecastPlace::forecastPadOverviewURL() const
{
    return forecastURLWithEndPoint("oversikt_nettbrett.html");
}

// Any language other than the two Norwegian ones gets "/place/". In Nynorsk "/sted/Norge/" becomes
// "/stad/Norge/": the "/place/" pass finds nothing, the "/sted/" pass replaces, and the wanted
// segment is skipped. Matching ignores case, so "/Sted/" is replaced as well.
std::string ZEForecastPlace::replaceWithCurrentLocalization(std::string_view path)
{
    const auto settings = ZESettingsManager::shared();
    std::string_view wanted = "/place/";
    if (settings->isAppUsingNorwegianBokmal())
        wanted = "/sted/";
    else if (settings->isAppUsingNorwegianNynorsk())
        wanted = "/stad/";
    std::string result(path);
    for (std::string_view segment : {"/place/", "/sted/", "/stad/"}) {
        if (segment != wanted)
            result = platform::stringByReplacingOccurrences(result, segment, wanted, platform::StringCompareOption::CaseInsensitive);
    }
    return result;
}

bool ZEForecastPlace::shouldSearchForNowForecast() const
{
    const auto address = nowURL();
    if (!address || address->empty())
        return false;
    // The country test runs once per coordinate and its answer is kept until setCoordinate sees a
    // move. The address is checked before this on every call, so a place without a path returns
    // false without filling the cache.
    if (!nowForecastEligibility_)
        nowForecastEligibility_ = LocationConstraint::isLocationInNorwaySwedenFinland(coordinate_);
    return *nowForecastEligibility_;
}

std::string ZEForecastPlace::accessibilityLabelForPlaceType(ZEPlaceRowKind kind) const
{
    if (isForecastStateNormal()) {
        switch (kind) {
        case ZEPlaceRowKind::Favourite:
            return ZELocalizationManager::localizedStringForKey("ZECommonMyFavourite") + ", " + name_;
        case ZEPlaceRowKind::PositionForecast:
            return ZELocalizationManager::localizedStringForKey("ZEForecastListViewControllerPositionForecast") + ", " + name_;
        case ZEPlaceRowKind::Place:
            return name_;
        }
        // Reached only by a kind outside the three cases above, each of which returns.
        return ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingDataFailed");
    }
    if (isForecastStateProcessing())
        return ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingData");
    // Covers the failed states and also any state that is neither normal nor processing.
    return ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingDataFailed");
}

// Type "By", municipality "Oslo", region "Viken" and country "Norge" give "By, Oslo (Viken),
// Norge"; without the municipality the region takes its place: "By, Viken, Norge". Empty parts
// leave no stray comma.
std::string ZEForecastPlace::aggregatedDescription() const
{
    std::string line = stringByCapitalizingFirstLetter(type_);
    if (!municipality_.empty()) {
        appendWithComma(line, municipality_);
        if (!region_.empty())
            line += " (" + region_ + ")";
    } else {
        appendWithComma(line, region_);
    }
    appendWithComma(line, country_);
    return line;
}

// One part is enough: an empty geobase with the ID "12" gives "_12". Only when both are empty is
// there no ID.
std::optional<std::string> ZEForecastPlace::baseID() const
{
    if (geobase_.empty() && geobaseID_.empty())
        return std::nullopt;
    return geobase_ + "_" + geobaseID_;
}

// Has to run before a place is unarchived, since it tells the unarchiver how to make each of the
// three classes. classesForCoding lists the same three names, so a class added to the archive
// belongs in both.
void ZEForecastPlace::registerClassesForCoding()
{
    platform::KeyedUnarchiver::setClass<ZEForecastPlace>(kClassName);
    CodedRecord<ZEForecastData>::registerClass();
    CodedRecord<ZEForecastText>::registerClass();
}

std::set<std::string> ZEForecastPlace::classesForCoding()
{
    return {kClassName, ZEForecastData::kClassName, ZEForecastText::kClassName};
}

// The keys are the archive format and must match initWithCoder letter for letter, or the value is
// lost on decoding. "forecastURL" holds the path, not a full address. The forecast state and the
// cached eligibility are not written.
void ZEForecastPlace::encodeWithCoder(platform::KeyedArchiver& coder) const
{
    coder.encodeString(name_, "name");
    coder.encodeString(type_, "type");
    coder.encodeString(region_, "region");
    coder.encodeString(country_, "country");
    coder.encodeString(municipality_, "municipality");
    coder.encodeString(geobase_, "geobase");
    coder.encodeString(geobaseID_, "geobaseID");
    coder.encodeString(forecastPath_, "forecastURL");
    coder.encodeString(storedMeteogramURL_, "forecastMeteogramURL");
    coder.encodeDate(forecastLastUpdated_, "forecastLastUpdated");
    platform::CodedObject::Dictionary days;
    days.reserve(forecastDictonary_.size());
    for (const auto& [day, steps] : forecastDictonary_)
        days.emplace_back(day, codedArray(steps));
    coder.encodeObject(platform::CodedObject::dictionary(std::move(days)), "forecastDictonary");
    coder.encodeObject(codedArray(forecastSummary_), "forecastSummary");
    coder.encodeObject(codedArray(forecastText_), "forecastText");
    // Narrowed to single precision. A coordinate read from a forecast document was parsed in that
    // precision and loses nothing; a finer one is rounded, near latitude 59.9 to steps of about
    // 0.000004 degrees.
    coder.encodeFloat(static_cast<float>(coordinate_.latitude), "cordinateLatitude");
    coder.encodeFloat(static_cast<float>(coordinate_.longitude), "cordinateLongitude");
}

// Fields are set directly instead of through setCoordinate, so decoding posts no coordinate
// notification. Missing strings become empty.
std::shared_ptr<ZEForecastPlace> ZEForecastPlace::initWithCoder(platform::KeyedUnarchiver& coder)
{
    auto place = create();
    place->name_ = coder.decodeStringForKey("name").value_or("");
    place->type_ = coder.decodeStringForKey("type").value_or("");
    place->region_ = coder.decodeStringForKey("region").value_or("");
    place->country_ = coder.decodeStringForKey("country").value_or("");
    place->municipality_ = coder.decodeStringForKey("municipality").value_or("");
    place->geobase_ = coder.decodeStringForKey("geobase").value_or("");
    place->geobaseID_ = coder.decodeStringForKey("geobaseID").value_or("");
    place->forecastPath_ = coder.decodeStringForKey("forecastURL").value_or("");
    place->storedMeteogramURL_ = coder.decodeStringForKey("forecastMeteogramURL").value_or("");
    place->forecastLastUpdated_ = coder.decodeDateForKey("forecastLastUpdated");
    if (const auto* days = coder.decodeObjectForKey("forecastDictonary").dictionary()) {
        for (const auto& [day, steps] : *days)
            place->forecastDictonary_[day] = recordsOf<ZEForecastData>(steps);
    }
    place->forecastSummary_ = recordsOf<ZEForecastData>(coder.decodeObjectForKey("forecastSummary"));
    place->forecastText_ = recordsOf<ZEForecastText>(coder.decodeObjectForKey("forecastText"));
    place->coordinate_ = {coder.decodeFloatForKey("cordinateLatitude"), coder.decodeFloatForKey("cordinateLongitude")};
    return place;
}

// The connection decides whether the forecast is due, so repeated calls are left to its judgement.
// shared_from_this throws unless a shared_ptr already owns the place, so this cannot be called
// from a constructor.
void ZEForecastPlace::startLoadingIfNeeded()
{
    const std::shared_ptr<ZEForecastConnection> connection = ZEForecastConnection::sharedInstance();
    if (connection->isForecastInNeedOfUpdate(shared_from_this()))
        connection->startLoadingForecastForPlace(shared_from_this());
}

void ZEForecastPlace::stopLoading()
{
    ZEForecastConnection::sharedInstance()->stopLoadingForecastForPlace(shared_from_this());
}
