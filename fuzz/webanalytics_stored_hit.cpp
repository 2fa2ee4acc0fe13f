// Stored hit blobs read back from the hit store: the current file's parameters (JSON text) and the
// old file's keyed archives. Whatever a damaged or hostile file holds, reading gives parameters whose
// values are text, numbers or null, or an error, and what was read writes back to the same thing.

#include "fuzz/FuzzSupport.h"
#include "services/webanalytics/WATHitStoreModel.h"

#include <string_view>

namespace {

void checkValues(const WATParameters& parameters)
{
    for (const auto& [name, value] : parameters)
        fuzz::require(value.isString() || value.isNull() || value.isNumber() || value.isBool(), "a stored parameter of another kind");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (platform::Result<WATParameters> parameters = WATHitStoreModel::decodeParameters(text); parameters.ok()) {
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
