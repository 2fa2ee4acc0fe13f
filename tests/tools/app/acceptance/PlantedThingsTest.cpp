// ze-weather on a used container where something that is no file or folder of its own stands at the
// name of one of its stores: a link to a file outside, a link to /dev/zero, a named pipe or a huge
// sparse file at each store file, a link to a folder outside at each of its folders. Nothing outside
// the container is read, written, removed or re-permissioned (the outside tree keeps its contents,
// modes and times, its access times included), nothing of it reaches a server, no run aborts or
// hangs, each planted thing is set aside with one line, and the next launch is quiet.
//
// One container per kind of plant, each a copy of one used by a normal run, everything of that kind
// planted at once, two runs each.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// What a file outside holds: if a store took it for its own, it would say so to a server.
constexpr const char* kVictim = "VICTIM unique-install";

// The stores' files, by name: each is where a normal run leaves it.
const std::vector<std::string> kStoreFiles = {
    "IdentifierForVendor",          // the identifier for vendor, in the group's container
    "no.ze.weather.plist",          // the standard preferences
    "group.no.ze.weather.plist",    // the group's preferences
    "items.sealed",                 // the keychain's items
    "sealing.key",                  // the keychain's key
    "settings.json",                // the kit host's settings
    "svc-checkin.plist",            // instance identity's check-in
    "MDYUserDefaults.plist",        // the kit host's own preferences
    "ZEVURIVI_UNIQUE_INSTALL",      // the service core's install identifier
    "pinned-roots.pem",             // the kit host's pinned roots
};
// The picture kept for the place list's favourite mark: drawn on the first screen of every run.
constexpr const char* kKeptPicture = "favourite_forecast_icon@2x.pixels";

// The system's folders, relative to the container's root: none inside another, so each link is met.
const std::vector<std::string> kFolders = {
    "Keychain",
    "Application/tmp",
    "Application/Documents",
    "Application/Library/Preferences",
    "Application/Library/.gauge",
    "Application/Library/Caches/ZVRDiaglogLogger",
    "Application/Library/Caches/com.harborkit.mayday.data",
    "Application/Library/Caches/com.harborkit.sdk.ios",
    "Application/Library/Caches/com.harborkit.sdk.ios.data",
    "Application/Library/Caches/RenderedImages",
    "Application/Library/Application Support/Ravova",
    "Application/Library/Application Support/com.harborkit.mayday",
    "AppGroup/group.no.ze.weather/Library",
};

// One item of a tree, as far as anything done to it would show.
struct Item {
    fs::file_type type = fs::file_type::none;
    mode_t mode = 0;
    std::uintmax_t size = 0;
    std::string contents; // a regular file's bytes, a link's target
    timespec modified {};
    timespec accessed {};
    timespec changed {};

    bool operator==(const Item& other) const
    {
        const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return type == other.type && mode == other.mode && size == other.size && contents == other.contents
            && same(modified, other.modified) && same(accessed, other.accessed) && same(changed, other.changed);
    }
};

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
        item.changed = info.st_ctim;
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
        items.emplace(fs::relative(path, root).string(), std::move(item));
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

// What differs between two snapshots, a line each.
std::string differences(const std::map<std::string, Item>& before, const std::map<std::string, Item>& after)
{
    std::string listed;
    for (const auto& [path, item] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            listed += "\n  removed: " + path;
        else if (!(found->second == item))
            listed += "\n  changed: " + path + (found->second.accessed.tv_sec != item.accessed.tv_sec ? " (read)" : "");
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

// The lines of `run` naming `path` itself (not an item below it, not where it was set aside).
std::vector<std::string> linesNaming(const TimedRun& run, const std::string& path)
{
    std::vector<std::string> naming;
    for (const std::string& line : run.lines) {
        for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
            const std::size_t end = at + path.size();
            if (end == line.size() || std::string_view(" :;,)\"'\u201d").find(line[end]) != std::string_view::npos) {
                naming.push_back(line);
                break;
            }
        }
    }
    return naming;
}

struct Plant {
    const char* name;
    bool folders;  // planted at the folders, else at the files
    // Plants at `at`; `outside` is a folder outside for this kind, `victim` the file outside.
    std::function<void(const fs::path& at, const fs::path& outside, const fs::path& victim)> plant;
};

// A run ends within seconds; one that hangs is given up well before the suite's time is out.
constexpr double kRunLimitSeconds = 120;

class PlantedThingsTest : public AcceptanceRuns {
protected:
    // A normal run fills the container, which each kind of plant then gets a copy of.
    void SetUp() override
    {
        AcceptanceRuns::SetUp();
        fs::create_directories(outside_);
        std::ofstream(outside_ / "victim") << kVictim;
        ::chmod((outside_ / "victim").c_str(), 0644);
        platform::testing::ScopedEnvironmentVariable root("ZE_CONTAINER", used_.string());
        fs::create_directories(used_);
        const TimedRun first = run({"Oslo"});
        ASSERT_TRUE(first.ended) << first.tail();
        ASSERT_EQ(first.status, 0) << first.tail();
    }

    // Where a normal run left each store file (several of one name: all of them).
    std::vector<fs::path> storeFiles(const fs::path& root) const
    {
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file() && (name == kKeptPicture || std::find(kStoreFiles.begin(), kStoreFiles.end(), name) != kStoreFiles.end()))
                found.push_back(it->path());
        }
        return found;
    }

    const fs::path outside_ = fs::path(container_.path()) / "outside";
    const fs::path used_ = fs::path(container_.path()) / "used";
};

