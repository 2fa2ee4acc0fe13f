// The install-attribution hit of WATBatchingDispatcher: once per install the attribution client is
// asked whether the installation came from its campaign; when it did, one "data" hit with campaign
// source "iAd", dated at the first start, goes out per tracking id (the properties store's mark keeps
// it to one, across launches too).

#include "services/webanalytics/WATBatchingDispatcher.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATAttributionClient.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATTrackerImpl.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/foundation/UserDefaults.h"

#include <atomic>
#include <cmath>

namespace names = WATHitParameterNames;

namespace {

// Three states share this one key: absent while no answer has been kept, true for an attributed
// install, and false for one that was not. Readers must therefore tell a missing value from a
// stored false.
constexpr std::string_view kCampaignInfoKey = "WATCampaignInfoIAd";
// In seconds, measured from the first start. The comparison is strict, so a gap of exactly 86400
// is still inside and 86401 is outside.
constexpr double kCampaignWindow = 86400.0;

// Process-wide flags: exchange(true) hands back the previous value, so just the first caller to
// arrive logs, even with several threads or dispatchers.
std::atomic<bool> loggedNotLinked{false};
std::atomic<bool> loggedPastWindow{false};

std::shared_ptr<WATAttributionClient> adClientInstance()
{
    return platform::ClassRegistry::shared().create<WATAttributionClient>(WATAttributionClient::kClassName);
}

} // namespace

// Starts from an empty dictionary instead of a copy, so page, event or other fields of the
// triggering hit cannot leak into the campaign hit. The client id and tracking id must be present
// as strings, or there is no hit; the optional fields are copied as they are when found.
std::optional<WATParameters> WATBatchingDispatcher::buildIAdCampaignHitWithHitParameters(const WATParameters& parameters)
{
    WATParameters hit;
    for (std::string_view required : {names::kClientId, names::kTrackingId}) {
        auto it = parameters.find(required);
        if (it == parameters.end() || !it->second.isString())
            return std::nullopt;
        hit.emplace(std::string(required), it->second);
    }
    for (std::string_view copied : {"&ate", "&aid", "&aiid", "&an", "&av", "&idfa", "&uid"})
        if (auto it = parameters.find(copied); it != parameters.end())
            hit.emplace(std::string(copied), it->second);
    hit.insert_or_assign(std::string(names::kHitType), platform::Value(names::kData));
    hit.insert_or_assign("&cs", platform::Value("iAd"));
    hit.insert_or_assign(std::string(names::kNonInteraction), platform::Value("1"));
    return hit;
}

// Runs the checks that need no answer from the client first. False does not mean that nothing was
// sent: with a stored true answer the hit is handed on at once, and the result is still false
// because no question was started.
bool WATBatchingDispatcher::checkIAdCampaignAttributionWithHitParameters(const WATParameters& parameters)
{
    // A campaign hit carries this source itself, so a check made with its parameters ends here
    // instead of starting another round.
    if (auto source = parameters.find("&cs"); source != parameters.end() && source->second.asString() && *source->second.asString() == "iAd")
        return false;
    std::shared_ptr<WATAttributionClient> client = adClientInstance();
    if (!client) {
        if (!loggedNotLinked.exchange(true))
            WAT_LOG(verbose, "iAd campaign tracking disabled because the iAd framework is not linked.");
        return false;
    }
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standardUserDefaults();
    std::optional<platform::Date> firstStart = defaults->dateForKey(WAT::kFirstInitTimeStampKey);
    if (!firstStart) {
        WAT_LOG(error, "iAd campaign tracking disabled because the WAT init time was not found.");
        return false;
    }
    // The absolute difference also closes the window when the clock has been set back by more than
    // a day, which would otherwise look like a negative, and so small, age.
    if (std::fabs(platform::Clock::current().now().timeIntervalSinceDate(*firstStart)) > kCampaignWindow) {
        if (!loggedPastWindow.exchange(true))
            WAT_LOG(verbose, "iAd campaign tracking disabled because the current date is past the campaign window.");
        return false;
    }
    std::optional<WATParameters> hit = buildIAdCampaignHitWithHitParameters(parameters);
    if (!hit)
        return false;
    hit->insert_or_assign("timestamp", platform::Value(*firstStart));
    // A kept answer replaces the question. True still goes on to the send step, so a tracking id
    // first seen after the answer gets its own hit; false ends the matter.
    if (platform::Value stored = defaults->objectForKey(kCampaignInfoKey); !stored.isNull()) {
        if (stored.asBool().value_or(false))
            sendIAdCampaignHit(std::move(*hit));
        return false;
    }
    // The callbacks hold the dispatcher weakly: a pending question does not keep it alive, and an
    // answer arriving after its destruction is dropped.
    std::weak_ptr<WATBatchingDispatcher> weak = weak_from_this();
    const auto& registry = platform::ClassRegistry::shared();
    // The conversion lookup is preferred and the plain yes-or-no call is the fallback. Here
    // attribution is judged by whether an impression date came back; the first date is ignored.
    if (registry.respondsTo(WATAttributionClient::kClassName, WATAttributionClient::kLookupAdConversionDetails)) {
        client->lookupAdConversionDetails([weak, hit = *hit](std::optional<platform::Date>, std::optional<platform::Date> impression) {
            if (auto self = weak.lock())
                self->handleCampaignResult(impression.has_value(), hit);
        });
        return true;
    }
    if (registry.respondsTo(WATAttributionClient::kClassName, WATAttributionClient::kDetermineAppInstallationAttribution)) {
        client->determineAppInstallationAttribution([weak, hit = *hit](bool attributed) {
            if (auto self = weak.lock())
                self->handleCampaignResult(attributed, hit);
        });
        return true;
    }
    return false;
}

void WATBatchingDispatcher::handleCampaignResult(bool attributed, WATParameters campaignHit)
{
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standardUserDefaults();
    // Only the first answer is kept; several questions may be in flight before it comes.
    if (defaults->objectForKey(kCampaignInfoKey).isNull()) {
        // A negative answer is stored too, since any non-null value stops later checks from asking
        // again.
        defaults->setObject(platform::Value(attributed), kCampaignInfoKey);
        defaults->synchronize();
    }
    if (attributed)
        sendIAdCampaignHit(std::move(campaignHit));
}

void WATBatchingDispatcher::sendIAdCampaignHit(WATParameters campaignHit)
{
    // The strong reference keeps the dispatcher alive until the block has run, and the cache is
    // touched on WATThread only. The false argument means the caller does not wait.
    WAT::performOnThread([self = shared_from_this(), hit = std::move(campaignHit)] {
        auto tid = hit.find(names::kTrackingId);
        if (tid == hit.end() || !tid->second.asString())
            return;
        const std::string trackingId = *tid->second.asString();
        self->iAdCampaignTrackerIdCache_.try_emplace(trackingId, true);
        // The mark is set before the hit is made, so when several answers for one tracking id
        // arrive, the later ones stop here. Without a properties store nothing can be marked, so
        // nothing is sent.
        if (!self->propertiesStore_ || !self->propertiesStore_->setCheckedIAdCampaignForTrackingId(trackingId))
            return;
        WAT_LOG(verbose, "Sending iAd campaign attribution.");
        // Through a tracker of this dispatcher for that property, so the hit takes the ordinary path.
        std::shared_ptr<WATTrackerImpl> tracker = WATTrackerImpl::trackerWithDispatcher(self, trackingId);
        tracker->wat_set(names::kTrackingId, trackingId);
        tracker->wat_send(hit);
    }, false);
}
