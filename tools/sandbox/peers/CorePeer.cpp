/*
 * Answers the event-log endpoint by decoding a request in layers: the body, the protobuf request,
 * each serialized stream split into events, and for one log source the extension inside an event.
 * Each layer relies on the one before, and a failure to decode any of them rejects the request
 * with 400, so a reply is accepted only after the whole body has been read. The decoded parts are
 * gathered into one record, masked, and returned with a protobuf response.
 */
#include "tools/sandbox/peers/CorePeer.h"

#include "services/core/proto/zvr_diaglog.pb.h"
#include "services/core/proto/zvr_svccore.pb.h"
#include "tools/sandbox/PeerSupport.h"

#include <google/protobuf/io/coded_stream.h>

namespace sandbox {

namespace {

using zvr::diaglog::ZVR_DIAGLOGClientInfo;
using zvr::diaglog::ZVR_DIAGLOGLogEvent;
using zvr::diaglog::ZVR_DIAGLOGLogRequest;
using zvr::diaglog::ZVR_DIAGLOGLogResponse;

constexpr std::int32_t kServiceCoreLogSource = 137;

PeerReply handleLog(const PeerRequest& request)
{
    auto body = decodedBody(request);
    if (!body)
        return PeerReply::rejected(400, body.error().localizedDescription());
    auto logRequest = parseProtobuf<ZVR_DIAGLOGLogRequest>(*body);
    if (!logRequest)
        return PeerReply::rejected(400, logRequest.error().localizedDescription());
    // Presence is tested apart from the value, since an unset protobuf field reads as its default
    // and could pass for a real source.
    if (!logRequest->has_log_source() || logRequest->log_source() < 0)
        return PeerReply::rejected(400, "the log request names no log source");
    if (!logRequest->has_client_info() || !logRequest->client_info().has_client_type())
        return PeerReply::rejected(400, "the log request names no client type");
    // Either form of event is enough. Only the serialized ones are split and counted below; those
    // in log_event stay inside the "request" part of the record.
    if (logRequest->serialized_log_events_size() == 0 && logRequest->log_event_size() == 0)
        return PeerReply::rejected(400, "the log request carries no events");

    platform::Array events;
    for (const std::string& stream : logRequest->serialized_log_events()) {
        auto split = splitDiagnosticEvents(stream);
        if (!split)
            return PeerReply::rejected(400, split.error().localizedDescription());
        for (const std::string& bytes : *split) {
            auto event = parseProtobuf<ZVR_DIAGLOGLogEvent>(bytes);
            if (!event)
                return PeerReply::rejected(400, event.error().localizedDescription());
            auto eventRecord = protobufRecord(*event);
            if (!eventRecord)
                return PeerReply::rejected(400, eventRecord.error().localizedDescription());
            platform::Dictionary entry{{"event", *eventRecord}};
            // The extension is plain bytes whose message type depends on the log source, so it is
            // decoded only for this one; for other sources it stays as it is in the event's
            // record.
            if (logRequest->log_source() == kServiceCoreLogSource && event->has_source_extension()) {
                auto usage = parseProtobuf<zvr::svccore::ZVR_SVCCORESvcCoreConfiguration>(event->source_extension());
                if (!usage)
                    return PeerReply::rejected(400, "a usage record does not decode");
                // Bytes that do not decode have already refused the request, but a decoded message
                // that cannot be turned into a record only leaves out "usageRecord".
                auto usageRecord = protobufRecord(*usage);
                if (usageRecord)
                    entry.set("usageRecord", *usageRecord);
            }
            events.push_back(std::move(entry));
        }
    }
    // Works on a copy without the serialized streams, because their events are already in "events"
    // and would otherwise be recorded a second time as raw bytes.
    ZVR_DIAGLOGLogRequest summaryRequest = *logRequest;
    summaryRequest.clear_serialized_log_events();
    auto requestRecord = protobufRecord(summaryRequest);
    if (!requestRecord)
        return PeerReply::rejected(400, requestRecord.error().localizedDescription());
    platform::Value record = platform::Dictionary{
        {"logSource", logRequest->log_source()},
        {"clientType", static_cast<std::int64_t>(logRequest->client_info().client_type())},
        {"request", *requestRecord},
        {"events", events},
    };
    // The logging identifier is the install identifier: never kept in full.
    maskSecretFields(record, {"logging_id", "install"});
    std::string summary = std::to_string(events.size()) + " event(s), log source " + std::to_string(logRequest->log_source());
    ZVR_DIAGLOGLogResponse response;
    return PeerReply::accepted(PeerRecord{std::move(record), std::move(summary)}, response.SerializeAsString(),
        "application/x-protobuf");
}

} // namespace

// Reads a varint length, then that many bytes, until the stream ends. The bytes 02 41 42 01 43
// give "AB" and "C"; 03 41 is an error, as two bytes are missing. An empty stream gives an empty
// list, and a length of 0 an empty event.
platform::Result<std::vector<std::string>> splitDiagnosticEvents(std::string_view stream)
{
    std::vector<std::string> events;
    google::protobuf::io::CodedInputStream input(
        reinterpret_cast<const std::uint8_t*>(stream.data()), static_cast<int>(std::min<std::size_t>(stream.size(), INT32_MAX)));
    while (!input.ExpectAtEnd()) {
        std::uint32_t length = 0;
        std::string bytes;
        // A length above INT32_MAX turns negative in the cast, and ReadString() refuses negative
        // sizes just as it does lengths beyond the end.
        if (!input.ReadVarint32(&length) || !input.ReadString(&bytes, static_cast<int>(length)))
            return platform::Error::make("ze-sandbox", 400, "the serialized events are not whole length-prefixed records");
        events.push_back(std::move(bytes));
    }
    return events;
}

void registerCorePeer(PeerRegistry& registry) { registry.add("core", "POST", "/log", handleLog); }

} // namespace sandbox
