/*
 * Describes the current and old hit tables, generates their SQL, and converts a hit's parameters
 * to and from their stored bytes. Current hits go through encodeParameters and decodeParameters as
 * JSON, which is parsed by callbacks directly into the map. Old hits hold a keyed archive, and
 * decodeArchivedParameters brings their names to the current "&" form. Writing is lenient and
 * reading is strict: an unstorable value is dropped on the way in, but makes the whole read fail
 * on the way out.
 */
#include "services/webanalytics/WATHitStoreModel.h"

#include "platform/foundation/CodedObject.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/StringUtils.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace {

// Domain and code are the same for each use, so only the text tells one stored-form failure from
// another.
platform::Error storedFormError(std::string what) { return platform::Error::make("WATHitStore", 1, std::move(what)); }

const char* columnType(int attributeType)
{
    switch (attributeType) {
    case WATHitStoreModel::Integer64: return "INTEGER";
    case WATHitStoreModel::String: return "TEXT";
    case WATHitStoreModel::Date: return "REAL";
    // Takes Binary and Transformable, and also any code not listed. SQLite does not convert values
    // put in a BLOB column.
    default: return "BLOB";
    }
}

// A parameter value as kept: text, a number, or null; anything else has no stored form.
bool isStorable(const platform::Value& value) { return value.isString() || value.isNull() || value.isNumber() || value.isBool(); }

// JSON holds only valid UTF-8: text that is not (a label taken from raw bytes, say) keeps its hit
// writable with U+FFFD in place of each bad sequence, as the rest of the platform reads such text.
std::string withBadSequencesReplaced(std::string_view text) { return platform::fromUTF16(platform::toUTF16(text)); }

platform::Result<WATParameters> parametersFromDictionary(const platform::Dictionary& dictionary, std::string_view keyPrefix)
{
    WATParameters parameters;
    for (const auto& [key, value] : dictionary) {
        if (!isStorable(value))
            return storedFormError("a stored parameter holds neither text, a number nor null");
        // The prefix is added unconditionally: with "&", the key "t" becomes "&t" and "&t" would
        // become "&&t".
        parameters.insert_or_assign(std::string(keyPrefix) + key, value);
    }
    return parameters;
}

} // namespace

const WATModelDescription& WATHitStoreModel::modelDescription()
{
    // Built on first use and shared for the rest of the run, so callers may hold the reference.
    // The two flags after the type are indexed, then optional.
    static const WATModelDescription model{{
        {"WATHit", {{"timestamp", Date, true, true}, {"parameters", Transformable, false, true}}},
    }};
    return model;
}

const WATModelDescription& WATHitStoreModel::oldModelDescription()
{
    // This model also has an entity called WATHit, with different columns, so the two models
    // cannot share one database.
    static const WATModelDescription model{{
        {"WATProperty",
            {{"name", String, true, false}, {"string", String, false, true}, {"number", Integer64, false, true},
                {"watVersion", String, true, false}}},
        {"WATHit",
            {{"timestamp", Date, true, false}, {"parametersData", Binary, false, false}, {"dispatchUrl", String, true, false},
                {"watVersion", String, true, false}}},
    }};
    return model;
}

// For the current model this yields "CREATE TABLE IF NOT EXISTS WATHit (id INTEGER PRIMARY KEY
// AUTOINCREMENT, timestamp REAL, parameters BLOB)" and then the index WATHit_timestamp. A table
// precedes its indexes because they refer to it. Running the statements again changes nothing, but
// neither does it add a new attribute to an existing table. Names go in unquoted and must be plain
// SQL identifiers.
std::vector<std::string> WATHitStoreModel::schemaStatements(const WATModelDescription& model)
{
    std::vector<std::string> statements;
    for (const WATEntityDescription& entity : model.entities) {
        std::string table = "CREATE TABLE IF NOT EXISTS " + entity.name + " (id INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const WATAttributeDescription& attribute : entity.properties)
            table += ", " + attribute.name + " " + columnType(attribute.attributeType) + (attribute.optional ? "" : " NOT NULL");
        statements.push_back(table + ")");
        for (const WATAttributeDescription& attribute : entity.properties)
            if (attribute.indexed)
                statements.push_back("CREATE INDEX IF NOT EXISTS " + entity.name + "_" + attribute.name + " ON " + entity.name + " ("
                    + attribute.name + ")");
    }
    return statements;
}

