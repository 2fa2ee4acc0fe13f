/*
 * Takes an uploaded event log apart from the outside in: the key header, the multipart body with
 * its single part, the gzip stream, then the text line by line. handleEventsUpload stops at the
 * first check that fails, so a record exists just for a log that passed them all. parseEventLog
 * does the text stage without any request at hand and returns either the parsed lines or an error;
 * the handler relies on its guarantees when it counts, names and masks the lines. Nothing is kept
 * from one upload to the next.
 */
#include "tools/sandbox/peers/EventsPeer.h"

#include "tools/sandbox/PeerSupport.h"

#include "platform/foundation/JSONSerialization.h"

#include <algorithm>
#include <charconv>

namespace sandbox {

namespace {

constexpr const char* kEventsService = "events";
constexpr const char* kEventsMimeType = "application/vnd.mayday.ios.events";

platform::Error formatError(std::size_t lineNumber, const std::string& reason)
{
    return platform::Error::make("EventsPeer", 400, "line " + std::to_string(lineNumber) + ": " + reason);
}

// std::from_chars stops at the first character it can't use and still reports success, so "12x"
// would pass as 12 without this test. Empty text is refused too.
bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

PeerReply handleEventsUpload(const PeerRequest& request)
{
    const std::optional<std::string> key = request.header("X-MAYDAY-API-KEY");
    if (!key || key->empty())
        return PeerReply::rejected(401, "the upload carries no API key");
    platform::Result<std::vector<MultipartPart>> parts = multipartBody(request);
    // The error's code doubles as the HTTP status of the refusal.
    if (!parts)
        return PeerReply::rejected(static_cast<int>(parts.error().code()), parts.error().localizedDescription());
    if (parts->size() != 1)
        return PeerReply::rejected(400, "an upload holds exactly one event log");
    const MultipartPart& part = parts->front();
    if (part.contentType != kEventsMimeType)
        return PeerReply::rejected(415, "the part is " + part.contentType + ", not " + kEventsMimeType);
    // Four characters are the least that leave a name before ".gz": "a.gz" passes and ".gz" does
    // not. The size test must come first, as it keeps size() - 3 from wrapping below zero.
    if (!part.filename || part.filename->size() < 4 || part.filename->compare(part.filename->size() - 3, 3, ".gz") != 0)
        return PeerReply::rejected(400, "the part's file name is not a gzip file's");
    platform::Result<std::string> log = gunzip(part.body);
    if (!log)
        return PeerReply::rejected(400, "the part is not a whole gzip stream");
    platform::Result<platform::Array> lines = parseEventLog(*log);
    if (!lines)
        return PeerReply::rejected(400, lines.error().localizedDescription());

    // A parsed log holds at least its session line, so the subtraction can't wrap. A session line
    // followed by "open" and "close" gives "2 events: open close". This must be built before the
    // lines are moved into the record.
    std::string summary = std::to_string(lines->size() - 1) + " events:";
    for (std::size_t i = 1; i < lines->size(); ++i) {
        // parseEventLog stores each line as a dictionary with a string name, which is why the
        // pointers are used unchecked.
        const std::string* name = (*lines)[i].asDictionary()->find("name")->asString();
        summary += " " + *name;
    }
    platform::Value first = (*lines)[0];
    if (platform::Dictionary* head = first.asDictionary())
        if (platform::Value* payload = head->find("payload"))
            maskSecretFields(*payload, {"api_key", "install_id", "advertising_id"});
    (*lines)[0] = first;
    platform::Dictionary record{{"apiKey", maskSecret(*key)}, {"file", *part.filename},
        {"packagedAt", request.header("X-Mayday-Api-Client-Packaged-Timestamp").value_or("")},
        {"lines", std::move(*lines)}};
    if (std::optional<std::string> token = request.header("X-Mayday-Developer-Token"))
        record.set("developerToken", maskSecret(*token));
    return PeerReply::accepted(PeerRecord{platform::Value(std::move(record)), std::move(summary)}, "{}",
        "application/json");
}

} // namespace

platform::Result<platform::Array> parseEventLog(std::string_view text)
{
    platform::Array lines;
    // This also guarantees that the search for '\n' below finds one for each line, so `end` is a
    // real position.
    if (text.empty() || text.back() != '\n')
        return formatError(0, "the log does not end with a whole line");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lineNumber = lines.size() + 1;
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // In "17\tmetadata\t2\t{}" the tabs are at a = 2, b = 11 and c = 13. A failed search
        // passes npos on to the next, so testing c covers all three. Later tabs stay in the
        // payload.
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
        const std::size_t c = b == std::string_view::npos ? b : line.find('\t', b + 1);
        if (c == std::string_view::npos)
            return formatError(lineNumber, "fewer than four fields");
        const std::string_view timestamp = line.substr(0, a);
        const std::string_view name = line.substr(a + 1, b - a - 1);
        const std::string_view length = line.substr(b + 1, c - b - 1);
        const std::string_view payload = line.substr(c + 1);
        std::uint64_t milliseconds = 0;
        std::size_t declared = 0;
        if (!allDigits(timestamp) ||
            std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), milliseconds).ec != std::errc())
            return formatError(lineNumber, "the timestamp is not a count of milliseconds");
        if (name.empty())
            return formatError(lineNumber, "the line has no name");
        // Bytes are compared, not characters: {"a":"é"} has 9 characters but must declare 10.
        if (!allDigits(length) || std::from_chars(length.data(), length.data() + length.size(), declared).ec != std::errc() ||
            declared != payload.size())
            return formatError(lineNumber, "the length is not the payload's byte count");
        platform::Result<platform::Value> object = platform::JSONSerialization::JSONObjectWithData(payload);
        if (!object || !object->isDictionary())
            return formatError(lineNumber, "the payload is not a JSON object");
        if (lineNumber == 1 && name != "metadata")
            return formatError(lineNumber, "the log does not begin with its session line");
        if (lineNumber > 1 && !object->asDictionary()->find("eventId"))
            return formatError(lineNumber, "the event has no eventId");
        // A timestamp may fill 64 unsigned bits; capping it at INT64_MAX keeps the signed value
        // from turning negative.
        lines.push_back(platform::Dictionary{{"timestamp", static_cast<std::int64_t>(std::min<std::uint64_t>(milliseconds, INT64_MAX))},
            {"name", std::string(name)}, {"payload", std::move(*object)}});
    }
    return lines;
}

void registerEventsPeer(PeerRegistry& registry)
{
    registry.add(kEventsService, "POST", "/spi/v2/events", [](const PeerRequest& request) { return handleEventsUpload(request); });
}

} // namespace sandbox
