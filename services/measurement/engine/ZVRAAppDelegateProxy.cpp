/*
 * Watches the application's delegate events for deep links and background network sessions while
 * still passing each event on to the original delegate. proxyOriginalDelegate installs one
 * interceptor per process, recorded in a mutex-guarded state that removeProxy clears. Links from
 * opened URLs and web activities go to the caller's handler as they arrive, whereas a link found
 * in the launch options is stored in user defaults. campaignParametersFromURL stands apart from
 * that flow and turns a link's query into campaign fields.
 */
#include "services/measurement/engine/ZVRAAppDelegateProxy.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "services/core/ZVRNetwork.h"
#include "services/measurement/support/Dictionary+ZVRNSDictionaryQuery.h"
#include "services/measurement/engine/ZVRAMeasurement.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <mutex>

using platform::Value;

namespace {

constexpr const char* kManualHint = "To log deep link campaigns manually, call the methods in RUZOzodidavo+AppDelegate.";

// An interceptor of 0 means that none is installed. The application pointer is not owned.
struct ProxyState {
    std::mutex mutex;
    platform::Application* application = nullptr;
    int interceptor = 0;
};
ProxyState& proxyState()
{
    // Never freed, so the mutex can still be locked while the process exits.
    static ProxyState* state = new ProxyState();
    return *state;
}

} // namespace

// A boolean entry decides directly and a number counts as true unless it is 0. A missing entry or
// one of another kind, a string included, leaves the proxy enabled.
bool ZVRAAppDelegateProxy::isAppDelegateProxyEnabled()
{
    auto bundle = platform::Bundle::mainBundle();
    Value flag = bundle ? bundle->objectForInfoDictionaryKey(kZVRAAppDelegateProxyEnabledKey) : Value();
    if (std::optional<bool> value = flag.asBool())
        return *value;
    if (flag.isNumber())
        return *flag.asNumber() != 0;
    return true;
}

// Returns true when an interceptor is in place, whether new or from an earlier call. In the latter
// case the handler passed now is dropped and the first one stays in use.
bool ZVRAAppDelegateProxy::proxyOriginalDelegate(platform::Application* application, OpenURLHandler openURL)
{
    if (!isAppDelegateProxyEnabled()) {
        ZVRAReport(6, std::string("Zevurivi Analytics App Delegate Proxy is disabled. ") + kManualHint);
        return false;
    }
    if (!application || !application->delegate()) {
        ZVRAReport(1, std::string("Cannot create Zevurivi Analytics because App Delegate instance is nil. ") + kManualHint);
        return false;
    }
    ProxyState& state = proxyState();
    std::lock_guard lock(state.mutex);
    if (state.interceptor != 0)
        return true;
    state.application = application;
    state.interceptor = application->addInterceptor(
        [openURL = std::move(openURL)](platform::Application&, const platform::ApplicationEvent& event, const std::function<bool()>& forward) {
            using Kind = platform::ApplicationEvent::Kind;
            switch (event.kind) {
            case Kind::OpenURL:
                if (openURL)
                    openURL(event.url);
                break;
            case Kind::ContinueUserActivity:
                // The link is extracted even without a handler, but the two must both exist for it
                // to be delivered.
                if (std::optional<std::string> link = deepLinkFromUserActivity(event.activity); link && openURL)
                    openURL(*link);
                break;
            case Kind::HandleEventsForBackgroundURLSession:
                zvr::ZVRNetwork::handleEventsForBackgroundURLSessionID(event.sessionIdentifier, event.completionHandler);
                break;
            case Kind::DidFinishLaunching:
                handleAppDidFinishLaunching(event.options);
                break;
            default:
                break;
            }
            // Reached for every kind of event, so the interceptor observes without consuming, and
            // the result is the one the rest of the chain gives.
            return forward();
        });
    ZVRAReport(6, std::string("Successfully created Zevurivi Analytics App Delegate Proxy automatically. To disable the proxy, set the flag ")
            + kZVRAAppDelegateProxyEnabledKey + " to NO in the Info.plist");
    return true;
}

