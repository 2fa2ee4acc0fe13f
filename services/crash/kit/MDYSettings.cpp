/*
 * Answers the crash kit's configuration questions from two separate sources. Endpoints and the
 * package, submit and urgent switches go through valueForConfigurationKey, which looks the key up
 * afresh on each call, so they do not depend on the downloaded document. Feature flags, session
 * limits, the beta duration and prompt texts are read from the document copied at construction,
 * with a default at each getter. Both paths share booleanValue, so a flag reads the same whether
 * it arrives as a boolean, a number or a string.
 */
#include "services/crash/kit/MDYSettings.h"

#include "services/crash/kit/MDYConsole.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace {

const char* endpointTableKey(const std::string& key)
{
    if (key == "ReportsEndpoint")
        return "crash.reports";
    if (key == "BetaEndpoint")
        return "crash.beta";
    return nullptr;
}

} // namespace

// The members are initialised in the order the header declares them, so document_ is built from
// the stored dictionary, not from the parameter, which has been moved from by then. Swapping the
// two declarations would break this. Without a dictionary document_ is a null value.
MDYSettings::MDYSettings(std::optional<platform::Dictionary> settingsDictionary)
    : settingsDictionary_(std::move(settingsDictionary)),
      document_(settingsDictionary_ ? platform::Value(*settingsDictionary_) : platform::Value())
{
}

std::optional<platform::Dictionary> MDYSettings::configuration()
{
    const platform::Value mayday = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("Mayday");
    // An entry of another type counts as no configuration. The dictionary is returned by copy
    // because the pointer reaches into a local value.
    if (const platform::Dictionary* dictionary = mayday.asDictionary())
        return *dictionary;
    return std::nullopt;
}

platform::Dictionary MDYSettings::defaultConfiguration()
{
    return platform::Dictionary{
        {"ReportsEndpoint", kMDYDefaultReportsEndpoint},
        {"BetaEndpoint", kMDYDefaultBetaEndpoint},
        {"PackageReports", true},
        {"SubmitReports", true},
        {"UrgentReports", true},
    };
}

// The first source that has the key decides, even when its value is of an unusable type or empty:
// a variable set to "" still hides the information dictionary and the default, and a switch then
// reads as false. Environment values arrive as strings, so callers must accept "NO" as well as a
// real boolean.
platform::Value MDYSettings::valueForConfigurationKey(const std::string& key)
{
    if (const char* environment = std::getenv(("Mayday" + key).c_str())) {
        MDYConsoleLog("[Mayday:Crash] override: '" + key + "' => '" + environment + "'");
        return platform::Value(std::string(environment));
    }
    if (const std::optional<platform::Dictionary> configured = configuration()) {
        if (const platform::Value* value = configured->find(key))
            return *value;
    }
    const platform::Dictionary defaults = defaultConfiguration();
    if (const platform::Value* value = defaults.find(key))
        return *value;
    return platform::Value();
}

