/*
 * Tests both directions of the peer: configurations it serves to a GET and bundles it takes in by
 * POST. Configuration replies are parsed back from protobuf bytes and compared with the path and
 * settings that shaped them. Uploads start from a bundle that passes the checks, which is put into
 * a batch, serialized, gzipped and sent; the cases that alter a bundle each spoil one thing in it,
 * so a 400 points to that thing. A refused request must leave no record, while an accepted upload
 * yields one with its identifiers masked.
 */
#include "tools/sandbox/peers/MeasurementPeer.h"

#include "tools/sandbox/PeerDispatcher.h"
#include "tools/sandbox/PeerSupport.h"

#include "services/measurement/proto/upload.pb.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

class MeasurementPeerTest : public ::testing::Test {
protected:
    MeasurementPeerTest()
    {
        registerMeasurementPeer(*registry_);
        dispatcher_.emplace(registry_, nullptr, nullptr);
    }

    // The last path segment is the app id that the served configuration must repeat as vav_app_id.
    static PeerRequest configRequest(std::vector<platform::QueryItem> query)
    {
        PeerRequest r;
        r.method = "GET";
        r.path = "/config/app/1-123-ios-abc";
        r.query = std::move(query);
        return r;
    }

    // Shared with the dispatcher, so a setting changed through this pointer applies to the next
    // request served.
    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>();
    std::optional<PeerDispatcher> dispatcher_;
};

