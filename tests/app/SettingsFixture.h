#pragma once
// A fresh container, shared state, device profile and settings manager per test, with launch() standing for one
// start of the application: a new settings manager over the stores the earlier launches left,
// made shared and set up.

#include "app/ZELocalizationManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SharedInstances::resetAll();
        setDeviceLanguage("en-GB");
    }

    void TearDown() override { platform::SharedInstances::resetAll(); }

    static void setDeviceLanguage(const std::string& language)
    {
        platform::DeviceProfile profile;
        profile.preferredLanguages = {language};
        profile.timeZoneName = "Europe/Oslo";
        profile.localeIdentifier = "en_GB";
        platform::DeviceProfile::setCurrent(profile);
    }

    static void setDeviceLocale(const std::string& identifier)
    {
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.localeIdentifier = identifier;
        platform::DeviceProfile::setCurrent(profile);
    }

    // One start of the application on a device whose first language is `deviceLanguage`, with
    // `storedChoice` (when given) stored as the written-Norwegian choice before the start.
    std::shared_ptr<ZESettingsManager> launch(const std::string& deviceLanguage, std::optional<std::int64_t> storedChoice = std::nullopt)
    {
        // A new process: nothing shared survives but the files in the container.
        platform::SharedInstances::resetAll();
        setDeviceLanguage(deviceLanguage);
        auto standard = platform::UserDefaults::standardUserDefaults();
        if (storedChoice)
            standard->setInteger(*storedChoice, kZESettingsManagerLanguageKey);
        auto settings = std::make_shared<ZESettingsManager>(standard, platform::UserDefaults::initWithSuiteName("group.no.ze.weather"));
        ZESettingsManager::setSharedForTesting(settings);
        settings->setup();
        return settings;
    }

    platform::testing::TemporaryContainer container_;
};
