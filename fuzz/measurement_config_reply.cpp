// A measurement configuration reply as the service (or anything between) may send it: any status
// line's body goes through the same handler as a fetched one. Whatever arrives, the handler never
// crashes, applies only a configuration of this application, keeps the reply's "Last-Modified" only
// for a body it applied, and every setting stays within its bounds. The audiences it carries are
// saved as the engine saves them (only valid ones are stored), and every filter test of theirs is
// evaluated on a few values: number texts, string matches and regular expressions from outside all
// finish, the expressions within their time limit.

#include "fuzz/FuzzSupport.h"
#include "platform/core/Clock.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/audience/ZVRAAudience.h"
#include "services/measurement/audience/ZVRAAudienceFilters.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/config/ZVRARemoteConfigFetcher.h"
#include "services/measurement/engine/ZVRAScheduler.h"

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

constexpr const char* kAppID = "1:123:ios:abc";

zvr::ZVRReachabilityApi offlineReachability()
{
    zvr::ZVRReachabilityApi api;
    api.createWithName = [](const std::string&) { return platform::Reachability::withAddress("127.0.0.1"); };
    api.setCallback = [](const zvr::ZVRReachabilityApi::Handle&, platform::Reachability::Callback) { return true; };
    api.scheduleWithRunLoop = [](const zvr::ZVRReachabilityApi::Handle&, std::shared_ptr<platform::RunLoop>) { return true; };
    api.unscheduleFromRunLoop = [](const zvr::ZVRReachabilityApi::Handle&) {};
    api.release = [](zvr::ZVRReachabilityApi::Handle& handle) { handle.reset(); };
    return api;
}

struct Engine {
    std::string root;
    std::shared_ptr<ZVRAScheduler> scheduler;
    std::shared_ptr<ZVRADatabase> database;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig;
    std::shared_ptr<ZVRAPersistedConfig> persisted;
    std::shared_ptr<ZVRARemoteConfigFetcher> fetcher;
    std::shared_ptr<ZVRAAudience> audience;
};

