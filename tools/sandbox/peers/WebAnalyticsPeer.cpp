/*
 * Takes web analytics hits, singly or in batches, and checks them as the collecting service would
 * before recording them. Both routes end in `reply`, which turns a list of hits into an accepted
 * record or an error into a 400. A single hit is wrapped as a list of one, and a batch runs the
 * same check on each line. Hits leave that check already masked, so the later steps handle no
 * readable client ids.
 */
#include "tools/sandbox/peers/WebAnalyticsPeer.h"

#include "tools/sandbox/PeerSupport.h"

#include <regex>

namespace sandbox {
namespace {

platform::Error refused(std::string reason) { return platform::Error::make("WebAnalyticsPeer", 400, std::move(reason)); }

bool isTrackingId(const std::string& text)
{
    // Compiled once and then only read. The whole text must match: "UA-12345-1" passes, while
    // "UA-12345" lacks the last part and fails.
    static const std::regex pattern("[A-Za-z]{1,8}-[0-9]{1,12}-[0-9]{1,6}");
    return std::regex_match(text, pattern);
}

PeerReply reply(const platform::Result<platform::Array>& hits, std::string_view what)
{
    if (!hits)
        return PeerReply::rejected(400, hits.error().localizedDescription());
    // Lists the hit types for the summary: a page view and an event give "2 hit(s)
    // pageview,event". A hit without a text type shows as "?", as the type is not required.
    std::string types;
    for (const platform::Value& hit : *hits) {
        const platform::Value& type = hit["t"];
        types += (types.empty() ? "" : ",") + (type.asString() ? *type.asString() : std::string("?"));
    }
    platform::Dictionary record{{"endpoint", platform::Value(std::string(what))}, {"hits", platform::Value(*hits)}};
    return PeerReply::accepted({platform::Value(std::move(record)), std::to_string(hits->size()) + " hit(s) " + types}, "ok");
}

} // namespace

platform::Result<platform::Value> webAnalyticsHit(std::string_view form)
{
    std::vector<platform::QueryItem> fields = ZE_TRY(parseForm(form));
    // Comparing optionals refuses a missing version together with a wrong one.
    if (fieldValue(fields, "v") != std::optional<std::string>("1"))
        return refused("a hit without protocol version 1");
    std::optional<std::string> trackingId = fieldValue(fields, "tid");
    if (!trackingId || !isTrackingId(*trackingId))
        return refused("a hit without a valid tracking id");
    std::optional<std::string> clientId = fieldValue(fields, "cid");
    if (!clientId || clientId->empty())
        return refused("a hit without a client id");
    platform::Dictionary hit;
    // The first of several fields with the same name is kept, and a field without a value is
    // recorded as an empty text.
    for (const platform::QueryItem& field : fields)
        if (!hit.contains(field.name))
            hit.set(field.name, field.value ? platform::Value(*field.value) : platform::Value(""));
    platform::Value value(std::move(hit));
    // Masked only after the checks above, which need the real client id.
    maskSecretFields(value, {"cid", "uid", "idfa"});
    return value;
}

platform::Result<platform::Array> webAnalyticsBatch(std::string_view body)
{
    platform::Array hits;
    while (!body.empty()) {
        // "a\nb" and "a\nb\n" both give two lines, since nothing is left after a final newline.
        // "a\n\nb" is refused for its empty line.
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        if (line.empty())
            return refused("an empty line in the batch");
        // Tested before the hit is added, so a batch of exactly the maximum passes and the next
        // line is refused.
        if (hits.size() == kWebAnalyticsMaxHitsPerBatch)
            return refused("more than " + std::to_string(kWebAnalyticsMaxHitsPerBatch) + " hits in the batch");
        // A hit that fails its check ends the function with that error, so a batch is taken whole
        // or not at all.
        hits.push_back(ZE_TRY(webAnalyticsHit(line)));
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    }
    if (hits.empty())
        return refused("an empty batch");
    return hits;
}

void registerWebAnalyticsPeer(PeerRegistry& registry)
{
    // Takes a Result so that a body that could not be decoded and a hit that fails its check reach
    // `reply` the same way. The GET route passes its raw query, which has the same form as a
    // posted body.
    auto single = [](const platform::Result<std::string>& form) -> platform::Result<platform::Array> {
        if (!form)
            return form.error();
        platform::Value hit = ZE_TRY(webAnalyticsHit(*form));
        return platform::Array{std::move(hit)};
    };
    registry.add("webanalytics", "GET", "/collect", [single](const PeerRequest& request) {
        return reply(single(request.rawQuery), "collect");
    });
    registry.add("webanalytics", "POST", "/collect", [single](const PeerRequest& request) {
        return reply(single(decodedBody(request)), "collect");
    });
    registry.add("webanalytics", "POST", "/batch", [](const PeerRequest& request) {
        platform::Result<std::string> body = decodedBody(request);
        if (!body)
            return PeerReply::rejected(400, body.error().localizedDescription());
        return reply(webAnalyticsBatch(*body), "batch");
    });
}

} // namespace sandbox
