#pragma once
// DeviceProfile: the facts about "the device" that the phone platform would report (idiom, model,
// system name and version, screen, preferred languages, time zone, locale, where it stands). Linux
// has no such device, so the facts come from, in rising precedence:
//   1. defaults: a phone, "iPhone", "iPhone OS" "9.3", 375 x 667 points at scale 2, languages,
//      zone and locale from the environment ($LANGUAGE/$LANG, $TZ, /etc/localtime), machine from uname;
//   2. a JSON file named by $ZE_DEVICE_PROFILE, whose members replace defaults one by one:
//      {"idiom": "phone"|"pad", "model": "iPad", "systemName": "...", "systemVersion": "9.3",
//       "screenWidth": 768, "screenHeight": 1024, "scale": 2, "preferredLanguages": ["nb-NO"],
//       "timeZone": "Europe/Oslo", "locale": "nb_NO", "multitaskingSupported": true,
//       "messageComposerAvailable": true, "position": {"latitude": 59.91, "longitude": 10.75},
//       "installedApplications": ["zepanelapp"]}
//      (read through a link; an unreadable or malformed file, or one with a member not named here, is
//      logged and ignored; a pad without its own screen size gets 768 x 1024 and model "iPad");
//   3. environment variables ZE_DEVICE_IDIOM, ZE_DEVICE_MODEL, ZE_SYSTEM_VERSION,
//      ZE_PREFERRED_LANGUAGES (comma-separated), ZE_TIME_ZONE, ZE_LOCALE, and ZE_DEVICE_POSITION
//      ("LAT,LON" in decimal degrees, north and east positive: "59.91,10.75"; a value that is not
//      one is logged and ignored, like the other variables' unreadable values), and
//      ZE_INSTALLED_APPLICATIONS (comma-separated URL schemes; empty: none).
// Without a position the device has none to give: the position service (platform/location) answers
// "denied". Programs that take the environment from a user check it first (environmentProblem), so a
// typing error is said at once rather than met as a denial or a phone drawn in place of a pad.
// Tests set the profile directly with setCurrent.
//
// The profile in force also drives Locale::preferredLanguages(), Locale::currentLocale() and
// TimeZone::defaultTimeZone(): making it current installs those hooks.
//
// Thread: any. current() hands out a copy.

#include "platform/core/Result.h"
#include "platform/location/LocationCoordinate2D.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class UserInterfaceIdiom { Phone, Pad };

struct DeviceProfile {
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    std::string model = "iPhone";          // the marketing family, as the platform's `model` gives it
    std::string machine;                   // hardware identifier (uname's machine: "x86_64")
    std::string systemName = "iPhone OS";
    std::string systemVersion = "9.3";
    double screenWidth = 375;              // points, portrait
    double screenHeight = 667;
    double scale = 2;                      // pixels per point
    std::vector<std::string> preferredLanguages; // BCP-47 tags, most preferred first ("nb-NO")
    std::string timeZoneName;              // tz-database name ("Europe/Oslo")
    std::string localeIdentifier;          // "nb_NO"
    bool multitaskingSupported = true;     // the device runs apps in the background (old models: false)
    bool messageComposerAvailable = true;  // the system offers its text-message composer
    std::optional<LocationCoordinate2D> position; // where the device stands; none: it gives no position
    // The applications installed beside this one, each named by the URL scheme it opens ("zepanelapp"):
    // a link of one of these schemes can be opened (Application's URL opener in ze-weather). None by
    // default: no other application is there.
    std::vector<std::string> installedApplications;

    // The profile in force: the one set with setCurrent, else the one loaded (once) as above.
    static DeviceProfile current();
    // Makes `profile` the one in force and installs the Locale and TimeZone hooks.
    // SharedInstances::resetAll() drops the profile in force and its hooks; the next current() loads again.
    static void setCurrent(DeviceProfile profile);

    // Defaults, then the file, then the environment, as described above.
    static DeviceProfile load();

    // Applies the members present in a JSON profile text to `profile`. Fails (leaving `profile`
    // unchanged) on malformed JSON, a member it does not know, a member of the wrong type (a position
    // whose latitude or longitude is missing, not a number or off the globe among them) or an idiom
    // other than phone or pad.
    static Result<void> applyJSON(DeviceProfile& profile, std::string_view json);

    // The coordinate written "LAT,LON" in decimal degrees with a decimal point (blanks around either
    // number allowed), or an error saying what is wrong with `text`: not two numbers, or a latitude
    // beyond 90 or a longitude beyond 180 degrees either way.
    static Result<LocationCoordinate2D> positionFromText(std::string_view text);
    // What is wrong with the device the environment describes, in words for the user naming the
    // variable; nothing when every value is one it can take. Checked: ZE_DEVICE_IDIOM (phone or
    // pad), ZE_DEVICE_POSITION, ZE_TIME_ZONE (a zone this system knows), and the file ZE_DEVICE_PROFILE
    // names (read as load() reads it: readable, a JSON object whose members have their types, its
    // position on the globe and its zone known). load() ignores what this reports, with a log line.
    static std::optional<std::string> environmentProblem();

    // Whether one of the installed applications opens `url`: its scheme (before the first ':') is
    // one of theirs, ignoring letter case as URL schemes do.
    bool hasApplicationForURL(std::string_view url) const;

    bool isPad() const { return idiom == UserInterfaceIdiom::Pad; }
    // The major system version as a number ("9.3" gives 9; 0 when unreadable).
    int systemMajorVersion() const;

    friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};

} // namespace platform
