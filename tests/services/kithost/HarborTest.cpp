/*
 * Drives the start of the SDK through Harbor with made-up kit classes and a test bundle holding
 * the configuration. Kits are registered by name, handed to Harbor::with or to the list helpers,
 * and the tests then check which classes end up listed, in what order they were initialised and
 * which mistakes raise. The kit registry is global and is emptied by the fixture, while the SDK
 * object is a shared instance reached through sharedSDK. Every test puts its bundle in place
 * before it calls Harbor, since the configuration is read from there.
 */
#include "services/kithost/Harbor.h"

#include "services/kithost/MDYUserDefaults.h"
#include "tests/services/kithost/KitHostTestBundle.h"

#include "platform/core/DispatchSemaphore.h"
#include "platform/core/Log.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

platform::Dictionary infoWithHarbor(platform::Value harbor)
{
    platform::Dictionary info{{"CFBundleIdentifier", "no.ze.weather"}, {"CFBundleVersion", "42"}};
    // A null value leaves the key out altogether, which is how the configuration test gets its
    // case of a missing "Harbor" entry.
    if (!harbor.isNull())
        info.set("Harbor", std::move(harbor));
    return info;
}

platform::Dictionary validHarbor()
{
    // Mayday has a KitInfo and Tally has none on purpose: the lookup in ListRules has to tell a
    // listed kit without settings from one that is not listed at all.
    return platform::Dictionary{
        {"APIKey", "0123456789abcdef"},
        {"Kits", platform::Array{platform::Dictionary{{"KitName", "Mayday"}, {"KitInfo", platform::Dictionary{{"a", 1}}}},
                     platform::Dictionary{{"KitName", "Tally"}}}},
    };
}

class HarborTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The registry outlives the fixture, so a kit left in it would be found by the next test.
        // Any new name passed to kit() has to be added here. Names that the test never registered
        // are unregistered too.
        for (const char* name : {"Mayday", "Tally", "Replay", "Passcode", "Other", "Legacy"})
            HBRUnregisterKitClass(name);
    }

    // A kit class that counts its initialisations.
    std::shared_ptr<HBRKitClass> kit(const std::string& name, bool conforms = true)
    {
        auto kitClass = std::make_shared<HBRKitClass>();
        kitClass->name = name;
        kitClass->conformsToHBRKit = conforms;
        // A class that does not conform gets no callbacks, so nothing may call them on it.
        if (conforms) {
            kitClass->bundleIdentifier = [name] { return "com.harborkit." + name; };
            kitClass->kitDisplayVersion = [] { return "2.0"; };
            // Captures the fixture itself, so the class must not be initialised after the test has
            // ended; the name is copied.
            kitClass->initializeIfNeeded = [this, name] { initialized_.push_back(name); };
        }
        HBRRegisterKitClass(kitClass);
        return kitClass;
    }

    // A kit object as an app would pass it, used to show that Harbor::with accepts instances as
    // well as classes and lists an instance by its class.
    struct Instance : HBRKitInstance {
        explicit Instance(HBRKitClassPtr c) : kitClass_(std::move(c)) {}
        HBRKitClassPtr kitClass() const override { return kitClass_; }
        HBRKitClassPtr kitClass_;
    };

    static std::vector<std::string> names(const std::vector<HBRKitClassPtr>& classes)
    {
        std::vector<std::string> out;
        for (const auto& c : classes)
            out.push_back(c->name);
        return out;
    }

    // Kit names in the order of initialisation, with repeats kept, so the tests can check both
    // order and count.
    std::vector<std::string> initialized_;
};

TEST_F(HarborTest, WithCompletesTheListInitialisesInOrderAndIgnoresLaterCalls)
{
    KitHostTestBundle bundle(infoWithHarbor(validHarbor()));
    // Nothing leaves loopback: the settings download meets a closed port.
    platform::ServiceEndpoints::allowHTTPForLoopback(true);
    ASSERT_TRUE(platform::ServiceEndpoints::setServer("https://127.0.0.1:9"));
    auto mayday = kit("Mayday");
    kit("Tally");
    auto instance = std::make_shared<Instance>(mayday);

    platform::ScopedLogCapture log;
    // Mayday comes in twice, once through its instance and once as a class. The list keeps both
    // and initialises both in turn. Tally was not passed; it is added once at the end because
    // Mayday is there.
    auto sdk = Harbor::with({instance, HBRKitClassPtr(mayday)});
    EXPECT_EQ(names(sdk->kitClasses()), (std::vector<std::string>{"Mayday", "Mayday", "Tally"}));
    EXPECT_EQ(initialized_, (std::vector<std::string>{"Mayday", "Mayday", "Tally"}));

    auto other = kit("Other");
    // The later call returns the same SDK object, and the list checked below stays without Other.
    EXPECT_EQ(Harbor::with({HBRKitClassPtr(other)}), sdk);
    EXPECT_TRUE(log.contains("[Harbor +with] called multiple times"));
    EXPECT_EQ(names(sdk->kitClasses()), (std::vector<std::string>{"Mayday", "Mayday", "Tally"}));

    auto versions = sdk->kitVersionsByKitBundleIdentifier();
    EXPECT_EQ(versions["com.harborkit.sdk.ios"], "1.6.11");
    EXPECT_EQ(versions["com.harborkit.Mayday"], "2.0");
    // The entries are the SDK itself, Mayday and Tally. Mayday is listed twice but counts once,
    // since the result is keyed by bundle identifier.
    EXPECT_EQ(versions.size(), 3U);

    // The settings road `with` began ends before the test does, so no download outlives it.
    auto ended = std::make_shared<platform::DispatchSemaphore>(0);
    sdk->settingsAndOnboardingManager()->setSessionFinishedHandler([ended] { ended->signal(); });
    EXPECT_TRUE(ended->wait(60.0)) << "the settings road never ended";
}

