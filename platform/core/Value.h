#pragma once
// Value: the one dynamically typed value of the platform layer, shared by user defaults, property
// lists, JSON, notification user info, errors and service payloads.
//
// It is a plain value type: copying copies the whole tree. Booleans, integers and doubles stay apart
// (a JSON `true`, `1` and `1.0` are three different values). Dictionaries keep their insertion order,
// which makes debug output, property-list files and JSON output stable.
//
// Usage:
//   Value v = Dictionary{{"name", "Oslo"}, {"id", 1}};
//   if (const std::string* name = v["name"].asString()) ...
//   v.asDictionary()->set("lat", 59.91);
//
// Thread: none of its own; a Value is safe to read from several threads, not to mutate concurrently.

#include "platform/core/Date.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

class Value;
using Array = std::vector<Value>;

// An ordered map from string keys to values. Keys are unique; `set` replaces in place, keeping the
// key's original position. Lookups are linear, which suits the small dictionaries this system handles.
class Dictionary {
public:
    struct Entry;
    using Entries = std::vector<Entry>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    std::size_t size() const;
    bool empty() const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Returns the value stored under `key`, or nullptr. Owned by the dictionary, valid until it changes.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Stores `value` under `key`, replacing any earlier value in place.
    void set(std::string key, Value value);
    // The dictionary of `entries` in their order; a key given more than once keeps its first place and
    // takes its last value, as set() one by one would, but in time linear in the entries (readers of
    // outside data build large dictionaries with it).
    static Dictionary fromEntries(Entries entries);
    // The entries in their order, moved out: the dictionary is left empty.
    Entries takeEntries();
    // Removes `key`; returns whether it was present.
    bool erase(std::string_view key);
    void clear();

    std::vector<std::string> keys() const;

    Entries::const_iterator begin() const;
    Entries::const_iterator end() const;

    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    Entries entries_;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Double, String, Data, Date, Array, Dictionary };

    // The constructors are defined below Dictionary::Entry: each may destroy the storage, which
    // needs the entry type complete.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    template <typename I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    Value(I i);
    Value(double d);
    Value(float f);
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
    Value(platform::Data d);
    Value(platform::Date d);
    Value(platform::Array a);
    Value(platform::Dictionary d);

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed reads. Each returns the value when it has exactly that type, and nothing otherwise:
    // asInteger() of a double is nothing. asNumber() accepts integers and doubles alike.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asDouble() const;
    std::optional<double> asNumber() const;
    std::optional<platform::Date> asDate() const;
    // Pointers into the value: owned by it, valid until it changes; nullptr for another type.
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const platform::Data* asData() const { return std::get_if<platform::Data>(&storage_); }
    const platform::Array* asArray() const { return std::get_if<platform::Array>(&storage_); }
    platform::Array* asArray() { return std::get_if<platform::Array>(&storage_); }
    const platform::Dictionary* asDictionary() const { return std::get_if<platform::Dictionary>(&storage_); }
    platform::Dictionary* asDictionary() { return std::get_if<platform::Dictionary>(&storage_); }

    // Convenience lookups that never fail: a missing key, an index out of range or a value of another
    // type gives a null Value.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](std::size_t index) const;

    // A readable multi-line description in the platform's property-list style, for logs and tests.
    std::string debugDescription() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, platform::Data, platform::Date,
        platform::Array, platform::Dictionary>
        storage_;
};

struct Dictionary::Entry {
    std::string key;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::clear() { entries_.clear(); }
inline Dictionary::Entries::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::Entries::const_iterator Dictionary::end() const { return entries_.end(); }

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : storage_(b) {}
template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
inline Value::Value(I i) : storage_(static_cast<std::int64_t>(i))
{
}
inline Value::Value(double d) : storage_(d) {}
inline Value::Value(float f) : storage_(static_cast<double>(f)) {}
inline Value::Value(const char* s) : storage_(std::string(s)) {}
inline Value::Value(std::string s) : storage_(std::move(s)) {}
inline Value::Value(std::string_view s) : storage_(std::string(s)) {}
inline Value::Value(platform::Data d) : storage_(std::move(d)) {}
inline Value::Value(platform::Date d) : storage_(d) {}
inline Value::Value(platform::Array a) : storage_(std::move(a)) {}
inline Value::Value(platform::Dictionary d) : storage_(std::move(d)) {}
inline bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

const char* toString(Value::Type type);

} // namespace platform
