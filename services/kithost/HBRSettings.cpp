/*
 * Reads the cached settings file on demand and answers questions from it, failing softly: a
 * missing file, section or value gives nothing or false, not an error. The section readers go
 * through settingsDictionary(), which parses under mutex_ and keeps the result, so after a new
 * download the owner has to call clearSettingsDictionary() before asking again. The settings URL
 * uses no document state: it joins application facts with what the caller passes and leaves the
 * text to HBRURLBuilder.
 */
#include "services/kithost/HBRSettings.h"

#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRURLBuilder.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

HBRSettings::HBRSettings(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

// Works on the given bytes alone: neither the file nor the kept document is touched, so no lock is
// needed. Valid JSON of another kind, such as [1, 2], gives nothing, just as broken text does.
std::optional<platform::Dictionary> HBRSettings::settingsDictionaryFromData(std::string_view bytes)
{
    platform::Result<platform::Value> parsed = platform::JSONSerialization::JSONObjectWithData(bytes);
    if (!parsed.ok() || !parsed->isDictionary())
        return std::nullopt;
    return *parsed->asDictionary();
}

std::optional<platform::Dictionary> HBRSettings::settingsDictionary()
{
    // Held through the read and the parse, so threads that ask at the same time parse a good file
    // once. A failure is not kept: the next call tries the file again and picks up a document
    // downloaded meanwhile.
    std::lock_guard lock(mutex_);
    if (settingsDictionary_)
        return settingsDictionary_;
    auto files = platform::FileManager::defaultManager();
    // A settings document is a few kilobytes; anything far larger is no download of ours.
    constexpr std::uint64_t kLargestSettingsFile = 4 << 20;
    // The limit is 4 << 20 = 4,194,304 bytes. A failure that damageOf() does not name as damage
    // leaves the file alone and just gives nothing.
    platform::Result<platform::Data> contents = files->contentsAtPath(settingsPath_, kLargestSettingsFile);
    if (!contents.ok()) {
        // A link, a pipe or a huge file where the cached settings belong: set aside; they are
        // downloaded again.
        if (std::optional<std::string> why = platform::DamagedFiles::damageOf(contents.error()))
            (void)platform::DamagedFiles::setAside("[Harbor]", settingsPath_, *why, "the cached settings were lost");
        return std::nullopt;
    }
    platform::Result<platform::Value> parsed = platform::JSONSerialization::JSONObjectWithData(*contents);
    if (!parsed.ok() || !parsed->isDictionary()) {
        // Cut, zeroed or overwritten: set aside once, with the line saying so; they are downloaded
        // again.
        const std::string why = parsed.ok() ? "it is not a JSON object" : parsed.error().localizedDescription();
        (void)platform::DamagedFiles::setAside("[Harbor]", settingsPath_, why, "the cached settings were lost");
        return std::nullopt;
    }
    settingsDictionary_ = *parsed->asDictionary();
    return settingsDictionary_;
}

// Changes the kept document only, not the file. Passing nothing makes the next
// settingsDictionary() read the file again.
void HBRSettings::setSettingsDictionary(std::optional<platform::Dictionary> dictionary)
{
    std::lock_guard lock(mutex_);
    settingsDictionary_ = std::move(dictionary);
}

void HBRSettings::clearSettingsDictionary()
{
    setSettingsDictionary(std::nullopt);
}

std::optional<platform::Dictionary> HBRSettings::appSettings()
{
    std::optional<platform::Dictionary> settings = settingsDictionary();
    if (!settings)
        return std::nullopt;
    const platform::Value* app = settings->find("app");
    if (!app || !app->isDictionary())
        return std::nullopt;
    return *app->asDictionary();
}

std::optional<std::string> HBRSettings::appStatus()
{
    std::optional<platform::Dictionary> app = appSettings();
    if (!app)
        return std::nullopt;
    const platform::Value* status = app->find("status");
    if (!status || !status->isString())
        return std::nullopt;
    return *status->asString();
}

bool HBRSettings::appNeedsOnboarding()
{
    // A missing section or status compares unequal to "new", so an unreadable document does not
    // lead to creating the application.
    return appStatus() == "new";
}

bool HBRSettings::appUpdateRequired()
{
    std::optional<platform::Dictionary> app = appSettings();
    if (!app)
        return false;
    const platform::Value* required = app->find("update_required");
    if (!required)
        return false;
    if (std::optional<bool> flag = required->asBool())
        return *flag;
    // The flag may also come as a number: 1 gives true and 0 gives false. A value that reads as
    // neither a boolean nor a number gives false.
    if (std::optional<double> number = required->asNumber())
        return *number != 0;
    return false;
}

std::string HBRSettings::appBundleIdentifier() const
{
    return HBREscapedBundleIdentifier();
}

std::optional<std::string> HBRSettings::appBuildVersion() const
{
    return HBRBundleVersion();
}

std::optional<std::string> HBRSettings::appDisplayVersion() const
{
    return HBRBundleShortVersionString();
}

std::int64_t HBRSettings::appSource() const
{
    return HBRInstallationSource();
}

std::optional<std::string> HBRSettings::settingsURLForEndpoint(std::string_view endpoint,
    const std::optional<std::string>& appInstanceIdentifer, const std::optional<std::string>& appIconHash) const
{
    auto optionalValue = [](const std::optional<std::string>& text) {
        return text ? platform::Value(*text) : platform::Value();
    };
    // The endpoint should come without a trailing slash, as the first component brings its own.
    // With build version 7, source 1 and the other values absent, the query is
    // ?build_version=7&source=1.
    HBRURLBuilder builder = HBRURLBuilder::URLWithBase(endpoint);
    builder.appendComponent("/spi/v2/platforms/");
    builder.escapeAndAppendComponent(appPlatform());
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(appBundleIdentifier());
    builder.appendComponent("/settings");
    builder.appendValue(optionalValue(appBuildVersion()), "build_version");
    builder.appendValue(optionalValue(appDisplayVersion()), "display_version");
    builder.appendValue(optionalValue(appInstanceIdentifer), "instance");
    builder.appendValue(optionalValue(appIconHash), "icon_hash");
    builder.appendValue(platform::Value(appSource()), "source");
    return builder.URL();
}