TEST_F(HarborTest, ListRules)
{
    KitHostTestBundle bundle(infoWithHarbor(validHarbor()));
    auto mayday = kit("Mayday");
    auto other = kit("Other");
    auto replay = kit("Replay");
    // Replay stands last so that the move to the front is visible. The others keep their relative
    // order, and a list without Replay comes back unchanged.
    std::vector<HBRKitClassPtr> list{other, mayday, replay};
    EXPECT_EQ(names(Harbor::kitClassesByEnsuringReplayIsFirst(list)), (std::vector<std::string>{"Replay", "Other", "Mayday"}));
    EXPECT_EQ(names(Harbor::kitClassesByEnsuringReplayIsFirst({other, mayday})), (std::vector<std::string>{"Other", "Mayday"}));

    // Tally joins Mayday only when it exists, conforms and is not listed yet.
    EXPECT_EQ(names(Harbor::kitClassesByAddingTallyIfFound({mayday})), std::vector<std::string>{"Mayday"});
    // Registered but not conforming, so the lookup finds a class and still has to turn it down.
    auto tally = kit("Tally", false);
    EXPECT_EQ(names(Harbor::kitClassesByAddingTallyIfFound({mayday})), std::vector<std::string>{"Mayday"});
    // Registering the name again replaces the class that does not conform, and the same call now
    // adds Tally.
    tally = kit("Tally");
    EXPECT_EQ(names(Harbor::kitClassesByAddingTallyIfFound({mayday})), (std::vector<std::string>{"Mayday", "Tally"}));
    EXPECT_EQ(names(Harbor::kitClassesByAddingTallyIfFound({other})), std::vector<std::string>{"Other"});
    EXPECT_EQ(names(Harbor::kitClassesByAddingTallyIfFound({mayday, tally})), (std::vector<std::string>{"Mayday", "Tally"}));

    // Passcode needs no companion: unlike Tally, it joins a list without Mayday as soon as it is
    // registered.
    EXPECT_EQ(names(Harbor::kitClassesByAddingPasscodeIfFound({other})), std::vector<std::string>{"Other"});
    kit("Passcode");
    EXPECT_EQ(names(Harbor::kitClassesByAddingPasscodeIfFound({other})), (std::vector<std::string>{"Other", "Passcode"}));

    // Three different answers: the KitInfo of a listed kit, an empty dictionary for a listed kit
    // without one, and no value for a kit missing from "Kits".
    EXPECT_EQ(Harbor::configurationDictionaryForKitClass(*mayday), (platform::Dictionary{{"a", 1}}));
    EXPECT_EQ(Harbor::configurationDictionaryForKitClass(*tally), platform::Dictionary());
    EXPECT_EQ(Harbor::configurationDictionaryForKitClass(*other), std::nullopt);
}

