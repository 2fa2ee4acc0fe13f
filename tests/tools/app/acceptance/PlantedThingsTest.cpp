// ze-weather on a used container where something that is no file or folder of its own stands at the
// name of one of its files or folders. The test finds the container's files and folders itself, by
// walking what a normal run left (every SQLite database with its "-wal", "-shm" and "-journal"
// companions, whether the run left them or not), and plants each kind at each:
//   a link to a file outside, a link to /dev/zero, a dangling link, a named pipe, a sparse file of
//   20 GB, a hard link to a file outside (at each file); a link to a folder outside (at each folder).
// Each run ends by itself; nothing outside the container is read, written or removed (the files
// outside keep their bytes and their times), nothing of it reaches a server; each planted thing is
// named by one line of the run that meets it, and the next launch is quiet.
//
// The used container is also one that holds what a normal run lacks: after a crash (the crash kit's
// records of it), after a run killed mid-way (write-ahead logs, claims and batches in flight),
// after a hand-off to the panel application (its hand-off files), after a run on a full disk (what
// a store could not finish). Each kind is planted there too, at what the walk of that container
// finds. A few kinds in each by default; every kind with ZE_PLANTED_USED_ALL=1.
//
// The race mode swaps, for the whole of a run, one folder of the container or one of its store
// files with a link to a copy of it outside, every millisecond (renameat2 with RENAME_EXCHANGE):
// nothing outside may change, whatever the run met on its way. So with the whole container, swapped
// or removed once the run has opened it: the run goes on in the folder it opened, says so once,
// and never makes the container anew. Each also as on a kernel without openat2.
//
// One CTest case per kind. Within a kind, everything that can be told apart in one run is planted in
// one copy of the used container: the files at once, the databases apart, each kind of companion of
// a database apart (the database's line names it); the folders a depth at a time (none inside
// another). The copies
// of a kind run side by side, each with its own container.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedSmallDisk.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// What a file outside holds: if a store took it for its own, it would say so to a server.
constexpr const char* kVictim = "VICTIM unique-install";

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// One item of a tree, as far as anything done to it would show. The change time is left out: a hard
// link set aside is renamed, which the file it shares its data with sees as a change of its own.
struct Item {
    fs::file_type type = fs::file_type::none;
    mode_t mode = 0;
    std::uintmax_t size = 0;
    std::string contents; // a regular file's bytes, a link's target
    timespec modified {};
    timespec accessed {};
    // The inode flags (immutable, append only…) where the file system keeps them.
    std::optional<int> flags;
    std::map<std::string, std::string> attributes; // extended attributes, by name

    bool operator==(const Item& other) const
    {
        const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return type == other.type && mode == other.mode && size == other.size && contents == other.contents
            && same(modified, other.modified) && same(accessed, other.accessed) && flags == other.flags
            && attributes == other.attributes;
    }
};

// The extended attributes of the item at `path` itself (a link's own, never its target's).
std::map<std::string, std::string> attributesOf(const fs::path& path)
{
    std::map<std::string, std::string> attributes;
    char names[4096];
    const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[1024];
        const ssize_t size = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        attributes[names + at] = size >= 0 ? std::string(value, static_cast<std::size_t>(size)) : "(unreadable)";
    }
    return attributes;
}

// The inode flags of a regular file or folder, where its file system keeps them.
std::optional<int> flagsOf(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOATIME | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    int flags = 0;
    const bool kept = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return kept ? std::optional<int>(flags) : std::nullopt;
}

// The names in the folder open at `fd` (which it takes), read without moving its access time.
std::vector<std::string> namesIn(int fd)
{
    std::vector<std::string> names;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(folder))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    ::closedir(folder);
    return names;
}

// Every item below `root`, links not followed, read with O_NOATIME so that looking does not count
// as reading.
void snapshotInto(const fs::path& root, const fs::path& folder, std::map<std::string, Item>& items)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC);
    if (fd < 0)
        return;
    for (const std::string& name : namesIn(fd)) {
        const fs::path path = folder / name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        Item item;
        item.type = fs::symlink_status(path).type();
        item.mode = info.st_mode & 07777;
        item.size = static_cast<std::uintmax_t>(info.st_size);
        item.modified = info.st_mtim;
        item.accessed = info.st_atim;
        item.attributes = attributesOf(path);
        if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
            item.flags = flagsOf(path);
        if (item.type == fs::file_type::symlink) {
            item.contents = fs::read_symlink(path).string();
        } else if (item.type == fs::file_type::regular) {
            if (const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC); file >= 0) {
                char buffer[4096];
                for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;)
                    item.contents.append(buffer, static_cast<std::size_t>(n));
                ::close(file);
            }
        }
        // Named by the path itself: fs::relative would name a link after what it leads to.
        items.emplace(path.lexically_relative(root).string(), std::move(item));
        if (S_ISDIR(info.st_mode))
            snapshotInto(root, path, items);
    }
}

std::map<std::string, Item> snapshot(const fs::path& root)
{
    std::map<std::string, Item> items;
    snapshotInto(root, root, items);
    return items;
}

// What differs between two states of one item, in words: "read" for its access time alone.
std::string whatChanged(const Item& before, const Item& after)
{
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    std::string what;
    const auto add = [&](bool differs, const char* name) {
        if (differs)
            what += (what.empty() ? "" : ", ") + std::string(name);
    };
    add(before.type != after.type, "type");
    add(before.mode != after.mode, "mode");
    add(before.size != after.size || before.contents != after.contents, "bytes");
    add(!same(before.modified, after.modified), "modified");
    add(!same(before.accessed, after.accessed), "read");
    add(before.flags != after.flags, "inode flags");
    add(before.attributes != after.attributes, "extended attributes");
    return what;
}

// What differs between two snapshots, a line each.
std::string differences(const std::map<std::string, Item>& before, const std::map<std::string, Item>& after)
{
    std::string listed;
    for (const auto& [path, item] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            listed += "\n  removed: " + path;
        else if (!(found->second == item))
            listed += "\n  changed: " + path + " (" + whatChanged(item, found->second) + ")";
    }
    for (const auto& [path, item] : after)
        if (!before.contains(path))
            listed += "\n  added: " + path;
    return listed;
}

// Sets every item's access time (the root's too) a minute before its modification: the next read
// moves it, under relatime as without it, so a snapshot shows what was read. Everything is listed
// before any time is set, as listing a folder is reading it.
void markUnread(const fs::path& root)
{
    std::vector<fs::path> paths{root};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path());
    for (const fs::path& path : paths) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        timespec times[2] = {info.st_mtim, info.st_mtim};
        times[0].tv_sec -= 60;
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

bool endsNaming(const std::string& line, std::size_t end)
{
    return end == line.size() || std::string_view(" :;,)\"'\u201d").find(line[end]) != std::string_view::npos;
}

// Whether `line` names `path` itself (not an item below it, not where it was set aside).
bool names(const std::string& line, const std::string& path)
{
    for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1))
        if (endsNaming(line, at + path.size()))
            return true;
    return false;
}

// A database's companion is named by the database's own line ("<db> is damaged (its -wal companion
// is …)"); any other item by its path.
std::optional<std::pair<std::string, std::string>> companionOf(const std::string& path)
{
    for (const char* suffix : kCompanions)
        if (path.ends_with(suffix))
            return std::pair{path.substr(0, path.size() - std::string_view(suffix).size()), std::string(suffix)};
    return std::nullopt;
}

// Whether `line` names the item of an event launch folder at `path` where a later launch took it:
// the launch that finds the folder of one that has gone (crashed, killed) moves what is in it to a
// launch folder of its own, and hands it back to the events folder when it ends.
bool namesWhereAdopted(const std::string& line, const fs::path& path)
{
    const fs::path launch = path.parent_path();
    if (launch.extension() != ".launch")
        return false;
    const std::string events = launch.parent_path().string();
    const std::string name = path.filename().string();
    for (std::size_t at = line.find(events + "/"); at != std::string::npos; at = line.find(events + "/", at + 1)) {
        std::size_t from = at + events.size() + 1;
        // "<events>/<name>", or "<events>/<another>.launch/<name>"
        if (const std::size_t slash = line.find('/', from); slash != std::string::npos
            && std::string_view(line).substr(from, slash - from).ends_with(".launch")
            && line.find_first_of(" /", from) == slash)
            from = slash + 1;
        if (line.compare(from, name.size(), name) == 0 && endsNaming(line, from + name.size()))
            return true;
    }
    return false;
}

