// Campaign links the application is opened with: their query is decoded into campaign parameters,
// and every parameter must come out as text or as the null value whatever the link holds.

#include "fuzz/FuzzSupport.h"
#include "services/webanalytics/WATDictionaryBuilder.h"
#include "services/webanalytics/WATStringUtil.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)WATStringUtil::decodeParametersFromUrl(text);
    WATDictionaryBuilder builder;
    const WATParameters built = builder.setCampaignParametersFromUrl(text).build();
    fuzz::require(built.size() == 11, "a campaign link did not give exactly the eleven campaign parameters");
    for (const auto& [name, value] : built)
        fuzz::require(value.isString() || value.isNull(), "a campaign parameter is neither text nor null");
    return 0;
}
