/*
 * Receives crash report packages and answers beta update checks. For a report, the handler checks
 * the key and content type, crashReportRecord() turns the multipart body into a record, and the
 * handler then compares keys, masks the key and adds what only the request knows. An update check
 * reads no body: its answer depends on a setting looked up for each request. Refusals inside the
 * package carry their HTTP status as the error code, which the handler passes on as the reply's
 * status.
 */
#include "tools/sandbox/peers/CrashPeer.h"

#include "tools/sandbox/PeerSupport.h"

#include "platform/foundation/JSONSerialization.h"

#include <map>
#include <vector>

namespace sandbox {

namespace {

constexpr const char* kCrashService = "crash";

// The status doubles as the error's code, which handleReport() casts back to an HTTP status, so it
// must be a valid one.
platform::Error failure(int status, std::string reason)
{
    return platform::Error::make("CrashPeer", status, std::move(reason));
}

// The lines of record text that parse, as values.
std::vector<platform::Value> recordLines(const std::string& text)
{
    std::vector<platform::Value> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; start then moves past the size and ends the loop.
        if (end == std::string::npos)
            end = text.size();
        // Lines that do not parse or are no dictionary are dropped, so an index in the result is
        // not a line number in the text.
        if (platform::Result<platform::Value> line = platform::JSONSerialization::JSONObjectWithData(
                std::string_view(text).substr(start, end - start));
            line && line->isDictionary())
            lines.push_back(std::move(*line));
        start = end + 1;
    }
    return lines;
}

// The first symbols of the crashed thread of a symbolicated record.
platform::Array crashedSymbols(const std::string& symbolicated, const std::string& record)
{
    platform::Array symbols;
    const std::vector<platform::Value> frames = recordLines(symbolicated);
    // The symbolicated text keeps its threads in its first dictionary line; without a "threads"
    // array there the result is an empty list.
    if (frames.empty() || !frames.front()["threads"].isArray())
        return symbols;
    // The crashed thread's index comes from the crash record's "threads" section.
    size_t crashedIndex = 0;
    // The two texts are matched by position: if the record's first "threads" list flags its third
    // entry as crashed, index 2 is used in the symbolicated threads. With no flag the index stays
    // 0, with several the last one wins, and later "threads" lines are not read.
    for (const platform::Value& line : recordLines(record)) {
        const platform::Array* threads = line["threads"].asArray();
        if (!threads)
            continue;
        for (size_t i = 0; i < threads->size(); ++i) {
            if ((*threads)[i]["crashed"].asBool().value_or(false))
                crashedIndex = i;
        }
        break;
    }
    const platform::Array* crashed = frames.front()["threads"][crashedIndex].asArray();
    if (!crashed)
        return symbols;
    for (const platform::Value& frame : *crashed) {
        if (symbols.size() == 8)
            break;
        // A frame without a symbol is kept as null, so a position in the list is still the frame's
        // position in the stack. At most eight are taken.
        symbols.push_back(frame["symbol"].isString() ? frame["symbol"] : platform::Value());
    }
    return symbols;
}

PeerReply handleReport(const PeerRequest& request)
{
    const std::optional<std::string> key = request.header("X-Mayday-API-Key");
    if (!key || key->empty())
        return PeerReply::rejected(401, "the report carries no API key");
    const std::optional<std::string> contentType = request.header("Content-Type");
    if (!contentType)
        return PeerReply::rejected(415, "the report has no content type");
    const platform::Result<HeaderValue> type = parseHeaderValue(*contentType);
    const std::optional<std::string> boundary = type ? type->parameter("boundary") : std::nullopt;
    if (!type || type->value != "multipart/form-data" || !boundary)
        return PeerReply::rejected(415, "the report is no multipart form");
    platform::Result<platform::Value> record = crashReportRecord(request.body, *boundary);
    if (!record)
        return PeerReply::rejected(static_cast<int>(record.error().code()), record.error().localizedDescription());
    // A reference into the record, so its uses, including those for the summary, must come before
    // the record is moved into the reply. The lookups are followed unchecked because
    // crashReportRecord() sets "apiKey", "reportId" and "parts" on success.
    platform::Dictionary& fields = *record->asDictionary();
    // The keys must be compared before the next statement replaces the recorded one by its masked
    // form.
    if (*fields.find("apiKey")->asString() != *key)
        return PeerReply::rejected(422, "the package's API key is not the one of its request");
    fields.set("apiKey", maskSecret(*key));
    fields.set("platform", request.pathGroups.at(0));
    fields.set("app", request.pathGroups.at(1));
    fields.set("userAgent", request.header("User-Agent").value_or(""));
    fields.set("clientId", request.header("X-Mayday-API-Client-Id").value_or(""));
    const std::string summary = "report " + *fields.find("reportId")->asString() + " for " + request.pathGroups.at(1)
        + " with " + std::to_string(fields.find("parts")->asArray()->size()) + " files";
    PeerReply reply = PeerReply::accepted(PeerRecord{std::move(*record), summary}, "{}", "application/json");
    // Set on the finished reply, so that an accepted report is answered with 202.
    reply.status = 202;
    return reply;
}

PeerReply handleBetaCheck(const std::shared_ptr<PeerSettings>& settings, const PeerRequest& request)
{
    const std::optional<std::string> key = request.header("X-Mayday-API-Key");
    if (!key || key->empty())
        return PeerReply::rejected(401, "the check carries no API key");
    const std::optional<std::string> token = request.header("X-Mayday-Beta-Token");
    if (!token || token->empty())
        return PeerReply::rejected(403, "the check carries no beta token");
    const std::string& app = request.pathGroups.at(1);
    // Only the exact value "current" means that there is no update; an unset setting or any other
    // value offers one.
    const bool current = settings->value("crash.beta").value_or("") == "current";
    platform::Dictionary record{{"kind", "beta_update_check"}, {"app", app}, {"apiKey", maskSecret(*key)},
        {"betaToken", maskSecret(*token)}, {"build_version", request.queryValue("build_version").value_or("")},
        {"display_version", request.queryValue("display_version").value_or("")}, {"current", current}};
    // Stays empty when the app is current, so the client gets "{}"; otherwise it holds the address
    // and version of the build on offer.
    platform::Dictionary answer;
    if (!current) {
        answer.set("url", "https://beta.harborkit.test/install/" + app);
        answer.set("version_string", "4.3 (43)");
    }
    return PeerReply::accepted(PeerRecord{platform::Value(std::move(record)), "beta check for " + app},
        platform::JSONSerialization::dataWithJSONObject(platform::Value(std::move(answer))).value(), "application/json");
}

} // namespace

