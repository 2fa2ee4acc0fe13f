#pragma once
// PeerReply: what a service peer answers to a PeerRequest, and what it keeps of an accepted upload.
//
//   return PeerReply::accepted({record, "12 events"}, replyBody, "application/x-protobuf");  // 200, kept
//   return PeerReply::rejected(400, "the body is not gzip");                                  // not kept
//
// A reply's `delivery` other than Answer plays a fault instead of answering: the connection closed
// unanswered, no answer at all, or a 200 whose body never ends. A reply with a record is an
// accepted upload: the sandbox logs its summary in one line and, with --record DIR, appends the record
// to DIR/<service>.jsonl. Records never hold a secret in full (see maskSecret in PeerSupport.h).
//
// Thread: a value.

#include "platform/core/Value.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

struct PeerRecord {
    // The decoded upload; written as JSON (data as base64 text, dates as seconds since 1970).
    platform::Value value;
    // One line for the log: what arrived, without secrets.
    std::string summary;
};

struct PeerReply {
    enum class Delivery {
        // The status, headers and body.
        Answer,
        // The connection closed without a reply.
        Drop,
        // Nothing at all, until the client gives up.
        Hang,
        // A 200 head, then one byte of body every two seconds, until the client gives up.
        Drip,
        // A 200 head, then 100 MB of body as fast as the client takes it, in chunks of unannounced
        // length.
        Flood,
        // The status and headers, announcing the whole body (a byte at least), then half the body;
        // then the connection closes.
        Half,
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // An Answer with neither a content type nor a body goes without both.
    std::string contentType = "text/plain";
    std::string body;
    Delivery delivery = Delivery::Answer;
    // How long an Answer is held back before it is written; a client that leaves meanwhile gets none.
    int lateSeconds = 0;
    // Whether an Answer is held back until the server releases what it holds (ze-sandbox: SIGUSR1).
    bool held = false;
    std::optional<PeerRecord> record;

    // 200 with `body`, keeping `record`.
    static PeerReply accepted(PeerRecord record, std::string body = {}, std::string contentType = "text/plain")
    {
        PeerReply reply;
        reply.record = std::move(record);
        reply.body = std::move(body);
        reply.contentType = std::move(contentType);
        return reply;
    }
    // `status` with a plain-text reason, keeping nothing.
    static PeerReply rejected(int status, std::string reason)
    {
        PeerReply reply;
        reply.status = status;
        reply.body = std::move(reason);
        return reply;
    }
    // `status` with a JSON body.
    static PeerReply json(int status, std::string text)
    {
        PeerReply reply;
        reply.status = status;
        reply.body = std::move(text);
        reply.contentType = "application/json";
        return reply;
    }
    // A reply played as `delivery` instead of answered.
    static PeerReply unanswered(Delivery delivery)
    {
        PeerReply reply;
        reply.delivery = delivery;
        return reply;
    }
};

} // namespace sandbox
