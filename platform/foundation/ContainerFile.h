#pragma once
// ContainerFile: the one way the system opens a file of its own, to read it, write it or append to
// it. What stands at such a name may have been planted there (a link to a file outside, a link to
// /dev/zero, a named pipe, a device, a file of 20 GB, a second name of a file outside); none of it
// may make a launch wait for ever, read or write what lies outside, or take all the memory. So the
// open:
//   - reaches the file beneath the container's root without following a link: its folder is
//     reached from the root's descriptor (Container::placeOf; a link standing for a folder is set
//     aside), and the file is opened from that folder's descriptor with O_NOFOLLOW, so a folder
//     swapped for a link meanwhile leads nowhere;
//   - never waits (O_NONBLOCK): a named pipe with no one at its other end does not hold it;
//   - takes only a regular file with one name (st_nlink == 1): a hard link to a file elsewhere is
//     that file, not one of ours;
//   - takes only a file within the limit its caller names for a file of its kind;
//   - never truncates before those checks (O_TRUNC would empty a file outside reached by a hard
//     link): a write that replaces the contents truncates the descriptor it checked.
// Refusals say under kFileDamageErrorKey what is wrong (DamagedFiles::damageOf), in words that
// complete "<path> is damaged (<why>)", for the caller to set the item aside once:
//
//   Result<ContainerFile> file = ContainerFile::open(path, {.access = ContainerFile::Access::Append,
//       .creation = ContainerFile::Creation::IfMissing, .maximumSize = kLargestLog});
//   if (!file)
//       if (std::optional<std::string> why = DamagedFiles::damageOf(file.error()))
//           (void)DamagedFiles::setAside("Log", path, *why, "the log kept so far was lost");
//
// Errors: 260 when nothing is there (and none is to be made); 259 (kFileReadCorruptFileError) for
// what is no regular file of one name; 263 (kFileReadTooLargeError) for a file above the limit;
// otherwise the file error of the open (no permission, out of space, 516 for an existing file with
// Creation::New). A path not beneath the container's root (a file the user names) is checked the
// same way, but its folders are the user's and a link there is followed with SymbolicLinks::Follow
// (and then the one-name rule does not hold: a user's file may well have several names).
//
// What this promises: nothing is read from or written to outside the container through what stands
// at the name or on the way to it, even when it is swapped while the open runs, and no open blocks.
//
// Thread: any. The object owns its descriptor, moves, and closes it when it goes.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/foundation/FileManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

class ContainerFile {
public:
    enum class Access { Read, Write, ReadWrite, Append };
    enum class Creation {
        Existing,  // the file must be there
        IfMissing, // made (with `mode`) when missing
        New,       // made; one already there is error 516
    };
    struct Options {
        Access access = Access::Read;
        Creation creation = Creation::Existing;
        // Write and ReadWrite: empty the file once it has passed the checks.
        bool truncate = false;
        mode_t mode = 0600;
        // The largest file of its kind; one holding more is refused (263).
        std::uint64_t maximumSize = FileManager::kDefaultReadLimit;
        SymbolicLinks links = SymbolicLinks::Refuse;
    };

    static Result<ContainerFile> open(const std::string& path, const Options& options);

    // Checks what stands at `path` as open() would, opening nothing: success when it is a regular
    // file of one name within `maximumSize`, or when nothing is there; the refusal open() would give
    // otherwise. For an item that something else opens (a library with an open of its own, which
    // goes through openDescriptor as well).
    static Result<void> check(const std::string& path, std::uint64_t maximumSize);

    // The item at `path` itself, for an operation on what it is rather than on its bytes: its
    // extended attributes (fgetxattr, fsetxattr), its inode flags (the FS_IOC_GETFLAGS ioctl), a
    // lock. Reached as open() reaches a file and opened read-only without reading: a regular file
    // of one name or a folder; a link, a pipe (whose writer an open would let go on), a socket or a
    // device is refused (259) without ever being opened.
    static Result<ContainerFile> openItem(const std::string& path);

    // open() for a caller that holds descriptors itself (a C library's open hook): the descriptor,
    // or -1 with errno set (ELOOP for a link, EINVAL for what is no regular file, EMLINK for a
    // second name, EFBIG for a file above the limit). `flags` are open(2)'s; O_TRUNC is applied only
    // after the checks. A folder opened to be read (for syncing its entries) passes as it is.
    static int openDescriptor(const char* path, int flags, mode_t mode, std::uint64_t maximumSize);

    // openDescriptor() for a file a store makes when missing (a lock, a log): what the gate refuses
    // at `path` is set aside once with one line of category `store` (DamagedFiles::setAside, `lost`
    // saying what went with it, empty for nothing) and the open tried again on the name made free.
    // -1 with errno set as openDescriptor() sets it when it still fails.
    static int openDescriptorSettingAside(std::string_view store, const std::string& path, int flags, mode_t mode,
        std::uint64_t maximumSize, std::string_view lost = {});

    ContainerFile() = default;
    ContainerFile(ContainerFile&& other) noexcept;
    ContainerFile& operator=(ContainerFile&& other) noexcept;
    ContainerFile(const ContainerFile&) = delete;
    ContainerFile& operator=(const ContainerFile&) = delete;
    ~ContainerFile();

    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }
    // Gives the descriptor up to the caller, who closes it.
    int release();
    // Closes now; close's own error (which can be the first sign of a failed write).
    Result<void> close();

    // The rest of the file from the current offset, at most the limit it was opened with.
    Result<Data> readAll();
    // Writes all of `bytes` (at the end with Access::Append).
    Result<void> writeAll(std::string_view bytes);

private:
    ContainerFile(int fd, std::string path, std::uint64_t maximumSize)
        : fd_(fd), path_(std::move(path)), maximumSize_(maximumSize)
    {
    }

    int fd_ = -1;
    std::string path_;
    std::uint64_t maximumSize_ = 0;
};

// The refusals the gate gives, for other readers of the system's files that judge an item alike.
namespace containerfile {
// An item of type `mode` that is not a regular file where one belongs (259).
Error notARegularFile(const std::string& path, mode_t mode);
// A regular file that has `links` names (259).
Error notTheOnlyName(const std::string& path, std::uint64_t links);
// A file larger than its reader takes (263); `size` when it is known.
Error tooLarge(const std::string& path, std::optional<std::uint64_t> size, std::uint64_t limit);
} // namespace containerfile

} // namespace platform
