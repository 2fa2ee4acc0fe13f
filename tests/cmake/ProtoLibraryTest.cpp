#include "tests/cmake/proto/envelope.pb.h"
#include "tests/cmake/proto/sample.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ze::testing::Envelope;
using ze::testing::Sample;

std::string bytes(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

Sample everyField()
{
    Sample sample;
    sample.set_id(150);
    sample.set_name("hi");
    sample.set_delta(-2);
    sample.set_fingerprint(0x0102030405060708ULL);
    sample.set_payload(bytes({0x00, 0xff}));
    sample.add_status(1);
    sample.add_status(300);
    sample.set_kind(Sample::SECOND);
    sample.mutable_inner()->set_value(1.0);
    return sample;
}

// Encoded by hand from the wire rules: tag = field number << 3 | wire type, little-endian fixed
// widths, zigzag for sint32, repeated scalars one tag each (proto2 does not pack by default).
const std::string kEveryFieldEncoding = bytes({
    0x08, 0x96, 0x01,                                     // id = 150
    0x12, 0x02, 'h', 'i',                                 // name
    0x18, 0x03,                                           // delta = -2, zigzag 3
    0x21, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // fingerprint
    0x2a, 0x02, 0x00, 0xff,                               // payload
    0x30, 0x01, 0x30, 0xac, 0x02,                         // status 1, 300, unpacked
    0x38, 0x02,                                           // kind = SECOND
    0x42, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f,       // inner.value = 1.0
});

TEST(ProtoLibraryTest, EncodesTheGoldenBytesAndReadsThemBack)
{
    EXPECT_EQ(everyField().SerializeAsString(), kEveryFieldEncoding);
    Sample decoded;
    ASSERT_TRUE(decoded.ParseFromString(kEveryFieldEncoding));
    EXPECT_EQ(decoded.SerializeAsString(), kEveryFieldEncoding);
    EXPECT_EQ(decoded.status_size(), 2);
    EXPECT_EQ(decoded.delta(), -2);
}

TEST(ProtoLibraryTest, UnsetOptionalFieldsAreAbsentFromTheWire)
{
    Sample sample;
    EXPECT_EQ(sample.SerializeAsString(), "");
    sample.set_id(0); // set, even to the default, is present
    EXPECT_EQ(sample.SerializeAsString(), bytes({0x08, 0x00}));
    Sample decoded;
    ASSERT_TRUE(decoded.ParseFromString(bytes({0x08, 0x00})));
    EXPECT_TRUE(decoded.has_id());
    EXPECT_FALSE(decoded.has_name());
}

TEST(ProtoLibraryTest, ImportedMessagesNestInTheEnvelope)
{
    Envelope envelope;
    envelope.add_samples()->set_id(1);
    envelope.add_samples();
    EXPECT_EQ(envelope.SerializeAsString(), bytes({0x0a, 0x02, 0x08, 0x01, 0x0a, 0x00}));
}

TEST(ProtoLibraryTest, AnEnumValueOutsideTheSchemaIsKeptAsAnUnknownField)
{
    const std::string wire = bytes({0x38, 0x05});
    Sample decoded;
    ASSERT_TRUE(decoded.ParseFromString(wire));
    EXPECT_FALSE(decoded.has_kind());
    EXPECT_EQ(decoded.kind(), Sample::UNKNOWN);
    // Passed on unchanged when the message is written again.
    EXPECT_EQ(decoded.SerializeAsString(), wire);
}

TEST(ProtoLibraryTest, MalformedInputIsRefused)
{
    const std::string cases[] = {
        bytes({0x12, 0x05, 'h'}),       // length past the end
        bytes({0x08, 0x96}),            // varint cut short
        bytes({0x42, 0x02, 0x09, 0x00}), // nested message cut short
        bytes({0x0f}),                   // wire type 7 does not exist
    };
    for (const std::string& wire : cases) {
        Sample decoded;
        EXPECT_FALSE(decoded.ParseFromString(wire)) << testing::PrintToString(wire);
    }
}

} // namespace
