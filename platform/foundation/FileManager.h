#pragma once
// FileManager: the file operations the system uses, with the platform's error codes
// (FoundationErrors.h): a missing item is "no such file" (4) for remove and move and "file not
// found" (260) for reads, copies and listings; writes report no permission, out of space or "file
// exists" by their own codes.
//
// Atomic writes (writeFileAtomically) go to a new temporary file in the same folder (TemporaryFile:
// never through a planted link, mode 0600 while written), are flushed to the disk (fsync), get their
// permissions (0600 unless said otherwise) and are renamed over the target. A temporary file is
// removed on every failure; one left by a killed process is removed by TemporaryFile::removeStaleFiles. What this promises: after a crash of the
// application or the machine the target holds either its old or its new contents, never a mix.
// What it does not: it is no integrity check of what was written, and two processes writing the same
// file at once each win or lose as a whole.
//
// The default manager is shared and stateless; tests that need a failing disk install their own
// subclass with setDefaultManagerForTesting (every operation is virtual for that reason).
//
// Thread: any.

#include "platform/core/Date.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct statx;

namespace platform {

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileAttributes {
    FileType type = FileType::Regular;
    std::uint64_t size = 0;
    Date modificationDate;
    // The birth time where the file system records it, otherwise the modification date.
    Date creationDate;
    std::uint32_t posixPermissions = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    // The user who owns it, and how many names it has (hard links).
    std::uint32_t ownerAccountID = 0;
    std::uint64_t linkCount = 0;
    // The whole st_mode, its kind of file included (for DamagedFiles::kindOf).
    mode_t mode = 0;
};

// The attributes statx(2) gave (STATX_BASIC_STATS, with STATX_BTIME where kept): the one reading of
// them, for FileManager and OutsideFiles alike.
FileAttributes fileAttributesOf(const struct ::statx& info);

// What the file system holding an item says of itself.
struct FileSystemAttributes {
    std::uint64_t size = 0;
    // Free bytes available to this user.
    std::uint64_t freeSize = 0;
    bool readOnly = false;
};

enum class IntermediateDirectories { Create, Require };

// Whether a read goes through a symbolic link at the path it is given. The system's own files are
// never links (a link there was planted: Refuse); a file the user names (a certificate, a device
// profile, the application's resources) may well be one (Follow).
enum class SymbolicLinks { Refuse, Follow };

class FileManager {
public:
    virtual ~FileManager() = default;

    // The shared manager; owned by the process, valid for its life.
    static std::shared_ptr<FileManager> defaultManager();
    // Installs `manager` (nullptr: the real one) and returns the previous one. For test set-up only.
    static std::shared_ptr<FileManager> setDefaultManagerForTesting(std::shared_ptr<FileManager> manager);

    // Whether an item exists at `path`. When `isDirectory` is given, it is set to whether that item
    // is a directory; left unchanged when nothing exists. Beneath the container's root it is what
    // stands at the name, reached without following a link on the way or at the name (a link there
    // exists, and is no directory); elsewhere links are followed.
    virtual bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;

    // The item's own attributes (a symbolic link is described, not followed), beneath the
    // container's root reached without following a link on the way. Error 260 when missing.
    virtual Result<FileAttributes> attributesOfItemAtPath(const std::string& path) const;

    // Creates a directory with `mode`. With IntermediateDirectories::Create, missing parents are made
    // too and an existing directory is success; with Require, the parent must exist and the
    // directory must not. A folder beneath the container's root is made and reached without
    // following a link below the root, and whatever stands where one of its folders belongs and is
    // none is set aside (Container::makeFolder).
    virtual Result<void> createDirectoryAtPath(const std::string& path, IntermediateDirectories intermediates,
        mode_t mode = 0700);

    // Removes a file, or a directory with everything below it, without following symbolic links.
    // Error 4 when nothing is there.
    virtual Result<void> removeItemAtPath(const std::string& path);

    // Moves (renames) an item. The destination must not exist (error 516); a missing source is
    // error 4. Works across file systems by copying then removing.
    virtual Result<void> moveItemAtPath(const std::string& from, const std::string& to);

