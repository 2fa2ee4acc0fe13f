#include "services/crash/kit/MDYPackageReader.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"

#include <zlib.h>

#include <array>

namespace {

constexpr std::string_view kPackageExtension = ".multipartmime";
constexpr std::string_view kMimeVersion = "MIME-Version: 1.0\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kDispositionPrefix = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kTypePrefix = "Content-Type: ";
using MDYPackagePart::kCompressedType;
using MDYPackagePart::kPlainType;

platform::Error notAPackage(std::string why)
{
    return platform::Error::make("MDYPackageReader", 1, std::move(why));
}

// A quoted name as the encoder writes it (a backslash before each quote and backslash), read from
// `text` at `at`, which must be just past the opening quote; `at` ends past the closing quote.
std::optional<std::string> quoted(std::string_view text, std::size_t& at)
{
    std::string name;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"')
            return name;
        if (c == '\\') {
            if (at == text.size())
                return std::nullopt;
            name += text[at++];
        } else {
            name += c;
        }
    }
    return std::nullopt;
}

// Whether `body` is one whole gzip member, its checksum and length as its trailer says.
bool wholeGzip(std::string_view body)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    std::array<Bytef, 64 * 1024> sink;
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // No progress with input left means the input is damaged or cut short.
        if (result == Z_BUF_ERROR)
            break;
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

} // namespace

bool MDYPackageReader::isPackageName(std::string_view name)
{
    if (!name.ends_with(kPackageExtension) || name.size() == kPackageExtension.size() || name.size() > 128)
        return false;
    const std::string_view stem = name.substr(0, name.size() - kPackageExtension.size());
    for (const char c : stem) {
        const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letterOrDigit && c != '-')
            return false;
    }
    return true;
}

platform::Result<MDYPackageContents> MDYPackageReader::readBytes(std::string_view bytes, std::string_view boundary)
{
    if (boundary.empty())
        return notAPackage("it has no boundary");
    if (!bytes.starts_with(kMimeVersion))
        return notAPackage(bytes.empty() ? "it is empty" : "it does not begin as a package does");
    const std::string delimiter = "--" + std::string(boundary);
    const std::string closing = delimiter + "--\r\n";
    // Each part ends where "\r\n" and the next delimiter begin.
    const std::string partEnd = "\r\n" + delimiter;
    MDYPackageContents contents;
    contents.boundary = std::string(boundary);
    std::size_t at = kMimeVersion.size();
    for (std::size_t part = 1;; ++part) {
        if (bytes.substr(at) == closing)
            return contents;
        const std::string where = "part " + std::to_string(part);
        if (bytes.substr(at, delimiter.size() + kLineEnd.size()) != delimiter + std::string(kLineEnd))
            return notAPackage(at + closing.size() > bytes.size() ? "it is cut short" : where + " does not begin with the boundary");
        at += delimiter.size() + kLineEnd.size();
        const std::size_t headEnd = bytes.find(kHeadEnd, at);
        if (headEnd == std::string_view::npos)
            return notAPackage("it is cut short");
        const std::string_view head = bytes.substr(at, headEnd + kLineEnd.size() - at);
        if (!head.starts_with(kDispositionPrefix))
            return notAPackage(where + " has no form-data disposition");
        std::size_t cursor = kDispositionPrefix.size();
        const std::optional<std::string> field = quoted(head, cursor);
        if (!field)
            return notAPackage(where + "'s field name is not closed");
        std::optional<std::string> fileName;
        if (head.substr(cursor).starts_with("; filename=\"")) {
            cursor += std::string_view("; filename=\"").size();
            fileName = quoted(head, cursor);
            if (!fileName)
                return notAPackage(where + "'s file name is not closed");
        }
        const bool file = fileName.has_value();
        if (head.substr(cursor, kLineEnd.size()) != kLineEnd)
            return notAPackage(where + "'s disposition does not end its line");
        cursor += kLineEnd.size();
        if (!head.substr(cursor).starts_with(kTypePrefix))
            return notAPackage(where + " has no content type");
        cursor += kTypePrefix.size();
        const std::size_t typeEnd = head.find(kLineEnd, cursor);
        const std::string_view type = head.substr(cursor, typeEnd - cursor);
        cursor = typeEnd + kLineEnd.size();
        if (file && head.substr(cursor) != "Content-Transfer-Encoding: binary\r\n")
            return notAPackage(where + "'s headers are not a file part's");
        if (!file && cursor != head.size())
            return notAPackage(where + "'s headers are not a value part's");
        // The names and types are the kit's own: a file's gzip copy named after it with ".gz", or the
        // file as it is, typed as text; a value is the key or the report's identifier, typed as text.
        // Anything else is a header changed on disk, which would send the part as something else.
        if (file ? !((*fileName == *field + std::string(MDYPackagePart::kCompressedSuffix) && type == kCompressedType)
                       || (*fileName == *field && type == kPlainType))
                 : !((*field == MDYPackagePart::kAPIKeyField || *field == MDYPackagePart::kReportIdentifierField) && type == kPlainType))
            return notAPackage(where + "'s name or type is none the kit writes");

        const std::size_t bodyStart = headEnd + kHeadEnd.size();
        const std::size_t bodyEnd = bytes.find(partEnd, bodyStart);
        if (bodyEnd == std::string_view::npos)
            return notAPackage("it is cut short");
        const std::string_view body = bytes.substr(bodyStart, bodyEnd - bodyStart);
        if (file) {
            ++contents.files;
            if (type == kCompressedType && !wholeGzip(body))
                return notAPackage(where + "'s compressed file does not match its checksum");
        } else if (*field == MDYPackagePart::kReportIdentifierField) {
            contents.reportIdentifier = std::string(body);
        }
        at = bodyEnd + kLineEnd.size();
    }
}

