#include "services/webanalytics/WATHitStoreModel.h"

#include "platform/foundation/CodedObject.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/StringUtils.h"

namespace {

platform::Error storedFormError(std::string what) { return platform::Error::make("WATHitStore", 1, std::move(what)); }

const char* columnType(int attributeType)
{
    switch (attributeType) {
    case WATHitStoreModel::Integer64: return "INTEGER";
    case WATHitStoreModel::String: return "TEXT";
    case WATHitStoreModel::Date: return "REAL";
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
        parameters.insert_or_assign(std::string(keyPrefix) + key, value);
    }
    return parameters;
}

} // namespace

const WATModelDescription& WATHitStoreModel::modelDescription()
{
    static const WATModelDescription model{{
        {"WATHit", {{"timestamp", Date, true, true}, {"parameters", Transformable, false, true}}},
    }};
    return model;
}

const WATModelDescription& WATHitStoreModel::oldModelDescription()
{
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
        const std::string* text = value.asString();
        if (platform::isValidUTF8(name) && (!text || platform::isValidUTF8(*text)))
            dictionary.set(name, value);
        else
            dictionary.set(withBadSequencesReplaced(name), text ? platform::Value(withBadSequencesReplaced(*text)) : value);
    }
    platform::Result<std::string> json = platform::JSONSerialization::dataWithJSONObject(platform::Value(std::move(dictionary)));
    return json ? *json : "{}";
}

platform::Result<WATParameters> WATHitStoreModel::decodeParameters(std::string_view stored)
{
    platform::Result<platform::Value> value = platform::JSONSerialization::JSONObjectWithData(stored);
    if (!value)
        return value.error();
    const platform::Dictionary* dictionary = value->asDictionary();
    if (!dictionary)
        return storedFormError("stored parameters are not a dictionary");
    return parametersFromDictionary(*dictionary, "");
}

platform::Result<WATParameters> WATHitStoreModel::decodeArchivedParameters(const platform::Data& archive)
{
    platform::Result<platform::CodedObject> root = platform::KeyedUnarchiver::unarchivedObjectOfClasses({}, archive);
    if (!root)
        return root.error();
    std::optional<platform::Value> value = root->asValue();
    const platform::Dictionary* dictionary = value ? value->asDictionary() : nullptr;
    if (!dictionary)
        return storedFormError("the archived parameters are not a dictionary");
    return parametersFromDictionary(*dictionary, "&");
}

platform::Result<platform::Data> WATHitStoreModel::archiveParameters(const WATParameters& parameters)
{
    platform::Dictionary dictionary;
    for (const auto& [name, value] : parameters)
        dictionary.set(name, value);
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::CodedObject(platform::Value(std::move(dictionary))));
}
