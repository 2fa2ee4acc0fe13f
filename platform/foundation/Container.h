#pragma once
// Container: the folders where the application keeps its files, laid out as the phone platform lays
// out an application's sandbox, under one root so tests and the main program choose where it lives.
//
//   <root>/Application/Documents
//   <root>/Application/Library
//   <root>/Application/Library/Caches
//   <root>/Application/Library/Preferences
//   <root>/Application/Library/Application Support
//   <root>/Application/tmp
//   <root>/AppGroup/<group identifier>/Library/Preferences   (one per application group)
//
// The root is $ZE_CONTAINER when set and non-empty, else $XDG_DATA_HOME/ze-weather, else
// ~/.local/share/ze-weather. Its path must fit in one (PATH_MAX: configurationProblem says so at
// the start); the paths beneath it need not, as nothing beneath it is reached by its whole path.
// Items that must outlive the application's own data (keychain items) belong beside
// <root>/Application, never inside it.
//
// The root is opened once, when the run first needs it, and held for the run: its name is never
// looked up again for the run's files. When it later leads elsewhere (the container moved, removed,
// or swapped for a link to another folder), one line says so and the run goes on in the folder it
// holds, so its files stay together in the container it started with and nothing goes where the
// name leads now:
//
//   "Container: <root> no longer names the container this run opened (it was moved, removed or
//    replaced during the run): the run goes on in the folder it opened, wherever that is now"
//
// A container removed during the run, where nothing can be made any more, is not made anew: one
// line says so, and it is every store's fault for the rest of the run (StoreFaults::containerFailed),
// said by none of them:
//
//   "Container: <root> was removed during the run: nothing more of this run is stored, and it is
//    not made anew"
//
// The configured root is read on every call all the same: a root configured otherwise (a test that
// points ZE_CONTAINER at a fresh folder) is a new root, opened anew without a word.
//
// Every accessor creates its folder (and the ones above it, mode 0700) when missing, so callers can
// write into it straight away; when that fails, the caller's own write reports the error.
//
// Nothing beneath the root is reached through a symbolic link. The root itself is taken as the user
// gives it (it may be a link, to another disk say), but every folder below it that this system makes
// or uses is its own: each step from the root down is opened without following a link
// (makeFolder; FileManager::createDirectoryAtPath goes through it for any folder beneath the root,
// and its reads, writes, listings, moves, copies and removals check the folders above what they touch: checkFoldersAbove).
// A link, a file or anything else standing where one of these folders belongs (planted, or left by
// something else) is set aside as "<name>.damaged" with one line (DamagedFiles, category
// "Container"), and a new empty folder is made in its place:
//
//   "Container: <root>/Application/tmp is damaged (it is a symbolic link, not a folder); a new folder
//    is made in its place; it is kept as <root>/Application/tmp.damaged"
//
// Every operation on an item beneath the root is resolved by placeOf, the one resolver: the root is
// opened once, the folder holding the item is reached from that descriptor one step at a time
// without following a link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS where the kernel has it, else openat per step with O_NOFOLLOW |
// O_DIRECTORY), and the operation acts on that folder's descriptor and the item's name in it
// (openat, renameat, unlinkat, fstatat, utimensat), or on the item's own descriptor opened there.
//
// What this promises: nothing this system writes, reads, removes or re-permissions through the paths
// it is given here lands outside the root because of a link below it, planted before the call or
// swapped in while it runs: a folder replaced by a link after it was reached is not followed, as
// the operation goes on from the descriptor of the folder it reached; nor because of what the
// root's own name leads to once the run opened it. What it does not: the root itself is the user's
// (it may be a link) and is taken as it was when first opened.
//
// Thread: any.

#include "platform/core/Result.h"
#include "platform/foundation/FileManager.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// A descriptor owned by the object and closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release();

private:
    int fd_ = -1;
};

// Where an item lives: the folder holding it, open (O_PATH: to act from, not to list), and the
// item's name in that folder ("." for a folder that has no name in another, such as "/").
struct ItemPlace {
    FileDescriptor folder;
    std::string name;
};

class Container {
public:
    Container() = delete;

    // The root as configured; created when missing (when the run first opens it: a root removed
    // during the run is not made anew).
    static std::string rootPath();

    // What is wrong with the root configured, in words for the user naming where it comes from
    // ("ZE_CONTAINER: ..."), before anything is kept there: a path longer than the system takes for
    // one (PATH_MAX less its terminating byte). Nothing when it can be used as a root.
    static std::optional<std::string> configurationProblem();