TEST_F(MeasurementPeerTest, ConfigurationRequestsLackingWhatTheServiceNeedsAreAnswered400)
{
    const platform::QueryItem instance{"app_instance_id", "ABC"}, platformIOS{"platform", "ios"}, version{"vav_version", "3404"};
    // Each row leaves out or spoils one of the three parameters and keeps the other two valid. A
    // query item's value is optional, so an instance id without a value and one with an empty
    // value are separate cases. The version 34a checks that leading digits alone do not pass as a
    // number.
    struct Case {
        const char* name;
        std::vector<platform::QueryItem> query;
    } cases[] = {
        {"no instance id", {platformIOS, version}},
        {"empty instance id", {{"app_instance_id", ""}, platformIOS, version}},
        {"instance id without a value", {{"app_instance_id", std::nullopt}, platformIOS, version}},
        {"no platform", {instance, version}},
        {"unknown platform", {instance, {"platform", "android"}, version}},
        {"no version", {instance, platformIOS}},
        {"version not a number", {instance, platformIOS, {"vav_version", "34a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerReply reply = dispatcher_->serve(configRequest(c.query));
        EXPECT_EQ(reply.status, 400);
        EXPECT_FALSE(reply.record.has_value());
    }
    // The same three parameters together are accepted, which ties the refusals above to the one
    // parameter each row changed.
    PeerReply served = dispatcher_->serve(configRequest({instance, platformIOS, version}));
    EXPECT_EQ(served.status, 200);
    measurement::ACPMeasurementConfig config;
    ASSERT_TRUE(config.ParseFromString(served.body));
    EXPECT_EQ(config.vav_app_id(), "1-123-ios-abc");
}

TEST_F(MeasurementPeerTest, ServedConfigurationsCarryTheAudiencesTheSettingNames)
{
    // Sends the same query at each call, so differences between the replies come from the setting.
    auto served = [&] {
        return dispatcher_->serve(configRequest({{"app_instance_id", "ABC"}, {"platform", "ios"}, {"vav_version", "3404"}}));
    };
    auto audienceIDs = [](const PeerReply& reply) {
        measurement::ACPMeasurementConfig config;
        EXPECT_TRUE(config.ParseFromString(reply.body));
        std::vector<std::int32_t> ids;
        for (const measurement::ACPAudience& audience : config.audiences())
            ids.push_back(audience.audience_id());
        return ids;
    };
    // Has to run before the first set(): audiences 1 and 2 are what the peer serves while the
    // setting is absent. An empty setting, further down, is a different case and means no
    // audiences.
    EXPECT_EQ(audienceIDs(served()), (std::vector<std::int32_t>{1, 2}));
    registry_->settings()->set("measurement.config.audiences", "audiences { audience_id: 40 event_filters { id: 0 event_name: 'share' } }");
    EXPECT_EQ(audienceIDs(served()), std::vector<std::int32_t>{40});
    registry_->settings()->set("measurement.config.audiences", "");
    EXPECT_TRUE(audienceIDs(served()).empty());
    // The unclosed brace makes the setting unparsable, and the peer answers 500 rather than
    // falling back to its default audiences.
    registry_->settings()->set("measurement.config.audiences", "audiences {");
    EXPECT_EQ(served().status, 500);
}

// The baseline the peer accepts. Its times are in order: the bundle spans 500 seconds, its event
// falls at the start, and the upload comes 500 seconds after the end. If the peer comes to require
// another field, it needs a valid value here, or the refusal cases would get their 400 for the
// wrong reason.
measurement::ACPMeasurementBundle validBundle()
{
    measurement::ACPMeasurementBundle bundle;
    bundle.set_platform("ios");
    bundle.set_protocol_version(1);
    bundle.set_app_instance_id("0123456789ABCDEF0123456789ABCDEF");
    bundle.set_vav_app_id("1-123-ios-abc");
    bundle.set_upload_timestamp_millis(1'700'000'000'000);
    bundle.set_uploading_vav_version(3404);
    bundle.set_start_timestamp_millis(1'699'999'000'000);
    bundle.set_end_timestamp_millis(1'699'999'500'000);
    measurement::ACPEvent* event = bundle.add_events();
    event->set_name("forecast_viewed");
    event->set_timestamp_millis(1'699'999'000'000);
    measurement::ACPAudienceLeafFilterResult* result = bundle.add_audience_evaluation_results();
    result->set_audience_id(3);
    result->set_new_audience(true);
    // Status marks what was evaluated and results what was true, bit by bit: 0b101 covers bits 0
    // and 2, and 0b100 makes bit 2 true. Both lists need the same number of words, and a result
    // bit may be set just where its status bit is.
    result->mutable_current_data()->add_status(0b101);
    result->mutable_current_data()->add_results(0b100);
    return bundle;
}

// The encoding header is added together with the compression, so that body and header agree. With
// gzipped false neither is applied, and a test can add the header by itself to make them disagree.
PeerRequest uploadRequest(const std::string& bytes, bool gzipped = true)
{
    PeerRequest r;
    r.method = "POST";
    r.path = "/a";
    std::string body = bytes;
    // An empty payload travels as an empty body, as the network facade sends it.
    if (gzipped && !bytes.empty()) {
        std::optional<platform::Data> zipped = tbx_dataByGzippingData(platform::Data(bytes.begin(), bytes.end()));
        body.assign(zipped->begin(), zipped->end());
        r.headers = {{"Content-Encoding", "gzip"}};
    }
    r.body = std::move(body);
    return r;
}

// An empty list gives an empty string, since a protobuf message with no fields set serializes to
// no bytes; uploadRequest() then sends it without compression or header.
std::string batchOf(std::initializer_list<measurement::ACPMeasurementBundle> bundles)
{
    measurement::ACPMeasurementBatch batch;
    for (const auto& bundle : bundles)
        *batch.add_bundles() = bundle;
    return batch.SerializeAsString();
}

TEST_F(MeasurementPeerTest, UploadIsDecodedCheckedAndRecordedWithIdentifiersMasked)
{
    PeerReply reply = dispatcher_->serve(uploadRequest(batchOf({validBundle(), validBundle()})));
    EXPECT_EQ(reply.status, 204);
    ASSERT_TRUE(reply.record.has_value());
    // validBundle() holds one event and one audience result, so two bundles give two of each.
    EXPECT_EQ(reply.record->summary, "2 bundles, 2 events, 2 audience results");
    const platform::Value& bundle = reply.record->value["bundles"][0];
    EXPECT_EQ(bundle["app_instance_id"], platform::Value(maskSecret("0123456789ABCDEF0123456789ABCDEF")));
    EXPECT_EQ(bundle["events"][0]["name"], platform::Value("forecast_viewed"));
    // The status word 0b101 is recorded as the text "5", not as a number.
    EXPECT_EQ(bundle["audience_evaluation_results"][0]["current_data"]["status"], platform::Value(platform::Array{"5"}));
}

TEST_F(MeasurementPeerTest, UploadsTheServiceCannotFileAreAnswered400)
{
    // The changed bundle goes second, behind a valid one, so a peer that checked just the first
    // would fail these cases.
    auto with = [](auto change) {
        measurement::ACPMeasurementBundle bundle = validBundle();
        change(bundle);
        return batchOf({validBundle(), bundle});
    };
    // Some rows fail before a bundle is looked at: plain text under a gzip header, and three 0xff
    // bytes, which unzip well but form a varint that does not end. In the audience rows, a second
    // status word leaves two against one result word, and results 0b10 sets bit 1, which status
    // 0b101 leaves clear.
    struct Case {
        const char* name;
        PeerRequest request;
    } cases[] = {
        {"gzip header but no gzip", [] { auto r = uploadRequest("plain", false); r.headers = {{"Content-Encoding", "gzip"}}; return r; }()},
        {"no batch", uploadRequest(std::string("\xff\xff\xff", 3))},
        {"empty batch", uploadRequest(batchOf({}))},
        {"unknown platform", uploadRequest(with([](auto& b) { b.set_platform("android"); }))},
        {"no instance id", uploadRequest(with([](auto& b) { b.clear_app_instance_id(); }))},
        {"no upload time", uploadRequest(with([](auto& b) { b.clear_upload_timestamp_millis(); }))},
        {"no events", uploadRequest(with([](auto& b) { b.clear_events(); }))},
        {"nameless event", uploadRequest(with([](auto& b) { b.mutable_events(0)->clear_name(); }))},
        {"ends before it starts", uploadRequest(with([](auto& b) { b.set_end_timestamp_millis(1); }))},
        {"audience result without data", uploadRequest(with([](auto& b) { b.mutable_audience_evaluation_results(0)->clear_current_data(); }))},
        {"audience words out of step",
            uploadRequest(with([](auto& b) { b.mutable_audience_evaluation_results(0)->mutable_current_data()->add_status(1); }))},
        {"audience true where not evaluated",
            uploadRequest(with([](auto& b) { b.mutable_audience_evaluation_results(0)->mutable_current_data()->set_results(0, 0b10); }))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerReply reply = dispatcher_->serve(c.request);
        EXPECT_EQ(reply.status, 400);
        // One bad bundle refuses the whole batch: not even the valid one in front of it is
        // recorded.
        EXPECT_FALSE(reply.record.has_value());
    }
}

} // namespace
} // namespace sandbox
