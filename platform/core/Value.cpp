/*
 * Implements the ordered Dictionary, the typed reads of Value and the text dump used for logs. A
 * Dictionary is a vector of entries searched from the front, and set() and fromEntries() both keep
 * its keys unique, which equality relies on. Typed reads look at the variant's current alternative
 * and give nothing on a mismatch, while the subscript operators fall back to one shared null
 * Value, so lookups can be chained. debugDescription() walks the tree recursively and appends to a
 * single string.
 */
#include "platform/core/Value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace platform {

Dictionary::Dictionary(std::initializer_list<Entry> entries)
{
    // Going through set() means a repeated key keeps its first position and takes its last value.
    for (const Entry& e : entries)
        set(e.key, e.value);
}

const Value* Dictionary::find(std::string_view key) const
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    return it == entries_.end() ? nullptr : &it->value;
}

Value* Dictionary::find(std::string_view key)
{
    // as_const selects the const overload; without it this function would call itself. Casting the
    // const away is allowed because *this is not const here.
    return const_cast<Value*>(std::as_const(*this).find(key));
}

void Dictionary::set(std::string key, Value value)
{
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
}

Dictionary Dictionary::fromEntries(Entries entries)
{
    Dictionary dict;
    dict.entries_.reserve(entries.size());
    // Keys are viewed where they end up: the reserved entries do not move.
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(entries.size());
    for (Entry& entry : entries) {
        // For a=1, b=2, a=3 the third entry finds position 0 and overwrites its value, giving a=3,
        // b=2.
        if (const auto it = positions.find(entry.key); it != positions.end()) {
            dict.entries_[it->second].value = std::move(entry.value);
            continue;
        }
        dict.entries_.push_back(std::move(entry));
        // The view must come from the stored key: entry.key has been moved from, and a short
        // string's characters live inside the string object itself.
        positions.emplace(dict.entries_.back().key, dict.entries_.size() - 1);
    }
    return dict;
}

Dictionary::Entries Dictionary::takeEntries()
{
    // The exchange guarantees an empty vector afterwards, which a plain move does not spell out.
    return std::exchange(entries_, Entries());
}

bool Dictionary::erase(std::string_view key)
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end())
        return false;
    // Later entries shift down to keep the order, so pointers obtained from find() must not be
    // used after this.
    entries_.erase(it);
    return true;
}

std::vector<std::string> Dictionary::keys() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_)
        out.push_back(e.key);
    return out;
}

// Two dictionaries are equal when they hold the same keys with equal values, whatever their order.
bool operator==(const Dictionary& a, const Dictionary& b)
{
    // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
    // extra one. Each lookup is linear, so the comparison is quadratic in the number of entries.
    if (a.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(), [&](const Dictionary::Entry& e) {
        const Value* other = b.find(e.key);
        return other && *other == e.value;
    });
}

std::optional<bool> Value::asBool() const
{
    if (const bool* b = std::get_if<bool>(&storage_))
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const
{
    if (const std::int64_t* i = std::get_if<std::int64_t>(&storage_))
        return *i;
    return std::nullopt;
}

std::optional<double> Value::asDouble() const
{
    if (const double* d = std::get_if<double>(&storage_))
        return *d;
    return std::nullopt;
}

std::optional<double> Value::asNumber() const
{
    // Integers beyond 2^53 in magnitude may be rounded by the conversion; use asInteger() where
    // the exact number matters.
    if (auto i = asInteger())
        return static_cast<double>(*i);
    return asDouble();
}

std::optional<Date> Value::asDate() const
{
    if (const Date* d = std::get_if<Date>(&storage_))
        return *d;
    return std::nullopt;
}

namespace {
const Value& nullValue()
{
    // Static, so the reference handed out stays valid after the lookup returns.
    static const Value null;
    return null;
}

// Escapes quotes, backslashes, newlines and tabs; other bytes, UTF-8 included, pass through
// unchanged.
void appendQuoted(std::string& out, const std::string& s)
{
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
}

// Appends v at the current position. The caller has already indented the first line, so padding is
// added only to the member lines and the closing bracket.
void describe(const Value& v, std::string& out, int indent)
{
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    char buf[64];
    // type() is the variant's index, so the dereferences below hold only while Type lists its
    // members in the same order as the variant's alternatives.
    switch (v.type()) {
    case Value::Type::Null: out += "<null>"; break;
    case Value::Type::Bool: out += *v.asBool() ? "true" : "false"; break;
    case Value::Type::Integer: out += std::to_string(*v.asInteger()); break;
    case Value::Type::Double:
        // Seventeen significant digits are enough to read back the same double, at the price of
        // 0.1 showing as 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", *v.asDouble());
        out += buf;
        // Keeps a whole double apart from an integer: 3.0 prints as "3" and becomes "3.0". Text
        // with an exponent, such as "1e+20", is left alone, and so are infinities and NaN.
        if (std::isfinite(*v.asDouble()) && std::string_view(buf).find_first_of(".eE") == std::string_view::npos)
            out += ".0";
        break;
    case Value::Type::String: appendQuoted(out, *v.asString()); break;
    case Value::Type::Data: {
        out += '<';
        const Data& d = *v.asData();
        for (std::size_t i = 0; i < d.size(); ++i) {
            // Groups of four bytes: 01 02 03 04 05 prints as <01020304 05>.
            if (i && i % 4 == 0)
                out += ' ';
            std::snprintf(buf, sizeof buf, "%02x", d[i]);
            out += buf;
        }
        out += '>';
        break;
    }
    case Value::Type::Date:
        // Three decimals, so dates less than a millisecond apart can print alike.
        std::snprintf(buf, sizeof buf, "@%.3f", v.asDate()->timeIntervalSinceReferenceDate());
        out += buf;
        break;
    case Value::Type::Array: {
        const Array& a = *v.asArray();
        if (a.empty()) {
            out += "()";
            break;
        }
        out += "(\n";
        for (std::size_t i = 0; i < a.size(); ++i) {
            out += pad + "    ";
            describe(a[i], out, indent + 1);
            // Commas separate items, with none after the last, whereas each dictionary entry below
            // ends in a semicolon.
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += pad + ")";
        break;
    }
    case Value::Type::Dictionary: {
        const Dictionary& d = *v.asDictionary();
        if (d.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (const auto& e : d) {
            out += pad + "    ";
            appendQuoted(out, e.key);
            out += " = ";
            describe(e.value, out, indent + 1);
            out += ";\n";
        }
        out += pad + "}";
        break;
    }
    }
}
} // namespace

const Value& Value::operator[](std::string_view key) const
{
    // A missing key and a stored null look the same to the caller; Dictionary::find() tells them
    // apart.
    if (const Dictionary* d = asDictionary())
        if (const Value* v = d->find(key))
            return *v;
    return nullValue();
}

const Value& Value::operator[](std::size_t index) const
{
    // The bounds check matters because the vector's own operator[] has none.
    if (const Array* a = asArray())
        if (index < a->size())
            return (*a)[index];
    return nullValue();
}

std::string Value::debugDescription() const
{
    std::string out;
    describe(*this, out, 0);
    return out;
}

const char* toString(Value::Type type)
{
    // No default case, so compilers that check enum switches can warn when a new Type is not named
    // here. The "?" is reached only by a number outside the enum.
    switch (type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Integer: return "integer";
    case Value::Type::Double: return "double";
    case Value::Type::String: return "string";
    case Value::Type::Data: return "data";
    case Value::Type::Date: return "date";
    case Value::Type::Array: return "array";
    case Value::Type::Dictionary: return "dictionary";
    }
    return "?";
}

} // namespace platform
