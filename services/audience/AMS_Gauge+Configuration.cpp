// The configuration table: one entry per measurement service the client can report to. A build
// reports to one domain (AMS_GaugeDomain) and only that entry takes effect.

#include "services/audience/AMS_Gauge.h"

#include "platform/core/Log.h"

namespace ams {
namespace {

// Gives the fallback for a value that is not a string and for an empty string alike, so a blank
// entry in the host's info dictionary counts as an absent one. The fallback must not be null.
std::string nonEmptyText(const platform::Value& value, const char* fallback)
{
    const std::string* text = value.asString();
    return text && !text->empty() ? *text : std::string(fallback);
}

// For "ze" this yields the schemes "example.gauge.ze.panel" and "zepanelapp". No offline or use*
// keys are set, so configure leaves those settings as they were.
platform::Dictionary panelEntry(const char* country, bool ssl)
{
    return platform::Dictionary{
        {"newUrlScheme", std::string("example.gauge.") + country + ".panel"},
        {"oldUrlScheme", std::string(country) + "panelapp"},
        {"httpsPrefix", "https://ssl-"},
        {"httpsConnection", ssl},
    };
}

} // namespace

std::string AMS_Gauge::configuredSite(const AMSHost& host)
{
    return nonEmptyText(host.infoDictionaryValue(AMS_GaugeSiteKey), AMS_GaugeDefaultSite);
}

std::string AMS_Gauge::configuredApplication(const AMSHost& host)
{
    return nonEmptyText(host.infoDictionaryValue(AMS_GaugeApplicationKey), AMS_GaugeDefaultApplication);
}

platform::Dictionary AMS_Gauge::getConfig()
{
    // With these numbers a flush pass runs every 10 seconds and sends at most 20 records, so a
    // full buffer of 1000 needs at least 50 passes.
    platform::Dictionary first{
        {"offlineMode", false},
        {"offlineSendDelay", 10},
        {"offlineSendCount", 20},
        {"offlineBufferSize", 1000},
        {"httpsConnection", false},
        {"httpsPrefix", "https://ssl-"},
        {"newUrlScheme", "example.gauge.aa.panel"},
        {"oldUrlScheme", "aapanelapp"},
    };
    platform::Dictionary second{
        {"useAppVersion", true},
        {"useSystemName", true},
        {"useSystemVersion", true},
        {"useAppName", true},
        {"httpsPrefix", "https://"},
        {"httpsConnection", false},
        {"newUrlScheme", "example.gauge.bb.panel"},
        {"oldUrlScheme", "bbpanelapp"},
    };
    // This build's service sends over https: the requests carry hashed device identifiers.
    return platform::Dictionary{
        {"aa.gauge-measure.example", std::move(first)},
        {"bb.gauge-measure.example", std::move(second)},
        {"cc.gauge-measure.example", panelEntry("cc", false)},
        {AMS_GaugeDomain, panelEntry("ze", true)},
        {"dd.gauge-measure.example", panelEntry("dd", false)},
        {"ee.gauge-measure.example", panelEntry("ee", false)},
        {"ff.gauge-measure.example", panelEntry("ff", false)},
    };
}

// A key that is absent or of another type leaves its setting untouched, and a table without this
// domain changes nothing. start calls this before it creates the ring buffer and the timer, which
// take their size and period from these settings.
void AMS_Gauge::configure(const platform::Dictionary& table)
{
    const platform::Value* found = table.find(AMS_GaugeDomain);
    const platform::Dictionary* entry = found ? found->asDictionary() : nullptr;
    if (!entry)
        return;
    // The condition tests that a boolean is present, not that it is true, so a false in the table
    // is stored as well.
    auto flag = [&](const char* key, const char* name, bool Settings::*field) {
        if (const platform::Value* value = entry->find(key); value && value->asBool()) {
            {
                // The lock ends before trace, which takes settingsMutex_ again through debug() and
                // application().
                std::lock_guard lock(settingsMutex_);
                settings_.*field = *value->asBool();
            }
            trace(platform::strCat("config ", name, "=", *value->asBool() ? "1" : "0"));
        }
    };
    auto number = [&](const char* key, std::int32_t Settings::*field) {
        if (const platform::Value* value = entry->find(key); value && value->isInteger()) {
            {
                std::lock_guard lock(settingsMutex_);
                settings_.*field = static_cast<std::int32_t>(*value->asInteger());
            }
            trace(platform::strCat("config ", key, "=", *value->asInteger()));
        }
    };
    // The field's type is deduced per call, so any member that accepts a std::string fits. Unlike
    // nonEmptyText, an empty string is stored.
    auto text = [&](const char* key, auto Settings::*field) {
        if (const platform::Value* value = entry->find(key); value && value->asString()) {
            {
                std::lock_guard lock(settingsMutex_);
                settings_.*field = *value->asString();
            }
            trace(platform::strCat("config ", key, "=", *value->asString()));
        }
    };
    flag("offlineMode", "offlineMode", &Settings::offlineMode);
    number("offlineSendDelay", &Settings::offlineSendDelay);
    number("offlineSendCount", &Settings::offlineSendCount);
    // Goes through setBufferSize, not number, because a ring buffer that already exists must be
    // resized too. That call locks settingsMutex_ itself.
    if (const platform::Value* value = entry->find("offlineBufferSize"); value && value->isInteger()) {
        setBufferSize(static_cast<std::int32_t>(*value->asInteger()));
        trace(platform::strCat("config offlineBufferSize=", *value->asInteger()));
    }
    flag("useAppVersion", "useAppVersion", &Settings::useAppVersion);
    flag("useSystemName", "useSystemName", &Settings::useSystemName);
    flag("useSystemVersion", "useSystemVersion", &Settings::useSystemVersion);
    flag("useAppName", "useAppName", &Settings::useAppName);
    flag("httpsConnection", "ssl", &Settings::ssl);
    text("newUrlScheme", &Settings::newUrlScheme);
    text("oldUrlScheme", &Settings::oldUrlScheme);
    text("httpsPrefix", &Settings::httpsPrefix);
}

} // namespace ams
