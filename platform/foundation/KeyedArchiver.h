#pragma once
// KeyedArchiver: writes values and objects by key into this system's keyed-archive format, a binary
// property list laid out as follows (KeyedUnarchiver reads it back):
//
//   {                                          top-level dictionary
//     "$archiver": "ZEKeyedArchiver",
//     "$version":  1,
//     "$top":      { <key>: <entry>, ... },     what was encoded at the top level ("root" for
//                                              archivedDataWithRootObject)
//     "$objects":  [ "$null", <object>, ... ]  the object table; index 0 stands for nil
//   }
//
//   <entry>   a key's value: a boolean, integer or real written in place by encodeBool/Int32/Int64/
//             Integer/Float/Double (a float is stored narrowed to single precision, so the narrowing
//             is kept), or {"$ref": n} pointing into the object table for encodeObject.
//   <object>  a string or data (each distinct string stored once); a boolean, integer or real that
//             was a member of an array or dictionary; or a dictionary {"$class": {"$ref": c}, ...}
//             where $objects[c] is {"$classname": "<name>"} and the rest depends on the class:
//               "Date"        "time": seconds since 2001-01-01 (real)
//               "Array"       "items": [{"$ref": n}, ...]
//               "Dictionary"  "keys": [{"$ref": n} to strings, ...], "values": [{"$ref": n}, ...]
//               other         the keys the object's encodeWithCoder wrote, as <entry>s
//
// An object encoded twice is stored once and decodes as one shared object. An object that refers
// back to itself (a cycle) cannot be archived: objects are made by their initWithCoder, which cannot
// hand out an object before it exists, so finishEncoding refuses it. Keys beginning with "$"
// are stored with one more "$" in front, so they never clash with the layout's own keys.
//
// Usage:
//   Result<Data> data = KeyedArchiver::archivedDataWithRootObject(CodedObject::arrayOfObjects(places));
//   KeyedArchiver coder;                        // several keys, as state restoration does
//   coder.encodeObject(place, "place");
//   coder.encodeFloat(0.5f, "offset");
//   Result<Data> data = coder.finishEncoding();
//
// Thread: the one it is used on; not shared.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/foundation/CodedObject.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace platform {

class KeyedArchiver {
public:
    static constexpr const char* kArchiverName = "ZEKeyedArchiver";
    static constexpr std::int64_t kVersion = 1;
    static constexpr const char* kRootKey = "root";

    KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // The archive of `root` under kRootKey. Fails as finishEncoding does.
    static Result<Data> archivedDataWithRootObject(const CodedObject& root);

    // The name `key` is stored under: one more "$" in front of a key beginning with "$".
    static std::string storedKey(std::string_view key);

    void encodeBool(bool value, std::string_view key);
    void encodeInt32(std::int32_t value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    // The platform's integer: 64 bits here.
    void encodeInteger(std::int64_t value, std::string_view key);
    // Narrowed to single precision before it is stored.
    void encodeFloat(float value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeObject(const CodedObject& object, std::string_view key);

    // The archive of everything encoded so far. Fails (kPropertyListWriteInvalidError) when the
    // objects form a cycle, a string holds a NUL byte or a date lies outside what property lists
    // hold. Requires: called once.
    Result<Data> finishEncoding();

private:
    // An archive is kept as a table of compact objects while it is encoded, and written as a binary
    // property list in one pass at the end, in the order a walk of the layout above visits it.
    struct Reference {
        std::int64_t index;
    };
    // What a key holds: a number in place, or a reference into the object table.
    using Entry = std::variant<bool, std::int64_t, double, Reference>;
    struct Field {
        std::uint32_t key; // into keys_
        Entry value;
    };
    using Fields = std::vector<Field>;
    struct Object {
        enum class Kind : std::uint8_t { String, Member, Data, Date, ClassName, Array, Dictionary, Coded };
        Kind kind = Kind::String;
        std::int64_t classReference = 0;     // Date, Array, Dictionary, Coded
        Entry member{false};                 // Member: a number in an array or dictionary
        double time = 0;                     // Date
        std::string text{};                  // String, ClassName
        Data data{};                         // Data
        std::vector<std::int64_t> members{}; // Array: items; Dictionary: keys, then values
        Fields fields{};                     // Coded
    };

    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::uint32_t keyFor(std::string_view key);
    void set(std::string_view key, Entry value);
    std::int64_t append(Object object);
    std::int64_t appendString(const std::string& text);
    std::int64_t referenceForClass(const std::string& name);
    std::int64_t encodeNode(const CodedObject& node);
    std::int64_t encodePlain(const Value& value);
    void refuse(const std::string& what);

    // The writing pass.
    class Writer;

    std::vector<Object> objects_;
    std::vector<Fields> scopes_; // scopes_[0] is "$top"; the last one is being written
    std::vector<std::string> keys_;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> keyIndexes_;
    std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>> strings_;
    std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>> classes_;
    std::unordered_map<const Coding*, std::int64_t> encodedObjects_;
    // Every object encoded so far, kept until the archive is finished: objects are told apart by
    // address, and an object made for one encodeObject call and dropped after it would otherwise
    // leave its address to a later one, which would then be written as a reference to the first.
    std::vector<std::shared_ptr<const Coding>> keptObjects_;
    std::set<const Coding*> inProgress_;
    std::optional<Error> error_;
    bool finished_ = false;
};

} // namespace platform
