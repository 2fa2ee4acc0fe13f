/*
 * Turns the bytes of a request into values a peer can check and record. decodedBody undoes the
 * content encoding, and both jsonBody and multipartBody go through it before they parse. Form and
 * multipart text is cut up by hand, on views that shrink or a position that moves forward. For the
 * record, protobufRecord makes a Value of a message and maskSecretFields then overwrites its
 * secrets in place. Bad input comes back as an error with status 400, an encoding that is not
 * served with 415, and a message that cannot be shown as JSON with 500.
 */
#include "tools/sandbox/PeerSupport.h"
#include "platform/foundation/StringUtils.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/HTTPHeaderFields.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>

namespace sandbox {

using platform::Error;
using platform::Result;

namespace {

Error malformed(std::string description)
{
    return Error::make("ze-sandbox", 400, std::move(description));
}

// The header lines of a multipart part ("Name: value" separated by CR LF); nothing when a line has
// no colon.
std::optional<std::vector<std::pair<std::string, std::string>>> headerLines(std::string_view block)
{
    // An empty block gives an empty list, not nothing, so a part without headers passes here and
    // fails later for want of a Content-Disposition.
    std::vector<std::pair<std::string, std::string>> headers;
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        // The last line has no CR LF, because parseMultipart cuts the block before the blank line.
        // Without the npos case, end + 2 would wrap round to 1 and the same line would be read
        // again from its second character.
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        // Only the first colon separates, so a value may hold more of them.
        headers.emplace_back(std::string(platform::trimmedSpacesAndTabs(line.substr(0, colon))), std::string(platform::trimmedSpacesAndTabs(line.substr(colon + 1))));
    }
    return headers;
}

std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (platform::equalsIgnoringASCIICase(key, name))
            return value;
    return std::nullopt;
}

} // namespace

// --- Bodies -------------------------------------------------------------------------------------

Result<std::string> gunzip(std::string_view bytes, std::size_t limit)
{
    // The toolbox inflater also takes the zlib wrapper; a gzip body must carry the gzip magic.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f || static_cast<unsigned char>(bytes[1]) != 0x8b)
        return malformed("the body is not gzip data");
    // The inflater gives one kind of failure for every cause, so the message below has to name
    // them all. The limit bounds the output, since a small body can inflate to a huge one.
    std::optional<platform::Data> inflated = tbx_dataByInflatingBytes(bytes.data(), bytes.size(), limit);
    if (!inflated)
        return malformed("the gzip body is corrupt, truncated or too large");
    return std::string(inflated->begin(), inflated->end());
}

Result<std::string> decodedBody(const PeerRequest& request)
{
    // Kept as it was sent, because the 415 message quotes it.
    const std::string header = request.header("Content-Encoding").value_or("identity");
    // The parsed value is lowercased and trimmed; an encoding takes no parameters.
    Result<HeaderValue> encoding = parseHeaderValue(header);
    // An unreadable value, one with parameters and an unknown name all fall through to the 415
    // below.
    if (encoding.ok() && encoding->parameters.empty()) {
        if (encoding->value == "gzip")
            return gunzip(request.body);
        if (encoding->value == "identity" || encoding->value.empty())
            return request.body;
    }
    return Error::make("ze-sandbox", 415, "the content encoding \"" + header + "\" is not served");
}

Result<platform::Value> jsonBody(const PeerRequest& request)
{
    // The string must stay in a local: the view handed to the parser points into it.
    std::string body = ZE_TRY(decodedBody(request));
    Result<platform::Value> value = platform::JSONSerialization::JSONObjectWithData(std::string_view(body));
    if (!value.ok())
        return malformed("the body is not JSON: " + value.error().localizedDescription());
    return value;
}

// --- Forms and queries ---------------------------------------------------------------------------

Result<std::vector<platform::QueryItem>> parseForm(std::string_view text)
{
    std::vector<platform::QueryItem> fields;
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        std::string field(text.substr(0, amp));
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (field.empty())
            continue;
        // This comes before the escapes are decoded, so that an escaped plus survives: "a%2Bb+c"
        // becomes "a%2Bb c" and then "a+b c".
        std::replace(field.begin(), field.end(), '+', ' ');
        // The "=" is also looked for before decoding, so a %3D inside a name does not split it.
        // Without "=", equals is npos and the substr below takes the whole field as the name.
        std::size_t equals = field.find('=');
        std::optional<std::string> name = platform::stringByRemovingPercentEncoding(std::string_view(field).substr(0, equals));
        // Stays empty for "a", while "a=" gets an empty text; fieldValue passes that difference
        // on. "a=b=c" has the value "b=c".
        std::optional<std::string> value;
        if (equals != std::string::npos) {
            value = platform::stringByRemovingPercentEncoding(std::string_view(field).substr(equals + 1));
            if (!value)
                return malformed("a form value has a bad %-escape");
        }
        if (!name)
            return malformed("a form field name has a bad %-escape");
        fields.push_back({std::move(*name), std::move(value)});
    }
    return fields;
}

