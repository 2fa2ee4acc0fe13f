#include "tools/sandbox/peers/EventsPeer.h"

#include "tools/sandbox/PeerDispatcher.h"

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

constexpr const char* kSession = "1767268800000\tmetadata\t46\t{\"api_key\":\"secret-key-1234\",\"session_id\":\"s\"}\n";

std::string gzipped(std::string_view text)
{
    const std::optional<platform::Data> data = tbx_dataByGzippingBytes(text.data(), text.size());
    return data ? std::string(data->begin(), data->end()) : std::string();
}

std::string eventLine(const std::string& name, const std::string& payload)
{
    return "1767268801000\t" + name + "\t" + std::to_string(payload.size()) + "\t" + payload + "\n";
}

class EventsPeerTest : public ::testing::Test {
protected:
    EventsPeerTest()
    {
        registerEventsPeer(*registry_);
        dispatcher_.emplace(registry_, nullptr, nullptr);
    }

    PeerReply upload(const std::string& part, std::string contentType = "application/vnd.mayday.ios.events",
        std::string fileName = "A1.gz", bool withKey = true)
    {
        PeerRequest request;
        request.method = "POST";
        request.path = "/spi/v2/events";
        request.headers = {{"Content-Type", "multipart/form-data; boundary=B0UND"}};
        if (withKey)
            request.headers.emplace_back("X-MAYDAY-API-KEY", "api-key-123456");
        request.body = "MIME-Version: 1.0\r\n--B0UND\r\nContent-Disposition: form-data; name=\"" + fileName +
            "\"; filename=\"" + fileName + "\"\r\nContent-Type: " + contentType +
            "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + part + "\r\n--B0UND--\r\n";
        return dispatcher_->serve(request);
    }

    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>();
    std::optional<PeerDispatcher> dispatcher_;
};

TEST_F(EventsPeerTest, RecordsEachLineWithSecretsMasked)
{
    const std::string log = std::string(kSession) + eventLine("custom", "{\"eventId\":\"E1\",\"custom_type\":\"caf\xC3\xA9\"}") +
        eventLine("app_launched", "{\"eventId\":\"E2\"}");
    const PeerReply reply = upload(gzipped(log));
    ASSERT_EQ(reply.status, 200);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->summary, "2 events: custom app_launched");
    const platform::Value& lines = reply.record->value["lines"];
    ASSERT_EQ(lines.asArray()->size(), 3u);
    EXPECT_EQ(*lines[1]["payload"]["custom_type"].asString(), "caf\xC3\xA9");
    EXPECT_EQ(lines[1]["timestamp"].asInteger(), 1767268801000);
    const std::string* key = lines[0]["payload"]["api_key"].asString();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->find("secret-key"), std::string::npos);
    EXPECT_EQ(reply.record->value["apiKey"].asString()->find("api-key-123456"), std::string::npos);
}

TEST_F(EventsPeerTest, RefusesMalformedUploads)
{
    const std::string good = std::string(kSession) + eventLine("custom", "{\"eventId\":\"E1\"}");
    EXPECT_EQ(upload(gzipped(good), "application/vnd.mayday.ios.events", "A1.gz", false).status, 401);
    EXPECT_EQ(upload(gzipped(good), "application/octet-stream").status, 415);
    EXPECT_EQ(upload(gzipped(good), "application/vnd.mayday.ios.events", "A1.log").status, 400);
    EXPECT_EQ(upload(good).status, 400);                                      // not gzip
    EXPECT_EQ(upload(gzipped(good).substr(0, 20)).status, 400);               // cut gzip stream
}

TEST_F(EventsPeerTest, EveryLineMustKeepTheFormat)
{
    const std::string session = kSession;
    const struct {
        const char* name;
        std::string log;
        bool accepted;
    } cases[] = {
        {"session and event", session + eventLine("custom", "{\"eventId\":\"E\"}"), true},
        {"empty payload session", "1\tmetadata\t2\t{}\n", true},
        {"no session line", eventLine("custom", "{\"eventId\":\"E\"}"), false},
        {"partial last line", session + "1767268801000\tcustom\t9\t{\"eventId", false},
        {"length counts characters", session + "1\tcustom\t18\t{\"eventId\":\"caf\xC3\xA9\"}\n", false},
        {"three fields", session + "1\tcustom\t{}\n", false},
        {"timestamp not a number", session + "soon\tcustom\t15\t{\"eventId\":\"E\"}\n", false},
        {"payload not an object", session + "1\tcustom\t2\t[]\n", false},
        {"event without eventId", session + "1\tcustom\t2\t{}\n", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEventLog(c.log).ok(), c.accepted) << c.name;
}

} // namespace
} // namespace sandbox
