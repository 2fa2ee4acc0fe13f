/*
 * Builds a multipart/form-data body by sending every delimiter, header block and payload through
 * writeBytes, which counts what the stream accepted and writes nothing more after the first
 * failure. beginEncoding opens the stream and resets the count and the failure flag, parts are
 * then added one after another, and endEncoding writes the closing delimiter and closes the
 * stream. The flag stays set in between, so endEncoding can report a write that failed in an
 * earlier part. The length is complete only after endEncoding, because the footer counts too.
 */
#include "services/kithost/HBRMultipartMimeStreamEncoder.h"

#include "platform/foundation/ContainerFile.h"
#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/UUID.h"
#include "platform/net/URLRequest.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kMultipartMimeStreamEncoderLog = "[Harbor]";

// A name goes between double quotes in a header line, where nothing can stand for CR or LF: those
// would end the line early, so names holding them are refused. A quote or backslash is escaped.
bool isSafeHeaderName(std::string_view name)
{
    // Empty names fail here too, so addValue and writeFilePartHead need no test of their own for
    // them.
    return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

// `name` as a quoted string of a header parameter: a backslash before each quote and backslash, as
// readers of quoted strings take a backslash to escape the character after it. Written as it was,
// "a\b" came back as "ab", and a quote ended the name early.
std::string quoted(std::string_view name)
{
    std::string text = "\"";
    for (char c : name) {
        // The three characters a"b come out as the six characters "a\"b", outer quotes included.
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

// Gives the body of a text part, or nothing for null, which addValue treats as a refusal. The bool
// test comes before the numeric ones, so true is sent as "true" whatever the number accessors make
// of a bool. Integers are tried before doubles, so they are written with plain decimal digits.
std::optional<std::string> textOfValue(const platform::Value& value)
{
    if (const std::string* text = value.asString())
        return *text;
    if (value.isBool())
        return *value.asBool() ? "true" : "false";
    if (std::optional<std::int64_t> integer = value.asInteger())
        return std::to_string(*integer);
    if (std::optional<double> number = value.asDouble())
        return platform::strCat(*number);
    if (value.isNull())
        return std::nullopt;
    // A value of none of the kinds above is sent as its debug text, not refused.
    return value.debugDescription();
}

} // namespace

std::string HBRMultipartMimeStreamEncoder::generateBoundary()
{
    // Uniqueness is what keeps the delimiter from turning up inside a part, since part bytes are
    // written without being searched for it.
    return platform::UUID().UUIDString();
}

std::string HBRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(std::string_view boundary)
{
    // The boundary goes in without quotes, which suits a UUID's hex digits and hyphens. A caller's
    // own boundary must also consist of characters allowed in a bare parameter value.
    return platform::strCat("multipart/form-data; boundary=", boundary);
}

std::shared_ptr<HBRMultipartMimeStreamEncoder> HBRMultipartMimeStreamEncoder::encoderWithStream(
    std::shared_ptr<HBROutputStream> stream, std::optional<std::string> boundary)
{
    return std::make_shared<HBRMultipartMimeStreamEncoder>(std::move(stream), std::move(boundary));
}

bool HBRMultipartMimeStreamEncoder::populateRequest(platform::URLRequest& request,
    const std::function<void(HBRMultipartMimeStreamEncoder&)>& withDataFromEncoder)
{
    auto stream = std::make_shared<HBRMemoryOutputStream>();
    // The encoder lives on this stack frame and the block gets a reference to it, so the block
    // must not keep it for later.
    HBRMultipartMimeStreamEncoder encoder(stream, generateBoundary());
    if (!encoder.encode([&] { withDataFromEncoder(encoder); }))
        return false;
    request.setValue(encoder.contentTypeHTTPHeaderValue(), "Content-Type");
    // Read after encode has returned, so the count includes the footer and matches the data set as
    // the body below.
    request.setValue(encoder.contentLengthHTTPHeaderValue(), "Content-Length");
    request.setHTTPBody(stream->data());
    return true;
}

// Only a missing boundary is replaced by a generated one; an empty string is kept as given.
HBRMultipartMimeStreamEncoder::HBRMultipartMimeStreamEncoder(std::shared_ptr<HBROutputStream> stream,
    std::optional<std::string> boundary)
    : outputStream_(std::move(stream)), boundary_(boundary ? std::move(*boundary) : generateBoundary())
{
}

bool HBRMultipartMimeStreamEncoder::encode(const std::function<void()>& block)
{
    beginEncoding();
    // The block runs even when the stream did not open; its writes then return false at once. A
    // part refused for its name or empty data does not set the failure flag, so a block that needs
    // every part must check the results of the add methods itself.
    block();
    return endEncoding();
}

std::string HBRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const
{
    return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}

std::string HBRMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const
{
    return std::to_string(length_);
}

void HBRMultipartMimeStreamEncoder::beginEncoding()
{
    length_ = 0;
    failed_ = false;
    if (!outputStream_->open()) {
        platform::Log::error(kMultipartMimeStreamEncoderLog, "Failed to open the output stream");
        failed_ = true;
        return;
    }
    writeData(headerData());
}

bool HBRMultipartMimeStreamEncoder::endEncoding()
{
    // After a failure writeBytes drops the footer, so a broken body does not get a closing
    // delimiter. The stream is closed in either case, and a failing close also fails the encoding.
    writeData(footerData());
    if (!outputStream_->close())
        failed_ = true;
    return !failed_;
}

platform::Data HBRMultipartMimeStreamEncoder::headerData() const
{
    // This line stands before the first delimiter, in the preamble that multipart readers skip.
    // Its 19 bytes still count towards the length.
    std::string_view text = "MIME-Version: 1.0\r\n";
    return platform::Data(text.begin(), text.end());
}

platform::Data HBRMultipartMimeStreamEncoder::footerData() const
{
    // The two hyphens after the boundary mark the end of the body. The line break needed before
    // the delimiter comes from the end of the previous part, or from the header when there are no
    // parts.
    std::string text = platform::strCat("--", boundary_, "--\r\n");
    return platform::Data(text.begin(), text.end());
}

bool HBRMultipartMimeStreamEncoder::addValue(const platform::Value& value, std::string_view fieldName)
{
    std::optional<std::string> text = textOfValue(value);
    // Checked before the first write, so a refusal leaves no half-written part in the stream.
    if (!text || !isSafeHeaderName(fieldName)) {
        platform::Log::error(kMultipartMimeStreamEncoderLog, platform::strCat("name (", fieldName, ") or value (",
            text.value_or("(null)"), ") is invalid"));
        return false;
    }
    // The result can be ignored: if this write fails, the next one returns false without touching
    // the stream.
    writeText(platform::strCat("--", boundary_, "\r\nContent-Disposition: form-data; name=", quoted(fieldName),
        "\r\nContent-Type: text/plain\r\n\r\n"));
    return writeText(platform::strCat(*text, "\r\n"));
}

bool HBRMultipartMimeStreamEncoder::addFileData(const platform::Data& data, std::string_view fileName,
    std::optional<std::string_view> mimeType, std::string_view fieldName)
{
    if (data.empty()) {
        platform::Log::error(kMultipartMimeStreamEncoderLog, platform::strCat("Unable to MIME encode data with zero length (", fieldName, ")"));
        return false;
    }
    if (!writeFilePartHead(fileName, mimeType, fieldName))
        return false;
    writeData(data);
    return writeText("\r\n");
}

bool HBRMultipartMimeStreamEncoder::writeFilePartHead(std::string_view fileName, std::optional<std::string_view> mimeType,
    std::string_view fieldName)
{
    // The media type is written without quotes or escaping, so line breaks are refused here; a
    // missing type is accepted and gets the default below.
    bool safeMimeType = !mimeType || mimeType->find_first_of("\r\n") == std::string_view::npos;
    if (!isSafeHeaderName(fieldName) || !isSafeHeaderName(fileName) || !safeMimeType) {
        platform::Log::error(kMultipartMimeStreamEncoderLog, platform::strCat("name (", fieldName, ") or fieldname (", fileName, ") is invalid"));
        return false;
    }
    std::string head = platform::strCat("--", boundary_, "\r\nContent-Disposition: form-data; name=", quoted(fieldName),
        "; filename=", quoted(fileName), "\r\n");
    if (mimeType)
        head += platform::strCat("Content-Type: ", *mimeType, "\r\nContent-Transfer-Encoding: binary\r\n\r\n");
    else
        head += "Content-Type: application/octet-stream\r\n\r\n";
    return writeText(head);
}

bool HBRMultipartMimeStreamEncoder::addFile(const std::string& path, std::string_view fileName,
    std::optional<std::string_view> mimeType, std::string_view fieldName)
{
    // The file goes to the stream through one small buffer, never whole into memory: a package of
    // several megabytes costs no more than copying it.
    const int fd = platform::ContainerFile::openDescriptor(path.c_str(), O_RDONLY, 0, platform::FileManager::kDefaultReadLimit);
    struct stat info {};
    // The check uses the open descriptor, so it describes the very file that is read below.
    // Directories, pipes and devices are turned away along with empty files, before any header is
    // written.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        return addFileData(platform::Data(), fileName, mimeType, fieldName); // logs and refuses
    }
    bool written = writeFilePartHead(fileName, mimeType, fieldName);
    if (written) {
        // The buffer holds 262,144 bytes. A file of 1 MiB takes four reads if each fills it, and a
        // fifth that returns 0 and ends the loop.
        std::vector<std::uint8_t> buffer(std::size_t{256} << 10);
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // A signal interrupted the read before it delivered anything, so repeating it loses no
            // bytes.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                platform::Log::error(kMultipartMimeStreamEncoderLog, platform::strCat("Unable to read file for part (", fieldName, ")"));
                // The part's headers, and perhaps some of its bytes, are already in the stream and
                // cannot be taken back, so the whole encoding has to fail.
                failed_ = true;
                break;
            }
            if (n == 0 || !writeBytes(buffer.data(), static_cast<std::size_t>(n)))
                break;
        }
        // Every way out of the loop leads here. After a failed read or write the flag is set, so
        // this returns false and the part is reported as not written.
        written = writeText("\r\n");
    }
    ::close(fd);
    return written;
}