std::string WATHitStoreModel::encodeParameters(const WATParameters& parameters)
{
    platform::Dictionary dictionary;
    for (const auto& [name, value] : parameters) {
        if (!isStorable(value))
            continue;
        // Null for numbers, booleans and null values, in which case only the name needs its UTF-8
        // checked.
        const std::string* text = value.asString();
        if (platform::isValidUTF8(name) && (!text || platform::isValidUTF8(*text)))
            dictionary.set(name, value);
        else
            dictionary.set(withBadSequencesReplaced(name), text ? platform::Value(withBadSequencesReplaced(*text)) : value);
    }
    platform::Result<std::string> json = platform::JSONSerialization::dataWithJSONObject(platform::Value(std::move(dictionary)));
    // If serialization fails the hit is still stored, and "{}" reads back as an empty set of
    // parameters, not as an error.
    return json ? *json : "{}";
}

namespace {

// Reads the stored JSON object straight into parameters, event by event: every hit of a dispatch is
// read back, and building a document tree first, then a dictionary, then the parameters cost more
// than the database work of the read. It accepts what the document reading accepts for this form.
class StoredParametersReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit StoredParametersReader(WATParameters& parameters) : parameters_(parameters) {}
    // Holds the first reason for refusing the input. A callback that returns false stops the
    // parser.
    std::optional<platform::Error> failure;

    bool null() override { return put(platform::Value()); }
    bool boolean(bool value) override { return put(platform::Value(value)); }
    bool number_integer(number_integer_t value) override { return put(platform::Value(static_cast<std::int64_t>(value))); }
    bool number_unsigned(number_unsigned_t value) override
    {
        // The parser reports non-negative integers here, so 5 arrives as unsigned and is stored as
        // a signed 64-bit value. Only numbers above 9223372036854775807 fall back to double and
        // may lose precision.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return put(platform::Value(static_cast<std::int64_t>(value)));
        return put(platform::Value(static_cast<double>(value)));
    }
    bool number_float(number_float_t value, const string_t&) override { return put(platform::Value(value)); }
    bool string(string_t& value) override { return put(platform::Value(std::move(value))); }
    bool binary(binary_t&) override { return refuse(kNotStorable); }
    // The outermost object finds depth 0 and opens; an object inside it finds 1 and is refused, as
    // in {"&t":{}}.
    bool start_object(std::size_t) override { return depth_++ == 0 || refuse(kNotStorable); }
    bool key(string_t& name) override
    {
        // Held until the value's callback arrives, when put moves it into the map.
        key_ = std::move(name);
        return true;
    }
    bool end_object() override
    {
        --depth_;
        return true;
    }
    // "[1]" fails as not being a dictionary, {"&t":[1]} as holding an unstorable value.
    bool start_array(std::size_t) override { return refuse(depth_ == 0 ? kNotADictionary : kNotStorable); }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        return refuse(std::string("stored parameters do not read as JSON: ") + error.what());
    }

private:
    static constexpr const char* kNotStorable = "a stored parameter holds neither text, a number nor null";
    static constexpr const char* kNotADictionary = "stored parameters are not a dictionary";

    bool put(platform::Value value)
    {
        // A bare value such as "5" arrives at depth 0, with no object open and no key to file it
        // under.
        if (depth_ != 1)
            return refuse(kNotADictionary);
        // When a name is repeated, the last value wins.
        parameters_.insert_or_assign(std::move(key_), std::move(value));
        return true;
    }
    bool refuse(std::string what)
    {
        if (!failure)
            failure = storedFormError(std::move(what));
        return false;
    }

    WATParameters& parameters_;
    std::string key_;
    int depth_ = 0;
};

} // namespace

platform::Result<WATParameters> WATHitStoreModel::decodeParameters(std::string_view stored)
{
    // Filled while parsing, so it may be partial on failure; it is then discarded and only the
    // error returned.
    WATParameters parameters;
    StoredParametersReader reader(parameters);
    if (!nlohmann::json::sax_parse(stored, &reader) || reader.failure)
        return reader.failure.value_or(storedFormError("stored parameters do not read as JSON"));
    return parameters;
}

platform::Result<WATParameters> WATHitStoreModel::decodeArchivedParameters(const platform::Data& archive)
{
    platform::Result<platform::CodedObject> root = platform::KeyedUnarchiver::unarchivedObjectOfClasses({}, archive);
    if (!root)
        return root.error();
    // Must stay in scope as long as the pointer below, which looks into it.
    std::optional<platform::Value> value = root->asValue();
    const platform::Dictionary* dictionary = value ? value->asDictionary() : nullptr;
    if (!dictionary)
        return storedFormError("the archived parameters are not a dictionary");
    return parametersFromDictionary(*dictionary, "&");
}

// Names are archived as given. Since decodeArchivedParameters puts "&" before each key, pass names
// without it if they are to read back correctly.
platform::Result<platform::Data> WATHitStoreModel::archiveParameters(const WATParameters& parameters)
{
    platform::Dictionary dictionary;
    for (const auto& [name, value] : parameters)
        dictionary.set(name, value);
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::CodedObject(platform::Value(std::move(dictionary))));
}
