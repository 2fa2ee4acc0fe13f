#pragma once
// JSONSerialization: JSON text to and from Value.
//
// Numbers keep their kind: `1` reads as an integer, `1.0` and `1e3` as doubles, `true` as a boolean,
// and each writes back the way it was read (a double always shows a fraction or exponent). An
// integer above the 64-bit signed range reads as a double. `null` reads as a null Value, which stays
// apart from a missing key. Objects keep their key order, unless JSONWriting::SortedKeys is asked.
//
// Reading requires an object or an array at the top unless fragments are allowed, refuses invalid
// UTF-8, trailing garbage and nesting deeper than kMaximumDepth, and reports the byte offset of the
// fault. Writing refuses data, dates, non-finite numbers, invalid UTF-8 and (without fragments) a
// top level other than an object or array.
//
// Errors are in kCocoaErrorDomain: kPropertyListReadCorruptError (3840) when reading,
// kPropertyListWriteInvalidError (3851) when writing.
//
// Thread: any (no shared state).

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string>
#include <string_view>

namespace platform {

enum class JSONReading { Default, FragmentsAllowed };

enum class JSONWriting : unsigned {
    Default = 0,
    PrettyPrinted = 1 << 0, // two-space indentation, one member per line
    SortedKeys = 1 << 1,    // object members in byte order of their keys
    FragmentsAllowed = 1 << 2,
};
constexpr JSONWriting operator|(JSONWriting a, JSONWriting b)
{
    return static_cast<JSONWriting>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(JSONWriting set, JSONWriting option)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}

class JSONSerialization {
public:
    static constexpr int kMaximumDepth = 512;

    JSONSerialization() = delete;

    static Result<Value> JSONObjectWithData(std::string_view text, JSONReading options = JSONReading::Default);
    static Result<Value> JSONObjectWithData(const Data& data, JSONReading options = JSONReading::Default);

    // The JSON text (UTF-8) of `object`.
    static Result<std::string> dataWithJSONObject(const Value& object, JSONWriting options = JSONWriting::Default);

    // Whether dataWithJSONObject would accept `object` without fragments.
    static bool isValidJSONObject(const Value& object);
};

} // namespace platform
