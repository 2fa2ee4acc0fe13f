#pragma once
// StoreMarks: a store's high-water marks, kept where the store's own damage cannot reach them. A
// store cut to 0, its write-ahead log lost or zeroed, a file of it removed, or its files put back
// from a copy some launches old reads as a new or an older store, in silence. By its marks a store
// tells that it is behind what it once held.
//
// The marks say two things of a store: what was written to it, and what of that the server took
// (or the store dropped on purpose). A store is judged by both: an item is lost only when it was
// written, is not in the store and was not taken; an item the store holds that the marks say was
// taken is dropped before anything is sent, for the store is an older copy put back.
//
//   StoreMarks marks("WATDataStore", "webanalytics-hits");   // one object for the store's launch
//   StoreMarks::Values kept = marks.read();                   // damage already said and set aside
//   if (highestInStore < StoreMarks::valueOf(kept, "stored")) ... say once what was lost
//   ... after each commit of the store (never before: a launch killed in between would leave
//   ... marks ahead of what the store holds and be taken for a loss):
//   (void)marks.raise({{"stored", highestInStore}});
//
// The marks of all stores live in one folder, <Library>/Marks, one file a store, kept out of
// backups: a copy put back from a backup brings a store back, never its marks. A file is named by
// what stays the same for the store's life; a value that may change (an app id) is a mark's value.
//
// The marks of what was taken may also be kept beside the store (StoreMarks::Beside), backed up
// and put back with it: marks put back from an older copy then meet a store that knows more of what
// was taken than they do, and the store takes the higher of the two (highestOf), so an older copy of
// the marks never makes a loss of what was taken since.
//
// A mark never goes down: raise keeps the larger of the two values (renew alone makes the marks
// anew, for a store that starts anew on purpose). Processes sharing the container raise under the
// file's lock (waited for as every lock, a bounded time). The file is written in place in a room
// made when it is first raised, so raising a mark needs no new space on a full disk. The object
// finds its file once and keeps it open: a raise takes one lock round trip, reads the room and
// writes it in place. Writes are not synced: a killed process loses nothing it wrote, and a power
// cut leaves marks behind the store, which is no loss.
//
// A launch that met the file held by another process past the bound (to raise or to read it) goes
// on without its marks, while its store goes on sending: it leaves a note beside them in the marks
// folder, and the next launch reads the marks as none (judging nothing by them, as the server took
// more than they say) until it has raised them itself.
//
// A file that does not read back as marks (cut, flipped, another store's, a link or anything else
// planted at its name) is set aside once with one line, and the store goes on as if it had no
// marks: nothing is said lost on its account, and the next raise makes the room anew.
//
// Errors carry the errno of the failed call as their code.
//
// Thread: any; an object's calls take turns. Objects of one name, in one process or several, meet
// at the file's lock.

#include "platform/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class StoreMarks {
public:
    // Mark name to value. A name is 1 to 64 of [A-Za-z0-9_.:-].
    using Values = std::map<std::string, std::int64_t, std::less<>>;

    // Room for some fifty marks.
    static constexpr std::size_t kRoomBytes = 4096;

    // Marks kept at `path`, beside the store they speak for, rather than in the marks folder.
    struct Beside {
        std::string path;
    };

    // `store` names the store in the lines the marks say; `name` is the file's name in the marks
    // folder (a safe path component, the same for the store's life).
    StoreMarks(std::string store, std::string name);
    StoreMarks(std::string store, Beside beside);
    StoreMarks(StoreMarks&&) noexcept;
    StoreMarks& operator=(StoreMarks&&) noexcept;
    ~StoreMarks();

    // <Library>/Marks/<name>, or the path given.
    std::string path() const;

    // The marks as last raised; none when none were ever raised. A damaged file is set aside here,
    // with its one line, and reads as none. Read under a shared lock, so a raise in another process
    // is never seen half written; a lock held elsewhere past the bound is said as raise says it, and
    // the marks read as none.
    Values read() const;

    // Raises each mark named in `values` to at least its value (the others stay as they are) and
    // returns the marks as they stand after it. Fails when the lock is held elsewhere past the
    // bound, the room cannot be made, a name is not one a mark may have, or the marks no longer fit.
    // A lock held elsewhere is waited for once a launch (platform::FileLock): it is said in one
    // line, and every later read or raise of the file, by any object, gives up at once.
    Result<Values> raise(const Values& values);

    // Makes the marks anew: `values` and nothing else, each lower or higher than before. For a
    // store that starts anew on purpose (its app changed), whose old marks would judge it wrongly.
    Result<Values> renew(const Values& values);

    // The value of `mark` in `values`, or `otherwise` when it has none.
    static std::int64_t valueOf(const Values& values, std::string_view mark, std::int64_t otherwise = 0);
    // Each mark of either, at the higher of its values: what two copies of a store's marks (the
    // marks folder's and the store's own) know together.
    static Values highestOf(const Values& one, const Values& other);

private:
    struct File;
    std::unique_ptr<File> file_;
};

} // namespace platform
