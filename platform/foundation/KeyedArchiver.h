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
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // What encodeObject writes for a string or a date, without making a Value of it first: a large
    // archive holds many of them. No date is written as nil.
    void encodeString(std::string_view value, std::string_view key);
    void encodeDate(const std::optional<Date>& value, std::string_view key);

    // The archive of everything encoded so far. Fails (kPropertyListWriteInvalidError) when the
    // objects form a cycle, a string holds a NUL byte or a date lies outside what property lists
    // hold. Requires: called once.
    Result<Data> finishEncoding();

private:
    // An archive is kept as a compact table of objects while it is encoded, and written as a binary
    // property list in one pass at the end, in the order a walk of the layout above visits it. The
    // table holds what the objects wrote and little else: a large archive costs a few dozen bytes
    // per key beyond its own encoding.
    //
    // What a key holds: a number in place, or a reference into the object table (its index), kept
    // as its kind and bits in 16 bytes: a large archive holds many of them.
    struct Field {
        enum class Kind : std::uint8_t { Bool, Integer, Real, Reference };
        std::uint32_t key; // into keys_
        Kind kind;
        std::uint64_t bits;
    };
    using Fields = std::vector<Field>;
    struct Object {
        enum class Kind : std::uint8_t { String, ClassName, Bool, Integer, Real, Data, Date, Array, Dictionary, Coded };
        Kind kind = Kind::String;
        // Coded: whether its encodeWithCoder has returned (until then, meeting it again is a cycle).
        bool finished = true;
        std::int64_t classReference = 0; // Date, Array, Dictionary, Coded
        // String, ClassName: into texts_. Data: into data_. Bool, Integer, Real, Date: the value's bits.
        // Array, Dictionary: the first member in members_; Coded: the first field in fields_.
        std::uint64_t at = 0;
        std::size_t count = 0; // Array: items; Dictionary: keys, then as many values; Coded: fields
    };

    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::uint32_t keyFor(std::string_view key);
    void set(std::string_view key, Field::Kind kind, std::uint64_t bits);
    std::int64_t append(Object object);
    std::int64_t appendString(std::string_view text);
    std::int64_t appendDate(Date date);
    std::int64_t referenceForClass(std::string_view name);
    // Room for `count` members in members_; returns where they begin.
    std::size_t reserveMembers(std::size_t count);
    std::int64_t encodeNode(const CodedObject& node);
    std::int64_t encodePlain(const Value& value);
    std::int64_t builtInClass(std::int64_t& reference, std::string_view name);
    void refuse(const std::string& what);

    // The writing pass.
    class Writer;

    std::vector<Object> objects_;
    std::deque<std::string> texts_; // a deque, so the views strings_ keys on stay valid
    std::vector<Data> data_;
    std::vector<std::int64_t> members_;
    Fields fields_;
    // What "$top" and each object whose encodeWithCoder is running wrote, innermost last.
    struct Scope {
        Fields fields;
        // The keys the last object finished at this depth wrote, in order: objects of one class
        // write the same keys in the same order, so the key at the same place is most often the next.
        std::vector<std::uint32_t> previousKeys;
        // How many of the fields, from the first, have the previous keys in their order.
        std::size_t matched = 0;
    };
    // depth_ + 1 of them are in use, and the others keep their room for the next object.
    std::vector<Scope> scopes_;
    std::size_t depth_ = 0;
    std::vector<std::string> keys_;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> keyIndexes_;
    std::unordered_map<std::string_view, std::int64_t, StringHash, std::equal_to<>> strings_;
    std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>> classes_;
    // The classes of plain dates, arrays and dictionaries, once they are in the table.
    std::int64_t dateClass_ = -1;
    std::int64_t arrayClass_ = -1;
    std::int64_t dictionaryClass_ = -1;
    std::unordered_map<const Coding*, std::int64_t> encodedObjects_;
    // Every object encoded so far, kept until the archive is finished: objects are told apart by
    // address, and an object made for one encodeObject call and dropped after it would otherwise
    // leave its address to a later one, which would then be written as a reference to the first.
    std::vector<std::shared_ptr<const Coding>> keptObjects_;
    std::optional<Error> error_;
    bool finished_ = false;
};

} // namespace platform
