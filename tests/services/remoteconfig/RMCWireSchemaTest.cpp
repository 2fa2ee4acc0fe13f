/*
 * Pins down the encoding that the generated protobuf classes put on the wire, so that a changed
 * field number, field type or enum list fails here even where the code still compiles. The first
 * tests set a few fields, serialize the message and compare the exact bytes as hex text; the next
 * feeds in data the schema does not know and expects it back unchanged. The last two send nothing:
 * they ask the generated enum checks and the linked-in descriptors which numbers exist. The tests
 * share no state and can run in any order.
 */
#include "services/remoteconfig/proto/ann_semantic_annotations.pb.h"
#include "services/remoteconfig/proto/rmc_config.pb.h"
#include "services/remoteconfig/proto/rmc_logs_annotations.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace {

using namespace rmc::config;

// Two lowercase digits per byte, high half first, with no separators: the byte 0xd9 gives
// digits[13] and digits[9], "d9". Empty input gives an empty string.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    // The bytes are read as unsigned: where char is signed, one of 0x80 or more would be negative
    // and so would its index into the digits.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

TEST(RMCWireSchema, RequestEncodesFixed64IdentifiersVarintsAndLeavesUnsetFieldsOut)
{
    RMCConfigFetchRequest request;
    request.set_androidid(0x0102030405060708ULL);
    request.set_securitytoken(18446744073709551615ULL);
    request.set_clientversion(2);
    request.set_devicetype(RMCConfigDeviceType_Ios);
    // The nested message is the three bytes 0a 01 61 (field 1, length 1, "a"), hence the length 03
    // after its tag 12.
    request.add_packagedataarray()->set_packagename("a");

    // 09 = field 1, wire type 1 (fixed64, little-endian); 12 = field 2, length-delimited; 21 = field 4,
    // fixed64; 30 = field 6 varint; 58 = field 11 varint. Nothing else: unset fields are absent.
    EXPECT_EQ(hex(request.SerializeAsString()),
        "09" "0807060504030201"
        "12" "03" "0a0161"
        "21" "ffffffffffffffff"
        "30" "02"
        "58" "02");
}

TEST(RMCWireSchema, PackageFieldsKeepTheirNumbers)
{
    RMCPackageData package;
    package.set_sdkversion(10201);
    package.set_appinstanceidtoken("t");
    // The returned pointer belongs to the package, so the setters below fill the element in place.
    // Its two strings take three bytes apiece, which is the length 06 after the tag 8a 01.
    auto* property = package.add_analyticsuserpropertyarray();
    property->set_name("n");
    property->set_value("v");
    // 72 = field 14 (string); 80 01 = field 16 varint 10201 (d9 4f); 8a 01 = field 17 message.
    EXPECT_EQ(hex(package.SerializeAsString()), "720174" "8001d94f" "8a0106" "0a016e" "120176");
}

TEST(RMCWireSchema, ResponseRoundTripKeepsUnknownFields)
{
    RMCConfigFetchResponse response;
    response.set_status(RMCConfigFetchResponse::Success);
    auto* table = response.add_appconfigarray()->add_namespaceconfigarray();
    // The accessor ends in an underscore because namespace is a C++ keyword; the name has no
    // effect on the bytes.
    table->set_namespace_("configns:zevurivi");
    table->set_status(RMCAppNamespaceConfigTable::NoChange);
    std::string bytes = response.SerializeAsString();
    // A field this schema does not know (number 99, varint 7), and an unknown namespace status (9).
    bytes += std::string("\x98\x06\x07", 3);

    RMCConfigFetchResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    // Byte equality depends on the unknown field having been appended last, since the serializer
    // writes unknown fields after the known ones.
    EXPECT_EQ(parsed.SerializeAsString(), bytes);

    RMCAppNamespaceConfigTable unknownStatus;
    // 20 is the tag of field 4 as a varint (4 * 8 + 0 = 32), and 09 the value outside the enum.
    ASSERT_TRUE(unknownStatus.ParseFromString(std::string("\x20\x09", 2)));
    EXPECT_FALSE(unknownStatus.has_status()) << "an unknown enum value stays among the unknown fields";
    EXPECT_EQ(unknownStatus.SerializeAsString(), std::string("\x20\x09", 2));
}

