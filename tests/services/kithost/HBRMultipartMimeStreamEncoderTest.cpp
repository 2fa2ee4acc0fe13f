/*
 * Checks the multipart/form-data bodies the encoder writes, byte by byte, and what it does with
 * bad input and failing streams. An encoder is built on an output stream and a boundary; encode
 * then runs a callback that adds the parts, with the header before them and the closing boundary
 * after them. Memory streams expose the bytes for comparison, StingyStream forces short writes and
 * errors, and file streams cover how the finished body reaches its path. Nearly every test also
 * compares the encoder's length with the bytes that arrived, because the Content-Length header
 * depends on it.
 */
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"

#include "tests/support/TemporaryContainer.h"

#include "platform/core/Log.h"
#include "platform/net/HeaderValue.h"
#include "platform/net/URLRequest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// 36 characters long, which the lengths 61 and 40 expected below depend on.
const std::string kBoundary = "0F2B5E4C-7A1D-4E2B-9C3A-1B2C3D4E5F60";

std::string text(const platform::Data& data)
{
    return std::string(data.begin(), data.end());
}

platform::Data bytes(std::string_view s)
{
    return platform::Data(s.begin(), s.end());
}

// Takes at most `chunk` bytes per write, and fails once `failAfter` bytes have been taken.
class StingyStream final : public HBROutputStream {
public:
    StingyStream(std::size_t chunk, std::size_t failAfter) : chunk_(chunk), failAfter_(failAfter) {}
    bool open() override { return true; }
    ssize_t write(const std::uint8_t* b, std::size_t length) override
    {
        // Checked before the subtraction below, which would wrap around if data could grow past
        // failAfter_.
        if (data.size() >= failAfter_)
            return -1;
        // May be less than length, so the caller has to come back with the rest. With a chunk of
        // 3, a 10-byte write takes four calls: 3, 3, 3 and 1.
        std::size_t n = std::min({length, chunk_, failAfter_ - data.size()});
        data.insert(data.end(), b, b + n);
        return static_cast<ssize_t>(n);
    }
    bool close() override { return true; }
    platform::Data data;

private:
    std::size_t chunk_, failAfter_;
};

} // namespace

TEST(HBRMultipartMimeStreamEncoder, EmptyBodyIsHeaderAndFooterOnly)
{
    auto stream = std::make_shared<HBRMemoryOutputStream>();
    HBRMultipartMimeStreamEncoder encoder(stream, kBoundary);
    EXPECT_TRUE(encoder.encode([] {}));
    EXPECT_EQ(text(stream->data()), "MIME-Version: 1.0\r\n--" + kBoundary + "--\r\n");
    // 19 bytes for the version line with its CRLF, plus 42 for the footer: two dashes, the
    // 36-character boundary, two dashes and CRLF.
    EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), "61");
    EXPECT_EQ(encoder.contentTypeHTTPHeaderValue(), "multipart/form-data; boundary=" + kBoundary);
}

TEST(HBRMultipartMimeStreamEncoder, PartsAreWrittenByteForByte)
{
    auto stream = std::make_shared<HBRMemoryOutputStream>();
    HBRMultipartMimeStreamEncoder encoder(stream, "B");
    ASSERT_TRUE(encoder.encode([&] {
        EXPECT_TRUE(encoder.addValue("Weather", "app[name]"));
        // An empty value is a valid part with an empty body, unlike an empty field name or a
        // zero-length file, which are refused.
        EXPECT_TRUE(encoder.addValue("", "app[empty]"));
        EXPECT_TRUE(encoder.addValue(120, "app[icon][width]"));
        EXPECT_TRUE(encoder.addValue(true, "app[icon][prerendered]"));
        // The data ends in CRLF itself. Those two bytes must be kept and followed by the CRLF that
        // closes the part, hence the doubled line end in the expected text.
        EXPECT_TRUE(encoder.addFileData(bytes("PNG\r\n"), "icon.png", "image/png", "app[icon][file]"));
        // Without a media type the part falls back to application/octet-stream and, unlike the
        // part above, has no Content-Transfer-Encoding line.
        EXPECT_TRUE(encoder.addFileData(bytes("raw"), "r.bin", std::nullopt, "f"));
    }));
    const std::string expected = "MIME-Version: 1.0\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"app[name]\"\r\nContent-Type: text/plain\r\n\r\nWeather\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"app[empty]\"\r\nContent-Type: text/plain\r\n\r\n\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"app[icon][width]\"\r\nContent-Type: text/plain\r\n\r\n120\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"app[icon][prerendered]\"\r\nContent-Type: text/plain\r\n\r\ntrue\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"app[icon][file]\"; filename=\"icon.png\"\r\n"
                                 "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\nPNG\r\n\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"r.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\nraw\r\n"
                                 "--B--\r\n";
    EXPECT_EQ(text(stream->data()), expected);
    EXPECT_EQ(encoder.length(), expected.size());
}

