/*
 * Decides which device the program presents itself as, and keeps that answer as one profile shared
 * by the whole process. The first call to current() builds it with load(), which layers the
 * system's own values, then the JSON file named in the environment, then single environment
 * variables, so that later layers win. Putting a profile in force also installs its languages,
 * locale and time zone as the defaults of Locale and TimeZone, so load() has to read the system's
 * values before that happens. load() logs a bad setting and goes on without it, while
 * environmentProblem() runs the same parsers and returns the first problem as text.
 */
#include "platform/foundation/DeviceProfile.h"

#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sys/utsname.h>

namespace platform {
namespace {

constexpr const char* kDeviceProfileLog = "DeviceProfile";

// Declared ahead because the reset callback below calls it; the body comes after installHooks(),
// which it undoes.
void removeHooks();

// The profile in force; none until first loaded or set.
SharedState<std::optional<DeviceProfile>>& profileInForce()
{
    // The profile is loaded again on next use, and the zone and locale hooks it set are removed.
    static SharedState<std::optional<DeviceProfile>> s([](std::optional<DeviceProfile>& profile) {
        profile.reset();
        removeHooks();
    });
    return s;
}

// An unset variable and an empty one both come back as the empty string, so callers treat the two
// alike, as not set.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Splits at commas, trims blanks and tabs and drops empty items: " nb, ,en," gives "nb" and "en".
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        // For an item of blanks alone, find_first_not_of returns npos and the whole item is
        // erased; the next line then computes npos + 1, which wraps to 0, and erases nothing from
        // an empty string.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty())
            out.push_back(item);
        // After the last item end is text.size(), so start goes one past it and the loop ends.
        start = end + 1;
    }
    return out;
}

// Switching idiom brings that idiom's model and screen with it; a file may then set its own.
void useIdiomDefaults(DeviceProfile& profile, UserInterfaceIdiom idiom)
{
    // A default-constructed profile is the source of the phone's model and screen, so these values
    // are kept in one place. Scale and the other members are left as they are.
    const DeviceProfile phone;
    const bool pad = idiom == UserInterfaceIdiom::Pad;
    profile.idiom = idiom;
    profile.model = pad ? "iPad" : phone.model;
    profile.screenWidth = pad ? 768 : phone.screenWidth;
    profile.screenHeight = pad ? 1024 : phone.screenHeight;
}

// The match is exact and minds case: "Pad" is no idiom.
std::optional<UserInterfaceIdiom> idiomNamed(std::string_view name)
{
    if (name == "phone")
        return UserInterfaceIdiom::Phone;
    if (name == "pad")
        return UserInterfaceIdiom::Pad;
    return std::nullopt;
}