    // Copies a file or a whole directory tree (links copied as links, never followed; regular
    // files with their permissions; a pipe, socket or device is not copied), each step opened from
    // the folder reached, so a folder swapped for a link meanwhile leads nowhere. Beneath the
    // container's root a file with a second name (a hard link to a file elsewhere) is not copied
    // either. What a failed copy made is removed. The destination must not exist (516); a missing
    // source is error 260.
    virtual Result<void> copyItemAtPath(const std::string& from, const std::string& to);

    // Replaces the file at `path` with `bytes` atomically (see above). The folder must exist.
    virtual Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);
    Result<void> writeFileAtomically(const std::string& path, const Data& bytes, mode_t mode = 0600);
    // The same for a file made of `pieces` in order, written with gather writes: a writer holding
    // its file in parts (the user defaults) spares joining them first. A manager standing in for
    // tests overrides both forms to see every atomic write.
    virtual Result<void> writeFileAtomically(const std::string& path, std::span<const std::string_view> pieces, mode_t mode = 0600);

    // The largest file contentsAtPath reads for a caller that names no limit of its own: far above
    // any file this system writes, far below what would exhaust the memory.
    static constexpr std::uint64_t kDefaultReadLimit = 64ull << 20;

    // The whole contents of the regular file at `path`, at most `maximumSize` bytes, opened through
    // the gate every file of the system's own goes through (ContainerFile): a symbolic link at
    // `path` is not followed (unless `links` says so), the open never waits (a named pipe does not
    // block it), a second name of a file elsewhere (a hard link) is not read, and nothing is
    // reserved for a size that was not checked against the limit.
    // Errors: 260 when nothing is there; 259 (kFileReadCorruptFileError) when what is there is not a
    // regular file of its own (a symbolic link, even one to a regular file; a pipe, a device, a
    // socket, a folder; with SymbolicLinks::Refuse, a file of more than one name); 263 (kFileReadTooLargeError) when it holds more than `maximumSize` bytes; 257 or 256
    // when it cannot be read. The errors 259 and 263 say under kFileDamageErrorKey what is wrong
    // (DamagedFiles::damageOf), for the caller to set the item aside.
    virtual Result<Data> contentsAtPath(const std::string& path, std::uint64_t maximumSize, SymbolicLinks links) const;
    Result<Data> contentsAtPath(const std::string& path, std::uint64_t maximumSize) const
    {
        return contentsAtPath(path, maximumSize, SymbolicLinks::Refuse);
    }
    Result<Data> contentsAtPath(const std::string& path) const { return contentsAtPath(path, kDefaultReadLimit); }

    // The names in a directory (hidden ones included, "." and ".." not), sorted. Error 260 when missing.
    virtual Result<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) const;

    // Sets the modification date (and access date) of an item.
    virtual Result<void> setModificationDate(const std::string& path, Date date);

    // Free bytes available to this user on the file system holding `path`.
    virtual Result<std::uint64_t> systemFreeSizeForPath(const std::string& path) const;
    // The file system holding the folder at `path` (beneath the container's root reached as
    // Container::openFolder reaches it), from that folder's descriptor. Errors as openFolder's.
    virtual Result<FileSystemAttributes> attributesOfFileSystemForPath(const std::string& path) const;

    // Whether this process may read, or write, the item at `path` as it stands (beneath the
    // container's root reached without following a link; a link itself is judged, not what it
    // leads to). Success, or the file error saying why not (no permission, a read-only file system,
    // nothing there), the POSIX cause under kUnderlyingErrorKey.
    enum class Access { Read, Write };
    virtual Result<void> checkAccessToItemAtPath(const std::string& path, Access access) const;

    // The "exclude from backup" mark. Linux has no backup service that reads it, so it is kept as
    // the extended attribute "user.ze.exclude-from-backup" for tools that want it: best effort.
    // Where the file system keeps no user attributes (ramfs, tmpfs on older kernels) setting it
    // succeeds without recording anything (logged once per process); it fails only for an item
    // that cannot be reached or changed. Reading an unmarked or unmarkable item gives false.
    virtual Result<void> setExcludedFromBackup(const std::string& path, bool excluded);
    virtual bool isExcludedFromBackup(const std::string& path) const;

    // The file system's immutable flag (chattr +i). Reading an item whose file system has no such
    // flag gives false; changing it needs the privilege the kernel asks for (CAP_LINUX_IMMUTABLE).
    virtual Result<bool> isImmutable(const std::string& path) const;
    virtual Result<void> setImmutable(const std::string& path, bool immutable);
};

} // namespace platform
