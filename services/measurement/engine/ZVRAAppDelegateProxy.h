#pragma once
// ZVRAAppDelegateProxy: puts the engine in front of the application delegate's link calls, through
// the application's interceptor chain, so a campaign link or a handed-over web link is reported
// before the application's own handler sees it (whose answer is returned unchanged). Background
// URL session events go to the network facade first. The Info.plist key
// "ZevuriviAppDelegateProxyEnabled" set to false turns it off; the application then calls
// RUZOzodidavo::handleOpenURL / handleUserActivity itself. The links go to the handler the public
// interface installs the proxy with (its own handleOpenURL), which sits above the engine.
//
// Campaign links: a URL whose query names a campaign (a non-empty "utm_campaign", "pclid",
// "utm_medium" or "utm_source") becomes the internal event "_cmp" with the campaign keys renamed
// (see campaignParametersFromURL).
//
// Thread: main thread (the application's); reporting hands work to RUZOzodidavo's queue.

#include "platform/core/Value.h"
#include "platform/ui/application/Application.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kZVRAAppDelegateProxyEnabledKey = "ZevuriviAppDelegateProxyEnabled";
// Launch options of an application opened to continue a user activity: under the first key a
// dictionary whose second key holds the activity as {"activityType": …, "webpageURL": …}.
inline constexpr const char* kZVRALaunchOptionsUserActivityDictionaryKey = "UIApplicationLaunchOptionsUserActivityDictionaryKey";
inline constexpr const char* kZVRALaunchOptionsUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";

class ZVRAAppDelegateProxy {
public:
    ZVRAAppDelegateProxy() = delete;

    // Takes an opened link or a handed-over web link.
    using OpenURLHandler = std::function<void(const std::string&)>;

    static bool isAppDelegateProxyEnabled();
    // Installs the interceptor once per process, reporting links to `openURL`; false (logged) when
    // switched off or there is no application.
    static bool proxyOriginalDelegate(platform::Application* application, OpenURLHandler openURL);
    // Removes the interceptor (orderly end, tests).
    static void removeProxy();

    // The web link a user activity hands over, or nothing.
    static std::optional<std::string> deepLinkFromUserActivity(const platform::UserActivity& activity);
    // The "_cmp" parameters of `url`, or nothing when its query names no campaign. Every value is
    // a non-empty string; keys are the campaign table's names; the first occurrence of a key wins.
    static std::optional<platform::Dictionary> campaignParametersFromURL(std::string_view url);
    // Launch options: keeps the link the application was opened with under the stored-link key, for
    // the first-open report: a handed-over web link first, else the launch URL.
    static void handleAppDidFinishLaunching(const platform::Dictionary& launchOptions);
};