std::optional<std::string> fieldValue(const std::vector<platform::QueryItem>& fields, std::string_view name)
{
    // The first field of that name decides even when it has no value: "a&a=1" gives nothing for
    // "a".
    for (const platform::QueryItem& field : fields)
        if (field.name == name)
            return field.value;
    return std::nullopt;
}

// --- Multipart bodies ----------------------------------------------------------------------------

std::optional<std::string> MultipartPart::header(std::string_view name) const
{
    return findHeader(headers, name);
}

Result<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary)
{
    // RFC 2046 allows a boundary no more than 70 characters. An empty one would make the delimiter
    // a bare "--", which ordinary content can hold.
    if (boundary.empty() || boundary.size() > 70)
        return malformed("the multipart boundary must have 1 to 70 characters");
    const std::string delimiter = "--" + std::string(boundary);
    // The CR LF before a delimiter belongs to the delimiter, so it is left out of the part's
    // content. It also means that "--boundary" in the middle of a line ends nothing.
    const std::string innerDelimiter = "\r\n" + delimiter;

    // The first delimiter opens the body or follows a preamble line.
    std::size_t position;
    // A delimiter at the very start has no CR LF before it, so the inner form alone would miss it.
    if (body.starts_with(delimiter))
        position = delimiter.size();
    else if (std::size_t found = body.find(innerDelimiter); found != std::string_view::npos)
        position = found + innerDelimiter.size();
    else
        return malformed("the multipart body has no opening delimiter");

    std::vector<MultipartPart> parts;
    // At the top of each round, position is just past a delimiter and at most body.size(), so
    // substr cannot throw. With boundary "B" and one part whose only header is
    // Content-Disposition: form-data; name="a" and whose content is "1", position starts at 3 and
    // the headers at 5. The blank line is found at 45, the content is byte 49, and the next
    // delimiter starts at 50. Position becomes 55, where "--" ends the loop.
    for (;;) {
        if (body.substr(position, 2) == "--")
            break; // the closing delimiter; what follows is the epilogue
        // Transport padding, then the line end after the delimiter.
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
            ++position;
        // A body that stops here yields a shorter text and fails too. So does a line that merely
        // begins with the delimiter, such as "--Bx" for boundary "B".
        if (body.substr(position, 2) != "\r\n")
            return malformed("a multipart delimiter is not followed by a line end");
        position += 2;

        std::size_t headersEnd;
        std::string_view headerBlock;
        // A part without headers starts with its blank line. The CR LF that ended the delimiter
        // line is already consumed, so a search for two in a row would run on into the content or
        // a later part.
        if (body.substr(position, 2) == "\r\n") {
            headersEnd = position + 2;
        } else {
            std::size_t blank = body.find("\r\n\r\n", position);
            if (blank == std::string_view::npos)
                return malformed("a multipart part has no end of headers");
            headerBlock = body.substr(position, blank - position);
            headersEnd = blank + 4;
        }
        // The headers end before the part does: a blank line found past the next delimiter belongs
        // to a later part.
        std::size_t contentEnd = body.find(innerDelimiter, position);
        // The delimiter needs a CR LF of its own and cannot share the one of the blank line. A
        // part with empty content therefore has three in a row before the next delimiter.
        if (contentEnd != std::string_view::npos && contentEnd < headersEnd)
            return malformed("a multipart part has no end of headers");
        contentEnd = body.find(innerDelimiter, headersEnd);
        if (contentEnd == std::string_view::npos)
            return malformed("a multipart part has no closing delimiter");

        MultipartPart part;
        std::optional<std::vector<std::pair<std::string, std::string>>> headers = headerLines(headerBlock);
        if (!headers)
            return malformed("a multipart part has a header line without a colon");
        part.headers = std::move(*headers);
        std::optional<std::string> disposition = part.header("Content-Disposition");
        // A missing header gets a placeholder error so that one test covers both cases; its empty
        // text is not shown. In that test ok() must come first, as the value may be read only
        // after it.
        Result<HeaderValue> parsed = disposition ? parseHeaderValue(*disposition) : Result<HeaderValue>(malformed(""));
        if (!parsed.ok() || parsed->value != "form-data" || !parsed->parameter("name"))
            return malformed("a multipart part has no form-data Content-Disposition with a name");
        part.name = *parsed->parameter("name");
        part.filename = parsed->parameter("filename");
        part.contentType = part.header("Content-Type").value_or("text/plain");
        // Copied out of the view, so the parts outlive the body they came from; multipartBody
        // relies on this, as its body is a local.
        part.body = std::string(body.substr(headersEnd, contentEnd - headersEnd));
        parts.push_back(std::move(part));
        position = contentEnd + innerDelimiter.size();
    }
    // Reached with no parts when the first delimiter is already the closing one, as in "--B--".
    if (parts.empty())
        return malformed("the multipart body has no parts");
    return parts;
}

