/*
 * Checks where a gauge's settings come from: built-in defaults, the table entry stored under
 * AMS_GaugeDomain, the host's information dictionary and the settings dictionary given at
 * creation. Most tests build a gauge on a host that supplies almost nothing, call configure with a
 * small table and read the getters back. An entry changes just the settings whose keys it holds,
 * so the expected values mix defaults with overrides.
 */
#include "services/audience/AMS_Gauge.h"

#include "tests/support/TemporaryContainer.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <set>

namespace ams {
namespace {

using platform::Dictionary;

// Only these four members need a body here; the host's other queries fall back to what AMSHost
// itself provides.
class QuietHost : public AMSHost {
public:
    std::string userAgent() const override { return "test-agent"; }
    bool canOpenURL(const std::string&) const override { return false; }
    BackgroundTaskId beginBackgroundTask(std::function<void()>) override { return kBackgroundTaskInvalid; }
    void endBackgroundTask(BackgroundTaskId) override {}
};

class AMSConfigurationTest : public ::testing::Test {
protected:
    void TearDown() override { gauge.reset(); }
    platform::testing::TemporaryContainer container;
    // The null argument is the settings dictionary, so this gauge shows the behaviour without one.
    std::shared_ptr<AMS_Gauge> gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, std::make_shared<QuietHost>());
};

TEST_F(AMSConfigurationTest, StartsWithTheDefaultsAndTheBuildsEntry)
{
    EXPECT_EQ(gauge->site(), "mivo");
    EXPECT_EQ(gauge->application(), "ze");
    EXPECT_TRUE(gauge->isTracking());
    EXPECT_FALSE(gauge->debug());
    EXPECT_FALSE(gauge->offlineMode());
    EXPECT_EQ(gauge->timeout(), 10.0);
    EXPECT_EQ(gauge->bufferSize(), 1000);
    EXPECT_EQ(gauge->offlineSendDelay(), 10);
    EXPECT_EQ(gauge->offlineSendCount(), 20);
    EXPECT_TRUE(gauge->panelAppService());
    // The four switches are joined with "or", so a single one that is on fails the check.
    EXPECT_FALSE(gauge->useAppVersion() || gauge->useSystemName() || gauge->useSystemVersion() || gauge->useAppName());
    // The build's entry: https with the "ssl-" host prefix and its two panel schemes.
    EXPECT_TRUE(gauge->isSSL());
    EXPECT_EQ(gauge->getSSLMethod(), "https://ssl-");
    EXPECT_EQ(gauge->newUrlScheme(), "example.gauge.ze.panel");
    EXPECT_EQ(gauge->oldUrlScheme(), "zepanelapp");
    // The ring buffer has to be created with the same capacity that bufferSize reports.
    EXPECT_EQ(gauge->ringBuffer()->getSize(), 1000);
}

TEST_F(AMSConfigurationTest, TheTableHasSevenEntriesEachNamingTwoDistinctPanelSchemes)
{
    const Dictionary table = AMS_Gauge::getConfig();
    ASSERT_EQ(table.size(), 7U);
    ASSERT_TRUE(table.contains(AMS_GaugeDomain));
    std::set<std::string> schemes;
    for (const auto& entry : table) {
        const std::string* newScheme = entry.value["newUrlScheme"].asString();
        const std::string* oldScheme = entry.value["oldUrlScheme"].asString();
        // The pointers are checked before use, because an entry without a string under either key
        // has nothing to dereference.
        ASSERT_TRUE(newScheme && oldScheme) << entry.key;
        EXPECT_TRUE(oldScheme->ends_with("panelapp")) << entry.key;
        schemes.insert(*newScheme);
        schemes.insert(*oldScheme);
    }
    // Seven entries with two schemes each give 14 only if no scheme repeats, within an entry or
    // between entries; the set would silently merge duplicates.
    EXPECT_EQ(schemes.size(), 14U);
}

TEST_F(AMSConfigurationTest, AppliesOnlyTheKeysTheEntryHolds)
{
    struct Case {
        const char* name;
        Dictionary table;
        bool offline;
        std::int32_t delay, count, size;
        bool ssl;
        std::string prefix;
    };
    // The first table has no entry for this domain, so every default survives. The second changes
    // two settings and leaves the delay at 10. The third also shows that httpsConnection and
    // httpsPrefix are independent: SSL is off, yet the prefix is still stored.
    const Case cases[] = {
        {"another domain only", Dictionary{{"other.example", Dictionary{{"offlineMode", true}}}}, false, 10, 20, 1000, true, "https://ssl-"},
        {"some keys", Dictionary{{AMS_GaugeDomain, Dictionary{{"offlineMode", true}, {"offlineSendCount", 5}}}}, true, 10, 5, 1000, true, "https://ssl-"},
        {"every key", Dictionary{{AMS_GaugeDomain, Dictionary{{"offlineMode", true}, {"offlineSendDelay", 30}, {"offlineSendCount", 7},
                                                       {"offlineBufferSize", 3}, {"httpsConnection", false}, {"httpsPrefix", "https://"}}}},
            true, 30, 7, 3, false, "https://"},
    };
    for (const Case& c : cases) {
        // A new gauge for each case keeps the settings of one table from leaking into the next.
        auto fresh = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, std::make_shared<QuietHost>());
        fresh->configure(c.table);
        EXPECT_EQ(fresh->offlineMode(), c.offline) << c.name;
        EXPECT_EQ(fresh->offlineSendDelay(), c.delay) << c.name;
        EXPECT_EQ(fresh->offlineSendCount(), c.count) << c.name;
        EXPECT_EQ(fresh->bufferSize(), c.size) << c.name;
        // Setting offlineBufferSize to 3 must resize the existing ring buffer as well as the
        // reported number.
        EXPECT_EQ(fresh->ringBuffer()->getSize(), c.size) << c.name;
        EXPECT_EQ(fresh->isSSL(), c.ssl) << c.name;
        EXPECT_EQ(fresh->httpsPrefix(), c.prefix) << c.name;
    }
}