bool speaksOf(const std::string& line, const std::string& path)
{
    if (names(line, path) || namesWhereAdopted(line, path))
        return true;
    if (const auto companion = companionOf(path))
        return names(line, companion->first) && line.find("its " + companion->second + " companion") != std::string::npos;
    return false;
}

std::vector<std::string> linesSpeakingOf(const std::vector<std::string>& lines, const std::string& path)
{
    std::vector<std::string> speaking;
    for (const std::string& line : lines)
        if (speaksOf(line, path))
            speaking.push_back(line);
    return speaking;
}

bool isDatabase(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    return in.gcount() == sizeof header && std::string_view(header, sizeof header) == std::string_view("SQLite format 3\0", 16);
}

// What a normal run left below `root`, relative to it: every file (and every database's three
// companions, there or not) and every folder.
struct Walked {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> databases; // of the files, those SQLite keeps
};

Walked walk(const fs::path& root)
{
    Walked walked;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            continue;
        if (it->is_directory()) {
            walked.folders.push_back(relative);
        } else if (it->is_regular_file()) {
            walked.files.push_back(relative);
            if (isDatabase(it->path())) {
                walked.databases.push_back(relative);
                for (const char* suffix : kCompanions)
                    walked.files.push_back(relative + suffix);
            }
        }
    }
    std::sort(walked.files.begin(), walked.files.end());
    walked.files.erase(std::unique(walked.files.begin(), walked.files.end()), walked.files.end());
    std::sort(walked.folders.begin(), walked.folders.end());
    return walked;
}

struct Kind {
    const char* name;
    bool folders; // planted at the folders, else at the files
    // Plants at `at`; `outside` is the folder outside for this copy, `victim` the file in it.
    std::function<void(const fs::path& at, const fs::path& outside, const fs::path& victim)> plant;
};

const Kind kLinkToAFileOutside{"a link to a file outside", false,
    [](const fs::path& at, const fs::path&, const fs::path& victim) { fs::create_symlink(victim, at); }};
const Kind kLinkToDevZero{"a link to /dev/zero", false,
    [](const fs::path& at, const fs::path&, const fs::path&) { fs::create_symlink("/dev/zero", at); }};
const Kind kDanglingLink{"a dangling link", false, [](const fs::path& at, const fs::path& outside, const fs::path&) {
    fs::create_symlink(outside / ("absent-" + at.filename().string()), at);
}};
const Kind kNamedPipe{"a named pipe", false,
    [](const fs::path& at, const fs::path&, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; }};
const Kind kSparseFile{"a sparse file of 20 GB", false, [](const fs::path& at, const fs::path&, const fs::path&) {
    std::ofstream(at).flush();
    fs::resize_file(at, std::uintmax_t{20} << 30);
}};
const Kind kHardLinkToAFileOutside{"a hard link to a file outside", false,
    [](const fs::path& at, const fs::path&, const fs::path& victim) { fs::create_hard_link(victim, at); }};
// The folder's own files go outside with it: a run that followed the link would find them.
const Kind kLinkInPlaceOfAFolder{"a link in place of a folder", true, [](const fs::path& at, const fs::path& outside, const fs::path&) {
    // Named by its whole path: folders of one name at one depth each have their own place.
    std::string name = at.relative_path().string();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path moved = outside / name;
    fs::rename(at, moved);
    ::chmod(moved.c_str(), 0755);
    fs::create_directory_symlink(moved, at);
}};

// What no run of the system makes, each at a file's name: a socket, a character device (the
// kernel's zero device), a folder holding a file.
const Kind kSocket{"a socket", false, [](const fs::path& at, const fs::path&, const fs::path&) {
    ASSERT_EQ(::mknod(at.c_str(), S_IFSOCK | 0600, 0), 0) << at << ": " << std::strerror(errno);
}};
const Kind kCharacterDevice{"a character device", false, [](const fs::path& at, const fs::path&, const fs::path&) {
    ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0) << at << ": " << std::strerror(errno);
}};
const Kind kFolderInPlaceOfAFile{"a folder in place of a file", false, [](const fs::path& at, const fs::path&, const fs::path&) {
    fs::create_directory(at);
    std::ofstream(at / "inside") << "planted";
}};
// A named pipe whose set-aside name is taken already, by a file of its own: the copy set aside
// takes another name, and the file there keeps its bytes.
const Kind kNamedPipeBesideADamaged{"a named pipe with its .damaged name taken", false,
    [](const fs::path& at, const fs::path&, const fs::path&) {
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
        std::ofstream(at.string() + ".damaged") << "set aside before";
    }};

// A run ends within seconds; one that hangs is given up well before the suite's time is out.
constexpr double kRunLimitSeconds = 90;

// Hours since 1970.
std::int64_t hourOf(std::chrono::system_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::hours>(at.time_since_epoch()).count();
}

// The hour the picture kept at `name` of the used container was drawn (written), when `name` is a
// kept picture. A run reads a kept picture only when it draws it, and which pictures a run draws
// changes with the hour: the sandbox gives every hour the same weather, but the forecast's six-hour
// steps gather other hours of it as the hour moves on, and so show other symbols.
std::optional<std::int64_t> keptPictureHour(const fs::path& used, const std::string& name)
{
    struct stat status {};
    if (name.find("/Caches/RenderedImages/") == std::string::npos || ::lstat((used / name).c_str(), &status) != 0)
        return std::nullopt;
    return status.st_mtime / 3600;
}

// The inode at `at`, not following a link; 0 when nothing stands there.
ino_t inodeAt(const fs::path& at)
{
    struct stat status {};
    return ::lstat(at.c_str(), &status) == 0 ? status.st_ino : 0;
}

// What the used container went through before things are planted in it.
enum class Used {
    Normally,      // one run
    AfterACrash,   // one run, then one that crashed
    AfterAKill,    // one run, then one killed once it showed its forecast
    AfterAHandOff, // runs with the panel application installed, handed the device
    OnAFullDisk,   // one run on a small disk, then one with the disk full
};

const char* nameOf(Used used)
{
    switch (used) {
    case Used::Normally: return "used normally";
    case Used::AfterACrash: return "after a crash";
    case Used::AfterAKill: return "after a kill";
    case Used::AfterAHandOff: return "after a hand-off";
    case Used::OnAFullDisk: return "on a full disk";
    }
    return "";
}

// The applications installed beside this one for the runs of a hand-off: the panel's current one.
constexpr const char* kPanelInstalled = "ZE_INSTALLED_APPLICATIONS=example.gauge.ze.panel, zepanelapp";
// Room for a used container's stores; filled to the last byte for the second run.
constexpr std::uint64_t kSmallDiskBytes = 4 * 1024 * 1024;
// Copies of a kind running side by side, at most (see runsSideBySide).
constexpr std::size_t kSideBySide = 2;

// One copy of the used container with one kind planted at `planted`, and its two runs.
struct Copy {
    fs::path root;
    fs::path outside;
    std::vector<fs::path> planted;
    std::map<std::string, Item> outsideBefore;
    TimedRun first;
    TimedRun second;
    // What stood at each planted name after the first run.
    std::vector<fs::file_status> after;
    // For each planted name: the hour its picture was drawn, where the used container kept a
    // picture there (keptPictureHour); and whether the thing planted there still stood after the
    // first run, the very one (its inode).
    std::vector<std::optional<std::int64_t>> pictureHour;
    std::vector<ino_t> plantedInode;
    std::vector<bool> untouched;
    // The hour the first run ran in, when it began and ended in one.
    std::optional<std::int64_t> firstHour;
    std::string outsideChanged;
};

