#pragma once
// HBRMultipartMimeStreamEncoder: writes a multipart/form-data body part by part into an output stream
// (a file, to upload later, or memory), counting the bytes written for Content-Length. The body
// format is fixed byte for byte:
//
//   MIME-Version: 1.0\r\n
//   --B\r\nContent-Disposition: form-data; name="F"\r\nContent-Type: text/plain\r\n\r\nVALUE\r\n
//   --B\r\nContent-Disposition: form-data; name="F"; filename="N"\r\nContent-Type: M\r\n
//       Content-Transfer-Encoding: binary\r\n\r\nBYTES\r\n
//   --B--\r\n
//
// (a file without a media type has the single line "Content-Type: application/octet-stream").
//
// Names are written into header lines as quoted strings, a backslash before each double quote and
// backslash in them, so they read back as given; a field or file name holding CR or LF is refused: it
// could otherwise add headers or whole parts. A stream that takes fewer bytes than given
// is written to again with the rest; one that fails marks the encoding failed, and encode() and
// endEncoding() report it, so a caller never uploads a truncated body as if it were whole.
//
// Thread: one thread at a time.

#include "services/kithost/HBROutputStream.h"

#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class URLRequest;
}

class HBRMultipartMimeStreamEncoder {
public:
    static std::string generateBoundary();
    static std::string contentTypeHTTPHeaderValueWithBoundary(std::string_view boundary);
    static std::shared_ptr<HBRMultipartMimeStreamEncoder> encoderWithStream(std::shared_ptr<HBROutputStream> stream,
        std::optional<std::string> andBoundary = std::nullopt);
    // Encodes into memory (header, the block's parts, footer) and makes it the request's body with its
    // Content-Type and Content-Length. Returns false, leaving the request unchanged, when encoding failed.
    static bool populateRequest(platform::URLRequest& request,
        const std::function<void(HBRMultipartMimeStreamEncoder&)>& withDataFromEncoder);

    HBRMultipartMimeStreamEncoder(std::shared_ptr<HBROutputStream> stream, std::optional<std::string> boundary);

    // beginEncoding, the block, endEncoding. Returns whether every byte reached the stream.
    bool encode(const std::function<void()>& block);
    std::string contentTypeHTTPHeaderValue() const;
    std::string contentLengthHTTPHeaderValue() const;
    void beginEncoding();
    // Writes the footer and closes the stream. Returns whether the whole body reached the stream.
    bool endEncoding();
    platform::Data headerData() const;
    platform::Data footerData() const;

    // Each returns whether the part was written. A refused part writes nothing and is logged.
    bool addValue(const platform::Value& value, std::string_view fieldName);
    bool addFileData(const platform::Data& data, std::string_view fileName, std::optional<std::string_view> mimeType,
        std::string_view fieldName);
    // Streams the file into the part; an unreadable or empty file counts as no data (refused). A read
    // that fails part-way marks the encoding failed.
    bool addFile(const std::string& path, std::string_view fileName, std::optional<std::string_view> mimeType,
        std::string_view fieldName);

    bool writeData(const platform::Data& data);
    bool writeBytes(const std::uint8_t* bytes, std::size_t length);

    const std::string& boundary() const { return boundary_; }
    std::uint64_t length() const { return length_; }
    // Whether a write failed since beginEncoding.
    bool failed() const { return failed_; }

private:
    bool writeText(std::string_view text);
    // Checks the names and writes a file part's delimiter and headers.
    bool writeFilePartHead(std::string_view fileName, std::optional<std::string_view> mimeType, std::string_view fieldName);

    const std::shared_ptr<HBROutputStream> outputStream_;
    const std::string boundary_;
    std::uint64_t length_ = 0;
    bool failed_ = false;
};
