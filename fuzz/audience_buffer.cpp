// The measurement client's buffer file (Library/.gauge/.buffer.ser): whatever a damaged disk or
// another program left there. A file that decodes must come back unchanged after writing it again.

#include "fuzz/FuzzSupport.h"
#include "services/audience/AMSPersistentRingBuffer.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::Result<std::vector<ams::AMSRecord>> records = ams::AMSPersistentRingBuffer::decodeRecords(text);
    if (!records)
        return 0;
    platform::Result<std::string> written = ams::AMSPersistentRingBuffer::encodeRecords(*records);
    fuzz::require(written.ok(), "a decoded buffer could not be written again");
    platform::Result<std::vector<ams::AMSRecord>> again = ams::AMSPersistentRingBuffer::decodeRecords(*written);
    fuzz::require(again.ok() && again->size() == records->size(), "a written buffer did not read back");
    for (std::size_t i = 0; i < records->size(); ++i)
        fuzz::require((*again)[i]->value() == (*records)[i]->value() && (*again)[i]->createTime() == (*records)[i]->createTime(),
            "a record changed on its way through the file");
    return 0;
}
