#pragma once
// Data+TBXZLibAdditions: whole-buffer compression and decompression, in one call each. This is the one
// place the services compress what they package as buffers (crash report parts, analytics batches,
// measurement uploads, network bodies); event logs, compressed file to file, stream through zlib.
//
// Three framings are offered: gzip (RFC 1952), the zlib wrapper (RFC 1950) and raw deflate
// (RFC 1951). Inflating without the raw flag detects a zlib or gzip header by itself. Compressing a
// buffer of 32 KiB or more uses libdeflate, made for whole buffers: at zlib's default level its output
// is never larger than zlib's on the packages the services send (forecast XML, event JSON,
// measurement bundles, crash report text, analytics batches), written 1.4 to 3 times as fast; it is
// standard, read by zlib and every conforming inflater, though not byte for byte what zlib would
// write. Shorter buffers are compressed by zlib itself, which there is as fast and whose output
// libdeflate does not reliably match. Inflating uses zlib.
//
// Every operation returns the new bytes, or nothing on any failure: no input, input longer than
// zlib's 32-bit counter (2^32 - 1 bytes), a zlib error, a truncated or corrupt stream, bytes left
// after the end of the stream (trailing garbage or a second gzip member), or inflated output that
// would pass the caller's limit. Partial output is never returned.
//
// Compression levels keep zlib's numbering: -1 is the default level (6); any other value is clamped
// into 1..9 (so 0, zlib's store-only level, compresses at level 1).
//
// Inflating is bounded: a small hostile stream can expand a thousandfold, so callers that inflate
// outside data pass the largest size they accept, or get kTBXDefaultInflateLimit.
//
// Thread: any; the functions keep no state.
//
//   std::optional<platform::Data> body = tbx_dataByGzippingData(payload);
//   std::optional<platform::Data> reply = tbx_dataByInflatingData(received, 4 << 20);

#include "platform/core/Value.h"

#include <cstddef>
#include <optional>

// The largest inflated result accepted when the caller names no limit.
inline constexpr std::size_t kTBXDefaultInflateLimit = std::size_t{64} << 20;

// Gzip framing.
std::optional<platform::Data> tbx_dataByGzippingBytes(const void* bytes, std::size_t length);
std::optional<platform::Data> tbx_dataByGzippingData(const platform::Data& data);
std::optional<platform::Data> tbx_dataByGzippingBytes(const void* bytes, std::size_t length, int compressionLevel);
std::optional<platform::Data> tbx_dataByGzippingData(const platform::Data& data, int compressionLevel);

// Zlib wrapper.
std::optional<platform::Data> tbx_dataByDeflatingBytes(const void* bytes, std::size_t length);
std::optional<platform::Data> tbx_dataByDeflatingData(const platform::Data& data);
std::optional<platform::Data> tbx_dataByDeflatingBytes(const void* bytes, std::size_t length, int compressionLevel);
std::optional<platform::Data> tbx_dataByDeflatingData(const platform::Data& data, int compressionLevel);

// Zlib or gzip framing, detected from the header (window bits 47).
std::optional<platform::Data> tbx_dataByInflatingBytes(
    const void* bytes, std::size_t length, std::size_t maxLength = kTBXDefaultInflateLimit);
std::optional<platform::Data> tbx_dataByInflatingData(
    const platform::Data& data, std::size_t maxLength = kTBXDefaultInflateLimit);

// Raw deflate, no header or trailer.
std::optional<platform::Data> tbx_dataByRawDeflatingBytes(const void* bytes, std::size_t length);
std::optional<platform::Data> tbx_dataByRawDeflatingData(const platform::Data& data);
std::optional<platform::Data> tbx_dataByRawDeflatingBytes(const void* bytes, std::size_t length, int compressionLevel);
std::optional<platform::Data> tbx_dataByRawDeflatingData(const platform::Data& data, int compressionLevel);

std::optional<platform::Data> tbx_dataByRawInflatingBytes(
    const void* bytes, std::size_t length, std::size_t maxLength = kTBXDefaultInflateLimit);
std::optional<platform::Data> tbx_dataByRawInflatingData(
    const platform::Data& data, std::size_t maxLength = kTBXDefaultInflateLimit);