namespace {

// The bytes of the package file at `path`.
platform::Result<platform::Data> packageBytes(const std::string& path)
{
    // Through the platform's gate: never through a link, never blocking on a pipe, only the kit's
    // own regular file of at most a package's size.
    platform::Result<platform::Data> contents =
        platform::FileManager::defaultManager()->contentsAtPath(path, MDYPackageReader::kMaximumPackageBytes);
    if (!contents) {
        if (const std::optional<std::string> why = platform::DamagedFiles::damageOf(contents.error()))
            return notAPackage(*why);
        return notAPackage("it cannot be read: " + contents.error().localizedDescription());
    }
    return contents;
}

std::string_view asText(const platform::Data& data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

} // namespace

platform::Result<MDYPackageContents> MDYPackageReader::read(const std::string& path)
{
    const std::string name = platform::lastPathComponent(path);
    if (!name.ends_with(kPackageExtension))
        return notAPackage("its name is no package's");
    const platform::Data bytes = ZE_TRY(packageBytes(path));
    return readBytes(asText(bytes), std::string_view(name).substr(0, name.size() - kPackageExtension.size()));
}

platform::Result<MDYPackageContents> MDYPackageReader::readAsWritten(const std::string& path)
{
    const platform::Data data = ZE_TRY(packageBytes(path));
    const std::string_view bytes = asText(data);
    // "MIME-Version: 1.0", then the first part's delimiter: "--", the boundary, the line's end.
    const std::string_view first = bytes.starts_with(kMimeVersion) ? bytes.substr(kMimeVersion.size()) : std::string_view();
    const std::size_t lineEnd = first.find(kLineEnd);
    const std::string_view boundary = first.starts_with("--") && lineEnd != std::string_view::npos
        ? first.substr(2, lineEnd - 2) : std::string_view();
    if (!isPackageName(std::string(boundary) + std::string(kPackageExtension)))
        return notAPackage(bytes.empty() ? "it is empty" : "it does not begin as a package does");
    return readBytes(bytes, boundary);
}
