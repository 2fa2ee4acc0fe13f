#pragma once
// MDYPackageReader: reads a report package back as MDYPackageReportOperation wrote it, so that a
// package damaged on disk (cut short, overwritten with zeros, bytes changed) is found before it is
// sent, and a report folder whose ".package" file is damaged can still find its package.
//
// A package reads back when it is the encoder's layout from its first byte to its last
// (HBRMultipartMimeStreamEncoder.h): "MIME-Version: 1.0", then parts delimited by its boundary (the
// file's name without ".multipartmime"), each with a form-data disposition naming its field, then
// the closing delimiter and nothing after it; each part named and typed as the kit writes them (a
// file's gzip copy "<field>.gz" typed application/x-gzip, a file sent as it is "<field>" typed
// text/plain, the values "api_key" and "report_id" typed text/plain); and every part typed
// application/x-gzip holds one whole gzip member whose checksum and length match (so a changed byte
// inside it is caught). Value parts and files sent uncompressed carry no checksum: only their
// framing, names and types are checked.
//
//   platform::Result<MDYPackageContents> read = MDYPackageReader::read(path);
//   if (!read) setAside(path, read.error().localizedDescription());
//
// Thread: any; keeps no state.

#include "platform/core/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The names and types of a package's parts, as the kit writes them and reads them back.
namespace MDYPackagePart {
// The value parts: the API key, when the report has one, and the report's identifier.
inline constexpr std::string_view kAPIKeyField = "api_key";
inline constexpr std::string_view kReportIdentifierField = "report_id";
// A file part is the file's gzip copy, named after it with this suffix, or the file as it is.
inline constexpr std::string_view kCompressedSuffix = ".gz";
inline constexpr std::string_view kCompressedType = "application/x-gzip";
// The type of a value and of a file sent as it is.
inline constexpr std::string_view kPlainType = "text/plain";
} // namespace MDYPackagePart

struct MDYPackageContents {
    // The "report_id" value part, when the package has one.
    std::optional<std::string> reportIdentifier;
    // How many parts carry a file.
    std::size_t files = 0;
    // The boundary it was read with.
    std::string boundary;
};

class MDYPackageReader {
public:
    // A package is never larger than this: its records are bounded by the capture layer's buffers
    // many times over. A larger file is no package of the kit's.
    static constexpr std::size_t kMaximumPackageBytes = 64 * 1024 * 1024;

    // The package at `path` (its boundary from its name), or an error saying why it does not read
    // back ("it is cut short", "part 3's compressed file does not match its checksum", ...).
    static platform::Result<MDYPackageContents> read(const std::string& path);
    // The same over the package's bytes.
    static platform::Result<MDYPackageContents> readBytes(std::string_view bytes, std::string_view boundary);
    // The package at `path` read with the boundary its bytes were written with (the first delimiter,
    // a package's boundary), whatever its name: a byte copy of a package under another name reads
    // back whole this way, and `boundary` names the package it was made as. An error as read() gives
    // one when the bytes do not begin as a package does.
    static platform::Result<MDYPackageContents> readAsWritten(const std::string& path);
    // Whether `name` is a package's file name as the kit makes them: a boundary (an identifier of
    // hexadecimal digits and dashes) and ".multipartmime".
    static bool isPackageName(std::string_view name);
};
