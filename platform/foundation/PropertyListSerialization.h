#pragma once
// PropertyListSerialization: property-list files and data (XML and binary) to and from Value.
//
// What maps to what: booleans, integers (64-bit signed), reals, strings, data, dates, arrays and
// dictionaries. Dictionaries keep their key order in both formats. A null Value has no property-list
// form and is refused when writing, as is a string holding a NUL byte. Reading accepts either format
// and says which one it found.
//
// The binary format is read and written here (BinaryPropertyList), in time linear in its size; XML
// goes through the property-list library. The library's limits hold for both formats, so that a
// value written in one can be written in the other: a date must lie within 68 years of 2001-01-01
// (1933-2069), and XML data must be under 4 GiB. Dates keep their full precision in the binary
// format and whole seconds in XML, whose date text has no fraction. Nesting deeper than
// kMaximumDepth levels is refused both ways, so hostile files cannot exhaust the stack.
//
// Errors are in kCocoaErrorDomain: kPropertyListReadCorruptError (3840) for data that is not a
// property list, kPropertyListWriteInvalidError (3851) for a Value that cannot be written, and the
// FileManager's codes for file access.
//
// Thread: any (no shared state).

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/foundation/BinaryPropertyList.h"

#include <cstdint>
#include <string>

namespace platform {

enum class PropertyListFormat { XML, Binary };

class PropertyListSerialization {
public:
    static constexpr int kMaximumDepth = 512;

    PropertyListSerialization() = delete;

    // The encoded property list. Fails with 3851 naming the first value that cannot be written.
    static Result<Data> dataWithPropertyList(const Value& plist, PropertyListFormat format);
    // The same for a list the caller gives up: in the binary format its parts are released as they
    // are written, which keeps the peak memory of large lists near the size of their encoding.
    static Result<Data> dataWithPropertyList(Value&& plist, PropertyListFormat format);
    // The binary encoding in pieces, data of at least `lendFrom` bytes lent from `plist` rather than
    // copied (binary_plist::Pieces): `plist` must stay alive and unchanged until they are written.
    static Result<binary_plist::Pieces> binaryPiecesWithPropertyList(const Value& plist, std::size_t lendFrom);

    // The decoded property list; `format`, when given, is set to the format found (left unchanged
    // on failure). Fails with 3840 for anything that is not a whole, well-formed property list.
    static Result<Value> propertyListWithData(const Data& data, PropertyListFormat* format = nullptr);

    // Reads and decodes a file (FileManager::contentsAtPath: a regular file only, not through a
    // link, of at most `maximumSize` bytes; the read's own errors come back unchanged).
    static Result<Value> propertyListWithContentsOfFile(const std::string& path, PropertyListFormat* format = nullptr);
    static Result<Value> propertyListWithContentsOfFile(const std::string& path, std::uint64_t maximumSize,
        PropertyListFormat* format = nullptr);
    // Encodes `plist` and writes it atomically with mode 0600 (FileManager::writeFileAtomically).
    static Result<void> writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format);
};

} // namespace platform