TEST(HBRMultipartMimeStreamEncoder, RefusedPartsWriteNothingAndAreLogged)
{
    struct Case {
        const char* name;
        std::function<bool(HBRMultipartMimeStreamEncoder&)> add;
        const char* logged;
    };
    // Line breaks are refused in field names, file names and media types alike, since each is
    // written into a header line and could start a new one. In the message for files the field
    // name is printed first and the file name second. A file that cannot be read is reported like
    // one of zero length.
    const std::vector<Case> table = {
        {"null value", [](auto& e) { return e.addValue(platform::Value(), "f"); }, "name (f) or value ((null)) is invalid"},
        {"empty field name", [](auto& e) { return e.addValue("v", ""); }, "name () or value (v) is invalid"},
        {"CRLF in field", [](auto& e) { return e.addValue("v", "a\r\nX-Injected: 1"); }, "is invalid"},
        {"zero-length file", [](auto& e) { return e.addFileData({}, "n", std::nullopt, "f"); },
            "Unable to MIME encode data with zero length (f)"},
        {"empty file name", [](auto& e) { return e.addFileData(bytes("x"), "", std::nullopt, "f"); },
            "name (f) or fieldname () is invalid"},
        {"LF in file name", [](auto& e) { return e.addFileData(bytes("x"), "a\nb", std::nullopt, "f"); }, "is invalid"},
        {"CR in media type", [](auto& e) { return e.addFileData(bytes("x"), "n", "text/plain\r\nX: y", "f"); },
            "is invalid"},
        {"missing file", [](auto& e) { return e.addFile("/nonexistent/kithost/file", "n", std::nullopt, "f"); },
            "Unable to MIME encode data with zero length (f)"},
    };
    for (const Case& c : table) {
        platform::ScopedLogCapture log;
        auto stream = std::make_shared<HBRMemoryOutputStream>();
        HBRMultipartMimeStreamEncoder encoder(stream, kBoundary);
        encoder.beginEncoding();
        // Taken after beginEncoding, so the comparison below covers the refused part alone.
        std::uint64_t before = encoder.length();
        EXPECT_FALSE(c.add(encoder)) << c.name;
        EXPECT_EQ(encoder.length(), before) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
        // A refusal is not a stream failure: the encoder stays usable, and the body closes at 61
        // bytes, the same as one without parts.
        EXPECT_TRUE(encoder.endEncoding()) << c.name;
        EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), "61") << c.name;
    }
}

TEST(HBRMultipartMimeStreamEncoder, NamesReadBackAsGivenByAQuotedStringReader)
{
    // Backslashes and quotes are escaped, so a reader of quoted strings gets the names back whole,
    // and a quote cannot end a name early to add a parameter of its own.
    const std::pair<std::string, std::string> table[] = {
        {"plain", "report.gz"},
        {"backslash", "a\\b"},
        {"trailing backslash", "a\\"},
        {"quote", "a\"; name=\"g"},
        {"both", "\\\"\\"},
    };
    for (const auto& [label, name] : table) {
        auto stream = std::make_shared<HBRMemoryOutputStream>();
        HBRMultipartMimeStreamEncoder encoder(stream, "B");
        ASSERT_TRUE(encoder.encode([&] {
            EXPECT_TRUE(encoder.addValue("v", name)) << label;
            // The name serves as file name and as field name, so both parameters of this part are
            // tested.
            EXPECT_TRUE(encoder.addFileData(bytes("x"), name, std::nullopt, name)) << label;
        })) << label;
        const std::string body = text(stream->data());
        std::vector<std::string> dispositions;
        const std::string prefix = "Content-Disposition: ";
        // Collects the rest of each disposition line up to its CRLF. The bodies are just v and x,
        // so the prefix can match in part headers only.
        for (std::size_t at = body.find(prefix); at != std::string::npos; at = body.find(prefix, at + 1))
            dispositions.push_back(body.substr(at + prefix.size(), body.find("\r\n", at) - at - prefix.size()));
        // One line from addValue and one from addFileData, in that order; the file name check
        // below relies on the second being the file's.
        ASSERT_EQ(dispositions.size(), 2u) << label;
        for (const std::string& line : dispositions) {
            platform::Result<platform::HeaderValue> parsed = platform::parseHeaderValue(line);
            ASSERT_TRUE(parsed.ok()) << label << ": " << line;
            EXPECT_EQ(parsed->parameter("name"), name) << label << ": " << line;
        }
        EXPECT_EQ(platform::parseHeaderValue(dispositions[1])->parameter("filename"), name) << label;
        EXPECT_EQ(encoder.length(), body.size()) << label;
    }
}

