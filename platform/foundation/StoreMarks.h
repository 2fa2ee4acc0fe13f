#pragma once
// StoreMarks: a store's high-water marks, kept where the store's own damage cannot reach them. A
// store cut to 0, its write-ahead log lost or zeroed, or its files put back from a copy some launches
// old reads as a new or an older store, in silence. By its marks a store tells that it is behind
// what it once held: it says once what was lost and carries its numbers on after the marks instead
// of handing one out twice.
//
//   StoreMarks marks("WATDataStore", "webanalytics-hits");
//   StoreMarks::Values kept = marks.read();          // damage already said and set aside
//   if (highestInStore < StoreMarks::valueOf(kept, "stored")) ... say once what was lost
//   ... after each commit of the store (never before: a launch killed in between would leave
//   ... marks ahead of what the store holds and be taken for a loss):
//   (void)marks.raise({{"stored", highestInStore}});
//
// The marks of all stores live in one folder, <Library>/Marks, one file a store, kept out of
// backups: a copy put back from a backup brings a store back, never its marks. A mark never goes
// down: raise keeps the larger of the two values. Processes sharing the container raise under the
// file's lock (waited for as every lock, a bounded time). The file is written in place in a room
// made when it is first raised, so raising a mark needs no new space on a full disk. Writes are not
// synced: a killed process loses nothing it wrote, and a power cut leaves marks behind the store,
// which is no loss.
//
// A file that does not read back as marks (cut, flipped, another store's, a link or anything else
// planted at its name) is set aside once with one line, and the store goes on as if it had no
// marks: nothing is said lost on its account, and the next raise makes the room anew.
//
// Errors carry the errno of the failed call as their code.
//
// Thread: the store's own; two objects of one name in one process must not be used at once.

#include "platform/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform {

class StoreMarks {
public:
    // Mark name to value. A name is 1 to 64 of [A-Za-z0-9_.:-].
    using Values = std::map<std::string, std::int64_t, std::less<>>;

    // Room for some fifty marks.
    static constexpr std::size_t kRoomBytes = 4096;

    // `store` names the store in the lines the marks say; `name` is the file's name in the marks
    // folder (a safe path component, the same in every launch).
    StoreMarks(std::string store, std::string name);

    // <Library>/Marks/<name>.
    std::string path() const;

    // The marks as last raised; none when none were ever raised. A damaged file is set aside here,
    // with its one line, and reads as none.
    Values read() const;

    // Raises each mark named in `values` to at least its value (the others stay as they are) and
    // returns the marks as they stand after it. Fails when the lock is held elsewhere past the
    // bound, the room cannot be made, a name is not one a mark may have, or the marks no longer fit.
    // A lock held elsewhere is waited for once: it is said in one line, and every later raise of
    // this object fails at once, so a store keeps one object for its launch.
    Result<Values> raise(const Values& values);

    // The value of `mark` in `values`, or `otherwise` when it has none.
    static std::int64_t valueOf(const Values& values, std::string_view mark, std::int64_t otherwise = 0);

private:
    std::string store_;
    std::string name_;
    bool heldElsewhere_ = false;
};

} // namespace platform