Result<std::vector<MultipartPart>> multipartBody(const PeerRequest& request)
{
    Result<HeaderValue> type = parseHeaderValue(request.header("Content-Type").value_or(""));
    if (!type.ok() || type->value != "multipart/form-data" || !type->parameter("boundary"))
        return malformed("the body is not multipart/form-data with a boundary");
    // The Content-Type is checked first, so a body of another type is refused without being
    // inflated.
    std::string body = ZE_TRY(decodedBody(request));
    return parseMultipart(body, *type->parameter("boundary"));
}

const MultipartPart* findPart(const std::vector<MultipartPart>& parts, std::string_view name)
{
    // The result points into the vector, so it is good only until the vector changes or goes away.
    for (const MultipartPart& part : parts)
        if (part.name == name)
            return &part;
    return nullptr;
}

// --- Protocol buffers ----------------------------------------------------------------------------

Result<platform::Value> protobufRecord(const google::protobuf::Message& message)
{
    google::protobuf::util::JsonPrintOptions options;
    // By default the printer turns install_secret into installSecret. The names given to
    // maskSecretFields would then no longer match, and the secret would be recorded in the clear.
    options.preserve_proto_field_names = true;
    std::string text;
    // Status 500, not 400: the message was already parsed, so the client's bytes are not to blame.
    if (auto status = google::protobuf::util::MessageToJsonString(message, &text, options); !status.ok())
        return Error::make("ze-sandbox", 500, "cannot show a " + message.GetTypeName() + " message as JSON: " + status.ToString());
    return platform::JSONSerialization::JSONObjectWithData(std::string_view(text));
}

// --- Secrets -------------------------------------------------------------------------------------

std::string maskSecret(std::string_view secret)
{
    // Four characters, not bytes: a cut inside a UTF-8 sequence would leave invalid text.
    std::size_t end = 0;
    // Each round takes one lead byte and the continuation bytes (10xxxxxx) after it. "secret"
    // stops at 4 and gives "secr****"; "héllo" stops at byte 5, as "é" takes two, and gives
    // "héll****".
    for (int characters = 0; characters < 4 && end < secret.size(); ++characters)
        do
            ++end;
        while (end < secret.size() && (static_cast<unsigned char>(secret[end]) & 0xC0) == 0x80);
    // Nothing is left to hide behind the shown part, so none of it is shown. An empty secret ends
    // here too, and its mask does not tell that it was empty.
    if (end >= secret.size())
        return "****";
    return std::string(secret.substr(0, end)) + "****";
}

void maskSecretFields(platform::Value& record, std::initializer_list<std::string_view> names)
{
    // Recursion reaches members at any depth through arrays and dictionaries. A plain value is
    // left alone, since only a member's name marks a secret.
    if (platform::Array* items = record.asArray()) {
        for (platform::Value& item : *items)
            maskSecretFields(item, names);
        return;
    }
    platform::Dictionary* members = record.asDictionary();
    if (!members)
        return;
    for (const std::string& key : members->keys()) {
        platform::Value* member = members->find(key);
        // Names match exactly, letter case included. A member that matches is not searched further
        // but replaced whole, even when it is a dictionary or an array.
        if (std::find(names.begin(), names.end(), key) == names.end()) {
            maskSecretFields(*member, names);
            continue;
        }
        // This points into the member that is about to be overwritten. That works because the
        // masked text is built as a new string before the assignment.
        const std::string* text = member->asString();
        *member = text ? maskSecret(*text) : std::string("****");
    }
}

} // namespace sandbox