    static std::string applicationPath();
    static std::string documentsPath();
    static std::string libraryPath();
    static std::string cachesPath();
    static std::string preferencesPath();
    static std::string applicationSupportPath();
    static std::string temporaryPath();

    // The container shared by the applications of `groupIdentifier` ("group.no.ze.weather").
    // Returns nothing for an identifier that is empty, "." or "..", or holds '/' or a NUL byte.
    static std::optional<std::string> groupContainerPath(std::string_view groupIdentifier);

    // Whether `name` may be used as one path component: non-empty, not "." or "..", without '/'
    // or NUL. Suite names and group identifiers come from callers and must not leave their folder.
    static bool isSafePathComponent(std::string_view name);

    // The part of `path` below the root ("Application/tmp"), read from the text alone (".." and "."
    // resolved, links not); nothing when `path` is the root itself or not beneath it.
    static std::optional<std::string> pathBeneathRoot(std::string_view path);

    // Makes the folder `relative` (beneath the root, as pathBeneathRoot gives it) with `mode`, the
    // root when missing, and, with IntermediateDirectories::Create, the folders between; with
    // Require they must exist and the folder must not. Each step below the root is opened without
    // following a link; what stands where a folder belongs and is none is set aside (see above) and
    // made anew. An existing folder is success with Create (its mode is left as it is). Errors as
    // FileManager::createDirectoryAtPath reports them; a folder that could not be set aside (a
    // read-only container) is an error too, so nothing is ever made through it.
    static Result<void> makeFolder(std::string_view relative, IntermediateDirectories intermediates, mode_t mode = 0700);

    // Checks the folders between the root and the item at `path` as makeFolder reaches them, making
    // none: what stands where one of them belongs and is no folder is set aside (see above). Error 4
    // when one of them is missing (or was set aside); success for a path not beneath the root, whose
    // folders are not the system's to judge. FileManager's reads, writes, listings, moves, copies
    // and removals check so before they touch an item beneath the root, so none of them goes
    // through a planted link.
    static Result<void> checkFoldersAbove(std::string_view path);
    // The same for the folder at `path` itself and those above it.
    static Result<void> checkFolder(std::string_view path);

    // The one resolver every operation on an item beneath the root goes through: the folder holding
    // the item at `path`, reached from the root's descriptor without following a link at any step,
    // checked as checkFoldersAbove checks it (what stands where a folder belongs and is none is set
    // aside), and the item's name in it. Errors as checkFoldersAbove gives them (4 for a folder
    // missing, with the cause under kUnderlyingErrorKey). The root itself is the root held, its
    // name "." in it. For a path not beneath the root (a file the user names) the folder is opened
    // as given: its links are the user's.
    static Result<ItemPlace> placeOf(std::string_view path);

    // The folder at `path` itself, reached as placeOf reaches the folders above an item (and
    // checked as checkFolder checks it), opened with `flags`: O_RDONLY to list it, O_PATH to act
    // from it. Errors as checkFolder gives them.
    static Result<FileDescriptor> openFolder(std::string_view path, int flags);

    // Removes the item `name` of the open `folder`, a folder with everything below it, never
    // following a link: 0, or the errno of what could not be removed (ENOENT when nothing is there).
    static int removeItemIn(int folder, const std::string& name);

    // rename(2) and a removal of the item at a path (a folder with everything below it), each name
    // taken in the folder placeOf reached: 0, or the errno of the failure (ENOENT for nothing there,
    // or a folder on the way missing). For callers that hold paths and want no more than that.
    static int renameItem(const std::string& from, const std::string& to);
    static int removeItem(const std::string& path);

    // What is wrong with the container as the place of the run's files, looked at in its
    // application folder as it is reached from the root held: "is read-only", "cannot be read
    // (Permission denied)", "cannot be written (Permission denied)", "cannot be made (Not a
    // directory)"; nothing when a file can be made there. A missing folder (a first launch) is made,
    // as the stores would make it. Makes and removes a probe file of its own. A full disk is no
    // fault of the container's: each store says so when it meets it.
    static std::optional<std::string> fault();

    // Called with the path once placeOf has reached its folder and before the caller acts on it: a
    // test replaces what stands on the way there to show that the act never goes where the name
    // leads now. Nothing to remove it. For tests only.
    static void setPlaceHookForTesting(std::function<void(const std::string& path)> hook);
};

} // namespace platform
