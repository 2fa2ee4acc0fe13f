#pragma once
// WATHitStoreModel: the layouts of the two hit-store files, kept as descriptions (entities with typed
// attributes) from which the tables are made, and the stored form of a hit's parameters.
//
// Attribute type codes: 300 64-bit integer, 700 string, 900 date, 1000 binary data, 1800 a value
// kept as bytes (a hit's parameters).
//
// Thread: any (no state).

#include "services/webanalytics/WATHitParameterNames.h"

#include "platform/core/Result.h"

#include <optional>
#include <string>
#include <vector>

struct WATAttributeDescription {
    std::string name;
    int attributeType = 0;
    bool indexed = false;
    bool optional = true;
};

struct WATEntityDescription {
    std::string name;
    std::vector<WATAttributeDescription> properties;
};

struct WATModelDescription {
    std::vector<WATEntityDescription> entities;
};

class WATHitStoreModel {
public:
    WATHitStoreModel() = delete;
    enum AttributeType { Integer64 = 300, String = 700, Date = 900, Binary = 1000, Transformable = 1800 };

    static const WATModelDescription& modelDescription();
    static const WATModelDescription& oldModelDescription();
    // The statements that make a model's tables and indexes: one table per entity with an
    // "id INTEGER PRIMARY KEY AUTOINCREMENT" (so a deleted hit's id is never handed out again), one
    // column per attribute, NOT NULL for the required ones, an index per indexed attribute.
    static std::vector<std::string> schemaStatements(const WATModelDescription& model);

    // A hit's parameters as stored: a JSON object whose values are strings, numbers or null. Text
    // that is not valid UTF-8 is kept with U+FFFD in place of each bad sequence.
    static std::string encodeParameters(const WATParameters& parameters);
    // Reads stored parameters back; an error for anything but such an object.
    static platform::Result<WATParameters> decodeParameters(std::string_view stored);
    // Reads the parameters of a hit of the old layout: a keyed archive of a dictionary whose keys
    // carry no "&".
    static platform::Result<WATParameters> decodeArchivedParameters(const platform::Data& archive);
    static platform::Result<platform::Data> archiveParameters(const WATParameters& parameters);
};