TEST_F(HarborTest, NonKitsRaiseAndLegacyKitsPassWithAWarning)
{
    KitHostTestBundle bundle(infoWithHarbor(validHarbor()));
    auto notAKit = kit("Other", false);
    // Caught by hand instead of with EXPECT_THROW, because the text of the reason is checked as
    // well.
    try {
        Harbor::validateHBRKitConformance({notAKit});
        FAIL() << "no exception";
    } catch (const HBRException& exception) {
        EXPECT_EQ(exception.reason(), "[Harbor] It appears that \"Other\" is not a valid Harbor Kit. Please make sure you "
                                      "only pass Harbor Kits to [Harbor with:].");
    }

    // The old kit interface. A class that does not conform still passes validation when its shared
    // instance is of this type, and is then started through start().
    struct Legacy : HBRLegacyKit {
        void start() override { ++started; }
        std::string bundleIdentifier() const override { return "com.legacy"; }
        std::string version() const override { return "0.9"; }
        int started = 0;
    };
    auto legacyInstance = std::make_shared<Legacy>();
    auto legacy = std::make_shared<HBRKitClass>();
    legacy->name = "Legacy";
    legacy->conformsToHBRKit = false;
    // Returns the same object on each call, so the counter read at the end belongs to the instance
    // that was started.
    legacy->sharedInstance = [legacyInstance] { return legacyInstance; };
    platform::ScopedLogCapture log;
    EXPECT_NO_THROW(Harbor::validateHBRKitConformance({legacy}));
    EXPECT_TRUE(log.contains("[Harbor] Please upgrade to the latest version of \"Legacy\""));
    Harbor::initializeKit(legacy);
    EXPECT_EQ(legacyInstance->started, 1);
}

TEST_F(HarborTest, ConfigurationErrorsRaiseWithTheirReasons)
{
    // The rows are a missing entry, text in place of a dictionary, and a key that is a number. The
    // first two share one reason because both fail the same requirement.
    struct Case {
        platform::Value harbor;
        std::string reason;
    } cases[] = {
        {platform::Value(), "[Harbor] Value of Info.plist key \"Harbor\" must be a NSDictionary."},
        {platform::Value("key"), "[Harbor] Value of Info.plist key \"Harbor\" must be a NSDictionary."},
        {platform::Dictionary{{"APIKey", 5}}, "[Harbor] Value of Info.plist[Harbor][APIKey] must contain your Harbor API Key."},
    };
    for (const Case& c : cases) {
        KitHostTestBundle bundle(infoWithHarbor(c.harbor));
        kit("Mayday");
        try {
            Harbor::with({HBRKitClassNamed("Mayday")});
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const HBRException& exception) {
            EXPECT_EQ(exception.reason(), c.reason);
        }
        // The error has to come before any kit is touched: nothing was initialised and the shared
        // SDK still lists no kits.
        EXPECT_TRUE(initialized_.empty());
        EXPECT_TRUE(Harbor::sharedSDK()->kitClasses().empty());
    }
}

TEST_F(HarborTest, WithoutAnAPIKeyNothingStarts)
{
    // An empty key is still text, so it does not raise like the number in the test above.
    // Harbor::with logs a line, returns the SDK and starts no kit.
    KitHostTestBundle bundle(infoWithHarbor(platform::Dictionary{{"APIKey", ""}}));
    kit("Mayday");
    platform::ScopedLogCapture log;
    auto sdk = Harbor::with({HBRKitClassNamed("Mayday")});
    EXPECT_TRUE(initialized_.empty());
    EXPECT_TRUE(sdk->kitClasses().empty());
    EXPECT_TRUE(log.contains("Harbor API Key is nil!"));

    // A key set by the crash kit is taken without the dictionary.
    sdk->setAPIKey("set-by-the-kit");
    EXPECT_EQ(sdk->APIKey(), "set-by-the-kit");
}

TEST_F(HarborTest, InstallationIdentifierPersistsAcrossLaunchesAndExecutionsDiffer)
{
    KitHostTestBundle bundle(infoWithHarbor(validHarbor()));
    auto first = Harbor::sharedSDK();
    EXPECT_TRUE(first->isFirstInstall());
    EXPECT_EQ(first->installID().size(), 36U);
    EXPECT_EQ(first->executionIdentifier().size(), 32U);
    EXPECT_EQ(first->executionIdentifier().find_first_not_of("0123456789abcdef"), std::string::npos);
    // Must hold before the next check, which dereferences an identifier derived from the
    // executable: 40 hex digits, the length of a SHA-1.
    ASSERT_NE(first->applicationIdentifierModel(), nullptr);
    EXPECT_EQ(first->instanceIdentifier()->size(), 40U);
    // Both values are copied for comparison with those of the second SDK object.
    const std::string installID = first->installID();
    const std::string execution = first->executionIdentifier();

    platform::SharedInstances::resetAll(); // the next launch
    // The shared instances are gone but the stored defaults are not. The new object therefore
    // finds the old install identifier and no longer counts as a first install, while its
    // execution identifier is made anew.
    auto second = Harbor::sharedSDK();
    EXPECT_FALSE(second->isFirstInstall());
    EXPECT_EQ(second->installID(), installID);
    EXPECT_NE(second->executionIdentifier(), execution);
    // Shows where the identifier is kept between launches: in the standard user defaults, under
    // installIDKey.
    EXPECT_EQ(MDYUserDefaults::standardUserDefaults()->stringForKey(Harbor::installIDKey()), installID);
}

} // namespace
