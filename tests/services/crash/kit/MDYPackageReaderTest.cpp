#include "services/crash/kit/MDYPackageReader.h"

#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBROutputStream.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kPackageBoundary = "5D1C0A4E-2B7F-4C39-8E6A-0F1B2C3D4E5F";

platform::Data dataOf(std::string_view text)
{
    return platform::Data(text.begin(), text.end());
}

// A package laid out as the kit packages a report: its key and identifier, a record compressed, a
// record it could not compress, and a file whose name the encoder escapes (a quote, a backslash).
std::string kitPackage()
{
    auto stream = std::make_shared<HBRMemoryOutputStream>();
    HBRMultipartMimeStreamEncoder encoder(stream, std::string(kPackageBoundary));
    const std::optional<platform::Data> compressed = tbx_dataByGzippingData(dataOf("{\"crash\":1}\n"));
    EXPECT_TRUE(compressed);
    EXPECT_TRUE(encoder.encode([&] {
        encoder.addValue(platform::Value(std::string("k-123")), "api_key");
        encoder.addValue(platform::Value(std::string("r-456")), "report_id");
        encoder.addFileData(*compressed, "crash.clsrecord.gz", "application/x-gzip", "crash.clsrecord");
        encoder.addFileData(dataOf("{\"metadata\":1}\n"), "metadata.clsrecord", "text/plain", "metadata.clsrecord");
        encoder.addFileData(*compressed, "a\"b\\c.gz", "application/x-gzip", "a\"b\\c");
    }));
    return std::string(stream->data().begin(), stream->data().end());
}

// Each header the kit writes, changed as a flipped byte or a rewrite on disk would: the package no
// longer reads back, and the reason names the part.
TEST(MDYPackageReaderTest, APartWhoseNameOrTypeWasChangedDoesNotReadBack)
{
    const std::string package = kitPackage();
    const platform::Result<MDYPackageContents> whole = MDYPackageReader::readBytes(package, kPackageBoundary);
    ASSERT_TRUE(whole) << whole.error().localizedDescription();
    EXPECT_EQ(whole->reportIdentifier, "r-456");
    EXPECT_EQ(whole->files, 3u);

    const struct {
        const char* from;
        const char* to;
        const char* part;
    } changes[] = {
        {"name=\"api_key\"", "name=\"api_kez\"", "part 1"},
        {"name=\"report_id\"", "name=\"Report_id\"", "part 2"},
        {"name=\"crash.clsrecord\"", "name=\"crash.clsrecorD\"", "part 3"},
        {"filename=\"crash.clsrecord.gz\"", "filename=\"crash.clsrecord.gy\"", "part 3"},
        {"application/x-gzip", "application/x-gzix", "part 3"},
        {"filename=\"metadata.clsrecord\"", "filename=\"metadata.clsrecord.gz\"", "part 4"},
        {"name=\"metadata.clsrecord\"", "name=\"metadata.clsrecorc\"", "part 4"},
        {"text/plain\r\nContent-Transfer", "text/plaio\r\nContent-Transfer", "part 4"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.to);
        std::string damaged = package;
        const std::size_t at = damaged.find(change.from);
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at, std::string_view(change.from).size(), change.to);
        const platform::Result<MDYPackageContents> read = MDYPackageReader::readBytes(damaged, kPackageBoundary);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().localizedDescription(), std::string(change.part) + "'s name or type is none the kit writes");
    }
}

} // namespace
