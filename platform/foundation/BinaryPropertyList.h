#pragma once
// BinaryPropertyList: the binary property-list format ("bplist00") written and read in time linear
// in the size of the list. PropertyListSerialization uses it for its binary format.
//
// Layout: the 8-byte header "bplist00"; the objects, each a marker byte (type in the high nibble,
// size or count in the low one, 0xF meaning a count follows as an integer object) and its bytes; the
// offset table (where each object starts, big-endian, offsetIntSize bytes each); and a 32-byte
// trailer: 6 unused bytes, offsetIntSize, objectRefSize, then the object count, the top object's
// index and the offset table's position as big-endian 64-bit numbers. Arrays and dictionaries hold
// object indexes of objectRefSize bytes (a dictionary: all keys, then all values).
//
// Writing stores equal strings, numbers and dates once; integers take 1, 2, 4 or 8 bytes (negative
// ones 8), reals and dates 8, and a string is ASCII when it can be, UTF-16 otherwise. Reading takes
// 1- to 16-byte integers (the last 8 bytes of a 16-byte one), 4- or 8-byte reals, ASCII and UTF-16
// strings, and refuses what the Value model has no room for (null, UIDs, sets), a string holding a
// NUL, a dictionary key that is not a string, and an array or dictionary referred to twice (no
// writer shares them, and refusing them rules out cycles and exponential expansion).
//
// Callers check the limits PropertyListSerialization documents (dates, depth on writing, NUL bytes
// in strings); reading checks depth itself.
//
// Thread: any (no shared state).

#include "platform/core/Result.h"
#include "platform/core/Value.h"

namespace platform::binary_plist {

inline constexpr char kMagic[] = "bplist00";

// Whether `data` starts with the binary header.
bool hasMagic(const Data& data);

// The encoded list. Requires: `plist` holds no null value (the caller refuses it first). The
// second form releases the list's parts as they are written, so a large list and its encoding are
// not both held in full.
Data encode(const Value& plist);
Data encode(Value&& plist);

// The decoded list. Fails with kPropertyListReadCorruptError (3840) naming what is damaged.
Result<Value> decode(const Data& data, int maximumDepth);

} // namespace platform::binary_plist
