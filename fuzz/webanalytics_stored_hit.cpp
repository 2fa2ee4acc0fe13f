// Stored hit blobs read back from the hit store: the current file's parameters (JSON text) and the
// old file's keyed archives. Whatever a damaged or hostile file holds, reading gives parameters whose
// values are text, numbers or null, or an error, and what was read writes back to the same thing.
// The current file's reader reads the JSON text event by event: it must take exactly the texts the
// platform's JSON reading reads as a dictionary of such values, and give the same values.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONSerialization.h"
#include "services/webanalytics/WATHitStoreModel.h"

#include <optional>
#include <string_view>

namespace {

bool isStorable(const platform::Value& value) { return value.isString() || value.isNull() || value.isNumber() || value.isBool(); }

void checkValues(const WATParameters& parameters)
{
    for (const auto& [name, value] : parameters)
        fuzz::require(isStorable(value), "a stored parameter of another kind");
}

// What the platform's JSON reading makes of `text` as stored parameters, if it reads them at all.
std::optional<WATParameters> readAsDocument(std::string_view text)
{
    platform::Result<platform::Value> document = platform::JSONSerialization::JSONObjectWithData(text);
    const platform::Dictionary* dictionary = document.ok() ? document->asDictionary() : nullptr;
    if (!dictionary)
        return std::nullopt;
    WATParameters parameters;
    for (const auto& [name, value] : *dictionary) {
        if (!isStorable(value))
            return std::nullopt;
        parameters.insert_or_assign(name, value);
    }
    return parameters;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::Result<WATParameters> parameters = WATHitStoreModel::decodeParameters(text);
    const std::optional<WATParameters> document = readAsDocument(text);
    fuzz::require(parameters.ok() == document.has_value(), "the stored-hit reader and the JSON reading disagree on a text");
    if (parameters.ok()) {
        fuzz::require(*parameters == *document, "the stored-hit reader and the JSON reading read different values");
        checkValues(*parameters);
        platform::Result<WATParameters> again = WATHitStoreModel::decodeParameters(WATHitStoreModel::encodeParameters(*parameters));
        fuzz::require(again.ok() && *again == *parameters, "stored parameters did not read back as written");
    }
    if (platform::Result<WATParameters> archived = WATHitStoreModel::decodeArchivedParameters(fuzz::bytes(data, size)); archived.ok()) {
        checkValues(*archived);
        for (const auto& [name, value] : *archived)
            fuzz::require(!name.empty() && name.front() == '&', "an old hit's parameter without its \"&\"");
    }
    return 0;
}
