/*
 * Checks the helpers that peers use to read a request: undoing gzip, then parsing the body as
 * JSON, a form, multipart data or protobuf, and masking secrets in the record made from it.
 * jsonBody and multipartBody are tested with compressed requests, so decoding and parsing are
 * covered together. Bad input must come back as an error result, in several cases with the status
 * to answer: 400 for a malformed body, 415 for an encoding that is not supported.
 */
#include "tools/sandbox/PeerSupport.h"

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace sandbox {
namespace {

using platform::QueryItem;
using platform::Value;

// Returns an empty string if compressing fails. As gunzip refuses empty input, such a failure
// shows up in the test that uses it.
std::string gzipped(std::string_view text)
{
    std::optional<platform::Data> data = tbx_dataByGzippingBytes(text.data(), text.size());
    return data ? std::string(data->begin(), data->end()) : std::string();
}

PeerRequest requestWith(std::string body, std::vector<std::pair<std::string, std::string>> headers)
{
    PeerRequest request;
    request.method = "POST";
    request.path = "/upload";
    request.body = std::move(body);
    request.headers = std::move(headers);
    return request;
}

TEST(PeerSupportTest, GunzipTakesOnlyWholeGzipStreams)
{
    const std::string text = "{\"events\":[1,2,3]}";
    EXPECT_EQ(gunzip(gzipped(text)).value(), text);

    std::string whole = gzipped(text);
    std::optional<platform::Data> zlibFramed = tbx_dataByDeflatingBytes(text.data(), text.size());
    // Cutting 6 bytes leaves the compressed data whole and only shortens the 8-byte trailer with
    // checksum and length, so a reader that stops at the end of the data would miss it. The junk
    // case needs a check that nothing follows the stream.
    struct Case {
        std::string bytes;
        const char* why;
    } refused[] = {
        {"", "empty"},
        {text, "not compressed"},
        {std::string(zlibFramed->begin(), zlibFramed->end()), "zlib framing, not gzip"},
        {whole.substr(0, whole.size() - 6), "truncated"},
        {whole + "junk", "bytes after the stream"},
    };
    for (const Case& c : refused) {
        auto result = gunzip(c.bytes);
        ASSERT_FALSE(result.ok()) << c.why;
        EXPECT_EQ(result.error().code(), 400) << c.why;
    }
    // The limit counts inflated bytes: 4096 letters shrink to very few, yet are one more than the
    // 4095 allowed.
    EXPECT_FALSE(gunzip(gzipped(std::string(4096, 'a')), 4095).ok()) << "inflated past the limit";
}

TEST(PeerSupportTest, DecodedBodyFollowsTheContentEncoding)
{
    // Neither the header's name nor its value is matched by case.
    EXPECT_EQ(decodedBody(requestWith(gzipped("abc"), {{"content-encoding", "GZIP"}})).value(), "abc");
    EXPECT_EQ(decodedBody(requestWith("abc", {})).value(), "abc");
    EXPECT_EQ(decodedBody(requestWith("abc", {{"Content-Encoding", "identity"}})).value(), "abc");
    // An encoding that is known but does not fit the bytes is the body's fault and gives 400; one
    // that is not supported, as below, gives 415.
    EXPECT_EQ(decodedBody(requestWith("abc", {{"Content-Encoding", "gzip"}})).error().code(), 400);
    EXPECT_EQ(decodedBody(requestWith("abc", {{"Content-Encoding", "br"}})).error().code(), 415);

    // The body is decompressed first and parsed afterwards; the caller need not call decodedBody.
    EXPECT_EQ(jsonBody(requestWith(gzipped("{\"a\":1}"), {{"Content-Encoding", "gzip"}})).value()["a"], Value(1));
    EXPECT_EQ(jsonBody(requestWith("{\"a\":", {})).error().code(), 400);
}

TEST(PeerSupportTest, ParsesFormsWithPlusAsSpaceAndRefusesBadEscapes)
{
    // Plus signs become spaces before the escapes are decoded, so %2B stays a plus. The empty
    // piece between the two ampersands is skipped, while flag has no value and empty has an empty
    // one.
    auto fields = parseForm("v=1&tid=UA-1&dp=%2Fhome+page&cd=a%2Bb&&flag&empty=");
    ASSERT_TRUE(fields.ok());
    const std::vector<QueryItem> expected = {
        {"v", "1"}, {"tid", "UA-1"}, {"dp", "/home page"}, {"cd", "a+b"}, {"flag", std::nullopt}, {"empty", ""}};
    EXPECT_EQ(*fields, expected);
    EXPECT_EQ(fieldValue(*fields, "dp"), "/home page");
    // A field without a value and a missing field both give nullopt, so fieldValue alone cannot
    // tell them apart.
    EXPECT_EQ(fieldValue(*fields, "flag"), std::nullopt);
    EXPECT_EQ(fieldValue(*fields, "missing"), std::nullopt);
    EXPECT_TRUE(parseForm("").value().empty());

    // In order: no hex digits, an escape cut short, a name that is not UTF-8, and a value where
    // the lead byte C3 is followed by 28, which cannot continue it.
    for (const char* bad : {"a=%zz", "a=%4", "%ff=1", "a=%C3%28"})
        EXPECT_FALSE(parseForm(bad).ok()) << bad;
}

TEST(PeerSupportTest, ParsesMultipartFormData)
{
    // Text before the first delimiter and after the last is ignored. The line --Xy is only the
    // start of the delimiter and must stay in the body, and the spaces after the second --XyZ are
    // allowed.
    const std::string body =
        "preamble to ignore\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"report\"; filename=\"report.gz\"\r\n"
        "Content-Type: application/gzip\r\n"
        "\r\n"
        "binary\r\n--Xy\r\nstill body\r\n"
        "--XyZ  \r\n"
        "content-disposition: form-data; name=\"empty\"\r\n"
        "\r\n"
        "\r\n"
        "--XyZ--\r\n"
        "epilogue";
    auto parts = parseMultipart(body, "XyZ");
    ASSERT_TRUE(parts.ok()) << parts.error().localizedDescription();
    ASSERT_EQ(parts->size(), 2U);
    EXPECT_EQ((*parts)[0].name, "report");
    EXPECT_EQ((*parts)[0].filename, "report.gz");
    EXPECT_EQ((*parts)[0].contentType, "application/gzip");
    // The line break just before a delimiter belongs to the delimiter, so it is missing here while
    // the ones inside the body are kept.
    EXPECT_EQ((*parts)[0].body, "binary\r\n--Xy\r\nstill body");
    EXPECT_EQ((*parts)[1].name, "empty");
    EXPECT_EQ((*parts)[1].filename, std::nullopt);
    // The default for a part that gives no Content-Type.
    EXPECT_EQ((*parts)[1].contentType, "text/plain");
    EXPECT_EQ((*parts)[1].body, "");
    // The pointer leads into the vector itself, so it is good only while that vector lives
    // unchanged.
    EXPECT_EQ(findPart(*parts, "empty"), &(*parts)[1]);
    EXPECT_EQ(findPart(*parts, "other"), nullptr);

    // Takes the boundary from the Content-Type header and undoes the gzip before looking for
    // parts.
    auto request = requestWith(gzipped(body), {{"Content-Type", "multipart/form-data; boundary=XyZ"}, {"Content-Encoding", "gzip"}});
    EXPECT_EQ(multipartBody(request).value().size(), 2U);
}

TEST(PeerSupportTest, RefusesMalformedMultipartBodies)
{
    // Has no line break at its end; the cases add their own delimiters to it.
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nvalue";
    // A boundary may have 70 characters, so 71 is the first length refused. In the case of the
    // later part, the line break that would make the blank line is the one that belongs to the
    // next delimiter; a parser that searches on would borrow the blank line of the second part.
    struct Case {
        std::string body;
        std::string boundary;
        const char* why;
    } cases[] = {
        {"--b\r\n" + part + "\r\n--b--", "", "empty boundary"},
        {"--b\r\n" + part + "\r\n--b--", std::string(71, 'b'), "boundary too long"},
        {part + "\r\n--b--", "b", "no opening delimiter"},
        {"--b\r\n" + part, "b", "no closing delimiter"},
        {"--b\r\n" + part + "\r\n--b", "b", "the last part never closed"},
        {"--bjunk\r\n" + part + "\r\n--b--", "b", "text after the delimiter"},
        {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n--b--", "b", "no blank line after the headers"},
        {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--b\r\n\r\nx\r\n--b--", "b", "blank line of a later part"},
        {"--b\r\nContent-Type: text/plain\r\n\r\nvalue\r\n--b--", "b", "no Content-Disposition"},
        {"--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nvalue\r\n--b--", "b", "not form-data"},
        {"--b\r\nContent-Disposition: form-data\r\n\r\nvalue\r\n--b--", "b", "no name"},
        {"--b\r\nno colon here\r\n\r\nvalue\r\n--b--", "b", "header line without a colon"},
    };
    for (const Case& c : cases) {
        auto parts = parseMultipart(c.body, c.boundary);
        ASSERT_FALSE(parts.ok()) << c.why;
        EXPECT_EQ(parts.error().code(), 400) << c.why;
    }
    // The body is well formed here, so only the type can be the reason: none, no boundary, and two
    // types other than multipart/form-data that do name one.
    for (const char* type : {"", "multipart/form-data", "multipart/mixed; boundary=b", "text/plain; boundary=b"})
        EXPECT_FALSE(multipartBody(requestWith("--b\r\n" + part + "\r\n--b--", {{"Content-Type", type}})).ok()) << type;
}

TEST(PeerSupportTest, ProtobufMessagesBecomeRecordsWithTheirSchemaNames)
{
    // A message type that comes with protobuf itself, so the test needs no schema of its own. It
    // also has nested and repeated fields.
    google::protobuf::FileDescriptorProto file;
    file.set_name("log.proto");
    auto* message = file.add_message_type();
    message->set_name("LogEvent");
    auto* field = message->add_field();
    field->set_name("event_time_ms");
    field->set_number(1);
    field->set_type_name("int64");

    auto parsed = parseProtobuf<google::protobuf::FileDescriptorProto>(file.SerializeAsString());
    ASSERT_TRUE(parsed.ok());
    auto record = protobufRecord(*parsed);
    ASSERT_TRUE(record.ok()) << record.error().localizedDescription();
    EXPECT_EQ((*record)["name"], Value("log.proto"));
    // Fields keep the names of the schema, message_type and not messageType, and repeated ones
    // become arrays.
    EXPECT_EQ((*record)["message_type"][0]["field"][0]["type_name"], Value("int64"));
    EXPECT_EQ((*record)["message_type"][0]["field"][0]["number"], Value(1));

    // Each of the three bytes says that another follows, so the first number never ends.
    EXPECT_FALSE(parseProtobuf<google::protobuf::FileDescriptorProto>("\xff\xff\xff").ok());
    // A proto2 message missing a required field is refused.
    google::protobuf::UninterpretedOption::NamePart partial;
    partial.set_name_part("x");
    // is_extension is required as well and was not set. The partial form of serializing is needed
    // to get such a message out at all.
    EXPECT_FALSE(parseProtobuf<google::protobuf::UninterpretedOption::NamePart>(partial.SerializePartialAsString()).ok());
}

TEST(PeerSupportTest, MasksSecretsKeepingTheirFirstFourCharacters)
{
    // A secret of four characters or fewer shows nothing, since its start would be all of it. The
    // stars are always four and do not give the length away. Characters are counted and not bytes:
    // the last case keeps four letters of two bytes each.
    struct Case {
        std::string secret;
        std::string masked;
    } cases[] = {
        {"abcdefgh12345", "abcd****"},
        {"abcde", "abcd****"},
        {"abcd", "****"},
        {"", "****"},
        {"øæåäöü", "øæåä****"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskSecret(c.secret), c.masked) << c.secret;

    Value record = platform::Dictionary{
        {"token", "tok-123456"},
        {"device", platform::Dictionary{{"secret", "s3cr3t-value"}, {"id", "1234567890"}}},
        {"items", platform::Array{platform::Dictionary{{"token", 42}}, "token"}},
    };
    // Changes the record in place and goes down through dictionaries and arrays.
    maskSecretFields(record, {"token", "secret"});
    EXPECT_EQ(record["token"], Value("tok-****"));
    EXPECT_EQ(record["device"]["secret"], Value("s3cr****"));
    EXPECT_EQ(record["device"]["id"], Value("1234567890"));
    // A value that is not a string, here 42, is masked completely.
    EXPECT_EQ(record["items"][0]["token"], Value("****"));
    EXPECT_EQ(record["items"][1], Value("token")) << "only values under the names are secrets";
}

} // namespace
} // namespace sandbox
