/*
 * Packs one repetitive text in several framings and at several levels, inflates it again, and
 * checks that input which is empty, null, cut short or followed by an extra byte gives
 * std::nullopt and not partial data.
 */
#include "services/webanalytics/WATCompressionUtil.h"

#include <gtest/gtest.h>

namespace {

const platform::Data kPayload = [] {
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "v=1&t=screenview&cd=Forecast&z=" + std::to_string(i) + "\n";
    return platform::Data(text.begin(), text.end());
}();

TEST(WATCompressionUtil, ModesFramingAndRoundTrips)
{
    struct Case {
        int mode;
        int firstByte; // -1: no header to check
        bool raw;
    };
    // Mode 7 is expected to give the same first byte as Zlib; the raw form has no header, so its
    // first byte goes unchecked.
    for (const Case& c : {Case{WATCompressionUtil::Gzip, 0x1f, false}, Case{WATCompressionUtil::Zlib, 0x78, false},
             Case{7, 0x78, false}, Case{WATCompressionUtil::Raw, -1, true}}) {
        // -1 asks zlib for its default level; -5 and 12 lie outside its 0 to 9 and must still
        // pack.
        for (int level : {-1, -5, 0, 5, 12}) {
            auto packed = WATCompressionUtil::wat_dataByCompressingBytes(kPayload.data(), kPayload.size(), level, c.mode);
            ASSERT_TRUE(packed) << c.mode << " " << level;
            if (c.firstByte >= 0) {
                EXPECT_EQ((*packed)[0], c.firstByte);
            }
            EXPECT_EQ(WATCompressionUtil::wat_dataByInflatingBytes(packed->data(), packed->size(), c.raw), kPayload);
            // A raw stream needs the raw form, and a wrapped one the other.
            EXPECT_EQ(WATCompressionUtil::wat_dataByInflatingBytes(packed->data(), packed->size(), !c.raw), std::nullopt);
        }
    }
}

TEST(WATCompressionUtil, FailuresGiveNothing)
{
    EXPECT_EQ(WATCompressionUtil::wat_dataByGzippingData({}), std::nullopt);
    EXPECT_EQ(WATCompressionUtil::wat_dataByInflatingData({}), std::nullopt);
    EXPECT_EQ(WATCompressionUtil::wat_dataByCompressingBytes(nullptr, 10, -1, 1), std::nullopt);
    platform::Data packed = *WATCompressionUtil::wat_dataByDeflatingData(kPayload);
    platform::Data trailing = packed;
    // One byte after a complete stream fails the whole call, just as half a stream does below.
    trailing.push_back(0);
    EXPECT_EQ(WATCompressionUtil::wat_dataByInflatingData(trailing), std::nullopt);
    packed.resize(packed.size() / 2);
    EXPECT_EQ(WATCompressionUtil::wat_dataByInflatingData(packed), std::nullopt);
}

} // namespace
