#pragma once
// ZVRAAcceptedBatchRecord: where the uploader records that the service took a batch when the store
// cannot remove it (a disk that filled while the batch was on its way). Its room is made on the
// disk before a batch is sent, and the record is then written into that room in place, so it needs
// no new space: a full disk never makes the next launch send the batch again. The next launch
// removes the batch before anything is sent, then clears the record, again in place.
//
//   ZVRAAcceptedBatchRecord record(folder + "/ravova-app-measurement-accepted");
//   if (!record.reserve()) ... send nothing: what the service takes could not be recorded
//   ... the service took `keys`, and the store could not remove them:
//   record.write(keys);
//   ... the next launch:
//   for (key : record.read()) remove it; record.clear();
//
// The file holds one line, "zvra-accepted 1 <checksum> <rowid>:<end ms>,...", padded with zeros
// to its room; a record whose checksum does not match (a damaged file) is said once and read as
// none. Opened through the container's gate (ContainerFile); what stands at its name and is no record
// of ours is set aside once when the room is made.
//
// Thread: the uploader's worker queue.

#include "platform/core/Result.h"
#include "services/measurement/store/ZVRADatabase.h"

#include <cstddef>
#include <string>
#include <vector>

class ZVRAAcceptedBatchRecord {
public:
    // Room for the keys of a batch of some hundred bundles.
    static constexpr std::size_t kRoomBytes = 16 * 1024;

    explicit ZVRAAcceptedBatchRecord(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // Makes the file's room on the disk, if it is not there yet.
    platform::Result<void> reserve();
    // Writes `keys` into the room, in place; fails when there is no room (reserve first) or the
    // keys do not fit.
    platform::Result<void> write(const std::vector<ZVRAQueuedBundleKey>& keys);
    // The keys recorded; none when there is no record, or (said once, by the caller through
    // `damaged`) when it does not read back.
    std::vector<ZVRAQueuedBundleKey> read(bool& damaged) const;
    // Clears the record in place; the room stays.
    platform::Result<void> clear() { return write({}); }

private:
    const std::string path_;
};
