/*
 * Follows a link from the moment it opens the application to the campaign event the engine stores
 * under "_cmp". The engine tests send links through a platform::Application whose delegate
 * records, while its own handler runs, whether that event is already there. They start the engine
 * and let the main run loop go idle before sending a link. A launch link takes another path: it is
 * put into the user defaults and picked up when the engine starts. Parsing a URL and choosing
 * between launch options are checked by calling the proxy's static functions, with no engine
 * started.
 */
#include "services/measurement/engine/ZVRAAppDelegateProxy.h"
#include "tests/services/measurement/EngineTestEnvironment.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/application/Application.h"

namespace {

TEST(MeasurementCampaignLinkTest, CampaignKeysAreRenamedAndTheRestDropped)
{
    // An empty `parameters` means the URL carries no campaign. A repeated key keeps its first
    // value, so pclid=A&pclid=B gives "A". A plus sign becomes a space, %C3%A5 becomes two UTF-8
    // bytes, and the fragment is cut off, so cp1 reads "3". utm_content is kept beside a campaign
    // but does not make one by itself.
    struct Case {
        const char* url;
        std::optional<platform::Dictionary> parameters;
    } cases[] = {
        {"zeweather://open?utm_source=news&utm_medium=mail&x=1", platform::Dictionary{{"source", "news"}, {"medium", "mail"}}},
        {"https://ze.example/p?utm_campaign=winter&utm_term=snow+storm&utm_content=b%C3%A5t&aclid=1&anid=2&cp1=3#frag",
            platform::Dictionary{{"aclid", "1"}, {"anid", "2"}, {"campaign", "winter"}, {"content", "b\xC3\xA5t"}, {"cp1", "3"}, {"term", "snow storm"}}},
        {"zeweather://open?pclid=A&pclid=B", platform::Dictionary{{"pclid", "A"}}},
        {"zeweather://open?utm_content=a", std::nullopt},
        {"zeweather://open?utm_source=", std::nullopt},
        {"zeweather://open?", std::nullopt},
        {"zeweather://open", std::nullopt},
        {"zeweather://open#utm_source=x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<platform::Dictionary> parameters = ZVRAAppDelegateProxy::campaignParametersFromURL(c.url);
        // An assertion, because the comparison below dereferences both optionals and may do so
        // only when both are filled.
        ASSERT_EQ(parameters.has_value(), c.parameters.has_value());
        if (parameters) {
            EXPECT_EQ(platform::Value(*parameters), platform::Value(*c.parameters));
        }
    }
}

// The application's own delegate: it notes whether the engine had the link stored by the time the
// application's handler ran.
class LinkDelegate : public platform::ApplicationDelegate {
public:
    // Must be set before a link arrives: both handlers call it unconditionally, and calling an
    // empty std::function throws.
    std::function<bool()> engineHasCampaign;
    std::vector<std::string> opened;
    // Runs parallel to `opened`: entry i tells whether the campaign was stored when link i was
    // handled.
    std::vector<bool> engineFirst;
    bool openURL(platform::Application&, const std::string& url, const platform::Dictionary&) override
    {
        opened.push_back(url);
        engineFirst.push_back(engineHasCampaign());
        return true;
    }
    // Answers false where openURL answers true, so a test can tell that the application's own
    // answer was passed on unchanged.
    bool continueUserActivity(platform::Application&, const platform::UserActivity& activity) override
    {
        opened.push_back(activity.webpageURL);
        engineFirst.push_back(engineHasCampaign());
        return false;
    }
};

class MeasurementDelegateProxyTest : public EngineTestEnvironment {
protected:
    MeasurementDelegateProxyTest()
    {
        delegate->engineHasCampaign = [this] {
            // The engine's work is only queued by the interceptor: wait for it, then look.
            return !storedEventsNamed("_cmp").empty();
        };
    }
    // Runs before the members are destroyed, so the engine is shut down while the application and
    // its delegate still exist.
    ~MeasurementDelegateProxyTest() override { RUZOzodidavo::shutdown(); }

    void startProxied()
    {
        start();
        // Work that start() left on the main run loop runs here, before the test sends its first
        // link.
        platform::RunLoop::main().runUntilIdle();
    }

    // Has to stay above `application`, whose initializer reads it: members are initialized in the
    // order of their declaration.
    std::shared_ptr<LinkDelegate> delegate = std::make_shared<LinkDelegate>();
    platform::Application application{delegate};
};

TEST_F(MeasurementDelegateProxyTest, OpenedLinksReachTheEngineBeforeTheApplicationsHandler)
{
    startProxied();
    EXPECT_TRUE(application.receiveOpenURL("zeweather://open?utm_source=news&utm_campaign=storm"));
    ASSERT_EQ(delegate->opened.size(), 1u);
    EXPECT_TRUE(delegate->engineFirst.at(0));
    std::vector<StoredEvent> campaigns = storedEventsNamed("_cmp");
    ASSERT_EQ(campaigns.size(), 1u);
    EXPECT_EQ(campaigns[0].parameters.at("source"), ZVRAValue("news"));
    EXPECT_EQ(campaigns[0].parameters.at("campaign"), ZVRAValue("storm"));
}

TEST_F(MeasurementDelegateProxyTest, HandedOverWebLinksReachTheEngineAndTheApplicationsAnswerStands)
{
    startProxied();
    EXPECT_FALSE(application.continueUserActivity({"NSUserActivityTypeBrowsingWeb", "https://ze.example/place?pclid=P1"}));
    EXPECT_TRUE(delegate->engineFirst.at(0));
    // Same host and path but another activity type: the application still hears of it, while the
    // engine stores nothing, so two links are recorded and only P1 becomes a campaign.
    EXPECT_FALSE(application.continueUserActivity({"org.zeweather.favourite", "https://ze.example/place?pclid=P2"}));
    ASSERT_EQ(delegate->opened.size(), 2u);
    std::vector<StoredEvent> campaigns = storedEventsNamed("_cmp");
    ASSERT_EQ(campaigns.size(), 1u);
    EXPECT_EQ(campaigns[0].parameters.at("pclid"), ZVRAValue("P1"));
}

TEST_F(MeasurementDelegateProxyTest, TheLaunchLinkIsReportedAtFirstOpenWithItsClickTime)
{
    // Has to be in place before the engine starts, since the link is picked up during the start.
    platform::UserDefaults::standardUserDefaults()->setObject(platform::Value("zeweather://open?utm_source=ad"), kZVRAStoredDeepLinkKey);
    const double startTime = now();
    startProxied();
    std::vector<StoredEvent> campaigns = storedEventsNamed("_cmp");
    ASSERT_EQ(campaigns.size(), 1u);
    // The click is dated one millisecond before the start: a start at 5.000 s gives 5000 - 1 =
    // 4999.
    EXPECT_EQ(campaigns[0].parameters.at("click_timestamp"), ZVRAValue(zvra_millisecondsFromSeconds(startTime) - 1));
    // The key is cleared once the link is reported, so the next launch does not find it again.
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->objectForKey(kZVRAStoredDeepLinkKey).isNull());
}

} // namespace

