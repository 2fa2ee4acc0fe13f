/*
 * Calls the dispatcher directly with hand-built requests and checks the status, the body and the
 * record attached to the reply. The fixture shares its registry with the dispatcher, and tests
 * steer the peer through the registry's settings, so a value set between two requests shows in the
 * second reply. A created application is remembered from one request to the next, which makes
 * their order matter within a test. GoogleTest builds a new fixture, and so a new registry, for
 * each test.
 */
#include "tools/sandbox/peers/KitHostPeer.h"

#include "tools/sandbox/PeerDispatcher.h"
#include "tools/sandbox/PeerSupport.h"

#include "platform/core/Log.h"
#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

class KitHostPeerTest : public ::testing::Test {
protected:
    KitHostPeerTest()
    {
        registerKitHostPeer(*registry_);
        // Emplaced after registration, so the dispatcher is built over a registry that already
        // holds the peer; hence the optional.
        dispatcher_.emplace(registry_, nullptr, nullptr);
    }

    static PeerRequest request(std::string method, std::string path, std::string body = {},
        std::string contentType = "multipart/form-data; boundary=B")
    {
        PeerRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        // The order matters: the refusal test drops the API key by erasing the first entry and the
        // installation by erasing the second. A header put in front would make those cases remove
        // the wrong one.
        r.headers = {{"x-mayday-api-key", "0123456789abcdef"}, {"X-Mayday-Installation-ID", "install-1"},
            {"Content-Type", std::move(contentType)}};
        r.body = std::move(body);
        return r;
    }

    // Builds a multipart body whose delimiter is fixed to B, matching the default content type of
    // request(); change both together. Names and values go in unescaped, so a quote in a name or a
    // line starting with --B in a value would break the framing.
    static std::string form(std::initializer_list<std::pair<std::string, std::string>> fields)
    {
        std::string body = "MIME-Version: 1.0\r\n";
        for (const auto& [name, value] : fields)
            body += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\nContent-Type: text/plain\r\n\r\n" + value + "\r\n";
        return body + "--B--\r\n";
    }

    // A form with enough fields to be accepted; with app[identifier] alone the peer answers 422.
    // Just the identifier varies, so a test can make it agree or disagree with the path.
    static std::string appForm(const std::string& identifier)
    {
        return form({{"app[identifier]", identifier}, {"app[instance_identifier]", std::string(40, 'a')},
            {"app[build_version]", "42"}, {"app[source]", "1"}, {"app[slices][][arch]", "x86_64"},
            {"app[slices][][uuid]", std::string(32, 'b')}});
    }

    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>();
    std::optional<PeerDispatcher> dispatcher_;
};

TEST_F(KitHostPeerTest, NewApplicationTurnsActivatedOnceCreated)
{
    // The setting stays at "new" through the first three requests, yet the GET after the POST
    // reads "activated": creating the application overrides it.
    registry_->settings()->set("kithost.settings", "new");
    const std::string settings = "/spi/v2/platforms/ios/apps/no.ze.weather/settings";
    PeerReply first = dispatcher_->serve(request("GET", settings));
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("\"status\":\"new\""), std::string::npos);
    ASSERT_TRUE(first.record.has_value());
    EXPECT_EQ(first.record->value["installationId"], platform::Value(maskSecret("install-1")));
    EXPECT_EQ(first.record->value["apiKey"], platform::Value(maskSecret("0123456789abcdef")));

    PeerReply created = dispatcher_->serve(request("POST", "/spi/v1/platforms/ios/apps", appForm("no.ze.weather")));
    EXPECT_EQ(created.status, 201);

    PeerReply second = dispatcher_->serve(request("GET", settings));
    EXPECT_NE(second.body.find("\"status\":\"activated\""), std::string::npos);

    registry_->settings()->set("kithost.settings", "update");
    EXPECT_NE(dispatcher_->serve(request("GET", settings)).body.find("\"update_required\":true"), std::string::npos);
}

// The events kit samples only when its settings name a factor above 1; the peer serves the one set.
TEST_F(KitHostPeerTest, ServesTheSamplingRateSet)
{
    const std::string settings = "/spi/v2/platforms/ios/apps/no.ze.weather/settings";
    // Uses EXPECT because GoogleTest's ASSERT macros return without a value and cannot stand in a
    // lambda that returns one. The setting goes in as text and is compared as a number.
    auto samplingRate = [&] {
        PeerReply reply = dispatcher_->serve(request("GET", settings));
        EXPECT_EQ(reply.status, 200);
        platform::Value document = platform::JSONSerialization::JSONObjectWithData(reply.body).value();
        return document["analytics"]["sampling_rate"];
    };
    EXPECT_EQ(samplingRate(), platform::Value(1)) << "no sampling unless asked for";
    registry_->settings()->set("kithost.sampling_rate", "1000");
    EXPECT_EQ(samplingRate(), platform::Value(1000));
    PeerReply reply = dispatcher_->serve(request("GET", settings));
    ASSERT_TRUE(reply.record.has_value());
    // Neither kithost.settings nor a created application is involved here, so "activated" is what
    // the peer reports by default.
    EXPECT_EQ(reply.record->summary, "settings for no.ze.weather: activated, events sampled 1 in 1000");
}

TEST_F(KitHostPeerTest, RefusesWhatARealServiceWould)
{
    // The two PUT rows send the same form for a and differ in the path: to b it is refused, to a
    // it is accepted, though no POST came first.
    struct Case {
        const char* name;
        PeerRequest request;
        int status;
    } cases[] = {
        {"no API key", [] { auto r = request("GET", "/spi/v2/platforms/ios/apps/a/settings"); r.headers.erase(r.headers.begin()); return r; }(), 401},
        {"no installation", [] { auto r = request("GET", "/spi/v2/platforms/ios/apps/a/settings"); r.headers.erase(r.headers.begin() + 1); return r; }(), 400},
        {"not multipart", request("POST", "/spi/v1/platforms/ios/apps", "{}", "application/json"), 400},
        {"missing fields", request("POST", "/spi/v1/platforms/ios/apps", form({{"app[identifier]", "a"}})), 422},
        {"update of another app", request("PUT", "/spi/v1/platforms/ios/apps/b", appForm("a")), 422},
        {"update", request("PUT", "/spi/v1/platforms/ios/apps/a", appForm("a")), 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dispatcher_->serve(c.request).status, c.status) << c.name;
}

} // namespace
} // namespace sandbox
