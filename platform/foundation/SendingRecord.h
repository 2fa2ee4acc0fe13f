#pragma once
// SendingRecord: where an uploader records that its service took a batch when its store cannot
// remove what went (a disk that filled while the batch was on its way). Its room is made on the disk
// before a batch is sent, and the record is then written into that room in place, so it needs no new
// space: a full disk never makes the next launch send the batch again. The next launch removes what
// the record names before anything is sent, then clears the record, again in place.
//
//   SendingRecord record("WATDataStore", directory + "/hits-sending", "wat-sending 1 ");
//   if (!record.reserve()) ... send nothing: what the service takes could not be recorded
//   ... the service took the batch, and the store could not remove it:
//   record.write(keysOfTheBatch);
//   ... the next launch:
//   SendingRecord::Contents recorded = record.read();   // damage already said and set aside
//   for (key : recorded.keys) remove it; record.reserve(); record.clear();
//
// The file holds one line, "<tag><checksum> #<generation> <key>,<key>,...", padded with zeros to its
// room (records of earlier launches, without "#<generation>", read as generation 0). Each store
// chooses its tag and what a key says (a row and something of the row that a reused row id would
// not repeat); a key holds no ',' , '\n' or NUL. A file that does not read back as a record (cut
// short, flipped, no room) is damage: it is set aside once beside itself with one line naming the
// store and what may go again, and the room is made anew. Opened through the container's gate
// (ContainerFile); what stands at its name and is no file of ours is set aside the same way.
//
// Every write (a clear too) numbers the record one past the last one written, and that number is
// kept in the record's marks (platform::StoreMarks, named after the file, one object for the
// record's life), where a copy of the file put back from a backup or another launch cannot take it. A record numbered below its mark is such
// an older copy: it still names what went when it was written, and that is still removed, but what
// the newer one named may go again. The read says so once in one line and numbers the copy anew in
// place, so the next launch finds it current.
//
// Errors carry the errno of the failed call as their code.
//
// Thread: the uploader's own queue; two records of one path must not be used at once.

#include "platform/core/Result.h"
#include "platform/foundation/StoreMarks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SendingRecord {
public:
    // Room for the keys of a batch of some hundred items.
    static constexpr std::size_t kRoomBytes = 16 * 1024;

    struct Contents {
        std::vector<std::string> keys;
        // The file did not read back as a record (and was set aside, with its line): what it named
        // may go again.
        bool damaged = false;
        // An older copy than the record last written (said, with its line): `keys` are what it
        // names, and what the newer one named may go again.
        bool older = false;
    };

    // `store` names the store in the lines the record says; `tag` starts every record it writes.
    SendingRecord(std::string store, std::string path, std::string tag);

    const std::string& path() const { return path_; }
    // Makes the file's room on the disk, if it is not there yet (holding no keys, numbered as the
    // last record written), and the room of its marks.
    Result<void> reserve();
    // Writes `keys` into the room, in place, numbered one past the last record written; fails when
    // there is no room (reserve first), the keys do not fit, or a key holds a character the record
    // cannot hold.
    Result<void> write(const std::vector<std::string>& keys);
    // What the record names; nothing when there is no record. A damaged record is set aside here,
    // with its one line; an older copy is said here in one line and numbered anew.
    Contents read() const;
    // Clears the record in place; the room stays.
    Result<void> clear() { return write({}); }

private:
    // The file's marks: "written", the number of the last record written.
    std::string marksName() const;
    std::int64_t markedGeneration() const;
    // Writes a record of `keys` numbered `generation` into the room there is.
    Result<void> writeNumbered(const std::string& list, std::int64_t generation) const;

    std::string store_;
    std::string path_;
    std::string tag_;
    // One for the record's life: a lock another process holds on them is met and said once.
    // Mutable: a read that finds an older copy numbers it anew, and raises them.
    mutable StoreMarks marks_;
};

} // namespace platform