// An application opened to continue a handed-over web link keeps that link for the first-open
// report; a launch URL counts only when no such link came with it.
class MeasurementLaunchLinkTest : public MeasurementTestEnvironment {};

TEST_F(MeasurementLaunchLinkTest, HandedOverWebLinksWinOverTheLaunchURL)
{
    // Builds the inner of two nested dictionaries: the activity's type and page sit under their
    // own key, and the result is stored under the launch option for the activity.
    auto activity = [](const char* type, const char* url) {
        return platform::Dictionary{{kZVRALaunchOptionsUserActivityKey, platform::Dictionary{{"activityType", type}, {"webpageURL", url}}}};
    };
    struct Case {
        const char* name;
        platform::Dictionary options;
        std::optional<std::string> stored;
    } cases[] = {
        {"web link and URL",
            {{kZVRALaunchOptionsUserActivityDictionaryKey, activity(platform::kUserActivityTypeBrowsingWeb, "https://ze.example/p?pclid=W")},
                {platform::kApplicationLaunchOptionsURLKey, "zeweather://open?utm_source=url"}},
            "https://ze.example/p?pclid=W"},
        {"other activity and URL",
            {{kZVRALaunchOptionsUserActivityDictionaryKey, activity("org.zeweather.favourite", "https://ze.example/p?pclid=F")},
                {platform::kApplicationLaunchOptionsURLKey, "zeweather://open?utm_source=url"}},
            "zeweather://open?utm_source=url"},
        {"web link without URL", {{kZVRALaunchOptionsUserActivityDictionaryKey, activity(platform::kUserActivityTypeBrowsingWeb, "")}}, std::nullopt},
        {"malformed activity", {{kZVRALaunchOptionsUserActivityDictionaryKey, "not a dictionary"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    auto defaults = platform::UserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key outlives a row. Without this, the row with an empty web link would still find
        // the URL stored by the row before it.
        defaults->removeObjectForKey(kZVRAStoredDeepLinkKey);
        ZVRAAppDelegateProxy::handleAppDidFinishLaunching(c.options);
        const platform::Value stored = defaults->objectForKey(kZVRAStoredDeepLinkKey);
        EXPECT_EQ(stored.asString() ? std::optional<std::string>(*stored.asString()) : std::nullopt, c.stored);
    }
}