void ZVRAAppDelegateProxy::removeProxy()
{
    ProxyState& state = proxyState();
    std::lock_guard lock(state.mutex);
    // The stored pointer is compared with the shared application before it is used, so an
    // application that has since been replaced is not called. The state is cleared either way,
    // which lets a later proxyOriginalDelegate install again.
    if (state.interceptor != 0 && state.application && platform::Application::shared() == state.application)
        state.application->removeInterceptor(state.interceptor);
    state.interceptor = 0;
    state.application = nullptr;
}

// Only a web browsing activity with a non-empty page address yields a link.
std::optional<std::string> ZVRAAppDelegateProxy::deepLinkFromUserActivity(const platform::UserActivity& activity)
{
    if (activity.activityType == platform::kUserActivityTypeBrowsingWeb && !activity.webpageURL.empty())
        return activity.webpageURL;
    ZVRAReport(7, "User Activity does not have Deep Link. User Activity", {Value(activity.activityType)});
    return std::nullopt;
}

// Needs a non-empty utm_campaign, pclid, utm_medium or utm_source; the other keys are copied but
// do not qualify a link alone. The query "utm_source=mail&utm_term=shoe" gives source "mail" and
// term "shoe", while "utm_term=shoe" gives nothing.
std::optional<platform::Dictionary> ZVRAAppDelegateProxy::campaignParametersFromURL(std::string_view url)
{
    static const std::pair<const char*, const char*> kCampaignKeys[] = {{"aclid", "aclid"}, {"anid", "anid"}, {"utm_campaign", "campaign"},
        {"utm_content", "content"}, {"cp1", "cp1"}, {"pclid", "pclid"}, {"utm_medium", "medium"}, {"utm_source", "source"}, {"utm_term", "term"}};
    std::size_t question = url.find('?');
    if (question == std::string_view::npos) {
        ZVRAReport(7, "Deep Link Web URL query is empty");
        return std::nullopt;
    }
    std::string_view query = url.substr(question + 1);
    // Cuts off the fragment, which would otherwise end up in the last value. Without a '#', find
    // returns npos and the whole query stays.
    query = query.substr(0, query.find('#'));
    std::map<std::string, std::string> arguments = zvra_dictionaryWithHttpArgumentsString(query);
    if (arguments.empty()) {
        ZVRAReport(7, "Deep Link Web URL query is empty");
        return std::nullopt;
    }
    // A key with an empty value counts as absent, both for the required check and for the copy
    // below.
    auto has = [&](const char* key) {
        auto found = arguments.find(key);
        return found != arguments.end() && !found->second.empty();
    };
    if (!has("utm_campaign") && !has("pclid") && !has("utm_medium") && !has("utm_source")) {
        ZVRAReport(7, "Deep Link does not contain valid required params. URL params", {Value(std::string(query))});
        return std::nullopt;
    }
    platform::Dictionary parameters;
    for (const auto& [key, name] : kCampaignKeys)
        if (has(key))
            parameters.set(name, arguments.at(key));
    return parameters;
}

void ZVRAAppDelegateProxy::handleAppDidFinishLaunching(const platform::Dictionary& launchOptions)
{
    std::optional<std::string> link;
    if (const Value* activities = launchOptions.find(kZVRALaunchOptionsUserActivityDictionaryKey); activities && activities->asDictionary()) {
        const Value& activity = (*activities)[kZVRALaunchOptionsUserActivityKey];
        const std::string* type = activity["activityType"].asString();
        const std::string* webpage = activity["webpageURL"].asString();
        if (type && webpage)
            link = deepLinkFromUserActivity({*type, *webpage});
    }
    // The launch URL is used only when the user activity gave no link, so the activity takes
    // precedence.
    if (const Value* url = launchOptions.find(platform::kApplicationLaunchOptionsURLKey); !link && url && url->asString() && !url->asString()->empty())
        link = *url->asString();
    // A launch without a link leaves a previously stored one in place, and a launch with one
    // overwrites it.
    if (link)
        platform::UserDefaults::standardUserDefaults()->setObject(Value(*link), kZVRAStoredDeepLinkKey);
}