// A URL scheme as RFC 3986 writes one: a letter, then letters, digits, '+', '-' or '.'.
bool isURLScheme(std::string_view text)
{
    // Spelled out as ASCII ranges because std::isalpha depends on the C locale and could let other
    // letters through.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(),
        [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

// The first of `schemes` that is none, with its quotes; nothing when all are schemes.
std::optional<std::string> notAScheme(const std::vector<std::string>& schemes)
{
    // An empty list has no bad entry, so an unset variable passes this check too.
    for (const std::string& scheme : schemes)
        if (!isURLScheme(scheme))
            return "\u201c" + escapedControlCharacters(scheme) + "\u201d";
    return std::nullopt;
}

bool sameLettersIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 127 can be, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Every member a profile may have. One written otherwise ("idom", "screenWidht") is refused rather
// than passed over: a member passed over leaves its default, a phone where a pad was meant.
constexpr std::string_view kMembers[] = {
    "idiom", "model", "systemName", "systemVersion", "screenWidth", "screenHeight", "scale", "preferredLanguages",
    "timeZone", "locale", "multitaskingSupported", "messageComposerAvailable", "position", "installedApplications",
};

// The name goes into the message unescaped, so pass only the fixed member names; text taken from a
// profile goes through quoted().
Error badMember(std::string_view name)
{
    return makeCocoaError(kPropertyListReadCorruptError, "Device profile member \u201c" + std::string(name) + "\u201d has the wrong type");
}

// A quoted piece of what the user wrote, safe to print.
std::string quoted(std::string_view text)
{
    return "\u201c" + escapedControlCharacters(text) + "\u201d";
}

// A coordinate on the globe, or what is wrong with it.
Result<LocationCoordinate2D> checkedCoordinate(double latitude, double longitude)
{
    // The isfinite test is needed beside the bounds: NaN compares false with both, so it would
    // pass them as a valid latitude.
    if (!std::isfinite(latitude) || latitude < -90 || latitude > 90)
        return makeCocoaError(kPropertyListReadCorruptError, "the latitude must be from -90 to 90 degrees, not " + strCat(latitude));
    if (!std::isfinite(longitude) || longitude < -180 || longitude > 180)
        return makeCocoaError(kPropertyListReadCorruptError, "the longitude must be from -180 to 180 degrees, not " + strCat(longitude));
    return LocationCoordinate2D{latitude, longitude};
}

// The "position" member of a profile's JSON object: none when absent or null, else the coordinate
// it names, or an error when it is not {"latitude": LAT, "longitude": LON} on the globe.
Result<std::optional<LocationCoordinate2D>> positionMember(const Value& root)
{
    const Value& member = root["position"];
    if (member.isNull())
        return std::optional<LocationCoordinate2D>();
    const Value& latitude = member["latitude"];
    const Value& longitude = member["longitude"];
    if (!member.isDictionary() || !latitude.asNumber() || !longitude.asNumber())
        return makeCocoaError(kPropertyListReadCorruptError,
            "Device profile member \u201cposition\u201d must be {\"latitude\": LAT, \"longitude\": LON} in decimal degrees");
    Result<LocationCoordinate2D> coordinate = checkedCoordinate(*latitude.asNumber(), *longitude.asNumber());
    // The range error speaks only of a latitude or longitude, so the member's name is put in front
    // of it here.
    if (!coordinate)
        return makeCocoaError(kPropertyListReadCorruptError, "Device profile member \u201cposition\u201d: " + coordinate.error().localizedDescription());
    return std::optional<LocationCoordinate2D>(*coordinate);
}

// The file ZE_DEVICE_PROFILE names, read the same way by load() and environmentProblem(): a file
// the user names may be a link to where the profiles are kept.
Result<Data> readProfileFile(const std::string& path)
{
    return FileManager::defaultManager()->contentsAtPath(path, FileManager::kDefaultReadLimit, SymbolicLinks::Follow);
}

Result<void> applyProfileFile(DeviceProfile& profile, const Result<Data>& data)
{
    // A failed read is handed on as it is, so callers handle an unreadable file and a bad profile
    // in the same way.
    if (!data)
        return data.error();
    return DeviceProfile::applyJSON(profile, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// Hooks read the profile in force each time, so setCurrent needs to install them only once.
void installHooks(const DeviceProfile& profile)
{
    // The lambda looks up current() whenever it is called, while the locale and zone below are
    // copied from the profile now. A change of profile therefore reaches those two only by running
    // installHooks() again, as setCurrent() does.
    Locale::setPreferredLanguagesProvider([] { return DeviceProfile::current().preferredLanguages; });
    Locale::setCurrentLocale(profile.localeIdentifier.empty() ? std::nullopt : std::optional(Locale(profile.localeIdentifier)));
    // An unknown name leaves zone empty, and setDefaultTimeZone() then gets the same nullopt that
    // removeHooks() passes. An empty name takes that path without a warning.
    std::optional<TimeZone> zone = TimeZone::timeZoneWithName(profile.timeZoneName);
    if (!zone && !profile.timeZoneName.empty())
        Log::warning(kDeviceProfileLog, "Unknown time zone \u201c" + profile.timeZoneName + "\u201d; using the system's");
    TimeZone::setDefaultTimeZone(zone);
}

void removeHooks()
{
    Locale::setPreferredLanguagesProvider({});
    Locale::setCurrentLocale(std::nullopt);
    TimeZone::setDefaultTimeZone(std::nullopt);
}

} // namespace

// Returns a copy, so a later setCurrent() does not change a profile the caller already holds.
DeviceProfile DeviceProfile::current()
{
    if (std::optional<DeviceProfile> profile = profileInForce().with([](std::optional<DeviceProfile>& p) { return p; }))
        return *profile;
    // Loading reads the environment through Locale and TimeZone, which must not see our own hooks.
    DeviceProfile loaded = load();
    // The profile is tested again because another thread may have stored one while this one was in
    // load(). The stored profile wins: the one loaded here is dropped, its hooks are not
    // installed, and both callers get the same answer.
    return profileInForce().with([&](std::optional<DeviceProfile>& profile) {
        if (!profile) {
            profile = loaded;
            installHooks(loaded);
        }
        return *profile;
    });
}

void DeviceProfile::setCurrent(DeviceProfile profile)
{
    // The profile and its hooks change within one with() call, as in current(); keep them together
    // so that the locale and zone in force belong to the stored profile.
    profileInForce().with([&](std::optional<DeviceProfile>& current) {
        current = profile;
        installHooks(profile);
    });
}

// Each step overwrites what the earlier ones set, so the order is the precedence: built-in
// defaults, the system, the profile file, then the single variables. Nothing here puts the result
// in force; current() does that.
DeviceProfile DeviceProfile::load()
{
    DeviceProfile profile;
    utsname names {};
    // When uname fails, machine keeps its built-in default.
    if (::uname(&names) == 0)
        profile.machine = names.machine;
    profile.preferredLanguages = Locale::preferredLanguages();
    profile.timeZoneName = TimeZone::defaultTimeZone().name();
    profile.localeIdentifier = Locale::currentLocale().identifier();

    if (std::string path = env("ZE_DEVICE_PROFILE"); !path.empty()) {
        // applyJSON() changes nothing when it fails, so after the warning the profile still holds
        // the system's values and the variables below apply to those.
        if (Result<void> applied = applyProfileFile(profile, readProfileFile(path)); !applied)
            Log::warning(kDeviceProfileLog, "Ignoring device profile " + path + ": " + applied.error().localizedDescription());
    }

    // Comes before ZE_DEVICE_MODEL because switching idiom replaces the model; the other way
    // round, a model given by variable would be lost.
    if (std::string v = env("ZE_DEVICE_IDIOM"); !v.empty()) {
        if (auto idiom = idiomNamed(v); !idiom)
            Log::error(kDeviceProfileLog, "Ignoring ZE_DEVICE_IDIOM, which is neither phone nor pad");
        else if (*idiom != profile.idiom)
            useIdiomDefaults(profile, *idiom);
    }
    if (std::string v = env("ZE_DEVICE_MODEL"); !v.empty())
        profile.model = v;
    if (std::string v = env("ZE_SYSTEM_VERSION"); !v.empty())
        profile.systemVersion = v;
    // A list of nothing but commas and blanks comes out empty and counts as not set.
    if (auto languages = splitList(env("ZE_PREFERRED_LANGUAGES")); !languages.empty())
        profile.preferredLanguages = languages;
    // The name is taken unchecked: installHooks() warns about an unknown one and falls back to the
    // system's zone.
    if (std::string v = env("ZE_TIME_ZONE"); !v.empty())
        profile.timeZoneName = v;
    if (std::string v = env("ZE_LOCALE"); !v.empty())
        profile.localeIdentifier = Locale::canonicalLocaleIdentifierFromString(v);
    // One bad entry rejects the whole list, and the applications from the profile file then stay
    // in force.
    if (auto schemes = splitList(env("ZE_INSTALLED_APPLICATIONS")); !schemes.empty()) {
        if (notAScheme(schemes))
            Log::error(kDeviceProfileLog, "Ignoring ZE_INSTALLED_APPLICATIONS, which is not a list of URL schemes");
        else
            profile.installedApplications = std::move(schemes);
    }
    if (std::string v = env("ZE_DEVICE_POSITION"); !v.empty()) {
        // The value stays out of the log: it may be a position all but for a typing error.
        if (Result<LocationCoordinate2D> position = positionFromText(v))
            profile.position = *position;
        else
            Log::error(kDeviceProfileLog, "Ignoring ZE_DEVICE_POSITION, which is not LAT,LON in decimal degrees on the globe");
    }
    return profile;
}

// Splits at the first comma and reads each side as a plain decimal: "59.91, 10.75" gives "59.91"
// and " 10.75", and after trimming latitude 59.91 and longitude 10.75. Decimal commas are refused:
// "59,91,10,75" splits into "59" and "91,10,75", and the second part holds characters that are not
// allowed.
Result<LocationCoordinate2D> DeviceProfile::positionFromText(std::string_view text)
{
    const auto malformed = [&] {
        return makeCocoaError(kPropertyListReadCorruptError,
            quoted(text) + " is not LAT,LON in decimal degrees with a decimal point (such as 59.91,10.75)");
    };
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return malformed();
    double numbers[2] = {};
    const std::string_view parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
    for (int i = 0; i < 2; ++i) {
        std::string_view part = parts[i];
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        // Plain decimals only: from_chars would also take "inf", "nan" and exponents.
        if (part.empty() || part.find_first_not_of("+-.0123456789") != std::string_view::npos)
            return malformed();
        // from_chars takes a leading minus but no plus, so the plus is removed here. A second sign
        // is refused, since "+-5" would otherwise read as -5. A lone "+" leaves an empty part,
        // which from_chars reports as an error.
        if (part.front() == '+') {
            part.remove_prefix(1);
            if (!part.empty() && (part.front() == '+' || part.front() == '-'))
                return malformed();
        }
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), numbers[i], std::chars_format::fixed);
        // from_chars stops without an error at the first character it cannot use: "1.2.3" reads as
        // 1.2 with ".3" left over. Only a part read to its end counts.
        if (error != std::errc() || end != part.data() + part.size())
            return malformed();
    }
    return checkedCoordinate(numbers[0], numbers[1]);
}

// Stops at the first problem, in the order below, and puts no profile in force. Model, system
// version, languages and locale are not checked, as load() takes any text for them. Unlike
// load()'s log line, the text returned can repeat the position the user wrote.
std::optional<std::string> DeviceProfile::environmentProblem()
{
    if (std::string v = env("ZE_DEVICE_IDIOM"); !v.empty() && !idiomNamed(v))
        return "ZE_DEVICE_IDIOM: " + quoted(std::string_view(v)) + " is no idiom (phone or pad)";
    if (std::string v = env("ZE_DEVICE_POSITION"); !v.empty()) {
        if (Result<LocationCoordinate2D> position = positionFromText(v); !position)
            return "ZE_DEVICE_POSITION: " + position.error().localizedDescription();
    }
    if (std::string v = env("ZE_TIME_ZONE"); !v.empty() && !TimeZone::timeZoneWithName(v))
        return "ZE_TIME_ZONE: " + quoted(std::string_view(v)) + " is no time zone name (such as Europe/Oslo)";
    if (std::optional<std::string> bad = notAScheme(splitList(env("ZE_INSTALLED_APPLICATIONS"))))
        return "ZE_INSTALLED_APPLICATIONS: " + *bad + " is no URL scheme (the applications are named by the schemes they open, "
               "comma-separated, such as zepanelapp)";
    const std::string path = env("ZE_DEVICE_PROFILE");
    if (path.empty())
        return std::nullopt;
    // What the file says on its own: its time zone is checked only when it names one.
    DeviceProfile fromFile;
    if (Result<void> applied = applyProfileFile(fromFile, readProfileFile(path)); !applied)
        return "ZE_DEVICE_PROFILE " + escapedControlCharacters(path) + ": " + applied.error().localizedDescription();
    if (!fromFile.timeZoneName.empty() && !TimeZone::timeZoneWithName(fromFile.timeZoneName))
        return "ZE_DEVICE_PROFILE " + escapedControlCharacters(path) + ": Device profile member \u201ctimeZone\u201d: "
            + quoted(std::string_view(fromFile.timeZoneName)) + " is no time zone name (such as Europe/Oslo)";
    return std::nullopt;
}

// Applies all of the JSON or none of it. Unknown members are refused first, then the idiom is set,
// then the single members on top of it. A member that is absent keeps the value the profile came
// with.
Result<void> DeviceProfile::applyJSON(DeviceProfile& profile, std::string_view json)
{
    Value root = ZE_TRY(JSONSerialization::JSONObjectWithData(json));
    if (!root.isDictionary())
        return makeCocoaError(kPropertyListReadCorruptError, "A device profile must be a JSON object");
    for (const std::string& key : root.asDictionary()->keys()) {
        if (std::ranges::find(kMembers, key) == std::end(kMembers)) {
            std::string members;
            for (std::string_view member : kMembers)
                members += (members.empty() ? "" : ", ") + std::string(member);
            return makeCocoaError(kPropertyListReadCorruptError,
                "Device profile member " + quoted(key) + " is unknown (the members are " + members + ")");
        }
    }
    // Every change goes to this copy, and profile is assigned only at the end. With {"model": "X",
    // "scale": 0} the model is already set in the copy when scale is refused, yet the caller's
    // profile keeps its old model.
    DeviceProfile updated = profile;
    // There is no test for null here, unlike for the members below: an idiom that is present must
    // be a string.
    if (const Value* v = root.asDictionary()->find("idiom")) {
        if (!v->isString())
            return badMember("idiom");
        const auto idiom = idiomNamed(*v->asString());
        if (!idiom)
            return makeCocoaError(kPropertyListReadCorruptError,
                "Device profile member \u201cidiom\u201d: " + quoted(*v->asString()) + " is no idiom (phone or pad)");
        // Must come before the model and screen members are read, so that they override the
        // idiom's defaults: {"idiom": "pad", "screenWidth": 834} gives an iPad of 834 by 1024.
        // Naming the idiom the profile already has still resets its model and screen.
        useIdiomDefaults(updated, *idiom);
    }
    // Null counts as absent and leaves target alone, so false means only a wrong type. An empty
    // string is accepted and does replace the old value.
    auto readString = [&](const char* key, std::string& target) -> bool {
        const Value& v = root[key];
        if (v.isNull())
            return true;
        if (!v.isString())
            return false;
        target = *v.asString();
        return true;
    };
    // Works as readString does, but also refuses zero and negative numbers, as a screen size or
    // scale has to be above zero. The caller reports those as a wrong type too.
    auto readNumber = [&](const char* key, double& target) -> bool {
        const Value& v = root[key];
        if (v.isNull())
            return true;
        if (!v.asNumber() || *v.asNumber() <= 0)
            return false;
        target = *v.asNumber();
        return true;
    };
    // The pairs hold pointers into updated, so writing through target changes the copy; key serves
    // both the lookup and the error message.
    for (auto [key, target] : {std::pair{"model", &updated.model}, std::pair{"systemName", &updated.systemName},
             std::pair{"systemVersion", &updated.systemVersion}, std::pair{"timeZone", &updated.timeZoneName},
             std::pair{"locale", &updated.localeIdentifier}})
        if (!readString(key, *target))
            return badMember(key);
    for (auto [key, target] : {std::pair{"screenWidth", &updated.screenWidth}, std::pair{"screenHeight", &updated.screenHeight},
             std::pair{"scale", &updated.scale}})
        if (!readNumber(key, *target))
            return badMember(key);
    for (auto [key, target] : {std::pair{"multitaskingSupported", &updated.multitaskingSupported},
             std::pair{"messageComposerAvailable", &updated.messageComposerAvailable}}) {
        const Value& v = root[key];
        if (v.isNull())
            continue;
        if (!v.isBool())
            return badMember(key);
        *target = *v.asBool();
    }
    if (const Value& v = root["preferredLanguages"]; !v.isNull()) {
        if (!v.isArray())
            return badMember("preferredLanguages");
        std::vector<std::string> languages;
        for (const Value& item : *v.asArray()) {
            if (!item.isString())
                return badMember("preferredLanguages");
            languages.push_back(*item.asString());
        }
        // An empty array replaces the old list with an empty one, whereas null leaves the old list
        // in place.
        updated.preferredLanguages = std::move(languages);
    }
    // positionMember() returns an empty position for null, which would clear the one the profile
    // came with; the test here keeps it.
    if (!root["position"].isNull())
        updated.position = ZE_TRY(positionMember(root));
    if (const Value& v = root["installedApplications"]; !v.isNull()) {
        if (!v.isArray())
            return badMember("installedApplications");
        std::vector<std::string> schemes;
        for (const Value& item : *v.asArray()) {
            if (!item.isString() || !isURLScheme(*item.asString()))
                return badMember("installedApplications");
            schemes.push_back(*item.asString());
        }
        // An empty array means that no applications are installed. ZE_INSTALLED_APPLICATIONS
        // cannot say this, since an empty variable counts as not set.
        updated.installedApplications = std::move(schemes);
    }
    // Done once all members are read, so it covers an identifier from the JSON as well as one the
    // profile came with. An empty one stays empty, which installHooks() takes as no locale of its
    // own.
    if (!updated.localeIdentifier.empty())
        updated.localeIdentifier = Locale::canonicalLocaleIdentifierFromString(updated.localeIdentifier);
    profile = std::move(updated);
    return {};
}

bool DeviceProfile::hasApplicationForURL(std::string_view url) const
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view scheme = url.substr(0, colon);
    return std::any_of(installedApplications.begin(), installedApplications.end(),
        [&](const std::string& installed) { return sameLettersIgnoringCase(installed, scheme); });
}

int DeviceProfile::systemMajorVersion() const
{
    int major = 0;
    // Reading stops at the first character that is not a digit, so "12.4" gives 12. When the text
    // is empty, starts with a letter or holds a number too large for int, from_chars leaves major
    // untouched and the result is 0.
    std::from_chars(systemVersion.data(), systemVersion.data() + systemVersion.size(), major);
    return major;
}

} // namespace platform
