// The wire depends only on field numbers, types and labels: these tests pin the bytes.
#include "services/measurement/proto/config.pb.h"
#include "services/measurement/proto/upload.pb.h"

#include <gtest/gtest.h>

#include <string>

using namespace measurement;

namespace {

// Takes unsigned char so that values above 0x7F, such as 0xE8, can stand in braces without a
// narrowing error. The iterator-pair constructor keeps embedded zero bytes, such as the 0x00 of a
// false flag, where a C string would end early.
std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

} // namespace

TEST(MeasurementWireSchema, EmptyBatchSerialisesToNothing)
{
    ACPMeasurementBatch batch;
    EXPECT_EQ(batch.SerializeAsString(), "");
}

TEST(MeasurementWireSchema, HandBuiltBundleEncodesByFieldNumber)
{
    ACPMeasurementBatch batch;
    ACPMeasurementBundle* bundle = batch.add_bundles();
    bundle->set_protocol_version(1);
    ACPEvent* event = bundle->add_events();
    event->set_name("_s");
    event->set_timestamp_millis(1000);
    ACPEventParam* param = event->add_params();
    param->set_name("_o");
    param->set_string_value("auto");
    // Declared after field 6 but numbered 26: it must come out after the lower numbers.
    bundle->set_previous_bundle_start_timestamp_millis(5);
    bundle->set_platform("ios");
    // An explicitly set false is still written, as 0xA0 0x01 0x00, because the field records
    // presence; a field that was never set leaves no bytes.
    bundle->set_limited_ad_tracking(false);

    // A tag is the field number times 8 plus the wire type, so 0x0A is field 1, length-delimited.
    // The parameter takes 10 bytes: 4 for "_o" with its tag and length, 6 for "auto". 1000 is
    // split into 7-bit groups, low group first: 0x68 with the continuation bit gives 0xE8, then
    // 0x07.
    const std::string event_bytes = bytes({0x0A, 0x0A, 0x0A, 0x02, '_', 'o', 0x12, 0x04, 'a', 'u', 't', 'o', // params
        0x12, 0x02, '_', 's',                                                                                  // name
        0x18, 0xE8, 0x07});                                                                                    // timestamp 1000
    // The lengths are cast to one byte, which is a correct varint only below 128: the event has 19
    // bytes and the bundle 34. Field numbers from 16 up need a two-byte tag: 26 * 8 = 208 becomes
    // 0xD0 0x01, and field 20 becomes 0xA0 0x01.
    std::string bundle_bytes = bytes({0x08, 0x01, 0x12, static_cast<unsigned char>(event_bytes.size())}) + event_bytes
        + bytes({0x42, 0x03, 'i', 'o', 's', 0xA0, 0x01, 0x00, 0xD0, 0x01, 0x05});
    std::string expected = bytes({0x0A, static_cast<unsigned char>(bundle_bytes.size())}) + bundle_bytes;
    EXPECT_EQ(batch.SerializeAsString(), expected);

    ACPMeasurementBatch parsed;
    ASSERT_TRUE(parsed.ParseFromString(expected));
    EXPECT_EQ(parsed.bundles(0).events(0).params(0).string_value(), "auto");
    EXPECT_FALSE(parsed.bundles(0).has_app_store()); // never set: no field 13 on the wire
}

TEST(MeasurementWireSchema, RepeatedWordsStayUnpacked)
{
    ACPResultData data;
    data.add_status(1);
    data.add_status(300);
    data.add_results(2);
    // One tag per element (unpacked), not a length-delimited run.
    EXPECT_EQ(data.SerializeAsString(), bytes({0x08, 0x01, 0x08, 0xAC, 0x02, 0x10, 0x02}));

    // With all 64 bits set the varint needs ten bytes: nine carry 63 bits and the last carries the
    // one remaining, hence the final 0x01.
    ACPResultData max;
    max.add_results(~0ULL);
    EXPECT_EQ(max.SerializeAsString(),
        bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(MeasurementWireSchema, EnumValuesOutsideTheirRangeAreNotValid)
{
    EXPECT_TRUE(ACPNumberFilter::ComparisonType_IsValid(4));
    EXPECT_FALSE(ACPNumberFilter::ComparisonType_IsValid(5));
    EXPECT_TRUE(ACPStringFilter::MatchType_IsValid(6));
    EXPECT_FALSE(ACPStringFilter::MatchType_IsValid(7));

    // comparison_type = 5 read from the wire: kept as an unknown field, the field itself unset.
    ACPNumberFilter filter;
    ASSERT_TRUE(filter.ParseFromString(bytes({0x08, 0x05})));
    EXPECT_FALSE(filter.has_comparison_type());
    // ...and written back unchanged, so stored rows round-trip.
    EXPECT_EQ(filter.SerializeAsString(), bytes({0x08, 0x05}));
}

TEST(MeasurementWireSchema, ConfigurationCarriesAudiences)
{
    ACPMeasurementConfig config;
    config.set_version(7);
    config.set_vav_app_id("1:2:ios:3");
    ACPSetting* setting = config.add_settings();
    setting->set_key("max_events_stored");
    setting->set_value("500");
    ACPAudience* audience = config.add_audiences();
    audience->set_audience_id(2);
    ACPEventFilter* filter = audience->add_event_filters();
    filter->set_id(1);
    filter->set_event_name("_s");
    filter->mutable_event_count_filter()->set_comparison_type(ACPNumberFilter::GreaterThan);

    std::string wire = config.SerializeAsString();
    // The version is field 1 and comes out first, so the leading bytes can be pinned without
    // spelling out the rest: tag 0x08, then 7.
    ASSERT_EQ(wire.substr(0, 2), bytes({0x08, 0x07}));
    ACPMeasurementConfig parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    EXPECT_EQ(parsed.audiences(0).event_filters(0).event_count_filter().comparison_type(), ACPNumberFilter::GreaterThan);
    EXPECT_EQ(parsed.settings(0).value(), "500");
}
