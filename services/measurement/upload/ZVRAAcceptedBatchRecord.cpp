/*
 * Translates queued-bundle keys to and from the short texts a SendingRecord stores, and leaves the
 * file itself to that record.
 */
#include "services/measurement/upload/ZVRAAcceptedBatchRecord.h"

#include "platform/core/Log.h"
#include "platform/foundation/NumberFormatting.h"

#include <optional>
#include <string_view>

ZVRAAcceptedBatchRecord::ZVRAAcceptedBatchRecord(std::string path)
    : record_("Measurement", std::move(path), "zvra-accepted 1 ")
{
}

platform::Result<void> ZVRAAcceptedBatchRecord::write(const std::vector<ZVRAQueuedBundleKey>& keys)
{
    // Row id 12 ending at 5000 ms is written as "12:5000"; read splits at that same colon.
    std::vector<std::string> written;
    written.reserve(keys.size());
    for (const ZVRAQueuedBundleKey& key : keys)
        written.push_back(platform::strCat(key.rowID, ":", key.endTimestampMillis));
    return record_.write(written);
}

std::vector<ZVRAQueuedBundleKey> ZVRAAcceptedBatchRecord::read(bool& damaged) const
{
    platform::SendingRecord::Contents contents = record_.read();
    damaged = contents.damaged;
    std::vector<ZVRAQueuedBundleKey> keys;
    for (std::string_view pair : contents.keys) {
        // Without a colon the whole text is parsed as the row id, but the end time stays empty, so
        // the key is still refused.
        const std::size_t colon = pair.find(':');
        const std::optional<std::int64_t> rowID = platform::parseInt64(pair.substr(0, colon));
        const std::optional<std::int64_t> endMillis = colon == std::string_view::npos ? std::nullopt : platform::parseInt64(pair.substr(colon + 1));
        // The checksum matched, so the keys are as written: one that does not parse was never ours.
        if (!rowID || !endMillis) {
            // One bad key discards those already parsed too: the caller gets all the recorded keys
            // or none.
            damaged = true;
            return {};
        }
        keys.push_back({*rowID, *endMillis});
    }
    return keys;
}
