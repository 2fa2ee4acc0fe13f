/*
 * Plays the measurement service for two routes, configuration fetches and bundle uploads. A fetch
 * is checked first, then answered as the peer settings direct: with an error, an odd body, a 304
 * or a freshly built configuration. An upload is decoded, parsed and checked bundle by bundle, and
 * becomes a record only when the whole batch holds up. Identifiers are masked before a record is
 * handed to the reply. The settings object is shared with the registry and read during each fetch,
 * while uploads depend on the request alone.
 */
#include "tools/sandbox/peers/MeasurementPeer.h"

#include "platform/foundation/NumberFormatting.h"
#include "tools/sandbox/PeerSupport.h"

#include "services/measurement/proto/upload.pb.h"

#include <google/protobuf/text_format.h>

namespace sandbox {

namespace {

// One fixed time per configuration version, in the HTTP date form.
std::string lastModifiedForVersion(std::int64_t version)
{
    // The weekday table starts at Thursday because 1 January 2026 is one. Version 1 gives day
    // index 1 and so "Fri, 02 Jan 2026 12:00:00 GMT". The remainder keeps the date within 28 days,
    // so versions 28 apart, such as 1 and 29, share a date and look unchanged to a client that
    // sends it back.
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    std::int64_t day = version % 28;
    return std::string(kDays[day % 7]) + ", " + (day + 1 < 10 ? "0" : "") + std::to_string(day + 1) + " Jan 2026 12:00:00 GMT";
}

// Audiences every configuration carries unless the peer setting says otherwise: people who opened a
// session, and people who are on a test arm or opened the app for the first time.
constexpr const char* kDefaultAudiences = R"(
audiences { audience_id: 1 event_filters { id: 0 event_name: "session_start" } }
audiences { audience_id: 2
  property_filters { id: 0 property_name: "ABTester" filter { string_filter { match_type: InList expression_list: "yes" expression_list: "true" } } }
  event_filters { id: 1 event_name: "first_open" event_count_filter { comparison_type: GreaterThan comparison_value: "0" } } }
)";

// Adds the audiences written in `text` (protocol-buffer text: "audiences { … } …").
bool addAudiences(measurement::ACPMeasurementConfig& config, const std::string& text)
{
    // Parsed into a scratch message, so text that fails to parse leaves `config` untouched, and
    // fields other than audiences in the text are dropped. Empty text parses as a message without
    // audiences and counts as success.
    measurement::ACPMeasurementConfig parsed;
    if (!google::protobuf::TextFormat::ParseFromString(text, &parsed))
        return false;
    for (const measurement::ACPAudience& audience : parsed.audiences())
        *config.add_audiences() = audience;
    return true;
}

// The order of the steps matters: a malformed request gets its 400 whatever the mode, and the
// modes that replace the answer are handled before If-Modified-Since, so a matching date cannot
// turn them into a 304.
PeerReply handleMeasurementConfig(const std::shared_ptr<PeerSettings>& settings, const PeerRequest& request)
{
    // The first capture group of the route's pattern, which is the application id in the path.
    const std::string& appID = request.pathGroups.at(0);
    std::optional<std::string> instance = request.queryValue("app_instance_id");
    std::optional<std::string> platform = request.queryValue("platform");
    std::optional<std::string> version = request.queryValue("vav_version");
    if (!instance || instance->empty() || !platform || !version)
        return PeerReply::rejected(400, "the configuration request lacks app_instance_id, platform or vav_version");
    if (*platform != "ios")
        return PeerReply::rejected(400, "unknown platform");
    if (!platform::parseInt64(*version))
        return PeerReply::rejected(400, "vav_version is not a number");

    std::string mode = settings->value("measurement.config").value_or("serve");
    // An unset version and one that is not a number both fall back to 1.
    std::int64_t configVersion = platform::parseInt64(settings->value("measurement.config.version").value_or("1")).value_or(1);
    std::string lastModified = lastModifiedForVersion(configVersion);
    std::optional<std::string> ifModifiedSince = request.header("If-Modified-Since");

    // Built once, with the instance id already masked, and copied into each answer made by
    // `reply`. An absent If-Modified-Since is recorded as an empty value rather than left out.
    platform::Value record = platform::Dictionary{{"appID", appID}, {"appInstanceID", maskSecret(*instance)}, {"platform", *platform},
        {"vavVersion", *version}, {"ifModifiedSince", ifModifiedSince ? platform::Value(*ifModifiedSince) : platform::Value()}};
    // Answers made here carry the record even when their status is an error such as 404, so the
    // fetch still shows up as accepted by the peer. The status is set after accepted() has built
    // the reply, and the summary repeats it.
    auto reply = [&](int status, std::string body, bool withLastModified) {
        PeerReply answer = PeerReply::accepted(
            PeerRecord{record, "configuration fetch for " + appID + " (" + std::to_string(status) + ")"}, std::move(body),
            "application/x-protobuf");
        answer.status = status;
        if (withLastModified)
            answer.headers.emplace_back("Last-Modified", lastModified);
        return answer;
    };

    if (mode == "missing")
        return reply(404, {}, false);
    if (mode == "empty")
        return reply(204, {}, true);
    // Each 0xFF byte has the varint continuation bit set, so the first field tag never ends and a
    // protocol-buffer parser must give up.
    if (mode == "garbage")
        return reply(200, std::string("\xff\xff\xff", 3), true);
    if (mode == "html") {
        // The content type is replaced as well, so the client sees a web page both in the header
        // and in the body.
        PeerReply page = reply(200, "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body><p>Sign in to continue.</p></body></html>\n", true);
        page.contentType = "text/html; charset=utf-8";
        return page;
    }
    // The date is compared as text, not as a time: the client must send back exactly what it was
    // given, and an earlier or later date gets the full configuration. The "other-app" mode passes
    // through here too, so it shows only when the client does not send the current date.
    if (ifModifiedSince && *ifModifiedSince == lastModified)
        return reply(304, {}, true);
    // Only the id differs in this mode: a request for "abc" gets a complete configuration that
    // names "abc-other".
    std::string servedApp = mode == "other-app" ? appID + "-other" : appID;
    measurement::ACPMeasurementConfig config =
        measurementConfiguration(servedApp, configVersion, settings->value("measurement.config.settings").value_or(""));
    std::optional<std::string> audiences = settings->value("measurement.config.audiences");
    // value_or keeps unset and empty apart: unset takes the built-in audiences, an empty setting
    // adds none. Bad text is a 500, because the sandbox's setup is at fault and not the request.
    if (!addAudiences(config, audiences.value_or(kDefaultAudiences)))
        return PeerReply::rejected(500, "the peer setting measurement.config.audiences is no list of audiences");
    return reply(200, config.SerializeAsString(), true);
}

// What an audience result must hold: its audience and status and result words in step.
std::string audienceResultProblem(const measurement::ACPAudienceLeafFilterResult& result)
{
    if (!result.has_audience_id() || !result.has_current_data() || !result.has_new_audience())
        return "an audience result without audience id, current data or new-audience flag";
    const measurement::ACPResultData& current = result.current_data();
    // Status and results are parallel lists of bit words, so word i of one describes the same
    // filters as word i of the other.
    if (current.status_size() == 0 || current.status_size() != current.results_size())
        return "an audience result whose status and results differ in length";
    for (int i = 0; i < current.status_size(); ++i)
        if (current.results(i) & ~current.status(i))
            return "an audience result true for a filter it did not evaluate";
    return {};
}

// What a bundle must carry for the service to file it; empty when it does.
std::string bundleProblem(const measurement::ACPMeasurementBundle& bundle)
{
    // The checks return the first problem found, so a bundle with several faults reports just one.
    if (bundle.platform() != "ios")
        return "unknown platform";
    if (bundle.protocol_version() != 1)
        return "unknown protocol version";
    if (bundle.app_instance_id().empty())
        return "no app instance id";
    // Either of the two id fields is enough; only a bundle with both empty is refused.
    if (bundle.vav_app_id().empty() && bundle.app_id().empty())
        return "no app id";
    if (!bundle.has_upload_timestamp_millis() || !bundle.has_uploading_vav_version())
        return "no upload time or uploading version";
    if (bundle.events_size() == 0)
        return "a bundle without events";
    for (const measurement::ACPEvent& event : bundle.events())
        if (event.name().empty() || !event.has_timestamp_millis())
            return "an event without name or time";
    // Equal times pass, as a bundle holding a single event may start and end at the same moment.
    if (bundle.start_timestamp_millis() > bundle.end_timestamp_millis())
        return "a bundle that ends before it starts";
    for (const measurement::ACPAudienceLeafFilterResult& result : bundle.audience_evaluation_results())
        if (std::string problem = audienceResultProblem(result); !problem.empty())
            return problem;
    return {};
}

PeerReply handleBundleUpload(const PeerRequest& request)
{
    platform::Result<std::string> body = decodedBody(request);
    if (!body)
        return PeerReply::rejected(400, body.error().localizedDescription());
    auto batch = parseProtobuf<measurement::ACPMeasurementBatch>(*body);
    if (!batch)
        return PeerReply::rejected(400, "the body is no measurement batch");
    if (batch->bundles_size() == 0)
        return PeerReply::rejected(400, "an empty batch");
    int events = 0;
    int audienceResults = 0;
    // One bad bundle refuses the whole batch, and the index in the message counts from 0. The
    // totals are gathered on the way for the record's summary.
    for (int i = 0; i < batch->bundles_size(); ++i) {
        if (std::string problem = bundleProblem(batch->bundles(i)); !problem.empty())
            return PeerReply::rejected(400, "bundle " + std::to_string(i) + ": " + problem);
        events += batch->bundles(i).events_size();
        audienceResults += batch->bundles(i).audience_evaluation_results_size();
    }
    platform::Result<platform::Value> record = protobufRecord(*batch);
    if (!record)
        return PeerReply::rejected(400, record.error().localizedDescription());
    // Masking must come before the record is copied into the reply below; afterwards it would
    // change only this local value.
    maskSecretFields(*record, {"app_instance_id", "resettable_device_id", "vendor_device_id", "zevurivi_instance_id"});
    PeerReply reply = PeerReply::accepted(
        PeerRecord{*record, std::to_string(batch->bundles_size()) + " bundles, " + std::to_string(events) + " events, "
                + std::to_string(audienceResults) + " audience results"},
        {}, "text/plain");
    // The reply is built with an empty body, as a 204 must not have one.
    reply.status = 204;
    return reply;
}

} // namespace

