#pragma once
// PeerSupport: what the service peers of ze-sandbox share to check what arrives. Every function
// takes outside bytes and answers an error for anything malformed (its description says what, for
// the 400 body); none throws or trusts a length it was given.
//
//   platform::Result<std::string> body = decodedBody(request);            // gunzip when so encoded
//   if (!body.ok()) return PeerReply::rejected(400, body.error().localizedDescription());
//   auto log = parseProtobuf<LogRequest>(*body);                          // 400 when not one
//   if (!log.ok()) return PeerReply::rejected(400, log.error().localizedDescription());
//   platform::Result<platform::Value> record = protobufRecord(*log);
//   maskSecretFields(*record, {"install_secret"});
//   return PeerReply::accepted({*record, std::to_string(log->events_size()) + " events"});
//
// Thread: any; the functions keep no state.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/foundation/URL.h"
#include "platform/net/HeaderValue.h"
#include "tools/sandbox/PeerRequest.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace sandbox {

// The largest inflated body a peer accepts.
inline constexpr std::size_t kMaximumInflatedBody = std::size_t{64} << 20;

// --- Bodies -------------------------------------------------------------------------------------

// The bytes of a gzip stream (RFC 1952 framing only, one member, nothing after it), inflated to at
// most `limit` bytes; an error for anything else.
platform::Result<std::string> gunzip(std::string_view bytes, std::size_t limit = kMaximumInflatedBody);
// The body of `request` after its Content-Encoding: gunzipped for "gzip", as is for "identity" or no
// header; an error for a broken gzip body or another encoding.
platform::Result<std::string> decodedBody(const PeerRequest& request);
// The decoded body parsed as a JSON object or array (platform JSON).
platform::Result<platform::Value> jsonBody(const PeerRequest& request);

// --- Forms and queries ---------------------------------------------------------------------------

// An application/x-www-form-urlencoded text split into fields: "&" between fields, the first "="
// between name and value, "+" a space, %XX escapes decoded (they must decode to UTF-8). A field
// without "=" has no value; empty fields ("a=1&&b=2") are skipped. An error for a bad escape.
platform::Result<std::vector<platform::QueryItem>> parseForm(std::string_view text);
// The value of the first field named `name`; nothing when absent or without "=".
std::optional<std::string> fieldValue(const std::vector<platform::QueryItem>& fields, std::string_view name);

// --- Header parameters -----------------------------------------------------------------------------

// Header values with parameters (`multipart/form-data; boundary="x y"`) are the platform's.
using platform::HeaderValue;
using platform::parseHeaderValue;

// --- Multipart bodies ----------------------------------------------------------------------------

struct MultipartPart {
    std::vector<std::pair<std::string, std::string>> headers;
    // From Content-Disposition: form-data; name="..."; filename="...".
    std::string name;
    std::optional<std::string> filename;
    // The part's Content-Type; "text/plain" when it has none.
    std::string contentType;
    std::string body;

    // The first header named `name` in any letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// The parts of a multipart/form-data body with `boundary` (RFC 2046 and 7578): a preamble and an
// epilogue are ignored; each part needs a form-data Content-Disposition with a name. An error for a
// missing first or closing delimiter, no part at all, a part without its header end, or a part
// without a name.
platform::Result<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary);
// The parts of `request`'s decoded body, whose Content-Type must be multipart/form-data with a
// boundary.
platform::Result<std::vector<MultipartPart>> multipartBody(const PeerRequest& request);
// The first part named `name`, or nullptr. Owned by `parts`.
const MultipartPart* findPart(const std::vector<MultipartPart>& parts, std::string_view name);

// --- Protocol buffers ----------------------------------------------------------------------------

// `bytes` parsed as a `Message`; an error when they are not one or lack a required field.
template <class Message>
platform::Result<Message> parseProtobuf(std::string_view bytes)
{
    Message message;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)
        || !message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return platform::Error::make("ze-sandbox", 400, "the body is not a " + message.GetTypeName() + " message");
    if (!message.IsInitialized())
        return platform::Error::make("ze-sandbox", 400,
            "the " + message.GetTypeName() + " message lacks required fields: " + message.InitializationErrorString());
    return message;
}
// `message` as a Value for a record, through the protobuf JSON mapping with the schema's field names
// (64-bit integers come out as text, bytes as base64).
platform::Result<platform::Value> protobufRecord(const google::protobuf::Message& message);

// --- Secrets -------------------------------------------------------------------------------------

// `secret` with only its first four characters shown and the rest replaced by "****"; "****" for a
// secret of four characters or fewer (showing those would show it all).
std::string maskSecret(std::string_view secret);
// Masks, anywhere in `record`, the values of dictionary members named one of `names` (a non-text
// value is masked as its JSON text would be: everything replaced).
void maskSecretFields(platform::Value& record, std::initializer_list<std::string_view> names);

} // namespace sandbox