// Null, arrays and dictionaries read as false.
bool MDYSettings::booleanValue(const platform::Value& value)
{
    if (const std::optional<bool> flag = value.asBool())
        return *flag;
    if (const std::optional<double> number = value.asNumber())
        return *number != 0;
    const std::string* text = value.asString();
    if (!text)
        return false;
    size_t i = 0;
    // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can be.
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i])))
        ++i;
    if (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-'))
        ++i;
    // Leading zeros are skipped so that the first other character decides: " +007" stops at '7'
    // and is true, "0.5" stops at '.' and is false, and "000" runs out and is false.
    while (i < text->size() && (*text)[i] == '0')
        ++i;
    if (i == text->size())
        return false;
    const char first = (*text)[i];
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

// A value that is no string, or an address that is refused, leaves the fallback in place, so there
// is always an address to hand to the table. The check comes before the table lookup and covers
// only the configured text.
std::string MDYSettings::endpoint(const char* key, const char* endpointKey, const char* fallback) const
{
    std::string chosen = fallback;
    const platform::Value value = valueForConfigurationKey(key);
    if (const std::string* text = value.asString(); text && *text != fallback) {
        if (platform::ServiceEndpoints::isAcceptableAddress(*text))
            chosen = *text;
        else
            MDYConsoleLog(std::string("[Mayday:Crash] Ignoring the ") + key + " override: only https addresses are used");
    }
    std::string address = platform::ServiceEndpoints::address(endpointKey, chosen);
    // The paths appended to the base bring their own "/".
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

std::string MDYSettings::reportsEndpoint() const
{
    return endpoint("ReportsEndpoint", endpointTableKey("ReportsEndpoint"), kMDYDefaultReportsEndpoint);
}

std::string MDYSettings::betaEndpoint() const
{
    return endpoint("BetaEndpoint", endpointTableKey("BetaEndpoint"), kMDYDefaultBetaEndpoint);
}

bool MDYSettings::shouldPackageReports() const
{
    return booleanValue(valueForConfigurationKey("PackageReports"));
}

bool MDYSettings::shouldSubmitReports() const
{
    return booleanValue(valueForConfigurationKey("SubmitReports"));
}

bool MDYSettings::canProcessUrgentReports() const
{
    return booleanValue(valueForConfigurationKey("UrgentReports"));
}

const platform::Value& MDYSettings::downloaded(const char* section, const char* key) const
{
    return document_[section][key];
}

// Only null takes the fallback. A value that is there but unreadable as a boolean, such as an
// empty dictionary, gives false even when the fallback is true.
bool MDYSettings::downloadedBoolean(const char* section, const char* key, bool fallback) const
{
    const platform::Value& value = downloaded(section, key);
    return value.isNull() ? fallback : booleanValue(value);
}

// Fractions are cut off and the range is clamped: 16.9 gives 16, -5 gives 0 and 5000000000 gives
// 4294967295. A value that is no number gives the fallback.
uint32_t MDYSettings::downloadedUnsigned(const char* section, const char* key, uint32_t fallback) const
{
    const std::optional<double> number = downloaded(section, key).asNumber();
    if (!number)
        return fallback;
    // Written as a negation so that NaN lands here too; converting NaN or an out-of-range double
    // to uint32_t is undefined.
    if (!(*number > 0))
        return 0;
    if (*number >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(*number);
}

bool MDYSettings::crashReportingEnabled() const
{
    return downloadedBoolean("features", "collect_reports", true);
}

bool MDYSettings::errorReportingEnabled() const
{
    return downloadedBoolean("features", "collect_logged_exceptions", true);
}

// Off by default, unlike the two collection flags: without a document, reports are collected and
// no prompt is asked for.
bool MDYSettings::userPromptEnabled() const
{
    return downloadedBoolean("features", "prompt_enabled", false);
}

uint32_t MDYSettings::logBufferSize() const
{
    return downloadedUnsigned("session", "log_buffer_size", 65536);
}

uint32_t MDYSettings::maxCustomExceptions() const
{
    return downloadedUnsigned("session", "max_custom_exception_events", 16);
}

uint32_t MDYSettings::maxCustomKeys() const
{
    return downloadedUnsigned("session", "max_custom_key_value_pairs", 16);
}

// Unlike the session limits, a number is passed on unclamped, so a negative or fractional duration
// reaches the caller. Text in its place gives nothing rather than 3600.
std::optional<double> MDYSettings::betaSuspendDuration() const
{
    const platform::Value& value = downloaded("beta", "update_suspend_duration");
    if (value.isNull())
        return 3600.0;
    return value.asNumber();
}

std::string MDYSettings::promptValueForSettingsKey(const std::string& settingsKey, const std::string& localizedKey,
    const std::string& defaultValue) const
{
    // An empty string in the settings is still a string and replaces the default; only an absent
    // or non-string entry falls back. The result is itself just the fallback of the localisation,
    // so a translation in the bundle wins over the downloaded text.
    const std::string* fromSettings = document_["prompt"][settingsKey].asString();
    const std::string text = fromSettings ? *fromSettings : defaultValue;
    return platform::Bundle::mainBundle()->localizedStringForKey(localizedKey, text, "Mayday");
}

std::string MDYSettings::interactivePromptTitle() const
{
    return promptValueForSettingsKey("title", "MaydayCrashSubmissionPromptTitle", "Send Crash Report?");
}

std::string MDYSettings::interactivePromptMessage() const
{
    return promptValueForSettingsKey("message", "MaydayCrashSubmissionPromptMessage",
        "Looks like we crashed! Please help us fix the problem by sending a crash report.");
}

std::string MDYSettings::interactivePromptCancelTitle() const
{
    return promptValueForSettingsKey("cancel_button_title", "MaydayCrashSubmissionCancelTitle", "Don't Send");
}

std::string MDYSettings::interactivePromptSendTitle() const
{
    return promptValueForSettingsKey("send_button_title", "MaydayCrashSubmissionSendTitle", "Send");
}

std::string MDYSettings::interactivePromptAlwaysSendTitle() const
{
    return promptValueForSettingsKey("always_send_button_title", "MaydayCrashSubmissionAlwaysSendTitle", "Always Send");
}
