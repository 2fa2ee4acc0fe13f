#pragma once
// ZVRAAcceptedBatchRecord: measurement's record of a sending (platform::SendingRecord), kept beside
// its database as "<database>-accepted": the keys (row id and end time, so a row id the store hands
// out again is never taken for a recorded one) of bundles the service took and the store could not
// remove. The file keeps the layout earlier launches wrote, with the record's number before the
// keys: "zvra-accepted 1 <checksum> #<number> <rowid>:<end ms>,...", padded with zeros to its room;
// a record of an earlier launch, without the number, reads as it was written. A copy older than the
// record last written is said once, and the keys it names are still removed.
//
//   ZVRAAcceptedBatchRecord record(folder + "/ravova-app-measurement-accepted");
//   if (!record.reserve()) ... send nothing: what the service takes could not be recorded
//   record.write(keys);                       // the service took them, the store kept them
//   for (key : record.read(damaged)) remove it; record.clear();     // the next launch
//
// Thread: the uploader's worker queue.

#include "platform/core/Result.h"
#include "platform/foundation/SendingRecord.h"
#include "services/measurement/store/ZVRADatabase.h"

#include <cstddef>
#include <string>
#include <vector>

class ZVRAAcceptedBatchRecord {
public:
    static constexpr std::size_t kRoomBytes = platform::SendingRecord::kRoomBytes;

    explicit ZVRAAcceptedBatchRecord(std::string path);

    const std::string& path() const { return record_.path(); }
    // Makes the file's room on the disk, if it is not there yet.
    platform::Result<void> reserve() { return record_.reserve(); }
    // Writes `keys` into the room, in place; fails when there is no room (reserve first) or the
    // keys do not fit.
    platform::Result<void> write(const std::vector<ZVRAQueuedBundleKey>& keys);
    // The keys recorded; none when there is no record. A record that does not read back is set
    // aside with its one line, and `damaged` says so.
    std::vector<ZVRAQueuedBundleKey> read(bool& damaged) const;
    // Clears the record in place; the room stays.
    platform::Result<void> clear() { return record_.clear(); }

private:
    platform::SendingRecord record_;
};