TEST_F(AMSConfigurationTest, LogsEachAppliedKeyInOrderWhileDebugIsOn)
{
    gauge->setDebug(true);
    // The capture begins after setDebug, so the three lines counted below come from configure
    // alone.
    platform::ScopedLogCapture capture;
    // The keys are given in a different order from the one expected in the log: configure reads
    // them in its own fixed sequence, not the dictionary's. A false value is still logged, as
    // "offlineMode=0", because the key is present.
    gauge->configure(Dictionary{{AMS_GaugeDomain, Dictionary{{"httpsPrefix", "https://"}, {"offlineSendCount", 4}, {"offlineMode", false}}}});
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_NE(lines[0].find("gauge (iOS 1.9.1) - ze> config offlineMode=0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("config offlineSendCount=4"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("config httpsPrefix=https://"), std::string::npos) << lines[2];
}

TEST(AMSConfiguredNamesTest, TheSiteAndApplicationComeFromTheInformationDictionaryOrTheDefaults)
{
    class NamingHost : public QuietHost {
    public:
        platform::Value infoDictionaryValue(std::string_view key) const override
        {
            const platform::Value* value = info.find(key);
            // A missing key gives a null Value, which is how the first two checks reach the
            // defaults.
            return value ? *value : platform::Value();
        }
        Dictionary info;
    };
    NamingHost host;
    EXPECT_EQ(AMS_Gauge::configuredSite(host), "mivo");
    EXPECT_EQ(AMS_Gauge::configuredApplication(host), "ze");
    // An empty string counts as not configured, so the application falls back to "ze" while the
    // site takes "other".
    host.info = Dictionary{{AMS_GaugeSiteKey, "other"}, {AMS_GaugeApplicationKey, ""}};
    EXPECT_EQ(AMS_Gauge::configuredSite(host), "other");
    EXPECT_EQ(AMS_Gauge::configuredApplication(host), "ze");
}

TEST_F(AMSConfigurationTest, ThePanelServiceFollowsTheSettingsDictionary)
{
    // Passing false under this key turns off a service that is on when no dictionary is given, as
    // the defaults test shows.
    const Dictionary off{{AMS_GaugeServicePanelKey, false}};
    auto withoutPanel = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", &off, std::make_shared<QuietHost>());
    EXPECT_FALSE(withoutPanel->panelAppService());
}

} // namespace
} // namespace ams