bool HBRMultipartMimeStreamEncoder::writeData(const platform::Data& data)
{
    return writeBytes(data.data(), data.size());
}

bool HBRMultipartMimeStreamEncoder::writeBytes(const std::uint8_t* bytes, std::size_t length)
{
    if (failed_)
        return false;
    // A stream may take part of a buffer; give it the rest until it takes all or fails.
    while (length > 0) {
        // Cleared so that a value left by an earlier call is not taken for the cause of this
        // write's failure; a stream that fails without setting errno leaves 0 and gets the general
        // message.
        errno = 0;
        ssize_t written = outputStream_->write(bytes, length);
        // Zero counts as a failure too, as a stream that accepts nothing would keep this loop
        // running forever.
        if (written <= 0) {
            // A full disk or a read-only container is said once a launch, for every writer of the kit.
            if (const int err = errno; err == 0 || !platform::StoreFaults::report(kMultipartMimeStreamEncoderLog, "", err))
                platform::Log::error(kMultipartMimeStreamEncoderLog, "Failed to write bytes to stream");
            failed_ = true;
            return false;
        }
        // If the stream takes 60 of 100 bytes, the count grows by 60, the pointer moves on by 60
        // and the next round offers the remaining 40.
        length_ += static_cast<std::uint64_t>(written);
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool HBRMultipartMimeStreamEncoder::writeText(std::string_view text)
{
    return writeBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