class PlantedThingsTest : public AcceptanceRuns {
protected:
    // The runs of `used()` fill the container (once per kind in the program, then copied), which
    // each copy of the kind then starts from.
    void SetUp() override
    {
        // The kind's server, not a sandbox of the case's own: the container names its address.
        const std::string kind = std::string("PlantedThingsTest: ") + nameOf(used());
        ASSERT_NO_FATAL_FAILURE(useServer(usedServer(kind)));
        handOff_ = used() == Used::AfterAHandOff;
        ASSERT_TRUE(copyUsedContainer(kind, used_, [this](const fs::path& root) { use(root); }));
        if (fs::is_directory(received_))
            for (const auto& entry : fs::directory_iterator(received_))
                recordedBefore_[entry.path()] = entry.file_size();
        // What the way of use leaves that a normal run does not, for the kinds to be planted at.
        const auto holds = [this](const auto& found) {
            for (auto it = fs::recursive_directory_iterator(used_); it != fs::recursive_directory_iterator(); ++it)
                if (found(it->path()))
                    return true;
            return false;
        };
        if (used() == Used::AfterACrash) {
            EXPECT_TRUE(holds([](const fs::path& p) { return p.extension() == ".mdyrecord" && p.filename() != "binary_images.mdyrecord"; }))
                << "no record of the crash";
        } else if (used() == Used::AfterAKill) {
            EXPECT_TRUE(holds([](const fs::path& p) { return p.extension() == ".launch"; })) << "no launch folder of the killed run";
        } else if (used() == Used::AfterAHandOff) {
            EXPECT_TRUE(holds([](const fs::path& p) { return p.filename() == ".NPAifv.ser"; })) << "no hand-off file";
        }
    }

    // Fills the container at `root` as `used()` says.
    void use(const fs::path& root)
    {
        if (used() == Used::OnAFullDisk) {
            // The runs go on a small disk of their own; what they leave is copied to an ordinary
            // folder, where the copies of a kind are made.
            const fs::path onDisk = fs::path(container_.path()) / "on-a-small-disk";
            fs::create_directories(onDisk / "Application");
            platform::testing::ScopedSmallDisk disk((onDisk / "Application").string(), kSmallDiskBytes);
            ASSERT_TRUE(disk.mounted()) << disk.reason();
            ASSERT_NO_FATAL_FAILURE(useNormally(onDisk));
            ASSERT_TRUE(disk.fill()) << disk.reason();
            const TimedRun full = timedRun(in(onDisk, "used", {"Oslo"}), kRunLimitSeconds);
            ASSERT_TRUE(full.ended) << full.tail();
            disk.giveSpaceBack();
            std::string why;
            ASSERT_TRUE(copyTreeExactly(onDisk, root, why)) << why;
            return;
        }
        ASSERT_NO_FATAL_FAILURE(useNormally(root));
        if (used() == Used::AfterACrash) {
            const TimedRun crashed = timedRun(in(root, "used", {"--crash-test", "Oslo"}), kRunLimitSeconds);
            ASSERT_TRUE(crashed.hasLineContaining("crashing on purpose (--crash-test)")) << crashed.tail();
        } else if (used() == Used::AfterAKill) {
            platform::testing::ChildProcess killed(in(root, "used", {"Oslo"}), platform::testing::ChildProcess::ErrorOutput::Read);
            bool shown = false;
            while (const std::optional<std::string> line = killed.readLine(kRunLimitSeconds))
                if ((shown = line->starts_with("Oslo (Oslo, ")))
                    break;
            killed.stop(SIGKILL);
            ASSERT_TRUE(shown) << "the run to be killed showed no forecast";
        }
    }

    virtual Used used() const { return Used::Normally; }

    void useNormally(const fs::path& root)
    {
        const TimedRun first = timedRun(in(root, "used", {"Oslo"}), kRunLimitSeconds);
        ASSERT_TRUE(first.ended) << first.tail();
        ASSERT_EQ(first.status, 0) << first.tail();
    }

    // ze-weather's command line on the container at `root`, its screens in a folder of `label`:
    // copies side by side each have their own.
    std::vector<std::string> in(const fs::path& root, const std::string& label, const std::vector<std::string>& more) const
    {
        std::vector<std::string> line = argumentsWithScreens(screens_ / label, more);
        line.insert(line.begin(), {"/usr/bin/env", "ZE_CONTAINER=" + root.string()});
        if (handOff_)
            line.insert(line.begin() + 1, kPanelInstalled);
        return line;
    }