TEST_F(PlantedThingsTest, NothingOutsideIsTouchedEachThingIsSetAsideOnceAndTheNextLaunchIsQuiet)
{
    const std::vector<fs::path> usedFiles = storeFiles(used_);
    std::vector<std::string> missing;
    for (const std::string& name : kStoreFiles)
        if (std::none_of(usedFiles.begin(), usedFiles.end(), [&](const fs::path& p) { return p.filename() == name; }))
            missing.push_back(name);
    ASSERT_EQ(missing, std::vector<std::string>{}) << "a normal run left no such store file";
    for (const std::string& folder : kFolders)
        ASSERT_TRUE(fs::is_directory(used_ / folder)) << "a normal run left no folder " << folder;

    const Plant plants[] = {
        {"a link to a file outside", false,
            [](const fs::path& at, const fs::path&, const fs::path& victim) { fs::create_symlink(victim, at); }},
        {"a link to /dev/zero", false, [](const fs::path& at, const fs::path&, const fs::path&) { fs::create_symlink("/dev/zero", at); }},
        {"a named pipe", false,
            [](const fs::path& at, const fs::path&, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; }},
        {"a sparse file of 20 GB", false,
            [](const fs::path& at, const fs::path&, const fs::path&) {
                std::ofstream(at).flush();
                fs::resize_file(at, std::uintmax_t{20} << 30);
            }},
        // The folder's own files go outside with it: a run that followed the link would find them.
        {"a link to a folder outside", true,
            [](const fs::path& at, const fs::path& outside, const fs::path&) {
                const fs::path moved = outside / at.filename();
                fs::create_directories(moved.parent_path());
                fs::rename(at, moved);
                ::chmod(moved.c_str(), 0755);
                fs::create_directory_symlink(moved, at);
            }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        const fs::path root = fs::path(container_.path()) / ("planted-" + std::to_string(&plant - plants));
        fs::copy(used_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path outside = outside_ / root.filename();
        fs::create_directories(outside);
        std::vector<fs::path> plantedAt;
        if (plant.folders) {
            for (const std::string& folder : kFolders)
                plantedAt.push_back(root / folder);
        } else {
            plantedAt = storeFiles(root);
        }
        for (const fs::path& at : plantedAt) {
            if (!plant.folders)
                fs::remove(at);
            plant.plant(at, outside, outside_ / "victim");
        }
        markUnread(outside_);
        const std::map<std::string, Item> before = snapshot(outside_);

        platform::testing::ScopedEnvironmentVariable variable("ZE_CONTAINER", root.string());
        const TimedRun onPlanted = timedRun(arguments({"Oslo"}), kRunLimitSeconds);
        std::printf("[ measured ] %s: %zu lines, %.1f s (last screen at %.1f s)\n", plant.name, onPlanted.lines.size(),
            onPlanted.total.count(), onPlanted.lastScreen.count());
        EXPECT_TRUE(onPlanted.ended) << "the run did not end:" << onPlanted.tail();
        EXPECT_EQ(onPlanted.status, 0) << onPlanted.tail(40);
        EXPECT_TRUE(onPlanted.hasLine("Oslo (Oslo, ")) << "no forecast:" << onPlanted.tail();
        for (const fs::path& at : plantedAt) {
            const std::vector<std::string> naming = linesNaming(onPlanted, at.string());
            for (const std::string& line : naming)
                std::printf("[ measured ]   %s\n", line.c_str());
            EXPECT_EQ(naming.size(), 1u) << at << " was not named in one line:" << ::testing::PrintToString(naming)
                                         << onPlanted.linesWith(at.filename().string());
            EXPECT_TRUE(naming.size() == 1 && naming[0].find(at.string() + " is damaged (") != std::string::npos)
                << at << " was not set aside:" << ::testing::PrintToString(naming);
            // What stands there now is the store's own, or nothing (a store may clear its folder).
            const fs::file_status now = fs::symlink_status(at);
            EXPECT_TRUE(!fs::exists(now) || (plant.folders ? fs::is_directory(now) : fs::is_regular_file(now) && fs::file_size(at) < (1u << 30)))
                << at << " is still what was planted";
        }
        // Each planted thing has its line (above); beyond those, no store says more than one.
        std::vector<std::string> others;
        for (const std::string& line : onPlanted.lines)
            if (std::none_of(plantedAt.begin(), plantedAt.end(),
                    [&](const fs::path& at) { return line.find(at.string() + " is damaged (") != std::string::npos; }))
                others.push_back(line);
        EXPECT_TRUE(atMostOneFaultLineEach(others));

        const TimedRun next = timedRun(arguments({"Oslo"}), kRunLimitSeconds);
        EXPECT_TRUE(next.ended) << "the next run did not end:" << next.tail();
        EXPECT_EQ(next.status, 0) << next.tail(40);
        EXPECT_FALSE(next.hasLineContaining(" is damaged (")) << "the next run still found damage:" << next.linesWith(" is damaged (");
        EXPECT_TRUE(storeFaultLines(next.lines).empty()) << "the next run spoke of a fault";
        for (const fs::path& at : plantedAt)
            EXPECT_EQ(linesNaming(next, at.string()), std::vector<std::string>{}) << at;

        EXPECT_TRUE(noneListed(differences(before, snapshot(outside_)))) << "outside the container";
    }

    // Nothing outside reached a server.
    for (const auto& entry : fs::directory_iterator(received_)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string recorded(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(recorded.find("VICTIM"), std::string::npos) << entry.path() << " holds what a file outside holds";
    }
}

} // namespace
} // namespace weather::testing