// Checks the named fields first, then each file part, and stops at the first fault. The returned
// record holds the API key in full, because handleReport() still has to compare it; a caller that
// stores the record must mask the key first.
platform::Result<platform::Value> crashReportRecord(std::string_view body, std::string_view boundary)
{
    platform::Result<std::vector<MultipartPart>> parts = parseMultipart(body, boundary);
    if (!parts)
        return failure(400, parts.error().localizedDescription());
    const MultipartPart* reportID = findPart(*parts, "report_id");
    const MultipartPart* apiKey = findPart(*parts, "api_key");
    // A part with a filename is an uploaded file, so it does not count as the report_id field even
    // under that name.
    if (!reportID || reportID->body.empty() || reportID->filename)
        return failure(422, "the package names no report");
    if (!apiKey || apiKey->filename)
        return failure(422, "the package carries no API key");
    platform::Array files;
    std::map<std::string, std::string> contents;
    for (const MultipartPart& part : *parts) {
        if (!part.filename)
            continue;
        std::string bytes = part.body;
        // Gzip parts are inflated here, so the recorded size and the symbol lookup below work on
        // the plain bytes: a 1 kB part that inflates to 5 kB is listed with 5 kB.
        if (part.contentType == "application/x-gzip") {
            if (!part.filename->ends_with(".gz"))
                return failure(422, "the gzip part " + part.name + " is not named .gz");
            platform::Result<std::string> inflated = gunzip(part.body);
            if (!inflated)
                return failure(400, "the part " + part.name + " does not inflate");
            bytes = std::move(*inflated);
        } else if (part.contentType != "text/plain") {
            return failure(415, "the part " + part.name + " has the type " + part.contentType);
        }
        files.push_back(platform::Dictionary{{"name", part.name}, {"filename", *part.filename},
            {"contentType", part.contentType}, {"size", static_cast<int64_t>(bytes.size())}});
        // Keyed by part name: if two files share one, both are listed in "parts" but the later
        // one's content is used below.
        contents[part.name] = std::move(bytes);
    }
    if (files.empty())
        return failure(422, "the package holds no report file");
    platform::Dictionary record{{"kind", "report"}, {"reportId", reportID->body}, {"apiKey", apiKey->body},
        {"parts", std::move(files)}};
    // The order is a precedence: with both a signal and a mach_exception record in the package,
    // only the mach_exception one is named as the crash. A package with none of the three is still
    // accepted, without "crash".
    for (const char* crash : {"mach_exception.mdyrecord", "signal.mdyrecord", "exception.mdyrecord"}) {
        const auto found = contents.find(crash);
        if (found == contents.end())
            continue;
        record.set("crash", std::string(crash));
        const auto symbolicated = contents.find(std::string(crash) + ".symbolicated");
        if (symbolicated != contents.end())
            record.set("crashedSymbols", crashedSymbols(symbolicated->second, found->second));
        break;
    }
    return platform::Value(std::move(record));
}

void registerCrashPeer(PeerRegistry& registry)
{
    // The handler keeps its own shared pointer, so the settings live as long as it does and a
    // value changed between two checks is seen by the second.
    std::shared_ptr<PeerSettings> settings = registry.settings();
    // The two groups are read by position in the handlers, platform as 0 and app as 1, so a group
    // added before them would shift both.
    registry.add(kCrashService, "POST", "/sdk-api/v1/platforms/([^/]+)/apps/([^/]+)/reports", handleReport);
    registry.add(kCrashService, "GET", "/spi/v2/platforms/([^/]+)/apps/([^/]+)/beta_update_check",
        [settings](const PeerRequest& request) { return handleBetaCheck(settings, request); });
}

} // namespace sandbox
