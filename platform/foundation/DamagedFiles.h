#pragma once
// DamagedFiles: what a store does with an item of its own that it cannot read back as what it wrote:
// a file cut short, overwritten or sealed under another key, a symbolic link, a pipe or a device where
// a file belongs, a file larger than the store ever writes, a link where a folder belongs. The item is
// set aside beside itself as "<name>.damaged" (replacing an earlier copy there; a name too long for
// that is cut short, see asidePath), so the store starts
// afresh and the next launch has nothing left to complain about, while the bytes stay for anyone who
// wants to look at them. A copy already set aside is never set aside again (isSetAside). One line names the store, the item, what is wrong and what was lost:
//
//   "<store>: <path> is damaged (<why>); <lost>; it is kept as <path>.damaged"
//
// A link is set aside as a link (what it points at is never read, changed or removed), a folder with
// everything below it. When the item cannot be moved (a read-only container) it stays where it is and
// the line says so; the caller goes on without it and must not write over it.
//
//   if (!readsBack(bytes))
//       (void)DamagedFiles::setAside("ZVRDiaglogLogger", path, "its record is cut short", "1 event was lost");
//
//   Result<Data> read = files->contentsAtPath(path, kLargestSettings);
//   if (!read)
//       if (std::optional<std::string> why = DamagedFiles::damageOf(read.error()))
//           (void)DamagedFiles::setAside("Kit", path, *why, "the cached settings were lost");
//
// Thread: any.

#include "platform/core/Result.h"

#include <optional>
#include <sys/types.h>
#include <string>
#include <string_view>

namespace platform {

class DamagedFiles {
public:
    DamagedFiles() = delete;

    static constexpr std::string_view kSuffix = ".damaged";

    // Sets aside the item at `path` (never following a link) and says so in one line of category
    // `store`. `why` says what is wrong with it ("it is cut short"), `lost` what the store lost with it
    // ("3 stored hits were lost"; empty when nothing was). Returns where the item is now
    // ("<path>.damaged"); error 4 when nothing is at `path` (no line), or the error of the move when
    // it could not be made (the line then says the item was left where it is).
    static Result<std::string> setAside(std::string_view store, const std::string& path, std::string_view why,
        std::string_view lost);

    // Sets aside the item at `path` as setAside() does, without a line of its own: for an item that
    // goes with one whose line already says what was lost (a sealing key and what it sealed).
    static Result<std::string> setAsideQuietly(const std::string& path);

    // What is wrong with the item a read failed on, in words for `why` ("it is a symbolic link, not a
    // regular file"), when the error says the item is no file of the system's own
    // (FileManager::contentsAtPath's 259 and 263); nothing for any other error (nothing there, no
    // permission, an I/O error), which is no reason to set anything aside.
    static std::optional<std::string> damageOf(const Error& error);

    // What an item of file type `mode` (st_mode) is, in words for `why`: "a symbolic link", "a file",
    // "a folder", "a named pipe", "a socket", "a device" or "something else".
    static std::string_view kindOf(mode_t mode);

    // Whether the item at `path` is one set aside already ("<name>.damaged"). Such an item is never
    // set aside again: setAside() and setAsideQuietly() leave it where it is, say nothing and
    // return its path, and a folder walk that meets one where a folder of its own is asked for
    // treats it as missing.
    static bool isSetAside(std::string_view path) { return path.ends_with(kSuffix); }

    // Whether this launch set aside the item at `path` (setAside() or setAsideQuietly()): what a
    // store counted in it went with it, kept where the line said, and is not to be said lost as well.
    static bool wasSetAsideThisLaunch(const std::string& path);

    // Where setAside() keeps the item at `path`: "<name>.damaged" beside it, or, for a name too long
    // to take the suffix within the file-name limit, the name cut short and followed by "~" and 16
    // hexadecimal digits of a digest of the whole name (so names that start alike keep copies of
    // their own), then the suffix. A copy's name always fits, so an item set aside once never comes
    // back at the next launch.
    static std::string asidePath(const std::string& path);
};

} // namespace platform