// Enums numbered without gaps near the top are probed at their last value and one past it. The
// annotation enums are sparse (45 values, yet 207 is valid and 17 is not), so their value counts
// are checked too.
TEST(RMCWireSchema, EnumsAcceptExactlyTheListedValues)
{
    EXPECT_TRUE(RMCAppNamespaceConfigTable::NamespaceStatus_IsValid(4));
    EXPECT_FALSE(RMCAppNamespaceConfigTable::NamespaceStatus_IsValid(5));
    EXPECT_TRUE(RMCConfigFetchResponse::ResponseStatus_IsValid(1));
    EXPECT_FALSE(RMCConfigFetchResponse::ResponseStatus_IsValid(2));
    EXPECT_TRUE(RMCConfigDeviceType_IsValid(4));
    EXPECT_FALSE(RMCConfigDeviceType_IsValid(5));
    EXPECT_TRUE(ConfigFetchReason::AndroidConfigFetchType_IsValid(5));
    EXPECT_FALSE(ConfigFetchReason::AndroidConfigFetchType_IsValid(6));
    EXPECT_EQ(rmc::logs::RMCIdentifierType_descriptor()->value_count(), 45);
    EXPECT_EQ(ann::semantic::ANNSemanticType_descriptor()->value_count(), 55);
    EXPECT_EQ(ann::semantic::ANNDataFormat_descriptor()->value_count(), 7);
    EXPECT_EQ(ann::retention::ANNRetentionTag_descriptor()->value_count(), 10);
    EXPECT_TRUE(rmc::logs::RMCIdentifierType_IsValid(207));
    EXPECT_FALSE(rmc::logs::RMCIdentifierType_IsValid(17));
    EXPECT_TRUE(ann::semantic::ANNSemanticType_IsValid(9905));
    EXPECT_FALSE(ann::semantic::ANNSemanticType_IsValid(1101));
}

TEST(RMCWireSchema, EveryOptionExtensionResolvesByExtendeeAndNumber)
{
    using google::protobuf::DescriptorPool;
    struct Case {
        const google::protobuf::Descriptor* extendee;
        int number;
        const char* name;
    };
    const auto* field = google::protobuf::FieldOptions::descriptor();
    const auto* message = google::protobuf::MessageOptions::descriptor();
    const auto* file = google::protobuf::FileOptions::descriptor();
    const Case cases[] = {
        {field, 21713708, "rmc.logs.idType"}, {field, 21623477, "rmc.logs.tempLogsOnly"},
        {field, 23459630, "rmc.logs.isPrivateLog"}, {field, 21596320, "rmc.logs.notLoggedInLogArchive"},
        {field, 26652850, "rmc.logs.isEncrypted"}, {field, 53697879, "rmc.logs.maxRecursionDepth"},
        {field, 56871503, "rmc.logs.sawmillFilterOverrideApprovedByLogsAccess"},
        {message, 21713708, "rmc.logs.msgIdType"}, {message, 21623477, "rmc.logs.msgTempLogsOnly"},
        {message, 21596320, "rmc.logs.msgNotLoggedInLogArchive"}, {message, 21467048, "rmc.logs.msgDetails"},
        {message, 26652850, "rmc.logs.fieldEncryptionKeyName"},
        {file, 21596320, "rmc.logs.fileNotUsedForLoggingExceptEnums"}, {file, 28993747, "rmc.logs.fileVettedForLogsAnnotations"},
        {field, 40075780, "ann.semantic.semanticType"}, {field, 40270992, "ann.semantic.qualifier"},
        {field, 69646961, "ann.semantic.locationQualifier"}, {field, 40093572, "ann.semantic.fieldDetails"},
        {field, 40221563, "ann.semantic.dataFormat"}, {field, 40223876, "ann.semantic.retention"},
        {message, 41149386, "ann.semantic.msgSemanticType"}, {message, 41551199, "ann.semantic.msgQualifier"},
        {message, 69646961, "ann.semantic.msgLocationQualifier"}, {message, 41744383, "ann.semantic.msgDetails"},
        {message, 41909987, "ann.semantic.msgRetention"},
        {file, 43601160, "ann.semantic.fileVettedForDataPolicyAnnotations"}, {file, 71304954, "ann.semantic.fileVettingStatus"},
    };
    for (const Case& c : cases) {
        // The number alone does not identify an option: 21596320 is used on fields, messages and
        // files, under three different names. The extendee picks which one is meant.
        const auto* extension = DescriptorPool::generated_pool()->FindExtensionByNumber(c.extendee, c.number);
        // Stops the test at a missing extension, as the next line dereferences the pointer.
        ASSERT_NE(extension, nullptr) << c.name;
        EXPECT_EQ(extension->full_name(), c.name);
    }
    EXPECT_EQ(std::size(cases), 27U);
    const auto* retention = DescriptorPool::generated_pool()->FindMessageTypeByName("ann.retention.ANNRetentionSpec");
    ASSERT_NE(retention, nullptr);
    EXPECT_EQ(ann::retention::ANNRetentionSpec().context(), "*");
}

} // namespace