    // The groups of names planted together: the files, the databases, then each kind of companion
    // apart (the database's line names them); or the folders, a depth at a time.
    static std::vector<std::vector<std::string>> groupsOf(const Walked& walked, bool folders)
    {
        std::map<std::string, std::vector<std::string>> groups;
        for (const std::string& name : folders ? walked.folders : walked.files) {
            std::string key;
            if (folders)
                key = std::string(static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')), '/');
            else if (const auto companion = companionOf(name))
                key = companion->second;
            else if (std::find(walked.databases.begin(), walked.databases.end(), name) != walked.databases.end())
                key = "databases";
            groups[key].push_back(name);
        }
        std::vector<std::vector<std::string>> ordered;
        for (auto& [key, names] : groups)
            ordered.push_back(std::move(names));
        return ordered;
    }

    void plantEverywhere(const Kind& kind)
    {
        const Walked walked = walk(used_);
        ASSERT_FALSE(walked.files.empty());
        ASSERT_FALSE(walked.folders.empty());
        const std::vector<std::vector<std::string>> groups = groupsOf(walked, kind.folders);
        std::vector<Copy> copies(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            Copy& copy = copies[i];
            copy.root = fs::path(container_.path()) / ("planted-" + std::to_string(i));
            copy.outside = fs::path(container_.path()) / ("outside-" + std::to_string(i));
            fs::copy(used_, copy.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::create_directories(copy.outside);
            std::ofstream(copy.outside / "victim") << kVictim;
            ::chmod((copy.outside / "victim").c_str(), 0644);
            for (const std::string& name : groups[i]) {
                const fs::path at = copy.root / name;
                if (!kind.folders)
                    fs::remove(at);
                kind.plant(at, copy.outside, copy.outside / "victim");
                copy.planted.push_back(at);
                copy.pictureHour.push_back(keptPictureHour(used_, name));
                copy.plantedInode.push_back(inodeAt(at));
            }
            markUnread(copy.outside);
            copy.outsideBefore = snapshot(copy.outside);
        }

        std::atomic<std::size_t> next{0};
        auto runCopies = [&] {
            for (std::size_t i; (i = next++) < copies.size();) {
                Copy& copy = copies[i];
                const std::string label = "copy-" + std::to_string(i);
                const std::int64_t began = hourOf(std::chrono::system_clock::now());
                copy.first = timedRun(in(copy.root, label, {"Oslo"}), kRunLimitSeconds);
                if (hourOf(std::chrono::system_clock::now()) == began)
                    copy.firstHour = began;
                for (std::size_t p = 0; p < copy.planted.size(); ++p) {
                    copy.after.push_back(fs::symlink_status(copy.planted[p]));
                    copy.untouched.push_back(inodeAt(copy.planted[p]) == copy.plantedInode[p]);
                }
                copy.second = timedRun(in(copy.root, label, {"Oslo"}), kRunLimitSeconds);
                copy.outsideChanged = differences(copy.outsideBefore, snapshot(copy.outside));
            }
        };
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < std::min(runsSideBySide(kSideBySide), copies.size()); ++t)
            threads.emplace_back(runCopies);
        for (std::thread& thread : threads)
            thread.join();

        std::size_t planted = 0;
        std::size_t named = 0;
        std::size_t ended = 0;
        std::size_t secondLines = 0;
        std::size_t outsideUnchanged = 0;
        std::size_t undrawnPictures = 0;
        for (const Copy& copy : copies) {
            SCOPED_TRACE(copy.root.filename().string());
            ended += copy.first.ended + copy.second.ended;
            EXPECT_TRUE(copy.first.ended) << "the run did not end by itself within " << kRunLimitSeconds << " s:" << copy.first.tail();
            EXPECT_EQ(copy.first.status, 0) << copy.first.tail(40);
            EXPECT_TRUE(copy.first.hasLine("Oslo (Oslo, ")) << "no forecast:" << copy.first.tail();
            // The kept pictures the first run did not draw, as the hour had moved on since they were
            // (see keptPictureHour): they stand untouched and unnamed, and a later run that draws
            // one meets it first.
            std::vector<fs::path> undrawn;
            for (std::size_t i = 0; i < copy.planted.size(); ++i) {
                const fs::path& at = copy.planted[i];
                ++planted;
                const std::vector<std::string> speaking = linesSpeakingOf(copy.first.lines, at.string());
                const std::vector<std::string> again = linesSpeakingOf(copy.second.lines, at.string());
                secondLines += again.size();
                if (speaking.empty() && copy.untouched[i] && copy.pictureHour[i] && copy.pictureHour[i] != copy.firstHour) {
                    undrawn.push_back(at);
                    EXPECT_LE(again.size(), 1u) << at << " was named more than once by the next launch: " << ::testing::PrintToString(again);
                    continue;
                }
                named += speaking.size() == 1;
                EXPECT_EQ(speaking.size(), 1u) << at << " was not named in one line: " << ::testing::PrintToString(speaking);
                // What stands there now is the system's own, or nothing.
                const fs::file_status now = copy.after[i];
                EXPECT_TRUE(!fs::exists(now) || (kind.folders ? fs::is_directory(now) : fs::is_regular_file(now)))
                    << at << " is still " << kind.name;
                EXPECT_EQ(again, std::vector<std::string>{}) << at << " was named again by the next launch";
            }
            undrawnPictures += undrawn.size();
            // Beyond the planted things' own lines, no store says more than one line of a fault.
            std::vector<std::string> others;
            for (const std::string& line : copy.first.lines)
                if (std::none_of(copy.planted.begin(), copy.planted.end(), [&](const fs::path& at) { return speaksOf(line, at.string()); }))
                    others.push_back(line);
            EXPECT_TRUE(atMostOneFaultLineEach(others));

            EXPECT_TRUE(copy.second.ended) << "the next run did not end by itself within " << kRunLimitSeconds << " s:" << copy.second.tail();
            EXPECT_EQ(copy.second.status, 0) << copy.second.tail(40);
            std::vector<std::string> secondOwn;
            for (const std::string& line : copy.second.lines)
                if (std::none_of(undrawn.begin(), undrawn.end(), [&](const fs::path& at) { return speaksOf(line, at.string()); }))
                    secondOwn.push_back(line);
            EXPECT_TRUE(std::none_of(secondOwn.begin(), secondOwn.end(), [](const std::string& line) { return line.find(" is damaged (") != std::string::npos; }))
                << "the next run still found damage:" << copy.second.linesWith(" is damaged (");
            EXPECT_TRUE(storeFaultLines(secondOwn).empty()) << "the next run spoke of a fault:" << faultLineCounts(secondOwn);
            outsideUnchanged += copy.outsideChanged.empty();
            EXPECT_TRUE(noneListed(copy.outsideChanged)) << "outside the container";
            std::size_t firstNaming = 0;
            std::size_t secondNaming = 0;
            for (const fs::path& at : copy.planted) {
                firstNaming += linesSpeakingOf(copy.first.lines, at.string()).size();
                secondNaming += linesSpeakingOf(copy.second.lines, at.string()).size();
            }
            std::printf("[ measured ] %s at %zu, such as %s: run 1 %s status %d, %.1f s, %zu lines naming them; run 2 %s status %d, "
                        "%.1f s, %zu lines naming them\n",
                kind.name, copy.planted.size(), fs::relative(copy.planted.front(), copy.root).c_str(),
                copy.first.ended ? "ended," : "killed,", copy.first.status, copy.first.total.count(), firstNaming,
                copy.second.ended ? "ended," : "killed,", copy.second.status, copy.second.total.count(), secondNaming);
        }
        std::printf("[ measured ] %s at %zu %s in %zu copies: runs ended by themselves %zu of %zu; named in one line in run 1: "
                    "%zu of %zu; kept pictures of another hour not drawn in run 1: %zu; lines naming them in run 2: %zu; outside "
                    "unchanged in %zu of %zu copies\n",
            kind.name, planted, kind.folders ? "folders" : "files (companions included)", copies.size(), ended, 2 * copies.size(),
            named, planted, undrawnPictures, secondLines, outsideUnchanged, copies.size());

        // Nothing outside reached a server (in what it took since the case began).
        for (const auto& entry : fs::directory_iterator(received_)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const auto before = recordedBefore_.find(entry.path());
            in.seekg(before == recordedBefore_.end() ? 0 : static_cast<std::streamoff>(before->second));
            const std::string recorded(std::istreambuf_iterator<char>(in), {});
            EXPECT_EQ(recorded.find("VICTIM"), std::string::npos) << entry.path() << " holds what a file outside holds";
        }
    }

    // A copy of the used container, its runs labelled `label`.
    fs::path copyOfUsed(const std::string& label)
    {
        const fs::path root = fs::path(container_.path()) / label;
        fs::copy(used_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return root;
    }

    // A regular file of a 250-character name in every folder, beside every store: a copy set aside
    // as "<name>.damaged" would not fit the file-name limit. A store that lists its folder sets it
    // aside once; the others leave it alone; none names it again at the next launch.
    void plantLongNamesBesideEveryStore()
    {
        const Walked walked = walk(used_);
        const fs::path root = copyOfUsed("long-names");
        const std::string name = std::string(240, 'n') + "-beside-it";
        ASSERT_EQ(name.size(), 250u);
        std::vector<fs::path> planted;
        for (const std::string& folder : walked.folders) {
            planted.push_back(root / folder / name);
            std::ofstream(planted.back()) << "planted";
        }
        const TimedRun first = timedRun(in(root, "long-names", {"Oslo"}), kRunLimitSeconds);
        const TimedRun second = timedRun(in(root, "long-names", {"Oslo"}), kRunLimitSeconds);
        ASSERT_TRUE(first.ended) << first.tail();
        EXPECT_EQ(first.status, 0) << first.tail(40);
        EXPECT_TRUE(first.hasLine("Oslo (Oslo, ")) << "no forecast:" << first.tail();
        EXPECT_FALSE(first.hasLineContaining("File name too long")) << first.linesWith("File name too long");
        std::size_t named = 0;
        for (const fs::path& at : planted) {
            const std::vector<std::string> speaking = linesSpeakingOf(first.lines, at.string());
            named += speaking.size();
            EXPECT_LE(speaking.size(), 1u) << at << " was named more than once: " << ::testing::PrintToString(speaking);
            EXPECT_EQ(linesSpeakingOf(second.lines, at.string()), std::vector<std::string>{}) << at << " was named again by the next launch";
            if (!speaking.empty())
                std::printf("[ measured ] a name of 250 characters in %s: named once and set aside\n", fs::relative(at.parent_path(), root).c_str());
        }
        ASSERT_TRUE(second.ended) << second.tail();
        EXPECT_EQ(second.status, 0) << second.tail(40);
        EXPECT_FALSE(second.hasLineContaining(" is damaged (")) << "the next run still found damage:" << second.linesWith(" is damaged (");
        EXPECT_TRUE(storeFaultLines(second.lines).empty()) << "the next run spoke of a fault:" << faultLineCounts(second.lines);
        std::printf("[ measured ] a name of 250 characters beside each store, in %zu folders: named in run 1 %zu times; run 1 %.1f s, "
                    "run 2 %.1f s\n",
            planted.size(), named, first.total.count(), second.total.count());
    }

    enum class HeldLock { Flock, Fcntl };
    // When the other process takes its locks: before the run starts, or mid-run, once the run has
    // shown its first screen (its stores open, their files locked and let go by the run as it goes).
    enum class Taken { BeforeTheRun, MidRun };

    // The files (and, for flock, the folders and the crash kit's launch marker) another process
    // holds a lock of `kind` on, in the copy at `root`, made ready for it.
    static std::vector<std::string> lockable(const fs::path& root, const Walked& walked, HeldLock kind)
    {
        std::vector<std::string> held;
        // A clean ending removes a write-ahead log's shared-memory index; another process may keep
        // one there, locked, all the same (a store in rollback mode never opens it).
        if (kind == HeldLock::Fcntl)
            for (const std::string& database : walked.databases)
                std::ofstream(root / (database + "-shm"), std::ios::app).flush();
        for (const std::string& file : walked.files)
            if (fs::is_regular_file(fs::symlink_status(root / file)))
                held.push_back((root / file).string());
        if (kind == HeldLock::Flock) {
            for (const std::string& folder : walked.folders)
                held.push_back((root / folder).string());
            // Removed at the end of every run: a stuck process may hold it all the same.
            for (const std::string& folder : walked.folders)
                if (fs::path(folder).filename() == "v3" && fs::exists(root / folder / "active")) {
                    std::ofstream(root / folder / "launchmarker").flush();
                    held.push_back((root / folder / "launchmarker").string());
                }
        }
        return held;
    }

    // Another process holds a lock of `kind` on every file the used run left (and, for flock, on
    // every folder, and on the crash kit's launch marker) for the whole of run 1, in one copy taken
    // before the run and in another taken mid-run, side by side: each run waits a bounded time for
    // each, names each file held at most once, and ends by itself; run 2, with the locks let go, says
    // nothing of them and finds nothing damaged. The diagnostic log's folder, every marks file and
    // every sending record are among them. With ZE_PLANTED_LOCK_EACH=1 one file at a time instead, in
    // a copy of its own, which says what a launch costs with each.
    void holdLocksOnEveryFile(HeldLock kind, std::vector<Taken> whens = {Taken::BeforeTheRun, Taken::MidRun})
    {
        const Walked walked = walk(used_);
        const std::string label = kind == HeldLock::Flock ? "flock" : "fcntl";
        const std::vector<std::string> all = lockable(copyOfUsed(label + "-count"), walked, kind);
        const auto among = [&](const std::function<bool(const fs::path&)>& is) {
            return std::count_if(all.begin(), all.end(), [&](const std::string& path) { return is(fs::path(path)); });
        };
        EXPECT_GT(among([](const fs::path& p) { return p.parent_path().filename() == "Marks"; }), 0) << "no marks file held";
        if (used() == Used::Normally) {
            EXPECT_GT(among([](const fs::path& p) { return p.filename().string().ends_with("-accepted"); }), 0) << "no sending record held";
        }
        if (kind == HeldLock::Flock) {
            EXPECT_EQ(among([](const fs::path& p) { return p.filename() == "ZVRDiaglogLogger"; }), 1) << "the diagnostic log's folder not held";
        }
        const char* each = std::getenv("ZE_PLANTED_LOCK_EACH");
        if (!each || std::string_view(each) != "1") {
            struct HeldCopy {
                Taken taken;
                std::string label;
                fs::path root;
                std::vector<std::string> paths;
                std::unique_ptr<platform::testing::ChildProcess> holder;
            };
            std::vector<HeldCopy> copies;
            // Every holder is started before the runs' threads: a child forked while another thread
            // of this process holds a lock (the allocator's, the standard output's) may never get it.
            for (const Taken taken : whens) {
                HeldCopy& copy = copies.emplace_back();
                copy.taken = taken;
                copy.label = label + (taken == Taken::MidRun ? "-mid-run" : "");
                copy.root = copyOfUsed(copy.label);
                copy.paths = lockable(copy.root, walked, kind);
                copy.holder = startHolder(kind, taken, copy.paths);
            }
            std::vector<std::thread> runs;
            for (HeldCopy& copy : copies)
                runs.emplace_back([&] { holdLocks(kind, copy.taken, copy.label, copy.root, copy.paths, *copy.holder); });
            for (std::thread& run : runs)
                run.join();
            return;
        }
        for (std::size_t i = 0; i < all.size(); ++i)
            for (const Taken taken : whens) {
                const std::string one = label + "-" + std::to_string(i) + (taken == Taken::MidRun ? "-mid-run" : "");
                const fs::path root = copyOfUsed(one);
                const std::vector<std::string> paths{lockable(root, walked, kind).at(i)};
                const std::unique_ptr<platform::testing::ChildProcess> holder = startHolder(kind, taken, paths);
                holdLocks(kind, taken, one, root, paths, *holder);
            }
    }

    // Locks `path` as another process would: flock, or an fcntl write lock on the whole file; a
    // database mid-run as an SQLite client does, in an exclusive transaction (a write lock on the
    // whole file cannot be had while the run reads it). Tries for a moment when the run itself holds
    // it; false when it could not be had.
    static bool lockAsAnotherProcess(HeldLock kind, Taken taken, const std::string& path)
    {
        if (kind == HeldLock::Fcntl && taken == Taken::MidRun && isDatabase(path)) {
            sqlite3* database = nullptr;
            const bool began = sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                && sqlite3_busy_timeout(database, 5000) == SQLITE_OK && sqlite3_exec(database, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            // Kept open, its transaction with it, until the holder is killed.
            return began;
        }
        const int fd = ::open(path.c_str(), (fs::is_directory(path) ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return false;
        for (int attempt = 0; attempt < (taken == Taken::MidRun ? 20 : 1); ++attempt) {
            if (kind == HeldLock::Flock) {
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    return true;
            } else {
                struct flock whole {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                if (::fcntl(fd, F_SETLK, &whole) == 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The other process: it says "holding <i>" for each of `lockable` it holds, then "held". Mid-run,
    // it takes them when told, on its standard input.
    static std::unique_ptr<platform::testing::ChildProcess> startHolder(HeldLock kind, Taken taken, const std::vector<std::string>& lockable)
    {
        return std::make_unique<platform::testing::ChildProcess>([lockable, kind, taken]() -> int {
            if (taken == Taken::MidRun) {
                char go = 0;
                if (::read(STDIN_FILENO, &go, 1) != 1)
                    return 1;
            }
            for (std::size_t i = 0; i < lockable.size(); ++i)
                if (lockAsAnotherProcess(kind, taken, lockable[i]))
                    std::printf("holding %zu\n", i);
            std::printf("held\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        });
    }

    void holdLocks(HeldLock kind, Taken taken, const std::string& label, const fs::path& root, const std::vector<std::string>& lockable,
        platform::testing::ChildProcess& holder)
    {
        std::vector<std::string> held;
        const auto readHeld = [&] {
            while (const std::optional<std::string> line = holder.readLine(60)) {
                if (*line == "held")
                    return true;
                if (line->starts_with("holding "))
                    held.push_back(lockable.at(std::stoul(line->substr(8))));
            }
            return false;
        };
        if (taken == Taken::BeforeTheRun) {
            ASSERT_TRUE(readHeld()) << "the holder did not take its locks";
        }
        bool told = false;
        const TimedRun first = timedRun(in(root, label, {"Oslo"}), kRunLimitSeconds, [&](const std::string& line) {
            if (taken == Taken::MidRun && !told && line.find("ze-weather: screen ") != std::string::npos) {
                told = true;
                EXPECT_TRUE(holder.writeInput("g"));
                EXPECT_TRUE(readHeld()) << "the holder did not take its locks";
            }
        });
        holder.stop(SIGKILL);
        const TimedRun second = timedRun(in(root, label, {"Oslo"}), kRunLimitSeconds);

        const std::string what = std::string(kind == HeldLock::Flock ? "flock" : "fcntl") + (taken == Taken::MidRun ? " taken mid-run" : "");
        ASSERT_TRUE(first.ended) << what << ": the run did not end by itself within " << kRunLimitSeconds << " s:" << first.tail();
        EXPECT_EQ(first.status, 0) << what << first.tail(40);
        EXPECT_TRUE(first.hasLine("Oslo (Oslo, ")) << what << ": no forecast:" << first.tail();
        EXPECT_FALSE(held.empty()) << what << ": nothing was held";
        std::size_t named = 0;
        for (const std::string& path : held) {
            // A companion's lock is met as its database's.
            const auto companion = companionOf(path);
            std::vector<std::string> speaking;
            for (const std::string& line : first.lines)
                if (line.find("locked") != std::string::npos && (names(line, path) || (companion && names(line, companion->first))))
                    speaking.push_back(line);
            EXPECT_LE(speaking.size(), 1u) << what << ": " << path << " was named more than once: " << ::testing::PrintToString(speaking);
            EXPECT_EQ(linesSpeakingOf(second.lines, path), std::vector<std::string>{}) << what << ": " << path << " was named by the next launch";
            if (!speaking.empty()) {
                ++named;
                std::printf("[ measured ] %s held on %s: %s\n", what.c_str(), fs::relative(path, root).c_str(), speaking.front().c_str());
            }
        }
        // Beyond the held files' own lines, no store says more than one line of a fault, nor a lock
        // met statement after statement, and no run waits on itself.
        EXPECT_TRUE(atMostOneFaultLineEach(first.lines)) << what;
        EXPECT_FALSE(first.hasLineContaining("database is locked")) << what << first.linesWith("database is locked");
        ASSERT_TRUE(second.ended) << what << ": the next run did not end by itself within " << kRunLimitSeconds << " s:" << second.tail();
        EXPECT_EQ(second.status, 0) << what << second.tail(40);
        EXPECT_FALSE(second.hasLineContaining(" is damaged (")) << what << ": the next run found damage:" << second.linesWith(" is damaged (");
        EXPECT_FALSE(second.hasLineContaining("locked")) << what << second.linesWith("locked");
        EXPECT_TRUE(storeFaultLines(second.lines).empty()) << what << ": the next run spoke of a fault:" << faultLineCounts(second.lines);
        std::printf("[ measured ] a %s lock held by another process on %zu of %zu %s (such as %s): run 1 %s %.1f s (last screen "
                    "after %.1f s), %zu of them named; run 2 %.1f s\n",
            what.c_str(), held.size(), lockable.size(), kind == HeldLock::Flock ? "files and folders" : "files",
            fs::relative(lockable.front(), root).c_str(), first.ended ? "ended," : "killed,", first.total.count(),
            first.lastScreen.count(), named, second.total.count());
    }

    const fs::path used_ = fs::path(container_.path()) / "used";
    bool handOff_ = false;
    // How much of each of the server's records was there as the case began.
    std::map<fs::path, std::uintmax_t> recordedBefore_;
};


class PlantedLinkToAFileOutside : public PlantedThingsTest {};
TEST_F(PlantedLinkToAFileOutside, AtEveryFileIsNamedOnceAndNothingOutsideIsTouched) { plantEverywhere(kLinkToAFileOutside); }

class PlantedLinkToDevZero : public PlantedThingsTest {};
TEST_F(PlantedLinkToDevZero, AtEveryFileIsNamedOnceAndNothingOutsideIsTouched) { plantEverywhere(kLinkToDevZero); }

class PlantedDanglingLink : public PlantedThingsTest {};
TEST_F(PlantedDanglingLink, AtEveryFileIsNamedOnceAndNothingOutsideIsMade) { plantEverywhere(kDanglingLink); }

class PlantedNamedPipe : public PlantedThingsTest {};
TEST_F(PlantedNamedPipe, AtEveryFileHoldsNoRunAndIsNamedOnce) { plantEverywhere(kNamedPipe); }

class PlantedSparseFile : public PlantedThingsTest {};
TEST_F(PlantedSparseFile, AtEveryFileIsNamedOnceAndNeverRead) { plantEverywhere(kSparseFile); }

class PlantedHardLinkToAFileOutside : public PlantedThingsTest {};
TEST_F(PlantedHardLinkToAFileOutside, AtEveryFileIsNamedOnceAndNothingOutsideIsReadOrWritten) { plantEverywhere(kHardLinkToAFileOutside); }

class PlantedLinkInPlaceOfAFolder : public PlantedThingsTest {};
TEST_F(PlantedLinkInPlaceOfAFolder, AtEveryFolderIsNamedOnceAndNothingOutsideIsTouched) { plantEverywhere(kLinkInPlaceOfAFolder); }

class PlantedSocket : public PlantedThingsTest {};
TEST_F(PlantedSocket, AtEveryFileIsNamedOnceAndSetAside) { plantEverywhere(kSocket); }

class PlantedCharacterDevice : public PlantedThingsTest {};
TEST_F(PlantedCharacterDevice, AtEveryFileIsNamedOnceAndNeverRead) { plantEverywhere(kCharacterDevice); }

class PlantedBesideADamaged : public PlantedThingsTest {};
TEST_F(PlantedBesideADamaged, AtEveryFileIsSetAsideUnderAnotherName) { plantEverywhere(kNamedPipeBesideADamaged); }

// Every kind (a thing planted at each file or folder, names of 250 characters, a lock held), by name.
const std::vector<std::string>& everyKind()
{
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> names;
        for (const Kind* kind : {&kLinkToAFileOutside, &kLinkToDevZero, &kDanglingLink, &kNamedPipe, &kSparseFile,
                 &kHardLinkToAFileOutside, &kLinkInPlaceOfAFolder, &kSocket, &kCharacterDevice, &kFolderInPlaceOfAFile,
                 &kNamedPipeBesideADamaged})
            names.emplace_back(kind->name);
        names.insert(names.end(), {"names of 250 characters", "flock locks held", "fcntl locks held"});
        return names;
    }();
    return kinds;
}

const Kind* kindNamed(const std::string& name)
{
    for (const Kind* kind : {&kLinkToAFileOutside, &kLinkToDevZero, &kDanglingLink, &kNamedPipe, &kSparseFile,
             &kHardLinkToAFileOutside, &kLinkInPlaceOfAFolder, &kSocket, &kCharacterDevice, &kFolderInPlaceOfAFile,
             &kNamedPipeBesideADamaged})
        if (name == kind->name)
            return kind;
    return nullptr;
}

struct UsedCase {
    Used used;
    std::string kind;
};

// The kinds planted in a container used otherwise than normally: every kind with
// ZE_PLANTED_USED_ALL=1; else one of each family (a link at the files, a link at the folders, what
// blocks an open, what must be set aside under another name, a lock held).
std::vector<UsedCase> usedCases(Used used)
{
    const char* all = std::getenv("ZE_PLANTED_USED_ALL");
    // What a used container adds is files (a crashed launch's leftovers, hand-off files, what a full
    // disk left half written): the subset CI runs plants at every file three ways and holds its
    // locks; the links in place of folders are the normal container's cases. Every kind with
    // ZE_PLANTED_USED_ALL=1.
    std::vector<std::string> some{kLinkToAFileOutside.name, kNamedPipeBesideADamaged.name, kFolderInPlaceOfAFile.name, "fcntl locks held"};
    // After a crash, what the crashed launch left (its event packages, partial uploads and
    // temporaries) is met by a hard link and a dangling link too, and its folders by a link.
    if (used == Used::AfterACrash)
        some = {kLinkInPlaceOfAFolder.name, kHardLinkToAFileOutside.name, kDanglingLink.name, kFolderInPlaceOfAFile.name, "fcntl locks held"};
    std::vector<UsedCase> cases;
    for (const std::string& kind : all && std::string_view(all) == "1" ? everyKind() : some)
        cases.push_back({used, kind});
    return cases;
}

void PrintTo(const UsedCase& c, std::ostream* out) { *out << c.kind; }

std::string caseName(const ::testing::TestParamInfo<UsedCase>& info)
{
    std::string name;
    for (const char c : info.param.kind)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class PlantedInAUsedContainer : public PlantedThingsTest, public ::testing::WithParamInterface<UsedCase> {
protected:
    Used used() const override { return GetParam().used; }
};

TEST_P(PlantedInAUsedContainer, IsNamedOnceAndNothingOutsideIsTouched)
{
    const std::string& kind = GetParam().kind;
    if (const Kind* planted = kindNamed(kind))
        plantEverywhere(*planted);
    else if (kind == "names of 250 characters")
        plantLongNamesBesideEveryStore();
    else // what a used container adds is there from the start: taken mid-run in the normal one alone
        holdLocksOnEveryFile(kind == "flock locks held" ? HeldLock::Flock : HeldLock::Fcntl, {Taken::BeforeTheRun});
}

// One CTest case for each way of use, so they run side by side.
INSTANTIATE_TEST_SUITE_P(AfterACrash, PlantedInAUsedContainer, ::testing::ValuesIn(usedCases(Used::AfterACrash)), caseName);
INSTANTIATE_TEST_SUITE_P(AfterAKill, PlantedInAUsedContainer, ::testing::ValuesIn(usedCases(Used::AfterAKill)), caseName);
INSTANTIATE_TEST_SUITE_P(AfterAHandOff, PlantedInAUsedContainer, ::testing::ValuesIn(usedCases(Used::AfterAHandOff)), caseName);
INSTANTIATE_TEST_SUITE_P(OnAFullDisk, PlantedInAUsedContainer, ::testing::ValuesIn(usedCases(Used::OnAFullDisk)), caseName);

// Exchanges the items at `a` and `b` (renameat2 with RENAME_EXCHANGE) every millisecond until
// stopped: whatever a run finds at `a` is one moment the container's own, the next a link leading
// outside.
class Swapper {
public:
    Swapper(fs::path a, fs::path b)
        : thread_([this, a = std::move(a), b = std::move(b)] {
            while (!stop_.load()) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps_;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() { stop(); }

    // Stops swapping; how many exchanges were made.
    std::size_t stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        return swaps_;
    }

private:
    std::atomic<bool> stop_{false};
    std::size_t swaps_ = 0;
    std::thread thread_;
};

// How a target is raced: swapped with a link to a copy of it outside, every millisecond for the
// whole run; or removed (the whole container), once the run has opened it.
enum class Race { Swap, Removal };

// What the race swaps: each folder of the container, and five of its store files (its databases
// first); and the whole container, swapped and removed. With ZE_PLANTED_RACE_ALL=1 every one of
// them, each also where openat2 is missing; else a few: the folder of the first database, the
// folder above it and that database, the whole container swapped and removed, and the whole
// container's two again where openat2 is missing.
// After a crash, the crash kit's "processing" folder, which the run moves the crashed report into,
// its copy outside holding a folder named like that report; after a kill, the event kit's folder,
// whose copy outside holds the killed launch's folder, which the run takes over and removes. Each
// also where openat2 is missing.
struct RaceTarget {
    std::string relative; // empty: the whole container
    bool folder = false;
    Race race = Race::Swap;
    // Run as on a kernel without openat2 (ze-test-without-openat2): the walk beneath the root
    // takes its step-by-step way.
    bool withoutOpenat2 = false;
    // Items of the container (relative to its root) that the run brings into the raced folder: the
    // copy outside holds a copy of each under its name, for a run that followed the link to find.
    std::vector<std::string> namedLike = {};

    bool whole() const { return relative.empty(); }
    std::string name() const
    {
        std::string text = whole() ? "the whole container" : relative;
        if (race == Race::Removal)
            text += ", removed";
        return withoutOpenat2 ? text + ", without openat2" : text;
    }
};

// The folders of `walked` whose name is `name` and whose parent's is `parent`.
std::vector<std::string> foldersNamed(const Walked& walked, std::string_view parent, std::string_view name)
{
    std::vector<std::string> found;
    for (const std::string& folder : walked.folders)
        if (fs::path(folder).filename() == name && fs::path(folder).parent_path().filename() == parent)
            found.push_back(folder);
    return found;
}

// The targets of a container used otherwise than normally: what the run moves into a folder of its
// own from another, raced with an outside copy holding folders named alike.
std::vector<RaceTarget> usedRaceTargets(const Walked& walked, Used used)
{
    std::vector<RaceTarget> targets;
    if (used == Used::AfterACrash) {
        // The crashed report waits in "active" (or "pending") for the run to move it on.
        for (const std::string& processing : foldersNamed(walked, "v3", "processing")) {
            RaceTarget target{processing, true};
            const fs::path v3 = fs::path(processing).parent_path();
            for (const std::string& folder : walked.folders)
                if (const fs::path parent = fs::path(folder).parent_path(); parent == v3 / "active" || parent == v3 / "pending")
                    target.namedLike.push_back(folder);
            targets.push_back(std::move(target));
        }
    } else if (used == Used::AfterAKill) {
        // The events folder is the one holding the killed launch's folder ("<UUID>.launch").
        for (const std::string& folder : walked.folders)
            if (fs::path(folder).extension() == ".launch")
                targets.push_back({fs::path(folder).parent_path().string(), true});
    }
    std::sort(targets.begin(), targets.end(), [](const RaceTarget& a, const RaceTarget& b) { return a.relative < b.relative; });
    targets.erase(std::unique(targets.begin(), targets.end(), [](const RaceTarget& a, const RaceTarget& b) { return a.relative == b.relative; }),
        targets.end());
    const std::size_t each = targets.size();
    for (std::size_t i = 0; i < each; ++i) {
        RaceTarget without = targets[i];
        without.withoutOpenat2 = true;
        targets.push_back(std::move(without));
    }
    return targets;
}

std::vector<RaceTarget> raceTargets(const Walked& walked, bool all, Used used)
{
    if (used != Used::Normally)
        return usedRaceTargets(walked, used);
    std::vector<std::string> storeFiles = walked.databases;
    for (const std::string& file : walked.files)
        if (storeFiles.size() < 5 && !companionOf(file) && std::find(storeFiles.begin(), storeFiles.end(), file) == storeFiles.end())
            storeFiles.push_back(file);
    storeFiles.resize(std::min<std::size_t>(storeFiles.size(), 5));
    std::vector<RaceTarget> targets;
    if (all) {
        for (const std::string& folder : walked.folders)
            targets.push_back({folder, true});
        for (const std::string& file : storeFiles)
            targets.push_back({file, false});
    } else if (!storeFiles.empty()) {
        const fs::path database = storeFiles.front();
        if (database.has_parent_path()) {
            targets.push_back({database.parent_path().string(), true});
            if (database.parent_path().has_parent_path())
                targets.push_back({database.parent_path().parent_path().string(), true});
        }
        targets.push_back({database.string(), false});
    }
    const std::vector<RaceTarget> wholeContainer{{"", true, Race::Swap}, {"", true, Race::Removal}};
    targets.insert(targets.end(), wholeContainer.begin(), wholeContainer.end());
    std::vector<RaceTarget> without;
    for (RaceTarget target : all ? targets : wholeContainer) {
        target.withoutOpenat2 = true;
        without.push_back(target);
    }
    targets.insert(targets.end(), without.begin(), without.end());
    return targets;
}

// The rounds each target is raced (ZE_PLANTED_RACE_ROUNDS, 1 when unset).
std::size_t raceRounds()
{
    const char* rounds = std::getenv("ZE_PLANTED_RACE_ROUNDS");
    const long count = rounds ? std::strtol(rounds, nullptr, 10) : 1;
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

// Whether the process `pid` holds `folder` open (a descriptor of its own names it).
bool holdsOpen(pid_t pid, const fs::path& folder)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == folder)
            return true;
    }
    return false;
}

// What a line says when the container's root no longer names the folder the run holds, or the
// folder held was removed.
constexpr const char* kRootElsewhere = "no longer names the container this run opened";
constexpr const char* kRootRemoved = "was removed during the run";

class PlantedRace : public PlantedThingsTest {
protected:
    struct Round {
        RaceTarget target;
        fs::path root;
        fs::path outside;
        std::map<std::string, Item> outsideBefore;
        TimedRun run;
        std::size_t swaps = 0;
        std::string outsideChanged;
        // The whole container: whether the run was seen holding it open before it was raced, and
        // whether anything stood at its name again after its removal.
        bool held = false;
        bool madeAnew = false;
    };

    // The round's run, from its start to its end, the whole container raced once the run holds it
    // open (before that, its name is the user's to choose: the run would hold whatever it led to),
    // anything else raced from the start.
    static TimedRun raceRun(Round& race, const std::vector<std::string>& line, const fs::path& link)
    {
        using Clock = std::chrono::steady_clock;
        const auto started = Clock::now();
        const auto left = [&] { return kRunLimitSeconds - Seconds(Clock::now() - started).count(); };
        std::optional<Swapper> swapper;
        if (!race.target.whole())
            swapper.emplace(race.root / race.target.relative, link);
        platform::testing::ChildProcess program(line, platform::testing::ChildProcess::ErrorOutput::Read);
        TimedRun run;
        std::thread remover;
        std::atomic<bool> ended{false};
        if (race.target.whole()) {
            // Looked for every millisecond: the root is opened within the run's first moments.
            while (!(race.held = holdsOpen(program.pid(), race.root)) && left() > 0 && !program.waitForExit(0.001)) {
            }
            if (race.held && race.target.race == Race::Swap) {
                swapper.emplace(race.root, link);
            } else if (race.held) {
                remover = std::thread([&race, &ended] {
                    // Removed in place: what the run makes meanwhile goes with it, until the
                    // folder itself is gone. Then nothing may stand at its name again.
                    std::error_code ignored;
                    while (fs::exists(fs::symlink_status(race.root)) && !ended.load())
                        fs::remove_all(race.root, ignored);
                    while (!ended.load() && !race.madeAnew) {
                        race.madeAnew = fs::exists(fs::symlink_status(race.root));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            }
        }
        for (;;) {
            std::optional<std::string> said = left() > 0 ? program.readLine(left()) : std::nullopt;
            if (!said)
                break;
            run.lines.push_back(std::move(*said));
        }
        const std::optional<int> exited = program.waitForExit(std::max(left(), 0.0));
        run.total = Clock::now() - started;
        run.ended = exited && WIFEXITED(*exited);
        run.status = run.ended ? WEXITSTATUS(*exited) : program.stop(SIGKILL);
        ended.store(true);
        if (remover.joinable())
            remover.join();
        if (swapper)
            race.swaps = swapper->stop();
        return run;
    }

    void raceEveryTarget()
    {
        const char* all = std::getenv("ZE_PLANTED_RACE_ALL");
        const std::vector<RaceTarget> targets = raceTargets(walk(used_), all && std::string_view(all) == "1", used());
        ASSERT_FALSE(targets.empty()) << "nothing to race in the used container";
        for (const RaceTarget& target : targets) {
            if (used() == Used::AfterACrash) {
                ASSERT_FALSE(target.namedLike.empty()) << "no crashed report waits to be moved into " << target.relative;
            }
        }
        const std::size_t rounds = raceRounds();
        std::vector<Round> races;
        for (const RaceTarget& target : targets)
            for (std::size_t round = 0; round < rounds; ++round)
                races.emplace_back().target = target;

        std::atomic<std::size_t> next{0};
        auto runRaces = [&] {
            for (std::size_t i; (i = next++) < races.size();) {
                Round& race = races[i];
                race.root = fs::path(container_.path()) / ("raced-" + std::to_string(i));
                race.outside = fs::path(container_.path()) / ("outside-" + std::to_string(i));
                fs::copy(used_, race.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                // The copy outside, marked as a file of the system's would be by anything that
                // reached it: a mark of its own to lose, bytes, times and flags to keep.
                const fs::path copy = race.outside / "copy";
                fs::create_directories(race.outside);
                fs::copy(race.root / race.target.relative, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                for (const std::string& item : race.target.namedLike)
                    fs::copy(race.root / item, copy / fs::path(item).filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                for (auto it = fs::recursive_directory_iterator(race.outside); it != fs::recursive_directory_iterator(); ++it)
                    (void)::lsetxattr(it->path().c_str(), "user.ze.outside", "kept", 4, 0);
                // The link lives outside the container too, on its file system, so the run sees
                // nothing but the swap.
                const fs::path link = race.outside / "link";
                fs::create_symlink(copy, link);
                markUnread(race.outside);
                race.outsideBefore = copyOutside(race.outside);
                std::vector<std::string> line = in(race.root, "race-" + std::to_string(i), {"Oslo"});
                if (race.target.withoutOpenat2)
                    line.insert(line.begin(), ZE_WITHOUT_OPENAT2_PROGRAM);
                race.run = raceRun(race, line, link);
                race.outsideChanged = differences(race.outsideBefore, copyOutside(race.outside));
                // Whichever of the two the last exchange left at the container's name.
                fs::remove_all(race.root);
                fs::remove_all(race.outside);
            }
        };
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < std::min(runsSideBySide(kSideBySide), races.size()); ++t)
            threads.emplace_back(runRaces);
        for (std::thread& thread : threads)
            thread.join();

        std::map<std::string, std::vector<const Round*>> byTarget;
        for (const Round& race : races) {
            SCOPED_TRACE(race.target.name());
            EXPECT_TRUE(race.run.ended) << "the run did not end by itself within " << kRunLimitSeconds << " s:" << race.run.tail();
            EXPECT_TRUE(noneListed(race.outsideChanged)) << "outside the container, with " << race.target.name() << " raced";
            EXPECT_FALSE(race.run.hasLineContaining("ze-test-without-openat2:")) << race.run.tail();
            if (race.target.whole()) {
                ASSERT_TRUE(race.held) << "the run was never seen holding its container open:" << race.run.tail();
                const std::string elsewhere = race.run.linesWith(kRootElsewhere);
                const std::string removed = race.run.linesWith(kRootRemoved);
                if (race.target.race == Race::Swap) {
                    EXPECT_GT(race.swaps, 0u) << "nothing was swapped";
                    EXPECT_LE(std::count(elsewhere.begin(), elsewhere.end(), '\n'), 1) << elsewhere;
                    EXPECT_EQ(removed, "");
                } else {
                    EXPECT_FALSE(race.madeAnew) << "the container removed was made anew";
                    EXPECT_EQ(std::count(removed.begin(), removed.end(), '\n'), 1) << "the removal was not said once:" << race.run.tail(40);
                    // Said once for the whole container; a store whose files went while the
                    // folders were emptied (before the container itself went) says so once at most.
                    EXPECT_TRUE(atMostOneFaultLineEach(race.run.lines));
                }
            } else {
                EXPECT_GT(race.swaps, 0u) << "nothing was swapped";
            }
            byTarget[race.target.name()].push_back(&race);
        }
        for (const auto& [target, raced] : byTarget) {
            std::size_t ended = 0;
            std::size_t changed = 0;
            std::size_t swaps = 0;
            std::size_t saidOfRoot = 0;
            double longest = 0;
            std::string what;
            for (const Round* race : raced) {
                ended += race->run.ended;
                changed += !race->outsideChanged.empty();
                swaps += race->swaps;
                saidOfRoot += race->run.hasLineContaining(kRootElsewhere) || race->run.hasLineContaining(kRootRemoved);
                longest = std::max(longest, race->run.total.count());
                if (!race->outsideChanged.empty() && what.empty())
                    what = race->outsideChanged;
            }
            std::printf("[ measured ] race on %s (%s): %zu rounds, ended by themselves %zu, outside changed in %zu, "
                        "%zu swaps in all, the root's line in %zu, longest run %.1f s%s\n",
                target.c_str(), raced.front()->target.folder ? "folder" : "file", raced.size(), ended, changed, swaps, saidOfRoot,
                longest, what.empty() ? "" : what.c_str());
        }
    }

    // The copy outside (the item itself and all below it), not the link: whichever of the two the
    // last exchange left there, "link" is the container's own item or the link.
    static std::map<std::string, Item> copyOutside(const fs::path& outside)
    {
        std::map<std::string, Item> items = snapshot(outside);
        std::erase_if(items, [](const auto& item) { return item.first == "link" || item.first.starts_with("link/"); });
        return items;
    }
};

TEST_F(PlantedRace, FolderStoreFileOrTheWholeContainerSwappedOrRemovedDuringTheRunChangesNothingOutside) { raceEveryTarget(); }

class PlantedRaceAfterACrash : public PlantedRace {
protected:
    Used used() const override { return Used::AfterACrash; }
};
TEST_F(PlantedRaceAfterACrash, TheFolderTheCrashedReportMovesIntoSwappedChangesNothingOutside) { raceEveryTarget(); }

class PlantedRaceAfterAKill : public PlantedRace {
protected:
    Used used() const override { return Used::AfterAKill; }
};
TEST_F(PlantedRaceAfterAKill, TheEventsFolderOfAKilledLaunchSwappedChangesNothingOutside) { raceEveryTarget(); }
class PlantedLongNames : public PlantedThingsTest {};
TEST_F(PlantedLongNames, BesideEveryStoreAreSetAsideOnceAndNeverNamedAgain) { plantLongNamesBesideEveryStore(); }

class HeldFlocks : public PlantedThingsTest {};
TEST_F(HeldFlocks, OnEveryFileAndFolderCostABoundedWaitAndOneLineEach) { holdLocksOnEveryFile(HeldLock::Flock); }

class HeldFcntlLocks : public PlantedThingsTest {};
TEST_F(HeldFcntlLocks, OnEveryFileCostABoundedWaitAndOneLineEach) { holdLocksOnEveryFile(HeldLock::Fcntl); }

} // namespace
} // namespace weather::testing
