#pragma once
// TemporaryFile: the one way this system makes a temporary file. Every file written through a
// temporary name (atomic writes, downloads, the sandbox's certificate) starts here, so none of them
// can be redirected by a link someone planted at the name, or read by another user meanwhile.
//
// The file is new: it is created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600, from the
// descriptor of its folder (reached as Container::placeOf reaches one, and kept: the rename over
// the target and the removal act from it, never through a link swapped in on the way), under an
// unpredictable name "<prefix>.ze-tmp-<pid>-<random>" in the folder it is asked for (beside its
// target, so the final rename never crosses file systems). The writer's process id in the name lets
// a later start tell a leftover of a killed writer from a file still being written
// (removeStaleFiles).
//
// Life cycle: 1. created (open, empty) 2. written 3. either committed (renamed over its target) or
// kept (released: the caller owns the file) 4. otherwise removed when the object goes.
//
//   TemporaryFile file = ZE_TRY(TemporaryFile::createBeside(path));
//   ZE_TRY(file.write(bytes));
//   ZE_TRY(file.commit(path, 0644));
//
// Thread: one object belongs to one thread; the class operations may be called from any thread.

#include "platform/core/Result.h"
#include "platform/foundation/Container.h"

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

namespace platform {

class TemporaryFile {
public:
    // A new empty file in `folder` named after `prefix`. Fails (the folder's errno as a file error)
    // when no file can be made there.
    static Result<TemporaryFile> createIn(const std::string& folder, std::string_view prefix);
    // A new empty file in the folder of `target`, named ".<target's name>…", so it is hidden.
    static Result<TemporaryFile> createBeside(const std::string& target);

    // Removes from `folder` the temporary files whose writer process no longer runs: what a writer
    // killed between creating and renaming left behind. Anything else at such a name (a link, a
    // socket, a folder: no writer makes one) is removed too, never followed, with one line naming
    // it. Files of running processes (this one included) and every other name are left alone.
    // Returns how many were removed.
    static std::size_t removeStaleFiles(const std::string& folder);
    // Whether `name` (a file name, no folder) is one this class makes.
    static bool isTemporaryFileName(std::string_view name);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Closes the file and removes it unless it was committed or released.
    ~TemporaryFile();

    const std::string& path() const { return path_; }
    // The open descriptor; -1 after commit() or close(). Owned by this object.
    int fd() const { return fd_; }

    // Appends all of `bytes`. On failure the file is left as it is (removed with the object).
    Result<void> write(std::string_view bytes);
    // Appends all of `pieces` in order, with as few gather writes as the system allows.
    Result<void> write(std::span<const std::string_view> pieces);
    // Flushes the file to the disk, gives it `mode`, closes it and renames it over `target`, then
    // makes the rename durable. A `target` marked as excluded from backup passes the mark on. On failure nothing is renamed and the file goes with the object.
    Result<void> commit(const std::string& target, mode_t mode = 0600);
    // Closes the descriptor and keeps the file: the caller owns it from now on.
    Result<void> release();

private:
    TemporaryFile(int fd, FileDescriptor folder, std::string name, std::string path)
        : fd_(fd), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path))
    {
    }
    void discard();

    int fd_ = -1;
    FileDescriptor folder_; // the folder it was made in
    std::string name_;      // its name there
    std::string path_;      // empty once the file is no longer ours to remove
};

} // namespace platform
