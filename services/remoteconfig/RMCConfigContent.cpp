/*
 * Keeps three layers of namespaces and their key values in memory and passes changes on to the
 * database when there is one. A fetch response changes only the fetched layer and the digests;
 * activation then moves the fetched values into the active layer, which it replaces as a whole.
 * For that reason the fetched layer has to hold the unchanged namespaces as well, and the status
 * handlers see to it. Defaults take a separate path and touch neither of the other layers.
 */
#include "services/remoteconfig/RMCConfigContent.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NumberFormatting.h"

#include <set>

namespace zvr {

namespace {

platform::Data bytesOf(std::string_view text) { return platform::Data(text.begin(), text.end()); }

// Whether a namespace table carries a status this schema does not know: proto2 keeps such a value
// among the unknown fields, where a plain read would take it for Update.
bool hasUnknownStatus(const RMCAppNamespaceConfigTable& table)
{
    // Only a status number unknown to the schema ends up in this set under the status field's
    // number; a known one is parsed into the field itself, and a table sent without a status
    // leaves no trace here.
    const google::protobuf::UnknownFieldSet& unknown = table.GetReflection()->GetUnknownFields(table);
    for (int i = 0; i < unknown.field_count(); ++i)
        if (unknown.field(i).number() == RMCAppNamespaceConfigTable::kStatusFieldNumber)
            return true;
    return false;
}

} // namespace

RMCConfigContent::RMCConfigContent(std::shared_ptr<RMCConfigDBManager> database, std::string bundleIdentifier)
    : database_(std::move(database)), bundleIdentifier_(std::move(bundleIdentifier))
{
    loadConfigFromMainTable();
}

void RMCConfigContent::loadConfigFromMainTable()
{
    // Without a database the layers start empty and live in memory only; the other methods make
    // the same check before they write. Digests are not loaded here, so they stay empty until
    // setNamespaceToDigest or a response fills them.
    if (!database_)
        return;
    fetchedConfig_ = database_->loadMainWithBundleIdentifier(bundleIdentifier_, RMCDBSourceFetched);
    activeConfig_ = database_->loadMainWithBundleIdentifier(bundleIdentifier_, RMCDBSourceActive);
    defaultConfig_ = database_->loadMainWithBundleIdentifier(bundleIdentifier_, RMCDBSourceDefault);
}

std::optional<platform::Data> RMCConfigContent::defaultBytes(const platform::Value& value)
{
    // Values are stored as text unless they are already data: true becomes the byte "1", the
    // integer 42 becomes "42", and a string keeps its bytes without a terminator. An unsupported
    // type gives nullopt, which setDefaults takes as a sign to skip the entry.
    switch (value.type()) {
    case platform::Value::Type::Data:
        return *value.asData();
    case platform::Value::Type::String:
        return bytesOf(*value.asString());
    case platform::Value::Type::Bool:
        return bytesOf(*value.asBool() ? "1" : "0");
    case platform::Value::Type::Integer:
        return bytesOf(std::to_string(*value.asInteger()));
    case platform::Value::Type::Double:
        return bytesOf(platform::formatShortest(*value.asDouble()));
    case platform::Value::Type::Date: {
        // Device time zone, as the application wrote it; digits and separators never follow the locale.
        platform::DateFormatter formatter(
            "yyyy-MM-dd HH:mm:ss", platform::TimeZone::defaultTimeZone(), platform::Locale::POSIXLocale());
        return bytesOf(formatter.stringFromDate(*value.asDate()));
    }
    default:
        return std::nullopt;
    }
}

void RMCConfigContent::setDefaults(const std::string& configNamespace, const platform::Dictionary& defaults)
{
    std::vector<RMCMainRow> rows;
    RMCKeyValues& layer = defaultConfig_[configNamespace];
    // The old defaults go first, so a key missing from the new dictionary disappears. An empty
    // dictionary leaves the namespace present in memory with no keys.
    layer.clear();
    for (const auto& entry : defaults) {
        std::optional<platform::Data> bytes = defaultBytes(entry.value);
        if (!bytes)
            continue;
        // The value takes a copy of the bytes before the row below moves them away; swapping the
        // two lines would store an emptied value in memory.
        layer.insert_or_assign(entry.key, ZVRRemoteConfigValue(*bytes, ZVRRemoteConfigSourceDefault));
        rows.push_back(RMCMainRow{bundleIdentifier_, configNamespace, entry.key, std::move(*bytes)});
    }
    if (database_)
        database_->replaceNamespace(RMCDBSourceDefault, bundleIdentifier_, configNamespace, std::move(rows));
}

void RMCConfigContent::activateFetched()
{
    std::vector<RMCMainRow> rows;
    // The active layer is rebuilt, not merged. With active namespaces a and b and only b fetched,
    // a is gone afterwards; with nothing fetched, the active layer ends up empty.
    activeConfig_.clear();
    for (const auto& [configNamespace, values] : fetchedConfig_) {
        RMCKeyValues& layer = activeConfig_[configNamespace];
        for (const auto& [key, value] : values) {
            // The source is set to remote again here, whatever the fetched value carried.
            layer.insert_or_assign(key, ZVRRemoteConfigValue(value.dataValue(), ZVRRemoteConfigSourceRemote));
            rows.push_back(RMCMainRow{bundleIdentifier_, configNamespace, key, value.dataValue()});
        }
    }
    fetchedConfig_.clear();
    // Every active row goes, not only those of the namespaces written again: a namespace the new
    // layer lacks must not come back at the next launch.
    if (database_)
        database_->replaceAllRecordsOfSource(RMCDBSourceActive, std::move(rows), RMCDBSourceFetched);
}

void RMCConfigContent::updateConfigContentWithResponse(const RMCConfigFetchResponse& response)
{
    for (const rmc::config::RMCAppConfigTable& app : response.appconfigarray()) {
        if (!app.has_appname() || app.appname() != bundleIdentifier_)
            continue;
        // The names are gathered before any table is applied, so that fetched namespaces the
        // response no longer mentions can be dropped first. With a and b fetched and a response
        // naming b and c, a is removed, b is kept for its own status to decide, and c is added
        // below if its status calls for it.
        std::set<std::string> named;
        for (const RMCAppNamespaceConfigTable& table : app.namespaceconfigarray())
            if (table.has_namespace_())
                named.insert(table.namespace_());
        for (auto it = fetchedConfig_.begin(); it != fetchedConfig_.end();) {
            if (named.contains(it->first)) {
                ++it;
                continue;
            }
            // The digest and the stored rows go before the map entry, because it->first belongs to
            // that entry and is gone after the erase. The erase returns the next position, which
            // keeps the loop valid.
            namespaceToDigest_.erase(it->first);
            // Its stored rows go too, or the namespace would be fetched again from the file.
            if (database_)
                database_->deleteRecordFromMainTableWithNamespace(it->first, bundleIdentifier_, RMCDBSourceFetched);
            it = fetchedConfig_.erase(it);
        }
        for (const RMCAppNamespaceConfigTable& table : app.namespaceconfigarray()) {
            if (!table.has_namespace_())
                continue;
            // A table that carries no status at all passes this check and is handled as Update,
            // the field's default. One with an unrecognised status is skipped, leaving its fetched
            // values and digest as they were.
            if (!table.has_status() && hasUnknownStatus(table))
                continue;
            switch (table.status()) {
            case RMCAppNamespaceConfigTable::Update:
                handleUpdateStatus(table);
                break;
            case RMCAppNamespaceConfigTable::NoTemplate:
            case RMCAppNamespaceConfigTable::NotAuthorized:
                removeNamespace(table.namespace_());
                break;
            case RMCAppNamespaceConfigTable::NoChange:
                handleNoChangeStatus(table);
                break;
            case RMCAppNamespaceConfigTable::EmptyConfig:
                handleEmptyConfigStatus(table);
                break;
            }
        }
    }
}

void RMCConfigContent::handleUpdateStatus(const RMCAppNamespaceConfigTable& table)
{
    const std::string& configNamespace = table.namespace_();
    namespaceToDigest_[configNamespace] = table.digest();
    std::vector<RMCMainRow> rows;
    RMCKeyValues& layer = fetchedConfig_[configNamespace];
    // An update carries the whole namespace, so keys it leaves out are removed. Entries lacking a
    // key or a value are skipped, and if a key occurs twice the later entry wins in memory.
    layer.clear();
    for (const rmc::config::RMCKeyValue& entry : table.entryarray()) {
        if (!entry.has_key() || !entry.has_value())
            continue;
        platform::Data bytes(entry.value().begin(), entry.value().end());
        layer.insert_or_assign(entry.key(), ZVRRemoteConfigValue(bytes, ZVRRemoteConfigSourceRemote));
        rows.push_back(RMCMainRow{bundleIdentifier_, configNamespace, entry.key(), std::move(bytes)});
    }
    if (database_)
        database_->replaceNamespace(RMCDBSourceFetched, bundleIdentifier_, configNamespace, std::move(rows));
}

void RMCConfigContent::handleNoChangeStatus(const RMCAppNamespaceConfigTable& table)
{
    const std::string& configNamespace = table.namespace_();
    // Activation discards active namespaces that are not in the fetched layer, so an unchanged one
    // is copied over from the active layer to survive it. If it was never active, try_emplace
    // keeps what is already fetched, or adds the namespace with no keys.
    if (auto active = activeConfig_.find(configNamespace); active != activeConfig_.end())
        fetchedConfig_[configNamespace] = active->second;
    else
        fetchedConfig_.try_emplace(configNamespace);
    namespaceToDigest_[configNamespace] = table.digest();
    // Stored as well: an activation after a restart must not lose the unchanged namespace.
    if (database_) {
        std::vector<RMCMainRow> rows;
        for (const auto& [key, value] : fetchedConfig_[configNamespace])
            rows.push_back(RMCMainRow{bundleIdentifier_, configNamespace, key, value.dataValue()});
        database_->replaceNamespace(RMCDBSourceFetched, bundleIdentifier_, configNamespace, std::move(rows));
    }
}

void RMCConfigContent::handleEmptyConfigStatus(const RMCAppNamespaceConfigTable& table)
{
    const std::string& configNamespace = table.namespace_();
    // Unlike removeNamespace, this keeps the namespace as an entry without keys and records its
    // digest, so the next activation carries an empty namespace into the active layer.
    fetchedConfig_[configNamespace].clear();
    namespaceToDigest_[configNamespace] = table.digest();
    if (database_)
        database_->deleteRecordFromMainTableWithNamespace(configNamespace, bundleIdentifier_, RMCDBSourceFetched);
}

void RMCConfigContent::removeNamespace(const std::string& configNamespace)
{
    // The active layer is left alone: its values stay readable until the next activation, which
    // drops the namespace because the fetched layer no longer has it.
    namespaceToDigest_.erase(configNamespace);
    fetchedConfig_.erase(configNamespace);
    if (database_)
        database_->deleteRecordFromMainTableWithNamespace(configNamespace, bundleIdentifier_, RMCDBSourceFetched);
}

} // namespace zvr
