#pragma once
// TLYLaunchDirectory: the part of the events folder that belongs to one running launch.
//
// Several processes of the application may run at once on one container, all with the same events
// folder. Each launch therefore does its file work (logs, gzip files, packages, uploads) in a folder
// of its own inside it, "<events>/<UUID>.launch", which it holds locked for as long as it lives. A
// file is taken into a launch's folder by one atomic rename before anything is done with it, so
// exactly one process compresses, packages and sends it:
//
//   - at start-up a launch adopts the files left loose in the events folder (but damaged files set
//     aside, which stay there) and the files of every launch folder whose process has gone (its lock is free: the system lets a lock go when its
//     process ends, however it ends), and removes those emptied folders;
//   - at a clean end a launch hands its files back to the events folder and removes its folder, so
//     that what is left waits in the events folder itself, as it always has.
// A launch killed in the middle leaves its folder; the next launch adopts what is in it, so nothing
// is lost.
//
// The events folder is reached once, through the container's gate, and held open: the launch
// folders in it are made, emptied and removed from that descriptor, never by a path, so the events
// folder swapped for a link while the launch runs leads nowhere.
//
// Thread: any one thread at a time (the controller's event queue, or its owner at shutdown).

#include "platform/foundation/Container.h"

#include <memory>
#include <string>

inline constexpr const char* kTLYLaunchDirectoryExtension = "launch";

class TLYLaunchDirectory {
public:
    // Makes and locks a new launch folder in `eventsDirectory`; nothing when none can be made (a
    // full disk, a folder that cannot be written).
    static std::unique_ptr<TLYLaunchDirectory> create(const std::string& eventsDirectory);
    ~TLYLaunchDirectory();
    TLYLaunchDirectory(const TLYLaunchDirectory&) = delete;
    TLYLaunchDirectory& operator=(const TLYLaunchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // Moves into this folder the entries left loose in the events folder and those of launch
    // folders no process holds any more, and removes those folders once empty. An entry another
    // launch took first is simply not there any more.
    void adoptLeftovers() const;
    // Moves this folder's entries back into the events folder and removes the folder; the lock goes
    // with it. What cannot be moved stays in the folder, which the next launch adopts.
    void release();

private:
    TLYLaunchDirectory(std::string eventsDirectory, platform::FileDescriptor eventsFolder, std::string name, int descriptor)
        : eventsDirectory_(std::move(eventsDirectory)), eventsFolder_(std::move(eventsFolder)), name_(std::move(name)),
          path_(eventsDirectory_ + "/" + name_), descriptor_(descriptor)
    {
    }

    const std::string eventsDirectory_;
    // The events folder as it was reached at the start, held: nothing is moved or removed by name.
    const platform::FileDescriptor eventsFolder_;
    const std::string name_;
    const std::string path_;
    int descriptor_ = -1;
};