measurement::ACPMeasurementConfig measurementConfiguration(const std::string& appID, std::int64_t version, const std::string& settings)
{
    measurement::ACPMeasurementConfig config;
    config.set_version(version);
    config.set_vav_app_id(appID);
    // Splits at ';' and then at the first '=' of each part. "a=1;b;c=x=y" gives a = "1" and c =
    // "x=y"; "b" has no '=' and is skipped. A trailing ';' leaves `start` at the end of the text
    // and adds nothing.
    std::size_t start = 0;
    while (start < settings.size()) {
        std::size_t end = settings.find(';', start);
        std::string pair = settings.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (std::size_t equals = pair.find('='); equals != std::string::npos) {
            measurement::ACPSetting* setting = config.add_settings();
            setting->set_key(pair.substr(0, equals));
            setting->set_value(pair.substr(equals + 1));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Reached for an empty text and also for one in which no part had an '='.
    if (config.settings_size() == 0) {
        // A configuration always carries settings: the engine reads one without any as empty.
        measurement::ACPSetting* setting = config.add_settings();
        setting->set_key("measurement.upload.interval");
        setting->set_value("3600000");
    }
    // Added whatever the settings say, so each configuration built here marks "purchase" as a
    // conversion.
    measurement::ACPEventConfig* eventConfig = config.add_event_config();
    eventConfig->set_name("purchase");
    eventConfig->set_conversion(true);
    return config;
}

void registerMeasurementPeer(PeerRegistry& registry)
{
    // The pattern takes exactly one path segment as the app id. The handler holds its own shared
    // pointer to the settings, which keeps them alive as long as the route.
    registry.add("measurement", "GET", "/config/app/([^/]+)",
        [settings = registry.settings()](const PeerRequest& request) { return handleMeasurementConfig(settings, request); });
    registry.add("measurement", "POST", "/a", [](const PeerRequest& request) { return handleBundleUpload(request); });
}

} // namespace sandbox
