#pragma once
// MDYSettings: the crash kit's read-only view of its configuration, from two sources:
//   - the settings document the kit host downloads (features, session, prompt and beta sections),
//     each answer falling back to its default when the document or the key is absent;
//   - the local configuration: the environment variable "Mayday<Key>", else the information
//     dictionary's "Mayday" dictionary, else the built-in default (ReportsEndpoint, BetaEndpoint,
//     PackageReports, SubmitReports, UrgentReports).
//
// The two endpoints only take https overrides (an override could otherwise send reports, keys and
// user names anywhere) and go through the service endpoint table ("crash.reports", "crash.beta"), so
// a test or ze-weather --server points them at its own server.
//
// Thread: immutable after construction.

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kMDYDefaultReportsEndpoint = "https://reports.harborkit.test";
inline constexpr const char* kMDYDefaultBetaEndpoint = "https://api.harborkit.test";

class MDYSettings {
public:
    explicit MDYSettings(std::optional<platform::Dictionary> settingsDictionary);

    const std::optional<platform::Dictionary>& settingsDictionary() const { return settingsDictionary_; }

    // The information dictionary's "Mayday" dictionary, if any.
    static std::optional<platform::Dictionary> configuration();
    static platform::Dictionary defaultConfiguration();
    // Environment, then configuration, then default (null for an unknown key).
    static platform::Value valueForConfigurationKey(const std::string& key);

    std::string reportsEndpoint() const;
    std::string betaEndpoint() const;
    bool shouldPackageReports() const;
    bool shouldSubmitReports() const;
    bool canProcessUrgentReports() const;

    bool crashReportingEnabled() const;
    bool errorReportingEnabled() const;
    bool customExceptionsEnabled() const { return errorReportingEnabled(); }
    bool userPromptEnabled() const;
    uint32_t logBufferSize() const;
    uint32_t errorLogBufferSize() const { return logBufferSize(); }
    uint32_t maxCustomExceptions() const;
    uint32_t maxCustomKeys() const;
    // Seconds; nothing when the settings give a value that is no number.
    std::optional<double> betaSuspendDuration() const;

    std::string interactivePromptTitle() const;
    std::string interactivePromptMessage() const;
    std::string interactivePromptCancelTitle() const;
    std::string interactivePromptSendTitle() const;
    std::string interactivePromptAlwaysSendTitle() const;
    // The settings' "prompt" text under `settingsKey`, else `defaultValue`, then the localisation of
    // `localizedKey` in the bundle's "Mayday" string table with that text as its fallback.
    std::string promptValueForSettingsKey(const std::string& settingsKey, const std::string& localizedKey,
        const std::string& defaultValue) const;

    // The platform's boolean reading of a value: numbers by non-zero, strings by their first
    // significant character ("YES", "true", "1" are true; "NO", "0", "" false).
    static bool booleanValue(const platform::Value& value);

private:
    const platform::Value& downloaded(const char* section, const char* key) const;
    bool downloadedBoolean(const char* section, const char* key, bool fallback) const;
    uint32_t downloadedUnsigned(const char* section, const char* key, uint32_t fallback) const;
    std::string endpoint(const char* key, const char* endpointKey, const char* fallback) const;

    const std::optional<platform::Dictionary> settingsDictionary_;
    const platform::Value document_;
};
