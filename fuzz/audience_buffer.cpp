// The measurement client's buffer file (Library/.gauge/.buffer.ser): whatever a damaged disk or
// another program left there. The records that read back, written again, read back unchanged and
// whole; a file that decodes whole is exactly those records.

#include "fuzz/FuzzSupport.h"
#include "services/audience/AMSPersistentRingBuffer.h"

#include <algorithm>
#include <string_view>

// Runs two readers over the same bytes, one that keeps what it can and reports damage and one that
// gives a whole result or an error, and holds them against each other before the round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ams::AMSPersistentRingBuffer::ReadBack read = ams::AMSPersistentRingBuffer::readBack(text);
    platform::Result<std::vector<ams::AMSRecord>> records = ams::AMSPersistentRingBuffer::decodeRecords(text);
    // Comparing the two flags for equality catches both directions: damage that decoding lets
    // through, and a refusal for which no damage was reported.
    fuzz::require(records.ok() == !read.damage, "a file decodes whole although it is damaged, or the other way round");
    if (records)
        fuzz::require(records->size() == read.records.size(), "a whole file decodes to other records than it reads back");
    // Numbers match records by index, so a list of another length could not be paired when both
    // are written below.
    fuzz::require(read.numbers.empty() || read.numbers.size() == read.records.size(), "records and their numbers do not pair");
    platform::Result<std::string> written = ams::AMSPersistentRingBuffer::encodeRecords(read.records, read.numbers);
    fuzz::require(written.ok(), "records read back could not be written again");
    platform::Result<std::vector<ams::AMSRecord>> again = ams::AMSPersistentRingBuffer::decodeRecords(*written);
    // The equal count also keeps the indexing into the second list in range in the loop below.
    fuzz::require(again.ok() && again->size() == read.records.size(), "a written buffer did not read back");
    for (std::size_t i = 0; i < read.records.size(); ++i)
        fuzz::require((*again)[i]->value() == read.records[i]->value() && (*again)[i]->createTime() == read.records[i]->createTime(),
            "a record changed on its way through the file");
    const ams::AMSPersistentRingBuffer::ReadBack reread = ams::AMSPersistentRingBuffer::readBack(*written);
    // Records read without numbers may come back numbered zero: three of them may give an empty
    // list first and 0, 0, 0 now.
    fuzz::require(reread.numbers == read.numbers || (read.numbers.empty() && std::ranges::all_of(reread.numbers, [](std::int64_t n) { return n == 0; })),
        "a record's number changed on its way through the file");
    return 0;
}