TEST(HBRMultipartMimeStreamEncoder, ShortWritesAreCompletedAndFailuresReported)
{
    // At most 3 bytes per write and a limit that is never reached, so the output must equal the
    // memory stream's if the encoder resends what was left over.
    auto stingy = std::make_shared<StingyStream>(3, SIZE_MAX);
    HBRMultipartMimeStreamEncoder whole(stingy, kBoundary);
    EXPECT_TRUE(whole.encode([&] { whole.addValue("value", "field"); }));
    auto reference = std::make_shared<HBRMemoryOutputStream>();
    HBRMultipartMimeStreamEncoder plain(reference, kBoundary);
    plain.encode([&] { plain.addValue("value", "field"); });
    EXPECT_EQ(stingy->data, reference->data());
    EXPECT_EQ(whole.length(), reference->data().size());

    platform::ScopedLogCapture log;
    // Each write may be large, but the stream stops at 40 bytes. The 19-byte version line fits,
    // and the part's 40-byte boundary line is cut off after 21.
    auto failing = std::make_shared<StingyStream>(1024, 40);
    HBRMultipartMimeStreamEncoder broken(failing, kBoundary);
    // The callback ignores what addValue returns, so encode itself has to report the failure.
    EXPECT_FALSE(broken.encode([&] { broken.addValue("value", "field"); }));
    EXPECT_TRUE(broken.failed());
    // Counts the bytes the stream took, not those the encoder tried to write.
    EXPECT_EQ(broken.length(), 40u);
    EXPECT_TRUE(log.contains("Failed to write bytes to stream"));
}

TEST(HBRMultipartMimeStreamEncoder, WritesFilesToAFileStream)
{
    platform::testing::TemporaryContainer container;
    std::string source = container.path() + "/report.gz";
    // The explicit length of 10 keeps the zero byte, where a plain C string would end: three
    // leading bytes and the seven of payload. The temporary stream closes at the end of this
    // statement, so the file is complete before it is read.
    std::ofstream(source, std::ios::binary) << std::string("\x1f\x8b\x00payload", 10);
    std::string target = container.path() + "/package.multipart";
    auto stream = std::make_shared<HBRFileOutputStream>(target);
    HBRMultipartMimeStreamEncoder encoder(stream, "B");
    ASSERT_TRUE(encoder.encode([&] { EXPECT_TRUE(encoder.addFile(source, "report.gz", "application/gzip", "report")); }));
    std::ifstream in(target, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.size(), encoder.length());
    // 23 bytes: the blank line that ends the headers (4), the file's content (10), CRLF (2) and
    // the footer with its CRLF (7). The zero byte must come through intact.
    EXPECT_NE(written.find(std::string("\r\n\r\n\x1f\x8b\x00payload\r\n--B--\r\n", 23)), std::string::npos);
    // The finished file must be readable and writable by its owner and closed to everyone else.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A link planted at the stream's path is replaced by the finished body, never written through; a
// stream given up before its end leaves the path as it was.
TEST(HBRMultipartMimeStreamEncoder, AFileStreamReplacesALinkAtItsPathAndLeavesItsTargetAlone)
{
    platform::testing::TemporaryContainer container;
    const std::string folder = container.path() + "/packages";
    std::filesystem::create_directories(folder);
    const std::string victim = folder + "/victim";
    std::ofstream(victim) << "kept";
    const std::string target = folder + "/package.multipart";
    std::filesystem::create_symlink(victim, target);

    {
        auto abandoned = std::make_shared<HBRFileOutputStream>(target);
        ASSERT_TRUE(abandoned->open());
        const std::string bytes = "half a body";
        // All 11 bytes are accepted, but the stream goes out of scope without close, so nothing
        // may appear at the target.
        EXPECT_EQ(abandoned->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 11);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(target));

    auto stream = std::make_shared<HBRFileOutputStream>(target);
    HBRMultipartMimeStreamEncoder encoder(stream, "B");
    ASSERT_TRUE(encoder.encode([&] { encoder.addValue("value", "field"); }));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    // Checked before the size, because file_size follows links and would otherwise measure the
    // victim.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(std::filesystem::file_size(target), encoder.length());
    // Nothing but the victim, the link's place and no temporary files are left.
    std::size_t entries = 0;
    // Counts what both streams left in the folder. A temporary file remaining from the abandoned
    // one would make three entries.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(HBRMultipartMimeStreamEncoder, PopulatesARequestWithAFreshBoundary)
{
    platform::URLRequest first("https://h.test/apps"), second("https://h.test/apps");
    // Only the request object is filled in and inspected; nothing is sent.
    ASSERT_TRUE(HBRMultipartMimeStreamEncoder::populateRequest(first, [](auto& e) { e.addValue("x", "a"); }));
    ASSERT_TRUE(HBRMultipartMimeStreamEncoder::populateRequest(second, [](auto& e) { e.addValue("x", "a"); }));
    std::string type = *first.valueForHTTPHeaderField("Content-Type");
    // The boundary has the form of an upper-case UUID, in groups of 8, 4, 4, 4 and 12 hex digits.
    EXPECT_TRUE(std::regex_match(type, std::regex("multipart/form-data; boundary=[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
    // Both requests carry the same part, so the boundary is what must make the two headers differ.
    EXPECT_NE(type, *second.valueForHTTPHeaderField("Content-Type"));
    EXPECT_EQ(*first.valueForHTTPHeaderField("Content-Length"), std::to_string(first.HTTPBody().size()));
}
