/*
 * Answers an application's settings request and takes the multipart forms that create or update an
 * application. The handlers start with checkCommonHeaders, which opens the record that each then
 * completes. They meet in one shared KitHostState: a create request adds the application's
 * identifier, and settings requests look it up. With the "new" switch set, a client is thus told
 * "new", creates its application, and is told "activated" from then on. An update leaves that
 * state alone.
 */
#include "tools/sandbox/peers/KitHostPeer.h"

#include "tools/sandbox/PeerSupport.h"

#include "platform/core/Log.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NumberFormatting.h"

#include <mutex>
#include <set>

namespace sandbox {

namespace {

constexpr const char* kKitHostService = "kithost";

// Kept in memory by the registered handlers. Applications are keyed by identifier alone, so one
// created for a platform counts as created for the others too; the mutex guards the set.
struct KitHostState {
    std::mutex mutex;
    std::set<std::string> createdApps;
};

// The headers every kit-host request carries, masked for the record; a reason when one is missing.
std::optional<std::string> checkCommonHeaders(const PeerRequest& request, platform::Dictionary& record)
{
    // A returned text means failure, so callers reject when the optional holds something. In that
    // case the record has not been touched.
    std::optional<std::string> key = request.header("X-Mayday-API-Key");
    if (!key || key->empty())
        return "the request carries no API key";
    record.set("apiKey", maskSecret(*key));
    record.set("userAgent", request.header("User-Agent").value_or(""));
    record.set("clientVersion", request.header("X-Mayday-API-Client-Display-Version").value_or(""));
    // Recorded only when sent, whereas a missing user agent or client version is recorded as empty
    // text.
    if (std::optional<std::string> token = request.header("X-Mayday-Developer-Token"))
        record.set("developerToken", maskSecret(*token));
    return std::nullopt;
}

PeerReply handleSettings(const std::shared_ptr<KitHostState>& state, const std::shared_ptr<PeerSettings>& settings,
    const PeerRequest& request)
{
    platform::Dictionary record;
    if (auto missing = checkCommonHeaders(request, record))
        return PeerReply::rejected(401, *missing);
    std::optional<std::string> installation = request.header("X-Mayday-Installation-ID");
    if (!installation || installation->empty())
        return PeerReply::rejected(400, "the settings request carries no installation identifier");
    // Groups follow the order of the parentheses in the registered path: 0 is the platform, 1 the
    // application.
    const std::string& app = request.pathGroups.at(1);
    record.set("kind", "settings");
    record.set("platform", request.pathGroups.at(0));
    record.set("app", app);
    // Parameters that were not sent are left out of the record, so a reader can tell a missing one
    // from an empty one.
    for (const char* name : {"build_version", "display_version", "instance", "icon_hash", "source"})
        if (std::optional<std::string> value = request.queryValue(name))
            record.set(name, *value);
    record.set("installationId", maskSecret(*installation));
    if (std::optional<std::string> token = request.header("X-Mayday-Advertising-Token"))
        record.set("advertisingToken", maskSecret(*token));
    record.set("deviceModel", request.header("X-Mayday-Device-Model").value_or(""));
    record.set("osDisplayVersion", request.header("X-Mayday-OS-Display-Version").value_or(""));

    std::string mode = settings->value("kithost.settings").value_or("");
    bool created;
    {
        // The lock is needed for the lookup alone; the copied flag is used after it is released.
        std::lock_guard lock(state->mutex);
        created = state->createdApps.count(app) != 0;
    }
    // The condition groups as (mode is "new" and not created). An unset switch and "update" both
    // give "activated"; "update" also raises the update flag below.
    std::string status = mode == "new" && !created ? "new" : "activated";
    bool updateRequired = mode == "update";
    record.set("status", status);
    record.set("updateRequired", updateRequired);
    // ze-sandbox checked the number when it was set; a test's own value that is none serves the default.
    const std::int64_t samplingRate = platform::parseInt64(settings->value("kithost.sampling_rate").value_or("1")).value_or(1);
    record.set("samplingRate", samplingRate);
    // A rate of 10 gives "settings for <app>: activated, events sampled 1 in 10"; a rate of 1 or
    // less adds nothing.
    std::string summary = "settings for " + app + ": " + status + (updateRequired ? ", update required" : "")
        + (samplingRate > 1 ? ", events sampled 1 in " + std::to_string(samplingRate) : "");
    return PeerReply::accepted(PeerRecord{platform::Value(std::move(record)), std::move(summary)},
        kitHostSettingsDocument(status, updateRequired, samplingRate), "application/json");
}

// Serves both forms, which differ in three points when `create` is set: the path names no
// application to compare with, the identifier is remembered, and the status is 201.
PeerReply handleApp(const std::shared_ptr<KitHostState>& state, bool create, const PeerRequest& request)
{
    platform::Dictionary record;
    if (auto missing = checkCommonHeaders(request, record))
        return PeerReply::rejected(401, *missing);
    auto parts = multipartBody(request);
    if (!parts.ok())
        return PeerReply::rejected(400, parts.error().localizedDescription());
    platform::Dictionary fields;
    platform::Array slices;
    // Files are recorded as a description such as "2048 bytes of image/png named icon.png", not
    // with their content. Slice fields repeat the same two names, so they are gathered in an array
    // in the order sent instead of being set by name.
    for (const MultipartPart& part : *parts) {
        if (part.filename) {
            fields.set(part.name, platform::strCat(part.body.size(), " bytes of ", part.contentType, " named ", *part.filename));
        } else if (part.name == "app[slices][][arch]" || part.name == "app[slices][][uuid]") {
            slices.push_back(platform::Value(part.body));
        } else {
            fields.set(part.name, part.body);
        }
    }
    for (const char* required : {"app[identifier]", "app[instance_identifier]", "app[build_version]", "app[source]"})
        if (!fields.contains(required))
            return PeerReply::rejected(422, std::string("the form has no ") + required);
    // The loop above has made sure the field exists, and fields are stored as text, so the
    // pointers can be used directly. Keep this after that loop.
    const std::string app = *fields.find("app[identifier]")->asString();
    // The test of `create` must come first: the path for creation has a single group, so there is
    // no group 1 to read.
    if (!create && request.pathGroups.at(1) != app)
        return PeerReply::rejected(422, "the form's application identifier is not the one in the path");
    // Each slice adds two entries, so two slices give four; an odd count means one lacks its
    // partner.
    if (slices.size() % 2 != 0)
        return PeerReply::rejected(422, "the form's slices do not come in architecture and identifier pairs");
    // Reached only once the form has passed its checks, so a refused request never marks an
    // application as created. Creating the same one again leaves the set unchanged and is answered
    // in the same way.
    if (create) {
        std::lock_guard lock(state->mutex);
        state->createdApps.insert(app);
    }
    record.set("kind", create ? "create" : "update");
    record.set("platform", request.pathGroups.at(0));
    record.set("fields", std::move(fields));
    record.set("slices", std::move(slices));
    std::string summary = std::string(create ? "created " : "updated ") + app;
    PeerReply reply = PeerReply::accepted(PeerRecord{platform::Value(std::move(record)), std::move(summary)}, "{}",
        "application/json");
    if (create)
        reply.status = 201;
    return reply;
}

} // namespace

// Only the status, the update flag and the sampling rate vary; the other values are fixed. The
// document consists of text, booleans and integers, which is why the serialised result is taken
// without a check.
std::string kitHostSettingsDocument(const std::string& status, bool updateRequired, std::int64_t samplingRate)
{
    platform::Dictionary document{
        {"app", platform::Dictionary{{"status", status}, {"update_required", updateRequired}}},
        {"features", platform::Dictionary{{"collect_reports", true}, {"collect_logged_exceptions", true},
                         {"prompt_enabled", false}, {"collect_analytics", true}}},
        {"session", platform::Dictionary{{"log_buffer_size", 64000}, {"max_custom_exception_events", 8},
                        {"max_custom_key_value_pairs", 64}}},
        {"analytics", platform::Dictionary{{"flush_interval_secs", 600}, {"sampling_rate", samplingRate}}},
    };
    return platform::JSONSerialization::dataWithJSONObject(platform::Value(std::move(document))).value();
}

// Each ([^/]+) takes one path segment. The handlers read the groups by position, so a change in
// their order or number here must be matched there.
void registerKitHostPeer(PeerRegistry& registry)
{
    auto state = std::make_shared<KitHostState>();
    std::shared_ptr<PeerSettings> settings = registry.settings();
    registry.add(kKitHostService, "GET", "/spi/v2/platforms/([^/]+)/apps/([^/]+)/settings",
        [state, settings](const PeerRequest& request) { return handleSettings(state, settings, request); });
    registry.add(kKitHostService, "POST", "/spi/v1/platforms/([^/]+)/apps",
        [state](const PeerRequest& request) { return handleApp(state, true, request); });
    registry.add(kKitHostService, "PUT", "/spi/v1/platforms/([^/]+)/apps/([^/]+)",
        [state](const PeerRequest& request) { return handleApp(state, false, request); });
}

} // namespace sandbox