Engine& engine()
{
    // Never destroyed: the engine's queues must outlive every static the exit tears down.
    static Engine& instance = *new Engine([] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-measurement-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        ::setenv("ZE_CONTAINER", pattern.c_str(), 1);
        // Time stands still: no debounced write of the persisted state fires on a worker thread
        // while the program exits; each input writes its changes itself.
        platform::Clock::setCurrentForTesting(std::make_shared<platform::ManualClock>());
        Engine made;
        made.root = pattern;
        made.scheduler = std::make_shared<ZVRAScheduler>("fuzz.measurement.worker");
        made.database = ZVRADatabase::initWithDatabaseName("fuzz.sql", [] { return 0.0; });
        made.remoteConfig = ZVRARemoteConfig::initWithVAVAppID(kAppID, made.database);
        const std::shared_ptr<platform::DispatchQueue>& queue = made.scheduler->workerQueue();
        made.persisted = ZVRAPersistedConfig::initWithSuiteName(kZVRAPersistedConfigSuiteName, queue);
        auto options = std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", kAppID}});
        ZVRAIdentity::Environment environment;
        environment.identifierForVendor = [] { return std::optional<std::string>("VENDOR"); };
        auto identity = ZVRAIdentity::initWithPersistedConfig(made.persisted, options, environment);
        made.audience = std::make_shared<ZVRAAudience>(made.database, made.remoteConfig);
        ZVRARemoteConfigFetcher::Hooks hooks;
        hooks.updateACPAudiences = [audience = made.audience](const measurement::ACPMeasurementConfig& config) -> platform::Result<void> {
            if (!audience->updateACPAudiences(config.audiences()))
                return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "audiences not saved");
            return {};
        };
        made.fetcher = ZVRARemoteConfigFetcher::make(queue, made.database, made.remoteConfig, made.persisted, identity,
            zvr::ZVRNetwork::make("127.0.0.1", offlineReachability()), hooks);
        if (!made.database || !made.remoteConfig || !made.fetcher)
            std::abort();
        // Only the folder is removed at exit: each input already waited for the work it started
        // (dispatch waits are not possible here, after the main thread's own state is gone).
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(engine().root, ignored);
        });
        return made;
    }());
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    Engine& e = engine();
    // The first byte picks the status; the rest is the body. Half the inputs name this app, so
    // the apply path is reached as often as the refusals.
    static const int kStatuses[] = {200, 204, 304, 404, 429, 500, 503, 0};
    int status = size > 0 ? kStatuses[data[0] % 8] : 200;
    platform::Data body = size > 1 ? fuzz::bytes(data + 1, size - 1) : platform::Data();
    measurement::ACPMeasurementConfig parsed;
    bool parses = parsed.ParseFromArray(body.data(), static_cast<int>(body.size()));
    if (parses && size > 0 && (data[0] & 0x80)) {
        parsed.set_vav_app_id(kAppID);
        std::string bytes = parsed.SerializeAsString();
        body.assign(bytes.begin(), bytes.end());
    }
    bool applicable = parses && (status == 200 || status == 204) && !body.empty() && parsed.vav_app_id() == kAppID;

    e.persisted->setLastModifiedSince(std::nullopt);
    platform::HTTPHeaderFields headers;
    headers.set("Last-Modified", "Thu, 01 Jan 2026 12:00:00 GMT");
    platform::HTTPURLResponse response("https://app-measurement.ze-weather.example/config", status, headers);
    std::optional<platform::HTTPURLResponse> reply;
    if (status != 0)
        reply = response;
    e.fetcher->networkRemoteConfigFetchCompletionHandler(reply, body, std::nullopt);
    e.persisted->synchronizeToDisk();
    // Nothing the input started runs on after it: no worker is busy when the program exits.
    e.scheduler->drain();
    ZVRAMonitor::current()->drain();

    bool kept = e.persisted->lastModifiedSince().has_value();
    if ((status == 200 || status == 204) && !body.empty())
        fuzz::require(!kept || applicable, "Last-Modified kept for a body that is not this application's configuration");
    if (applicable && kept && parsed.has_version())
        fuzz::require(e.remoteConfig->version() == parsed.version(), "an applied configuration is not the one in use");

    const ZVRARemoteConfig& c = *e.remoteConfig;
    fuzz::require(c.uploadingInterval() >= 15 && c.uploadingInterval() <= 86400, "upload interval out of bounds");
    fuzz::require(c.maxEventsStored() >= 0 && c.maxEventsStored() <= 1000000, "stored events out of bounds");
    fuzz::require(c.uploadMaxBundlesLimit() >= 1 && c.uploadMaxBundlesLimit() <= 10000, "bundle limit out of bounds");
    fuzz::require(c.uploadMaxSizeLimitBytes() >= 0 && c.uploadMaxSizeLimitBytes() <= 10485760, "size limit out of bounds");
    fuzz::require(c.maxBundlesCreatedPerIteration() >= 1 && c.maxBundlesCreatedPerIteration() <= 10000, "iterations out of bounds");
    fuzz::require(c.maxQueueTime() >= 604800 && c.maxQueueTime() <= 7862400, "queue time out of bounds");
    fuzz::require(c.uploadingRealTimeInterval() >= 10 && c.uploadingRealTimeInterval() <= 15, "real-time interval out of bounds");
    for (const measurement::ACPEventConfig& event : parsed.event_config())
        (void)c.isEventBlacklisted(event.name().empty() ? "x" : event.name());

    // Stored definitions belong to audiences of the reply (or of an earlier one when it was not
    // applied).
    if (applicable && kept) {
        std::set<std::int32_t> sent;
        for (const measurement::ACPAudience& audience : parsed.audiences())
            sent.insert(audience.audience_id());
        e.scheduler->workerQueue()->sync([&] {
            for (std::int32_t id : e.database->allAudienceIDs().valueOr({}))
                fuzz::require(sent.contains(id), "a stored audience the configuration did not carry");
        });
    }
    static const ZVRAValue kValues[] = {ZVRAValue("oslo-12"), ZVRAValue("-0.5"), ZVRAValue(std::int64_t(12)), ZVRAValue(1.5)};
    for (const measurement::ACPAudience& audience : parsed.audiences()) {
        for (const measurement::ACPEventFilter& filter : audience.event_filters())
            for (const measurement::ACPFilter& test : filter.filters())
                for (const ZVRAValue& value : kValues)
                    (void)ZVRAEvaluateFilter(test, value);
        for (const measurement::ACPPropertyFilter& filter : audience.property_filters())
            for (const ZVRAValue& value : kValues)
                (void)ZVRAEvaluateFilter(filter.filter(), value);
    }
    // Filters that cannot be evaluated report it to the monitor, whose queue saves the sample through
    // the user defaults: after the last input that work would run while the exit destroys the
    // defaults' file manager.
    ZVRAMonitor::current()->drain();
    return 0;
}
