// ze-weather on a used container, each of whose files is damaged in turn: cut to 0, cut to half,
// filled with zeros, or with bytes flipped; besides, its write-ahead logs lost or zeroed, every file
// a backup holds put back from the backup of two launches before, and each record of a sending
// (a store's "-accepted" file) replaced by its own older copy. The container is one of four kinds of
// used container, each filled by three launches: a first one whose servers took everything, a second
// one whose servers refused everything (so every store holds what it has yet to send), and a third
// one that is the kind's own: refused again (normal), crashed, killed while every server held its
// uploads, or on a full disk while the servers took everything (there the second is killed once it
// has shown its forecast, so the third sends what it left). The test walks it: every file found
// there, whatever store it belongs to, is damaged each way. Files of different stores are damaged
// together (one file of each store in a copy of the container, one way), so a walk takes a few
// copies rather than one for every file; a store's files (a database and its write-ahead log) are
// damaged in copies of their own. The copies run side by side, each against a sandbox of its own,
// two runs each, and what arrives is compared with two undamaged copies and with what the three
// launches sent. Besides, the forms of a container copied while every upload waited and put back in
// parts after they were sent (a first run takes everything to the servers, then the part is put
// back from the copy): its marks alone, and each store alone with its marks intact; each file of a
// store with marks removed; and the service app id moved to another and back (measurement's store
// deleted at each move, its first open reported for each id with the id before):
//  - each run ends as a normal run does; a store says at most one line for each damaged file (and
//    one more of its own), the stores whose files are always checked say it for every file of
//    theirs, and the second run, everything damaged set aside, prints no fault line;
//  - nothing arrives twice in a copy, nothing garbled arrives, and no number the servers tell
//    things apart by is carried by two different things: a hit number (`_s`) of what was sent or
//    stored, a bundle index of what was sent;
//  - what the undamaged copies sent alike is sent by a damaged copy too, and what the launches sent
//    (or the first run, where a part is put back after it) is not sent again, unless a line of that
//    service's stores said so (a hit the hit store held beyond its marks, left so by a launch that
//    ended between a commit and its mark, may go without one);
//  - marks put back, or the app id moved and back, make no line of a loss.
// Each kind is a suite of its own, so the kinds run side by side as CTest cases. Each prints its
// table: for each way and service, the lines its stores said ("3L"), what was lost or sent again
// ("lost 4+38": 4 without a line, 38 with one), and the numbers reused.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/tools/app/acceptance/HitStoreMarks.h"
#include "tests/support/FileContents.h"
#include "tests/support/SandboxWeather.h"
#include "tests/support/ScopedSmallDisk.h"

#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// The ways a copy is damaged.
enum class Way {
    CutToZero,
    CutToHalf,
    Zeroed,
    Flipped,
    // A store's write-ahead log removed, or filled with zeros.
    WalLost,
    WalZeroed,
    // Every file a backup holds put back from the backup two launches old; what the container keeps
    // out of backups stays as it is.
    Restored,
    // A record of a sending replaced by its own older copy.
    OlderAccepted,
    // After a run that sent everything: the marks put back from the copy made while it all waited,
    // or one store's files (its receipt beside them included).
    MarksPutBack,
    StorePutBack,
    // A file of a store with marks removed.
    Removed,
    // The service app id moved to another for a run, then back.
    AppIdMovedAndBack,
};

const char* nameOf(Way way)
{
    switch (way) {
    case Way::CutToZero: return "cut to 0";
    case Way::CutToHalf: return "cut to half";
    case Way::Zeroed: return "filled with zeros";
    case Way::Flipped: return "with bytes flipped";
    case Way::WalLost: return "write-ahead log lost";
    case Way::WalZeroed: return "write-ahead log zeroed";
    case Way::Restored: return "restored from two launches back";
    case Way::OlderAccepted: return "record of a sending, older copy";
    case Way::MarksPutBack: return "marks put back after a sending";
    case Way::StorePutBack: return "a store put back after a sending";
    case Way::Removed: return "removed";
    case Way::AppIdMovedAndBack: return "app id moved and back";
    }
    return "";
}

// The most bytes flipped in one file: XOR 0xFF, in the middle, where the records are.
constexpr std::size_t kFlippedBytes = 48;

void damage(const fs::path& file, Way way)
{
    if (way == Way::WalLost || way == Way::Removed) {
        fs::remove(file);
        return;
    }
    std::string bytes = platform::testing::readFile(file.string());
    switch (way) {
    case Way::CutToZero:
        bytes.clear();
        break;
    case Way::CutToHalf:
        bytes.resize(bytes.size() / 2);
        break;
    case Way::Zeroed:
    case Way::WalZeroed:
        bytes.assign(bytes.size(), '\0');
        break;
    case Way::Flipped: {
        const std::size_t count = std::min(kFlippedBytes, bytes.size());
        for (std::size_t i = (bytes.size() - count) / 2; i < (bytes.size() - count) / 2 + count; ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
        break;
    }
    default:
        break;
    }
    platform::testing::writeFile(file.string(), bytes);
}

// The store a file belongs to: its path without the companions' suffixes of an SQLite file.
std::string storeOf(const std::string& relative)
{
    for (const char* companion : {"-wal", "-shm", "-journal"})
        if (relative.ends_with(companion))
            return relative.substr(0, relative.size() - std::string(companion).size());
    return relative;
}

// Every file of `root` that holds anything, relative to it, in order.
std::vector<std::string> filesBeneath(const fs::path& root)
{
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() > 0)
            files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Whether `relative` is a store's high-water marks (kept apart from the store they guard).
bool isMarks(const std::string& relative) { return relative.starts_with("Application/Library/Marks/"); }

// The stores that keep marks, each by what names its files (a receipt beside them included).
const std::vector<std::pair<std::string, std::string>> kMarkedStores = {
    {"measurement", "/Ravova/Measurement/"},
    {"the hit store", std::string("/") + kHitStore},
    {"the hit numbering", "/rirezizivodarar-v2.sql"},
    {"the event kit", "/analytics/v2/events"},
    {"the diagnostic log", "/Caches/ZVRDiaglogLogger"},
    {"the audience buffer", "/.gauge/.buffer.ser"},
};

bool isOfStore(const std::string& relative, const std::string& part) { return ("/" + relative).find(part) != std::string::npos; }

// Puts the files of the part `inPart` chooses back into `root` from the copy at `from`: the part's
// files now in `root` go, and the copy's come back.
void putBack(const fs::path& root, const fs::path& from, const std::function<bool(const std::string&)>& inPart)
{
    for (const std::string& file : filesBeneath(root))
        if (inPart(file))
            fs::remove(root / file);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        const std::string relative = fs::relative(entry.path(), from).string();
        if (!entry.is_regular_file() || entry.is_symlink() || !inPart(relative))
            continue;
        fs::create_directories((root / relative).parent_path());
        fs::copy_file(entry.path(), root / relative, fs::copy_options::overwrite_existing);
    }
}

// A copy of the resources folder whose service app id is `appID`, in `folder`.
fs::path resourcesWithAppId(const fs::path& folder, const std::string& appID)
{
    const fs::path resources = folder / "resources";
    fs::create_directories(folder);
    fs::copy(platform::Bundle::mainBundle()->resourcePath(), resources, fs::copy_options::recursive);
    const fs::path plist = resources / "RavovaService-Info.plist";
    std::string text = platform::testing::readFile(plist.string());
    const std::string key = "<key>RAVOVA_APP_ID</key>";
    const std::size_t start = text.find("<string>", text.find(key)) + std::string("<string>").size();
    text.replace(start, text.find("</string>", start) - start, appID);
    platform::testing::writeFile(plist.string(), text);
    return resources;
}

// The walk in batches: the n-th file of each store in the n-th batch. The stores' marks are damaged
// in a batch of their own: they are kept apart so that a store's damage cannot reach them, and a
// store damaged together with its marks is one put back whole, of which nothing can be told.
std::vector<std::vector<std::string>> batches(const std::vector<std::string>& files)
{
    std::map<std::string, std::vector<std::string>> byStore;
    std::vector<std::string> marks;
    for (const std::string& file : files)
        (isMarks(file) ? marks : byStore[storeOf(file)]).push_back(file);
    std::vector<std::vector<std::string>> out;
    for (const auto& [store, own] : byStore) {
        if (out.size() < own.size())
            out.resize(own.size());
        for (std::size_t i = 0; i < own.size(); ++i)
            out[i].push_back(own[i]);
    }
    if (!marks.empty())
        out.push_back(marks);
    return out;
}

// The mark the platform keeps on what a backup leaves out.
constexpr const char* kExcludedFromBackup = "user.ze.exclude-from-backup";

// What the container keeps out of its backups, relative to `root`: every file or folder carrying
// the mark (what is under a marked folder is left out with it).
std::set<std::string> keptOutOfBackups(const fs::path& root)
{
    std::set<std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink() && ::getxattr(entry.path().c_str(), kExcludedFromBackup, nullptr, 0) >= 0)
            out.insert(fs::relative(entry.path(), root).string());
    return out;
}

bool isKeptOut(const std::set<std::string>& keptOut, const std::string& relative)
{
    for (fs::path at = relative; !at.empty(); at = at.parent_path())
        if (keptOut.contains(at.string()))
            return true;
    return false;
}

// The regular files of `root` a backup holds, relative to it (empty ones too: a backup keeps them).
std::vector<std::string> backedUp(const fs::path& root, const std::set<std::string>& keptOut)
{
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_regular_file() && !entry.is_symlink() && !isKeptOut(keptOut, relative))
            files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The stores whose every file carries what tells damage from what was written (a check per record,
// a gzip trailer, a line format the server checks too): each file of theirs that was cut to 0,
// zeroed or flipped must be named. Not so a record of a sending kept beside one ("-accepted"): its
// room is zeros until a sending is written in it. Nor what a killed launch left of a file it was
// writing whole (the platform's temporary file, renamed over the file once written): it was never
// one of the store's records.
constexpr const char* kUnfinishedWrite = ".ze-tmp-";
// An upload's body being put together when the launch ended: made anew from its package, never a
// record of the store's.
constexpr const char* kUnfinishedUpload = ".multipartmime.partial";
// Nor a gzip file beside its log: a launch that ended between compressing a log and removing it
// left both, and the next takes up the log, whose copy the gzip file is, and removes the gzip file.
bool besideItsLog(const std::string& file, const std::vector<std::string>& files)
{
    if (!file.ends_with(".gz"))
        return false;
    const std::string log = file.substr(0, file.size() - 3) + ".log";
    return std::find(files.begin(), files.end(), log) != files.end();
}

// The hit numbers (`_s`) of the hits the container's hit store holds beyond its marks. The store
// raises its "stored" mark after each commit, never before: a launch that crashed or was killed
// between the two left the hits of that commit unmarked, and a copy that loses them (its write-ahead
// log removed, say) cannot know they were there, so it loses them without a line. Nothing when the
// marks hold no "stored" mark.
std::set<std::string> hitsBeyondTheMarks(const fs::path& root, const fs::path& scratch)
{
    const std::int64_t stored = storedMark(root / "Application/Library");
    const fs::path store = root / "Application/Library" / kHitStore;
    if (stored == 0 || !fs::exists(store))
        return {};
    // Read from a copy, so that opening it changes nothing of the container's.
    fs::create_directories(scratch);
    for (const char* companion : {"", "-wal"})
        if (fs::exists(store.string() + companion))
            fs::copy_file(store.string() + companion, (scratch / "hits").string() + companion, fs::copy_options::overwrite_existing);
    std::set<std::string> numbers;
    sqlite3* database = nullptr;
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_open_v2((scratch / "hits").c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(database, "SELECT parameters FROM WATHit WHERE id > ?", -1, &rows, nullptr) == SQLITE_OK
        && sqlite3_bind_int64(rows, 1, stored) == SQLITE_OK) {
        static const std::regex number(R"re("&_s"\s*:\s*"?([0-9]+))re");
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(rows, 0);
            std::smatch found;
            const std::string parameters = text ? reinterpret_cast<const char*>(text) : "";
            if (std::regex_search(parameters, found, number))
                numbers.insert(found[1]);
        }
    }
    sqlite3_finalize(rows);
    sqlite3_close(database);
    return numbers;
}

const std::vector<std::pair<std::string, std::string>> kCheckedStores = {
    {"the diagnostic log", "/Library/Caches/ZVRDiaglogLogger/"},
    {"the event kit", "/analytics/v2/events/"},
    {"the audience buffer", "/Library/.gauge/.buffer.ser"},
};

// What names each counted service's stores in a line: where it keeps what it has to send, and the
// name its lines go by. A line naming one of them may say that something it kept was lost or may
// go again.
const std::map<std::string, std::vector<std::string>> kServiceWords = {
    {"measurement", {"ravova-app-measurement", "/Ravova/", "RUZOzodidavo", "ZVRA"}},
    {"webanalytics", {"rirezizivodarar", "rarazizudizivuz", "WAT"}},
    {"events", {"/analytics/", "Tally", "TLY"}},
    {"core", {"ZVRDiaglogLogger", "Zevurivi/Core"}},
    {"audience", {".gauge", "gauge"}},
    {"crash", {"Mayday", "mayday", "/v3/"}},
};

bool namesService(const std::string& line, const std::string& service)
{
    const std::vector<std::string>& words = kServiceWords.at(service);
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return line.find(word) != std::string::npos; });
}

// The lines of a store about its files: those about a store that cannot write or read, and those
// of a store that found itself behind what it once held, or that something may go again.
std::map<std::string, std::vector<std::string>> storeLines(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> bySpeaker = storeFaultLines(lines);
    std::set<std::string> known;
    for (const auto& [speaker, said] : bySpeaker)
        known.insert(said.begin(), said.end());
    for (const std::string& line : lines) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool behind = lower.find(" lost") != std::string::npos || lower.find("sent again") != std::string::npos;
        if (behind && !known.contains(line) && !line.starts_with("ze-sandbox"))
            bySpeaker[speakerOf(line)].push_back(line);
    }
    return bySpeaker;
}

// The first few of `items`, a line each, cut short.
std::string firstOf(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < 4; ++i)
        text += "\n      " + items[i].substr(0, 240);
    return text;
}

// Whether `line` names `name`: a path, or "/<file name>" that ends there (not the start of a longer name).
bool lineNames(const std::string& line, const std::string& name)
{
    for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (!name.starts_with("/") || name.find('/', 1) != std::string::npos || end == line.size())
            return true;
        const unsigned char next = static_cast<unsigned char>(line[end]);
        if (!std::isalnum(next) && next != '.' && next != '_' && next != '-')
            return true;
    }
    return false;
}

// What names each damaged file of a copy in a line, with the file's path: its path; its store's (a
// line about a database names it for a damage of its write-ahead log); and, when no other damaged
// file has its name, "/<file name>": a store that moves a file before reading it (the event kit
// takes a launch's files out of the launch's folder) names it where it moved it.
std::vector<std::pair<std::string, std::string>> namesOf(const fs::path& root, const std::vector<std::string>& files)
{
    std::map<std::string, std::size_t> fileNames;
    for (const std::string& file : files)
        ++fileNames[fs::path(file).filename().string()];
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& file : files) {
        const std::string path = (root / file).string();
        names.emplace_back(path, path);
        if (storeOf(file) != file)
            names.emplace_back((root / storeOf(file)).string(), path);
        const std::string fileName = fs::path(file).filename().string();
        if (fileNames[fileName] == 1)
            names.emplace_back("/" + fileName, path);
    }
    return names;
}

// The path of the damaged file `line` names by its longest name, of `names` (namesOf); empty when it
// names none. A file's ".damaged" copy names the file too.
// The damaged files a line names: every one whose name it holds, but where one name is held within
// a longer one it names (a database within its write-ahead log's name), the longer one only. A
// store may name several files it lost in one line.
std::vector<std::string> damagedFilesNamed(const std::string& line, const std::vector<std::pair<std::string, std::string>>& names)
{
    std::vector<std::pair<std::string, std::string>> matched;
    for (const auto& named : names)
        if (lineNames(line, named.first))
            matched.push_back(named);
    std::vector<std::string> files;
    for (const auto& [name, path] : matched) {
        const bool withinALonger = std::any_of(matched.begin(), matched.end(), [&name](const auto& other) {
            return other.first.size() > name.size() && other.first.find(name) != std::string::npos;
        });
        if (!withinALonger && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    }
    return files;
}

std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n      " + line;
    return text;
}

std::vector<std::string> refusingEverything(const std::string& how)
{
    std::vector<std::string> options;
    for (const std::string& service : kCountedServices)
        options.insert(options.end(), {"--fault", service + "=" + how});
    return options;
}

// A sandbox of one copy's own, recording into its own folder, so copies can run side by side.
class CopySandbox {
public:
    CopySandbox(const fs::path& folder, const std::vector<std::string>& options = {}) : received_(folder / "received")
    {
        const fs::path certificates = folder / "sandbox";
        fs::create_directories(certificates);
        ca_ = (certificates / "ca.pem").string();
        std::vector<std::string> command{ZE_SANDBOX_PROGRAM, "--port", "0", "--cert-dir", certificates.string(), "--record",
            received_.string(), "--weather-from", platform::testing::kSandboxWeatherMoment};
        command.insert(command.end(), options.begin(), options.end());
        process_ = std::make_unique<platform::testing::ChildProcess>(command);
        const std::string listening = process_->started() ? process_->readLine(60).value_or("") : "";
        const std::string prefix = "listening on ";
        if (listening.starts_with(prefix))
            server_ = listening.substr(prefix.size());
    }
    ~CopySandbox() { process_->stop(SIGTERM); }

    bool started() const { return !server_.empty(); }
    // The command line of a ze-weather run of Oslo on the container `root`, its screens in `screens`
    // (with the resources of `resources`, when given).
    std::vector<std::string> command(const fs::path& root, const fs::path& screens, const std::vector<std::string>& more = {},
        const fs::path& resources = {}) const
    {
        std::vector<std::string> line{"/usr/bin/env", "ZE_CONTAINER=" + root.string()};
        if (!resources.empty())
            line.push_back("ZE_RESOURCES=" + resources.string());
        for (std::string part : {std::string(ZE_WEATHER_PROGRAM), std::string("--server"), server_, std::string("--ca"), ca_, std::string("--screens"), screens.string()})
            line.push_back(std::move(part));
        line.insert(line.end(), more.begin(), more.end());
        line.push_back("Oslo");
        return line;
    }
    TimedRun run(const fs::path& root, const fs::path& screens, const std::vector<std::string>& more = {}, const fs::path& resources = {}) const
    {
        return timedRun(command(root, screens, more, resources));
    }
    ServiceArrivals received() const { return ServiceArrivals(received_); }

private:
    fs::path received_;
    std::string ca_;
    std::string server_;
    std::unique_ptr<platform::testing::ChildProcess> process_;
};

// One copy of the used container, some of its files damaged one way, and its two runs.
struct DamagedCopy {
    std::string name;
    Way way = Way::CutToHalf;
    std::vector<std::string> damaged; // relative to the copy's root
    // Restored: the backup's root and what it leaves out. OlderAccepted: each damaged file's older copy.
    fs::path backup;
    std::set<std::string> keptOut;
    std::map<std::string, fs::path> older;
    fs::path root;
    bool sandboxStarted = false;
    TimedRun runs[2];
    std::vector<Arrival> arrived;
    std::vector<std::string> unreadable;
    // MarksPutBack, StorePutBack: the part put back, and what the run before it sent (taken by the
    // servers), apart from what the two runs after it sent.
    std::function<bool(const std::string&)> part;
    std::vector<Arrival> taken;
    std::vector<Arrival> afterPutBack;
    // AppIdMovedAndBack: the resources of each of the two runs (the moved id's, then the first's).
    fs::path resources[2];
};

// The service app id the application is built with, and another it moves to.
constexpr const char* kFirstAppId = "1:482910374655:ios:5f0e9c2a7b3d4e61";
constexpr const char* kMovedAppId = "1:482910374655:ios:5f0e9c2a7b3d4e62";

// Puts back into `root` every file the backup at `backup` holds, and removes those it does not;
// what is kept out of backups stays as it is.
void restore(const fs::path& root, const fs::path& backup, const std::set<std::string>& keptOut)
{
    for (const std::string& file : backedUp(root, keptOut))
        fs::remove(root / file);
    for (const std::string& file : backedUp(backup, keptOut)) {
        fs::create_directories((root / file).parent_path());
        fs::copy_file(backup / file, root / file, fs::copy_options::overwrite_existing);
    }
}

// The sending every part put back is put back after: one run on a copy of the used container whose
// servers took everything waiting, made once for all of them by the first that plays, its container
// and records copied for each (the parts differ, not the sending). Its records go first into each
// copy's own, so each copy's sandbox records on after them as if it had served the sending too.
struct Sending {
    fs::path folder;
    std::once_flag once;
    bool sound = false;
    std::string why;
    std::vector<Arrival> taken;

    fs::path container() const { return folder / "container"; }
    fs::path records() const { return folder / "received"; }
};

void makeSending(Sending& sending, const fs::path& used)
{
    fs::create_directories(sending.folder);
    fs::copy(used, sending.container(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    CopySandbox sandbox(sending.folder);
    if (!sandbox.started()) {
        sending.why = "the sending's sandbox did not start";
        return;
    }
    const TimedRun run = sandbox.run(sending.container(), sending.folder / "screens");
    if (!run.ended || run.status != 0) {
        sending.why = "the sending did not end as a normal run does:" + run.tail();
        return;
    }
    sending.taken = sandbox.received().all();
    sending.sound = true;
}

// Copies `used` (or, for a part put back after a sending, the sending's container, the part then
// put back from `used`), damages the copy's files and runs it twice against a sandbox of its own.
void play(DamagedCopy& copy, const fs::path& used, const fs::path& folder, Sending& sending)
{
    fs::create_directories(folder);
    copy.root = folder / "container";
    const bool afterASending = copy.way == Way::MarksPutBack || copy.way == Way::StorePutBack;
    if (afterASending) {
        // Everything waiting went to the servers; then the part comes back as it was while it waited.
        std::call_once(sending.once, [&] { makeSending(sending, used); });
        if (!sending.sound)
            return;
        fs::copy(sending.container(), copy.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        putBack(copy.root, used, copy.part);
        if (fs::is_directory(sending.records()))
            fs::copy(sending.records(), folder / "received", fs::copy_options::recursive);
        copy.taken = sending.taken;
    } else {
        fs::copy(used, copy.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    if (copy.way == Way::Restored)
        restore(copy.root, copy.backup, copy.keptOut);
    for (const std::string& file : copy.damaged) {
        if (copy.way == Way::OlderAccepted)
            fs::copy_file(copy.older.at(file), copy.root / file, fs::copy_options::overwrite_existing);
        else if (copy.way != Way::Restored && copy.way != Way::AppIdMovedAndBack && !afterASending)
            damage(copy.root / file, copy.way);
    }
    CopySandbox sandbox(folder);
    copy.sandboxStarted = sandbox.started();
    if (!copy.sandboxStarted)
        return;
    const ServiceArrivals::Mark before = sandbox.received().mark();
    for (int i = 0; i < 2; ++i) {
        if (copy.way == Way::AppIdMovedAndBack)
            copy.resources[i] = resourcesWithAppId(folder / ("app-" + std::to_string(i)), i == 0 ? kMovedAppId : kFirstAppId);
        copy.runs[i] = sandbox.run(copy.root, folder / ("screens-" + std::to_string(i)), {}, copy.resources[i]);
    }
    copy.arrived = sandbox.received().all();
    copy.afterPutBack = sandbox.received().since(before);
    copy.unreadable = sandbox.received().unreadable();
}

// Plays every copy, as many at once as the machine takes. The two undamaged copies (the first two)
// never play at once: what two copies make in the same millisecond (a view sent at once, an event)
// carries the same time and reads alike, and would be taken for something stored that every copy
// must send. Played apart, what they sent alike is only what the container held. The second is
// taken a few copies after the first and waits for it to end; the damaged copies play beside both.
void playAll(std::vector<DamagedCopy>& copies, const fs::path& used, const fs::path& folder, Sending& sending)
{
    const std::size_t width = runsSideBySide(4);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < copies.size(); ++i)
        if (i != 1)
            order.push_back(i);
    if (copies.size() > 1)
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(order.size(), 2 * width)), 1);
    std::mutex mutex;
    std::condition_variable firstEnded;
    bool firstDone = false;
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < width; ++w)
        workers.emplace_back([&] {
            for (std::size_t n = next++; n < order.size(); n = next++) {
                const std::size_t i = order[n];
                if (i == 1) {
                    std::unique_lock lock(mutex);
                    firstEnded.wait(lock, [&] { return firstDone; });
                }
                play(copies[i], used, folder / ("copy-" + std::to_string(i)), sending);
                if (i == 0) {
                    std::lock_guard lock(mutex);
                    firstDone = true;
                    firstEnded.notify_all();
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();
}

std::set<std::pair<std::string, std::string>> identities(const std::vector<Arrival>& arrivals)
{
    std::set<std::pair<std::string, std::string>> out;
    for (const Arrival& arrival : arrivals)
        out.insert({arrival.service, arrival.kind + " " + arrival.identity});
    return out;
}

// How often each thing of `arrivals` arrived, by what tells it apart (identities()) without the
// number a record gives two alike.
std::map<std::pair<std::string, std::string>, std::size_t> countsOf(const std::vector<Arrival>& arrivals)
{
    std::map<std::pair<std::string, std::string>, std::size_t> out;
    for (const Arrival& arrival : arrivals) {
        std::string identity = arrival.kind + " " + arrival.identity;
        if (const std::size_t at = identity.rfind(" (#"); at != std::string::npos && identity.ends_with(" alike)"))
            identity.resize(at);
        ++out[{arrival.service, identity}];
    }
    return out;
}

// Measurement bundle indexes (per app instance) that came with two different sets of events, one
// line each; empty when none did. A bundle sent again whole is no reuse: the server drops it by its
// index. The events of a bundle follow it in the arrivals of its upload.
std::string reusedBundleIndexes(const std::vector<Arrival>& arrivals)
{
    std::map<std::string, std::set<std::multiset<std::string>>> contents;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& bundle = arrivals[i];
        if (bundle.service != "measurement" || bundle.kind != "bundle")
            continue;
        std::multiset<std::string> events;
        for (std::size_t j = i + 1; j < arrivals.size() && arrivals[j].kind == "event" && arrivals[j].request == bundle.request
             && arrivals[j].upload == bundle.upload;
             ++j)
            events.insert(arrivals[j].identity);
        contents[bundle.identity].insert(std::move(events));
    }
    std::string reused;
    for (const auto& [bundle, sets] : contents)
        if (sets.size() > 1)
            reused += "\n  " + bundle + " with " + std::to_string(sets.size()) + " different sets of events";
    return reused;
}

// A measurement bundle is the envelope of the events it carries: how stored events are grouped in
// bundles (and how many bundles a run sends) depends on when each run's upload happens, which a
// loaded machine shifts. Whether what was stored arrived is told by the events themselves.
bool isEnvelope(const std::pair<std::string, std::string>& item)
{
    return item.first == "measurement" && item.second.starts_with("bundle ");
}

std::size_t countLines(const std::string& listedText)
{
    return static_cast<std::size_t>(std::count(listedText.begin(), listedText.end(), '\n'));
}

// What one damaged copy came to, by service: the lines its stores said in the first run, the
// numbers reused, what was lost or sent again without a line.
struct Verdict {
    std::map<std::string, std::size_t> lines;
    std::size_t reusedHits = 0;
    std::size_t reusedBundles = 0;
    std::map<std::string, std::size_t> lostUnsaid;
    std::map<std::string, std::size_t> lostSaid;
    std::map<std::string, std::size_t> againUnsaid;
    std::map<std::string, std::size_t> againSaid;
};

// The kinds of used container.
enum class UsedKind { Normal, Crashed, KilledDuringUploads, FullDisk };

const char* nameOf(UsedKind kind)
{
    switch (kind) {
    case UsedKind::Normal: return "normal";
    case UsedKind::Crashed: return "after a crash";
    case UsedKind::KilledDuringUploads: return "after a kill during uploads";
    case UsedKind::FullDisk: return "after a full disk";
    }
    return "";
}

void PrintTo(UsedKind kind, std::ostream* out)
{
    *out << nameOf(kind);
}

// Room for a used container's stores and a few runs' growth; the filler takes the rest.
constexpr std::uint64_t kUsedDiskBytes = 4 * 1024 * 1024;
// What the filler leaves of it: the launch on it fills it as it runs.
constexpr std::uint64_t kRoomLeft = 400 * 1024;

// Runs ze-weather on `root` and kills it once it has shown its forecast; false when it showed none.
bool killedOnceShown(const CopySandbox& sandbox, const fs::path& root, const fs::path& screens)
{
    platform::testing::ChildProcess launch(sandbox.command(root, screens), platform::testing::ChildProcess::ErrorOutput::Read);
    bool shown = false;
    while (const std::optional<std::string> line = launch.readLine(120)) {
        if (line->starts_with("Oslo (Oslo, ")) {
            shown = true;
            break;
        }
    }
    launch.stop(SIGKILL);
    return shown;
}

class DamagedStoresTest : public AcceptanceRuns, public ::testing::WithParamInterface<UsedKind> {
protected:
    // The used container of `kind` at `root`, with copies of it after its first and its second
    // launch (`afterFirst`, `afterSecond`), and what each backup of it leaves out.
    void useContainer(UsedKind kind, const fs::path& root, const fs::path& afterFirst, const fs::path& afterSecond)
    {
        fs::create_directories(root);
        const fs::path filling = fs::path(container_.path()) / "filling";
        std::optional<platform::testing::ScopedSmallDisk> disk;
        if (kind == UsedKind::FullDisk) {
            disk.emplace((root / "Application").string(), kUsedDiskBytes);
            ASSERT_TRUE(disk->mounted()) << disk->reason();
        }
        // The first launch's servers take everything: the numbers it sent are the servers' now.
        {
            CopySandbox sandbox(filling);
            ASSERT_TRUE(sandbox.started());
            const TimedRun first = sandbox.run(root, filling / "screens-1");
            ASSERT_TRUE(first.ended) << first.tail();
            ASSERT_EQ(first.status, 0) << first.tail();
        }
        keptOut_ = keptOutOfBackups(root);
        fs::copy(root, afterFirst, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The second's refuse everything: every store keeps what it has to send. On the disk that
        // fills, the second is killed once it has shown its forecast instead: it leaves what every
        // store holds for the next launch to send at once, not in the back-off refusals leave it in,
        // so that the launch on the full disk sends it and cannot remove it.
        if (kind == UsedKind::FullDisk) {
            CopySandbox sandbox(filling);
            ASSERT_TRUE(sandbox.started());
            ASSERT_TRUE(killedOnceShown(sandbox, root, filling / "screens-2")) << "the second launch showed no forecast";
        } else {
            CopySandbox sandbox(filling, refusingEverything("503"));
            ASSERT_TRUE(sandbox.started());
            const TimedRun second = sandbox.run(root, filling / "screens-2");
            ASSERT_TRUE(second.ended) << second.tail();
            ASSERT_EQ(second.status, 0) << second.tail();
        }
        fs::copy(root, afterSecond, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The third is the kind's own.
        switch (kind) {
        case UsedKind::Normal: {
            CopySandbox sandbox(filling, refusingEverything("503"));
            ASSERT_TRUE(sandbox.started());
            const TimedRun third = sandbox.run(root, filling / "screens-3");
            ASSERT_TRUE(third.ended) << third.tail();
            ASSERT_EQ(third.status, 0) << third.tail();
            break;
        }
        case UsedKind::Crashed: {
            CopySandbox sandbox(filling, refusingEverything("503"));
            ASSERT_TRUE(sandbox.started());
            const TimedRun third = sandbox.run(root, filling / "screens-3", {"--crash-test"});
            ASSERT_TRUE(third.hasLineContaining("crashing on purpose (--crash-test)")) << third.tail();
            break;
        }
        case UsedKind::KilledDuringUploads: {
            // Every server holds what it is sent: the launch is killed with its uploads on their way.
            CopySandbox sandbox(filling, refusingEverything("hang"));
            ASSERT_TRUE(sandbox.started());
            ASSERT_TRUE(killedOnceShown(sandbox, root, filling / "screens-3")) << "the launch killed during its uploads showed no forecast";
            break;
        }
        case UsedKind::FullDisk: {
            // The servers take everything, and the disk fills during the launch: its stores meet the
            // full disk while they take what it makes and send what they held.
            CopySandbox sandbox(filling);
            ASSERT_TRUE(sandbox.started());
            ASSERT_TRUE(disk->fill(kRoomLeft)) << disk->reason();
            const TimedRun third = sandbox.run(root, filling / "screens-3");
            ASSERT_TRUE(third.ended) << third.tail();
            std::printf("[ measured ] the launch on the full disk: fault lines:%s\n", faultLineCounts(third.lines).c_str());
            ASSERT_FALSE(storeFaultLines(third.lines).empty()) << "the launch on the full disk met no full disk:" << third.tail();
            disk->giveSpaceBack();
            break;
        }
        }
        const std::set<std::string> keptNow = keptOutOfBackups(root);
        keptOut_.insert(keptNow.begin(), keptNow.end());
        history_ = ServiceArrivals(filling / "received").all();
        // The copies are played from a folder of the test's own disk: the small one goes with this scope.
        if (disk) {
            const fs::path onDisk = root.parent_path() / (root.filename().string() + "-off-the-small-disk");
            fs::copy(root, onDisk, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            disk.reset();
            fs::remove_all(root);
            fs::rename(onDisk, root);
        }
    }

    Verdict expectSound(const DamagedCopy& copy, const std::set<std::pair<std::string, std::string>>& sentAlike,
        const std::vector<Arrival>& storedAlike)
    {
        Verdict verdict;
        const std::string way = nameOf(copy.way);
        SCOPED_TRACE(copy.name);
        EXPECT_TRUE(copy.sandboxStarted);
        if (!copy.sandboxStarted)
            return verdict;
        const std::vector<std::pair<std::string, std::string>> names = namesOf(copy.root, copy.damaged);
        std::set<std::string> named;
        std::vector<std::string> namingLines;
        for (int i = 0; i < 2; ++i) {
            const char* which = i == 0 ? "the first run" : "the second run";
            const TimedRun& run = copy.runs[i];
            EXPECT_TRUE(run.ended) << which << " did not end:" << run.tail();
            EXPECT_EQ(run.status, 0) << which << " did not end as a normal run does:" << run.tail(30);
            EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << which << " printed no forecast:" << run.tail();
            EXPECT_FALSE(run.hasLineContaining("the services' time is up")) << which << " waited out the services' ending";
            std::map<std::string, std::vector<std::string>> byFile;
            std::map<std::string, std::vector<std::string>> bySpeaker;
            for (const auto& [speaker, said] : storeLines(run.lines)) {
                for (const std::string& line : said) {
                    const std::vector<std::string> files = damagedFilesNamed(line, names);
                    if (files.empty())
                        bySpeaker[speaker].push_back(line);
                    for (const std::string& file : files)
                        byFile[file].push_back(line);
                }
            }
            for (const auto& [file, said] : byFile)
                EXPECT_LE(said.size(), 1u) << which << ": the store of " << file << " said more than one line about it:" << listed(said);
            for (const auto& [speaker, said] : bySpeaker)
                EXPECT_LE(said.size(), 1u) << which << ": " << speaker << " said more than one fault line naming no damaged file:" << listed(said);
            if (i == 0) {
                for (const auto& [file, said] : byFile) {
                    named.insert(file);
                    namingLines.insert(namingLines.end(), said.begin(), said.end());
                }
                for (const auto& [speaker, said] : bySpeaker)
                    namingLines.insert(namingLines.end(), said.begin(), said.end());
            } else {
                std::vector<std::string> all;
                for (const auto& [file, said] : byFile)
                    all.insert(all.end(), said.begin(), said.end());
                for (const auto& [speaker, said] : bySpeaker)
                    all.insert(all.end(), said.begin(), said.end());
                EXPECT_TRUE(all.empty()) << "the second run still spoke of a fault:" << listed(all);
            }
        }
        // A line naming several files was gathered once for each.
        std::sort(namingLines.begin(), namingLines.end());
        namingLines.erase(std::unique(namingLines.begin(), namingLines.end()), namingLines.end());
        for (const std::string& line : namingLines)
            for (const auto& [service, words] : kServiceWords)
                verdict.lines[service] += namesService(line, service);
        // Each damaged file of a store that can always tell is named, unless a cut happened to fall
        // between two of its records.
        if (copy.way == Way::CutToZero || copy.way == Way::Zeroed || copy.way == Way::Flipped) {
            for (const std::string& relative : copy.damaged) {
                const std::string file = (copy.root / relative).string();
                for (const auto& [store, part] : kCheckedStores)
                    if (file.find(part) != std::string::npos && !file.ends_with("-accepted") && file.find(kUnfinishedWrite) == std::string::npos
                        && !file.ends_with(kUnfinishedUpload) && !besideItsLog(relative, files_) && !named.contains(file))
                        ADD_FAILURE() << store << " never named its damaged file " << file;
            }
        }
        EXPECT_TRUE(noneListed(repeatedArrivals(copy.arrived))) << way << ": these arrived more than once";
        EXPECT_EQ(copy.unreadable, std::vector<std::string>{}) << way << ": garbled uploads arrived";
        std::size_t timeless = 0;
        for (const Arrival& arrival : copy.arrived)
            timeless += arrival.service == "core" && arrival.identity.find("\"event_time_ms\"") == std::string::npos;
        EXPECT_EQ(timeless, 0u) << way << ": the diagnostic log sent events without their time (what zeros read as)";
        // A number is the server's once sent, and a stored hit's once it was stored.
        std::vector<Arrival> known = history_;
        known.insert(known.end(), storedAlike.begin(), storedAlike.end());
        known.insert(known.end(), copy.arrived.begin(), copy.arrived.end());
        const std::string reusedHits = reusedHitNumbers(known);
        verdict.reusedHits = countLines(reusedHits);
        EXPECT_EQ(reusedHits, "") << way << ": hit numbers carried by two different hits";
        std::vector<Arrival> sent = history_;
        sent.insert(sent.end(), copy.arrived.begin(), copy.arrived.end());
        const std::string reusedBundles = reusedBundleIndexes(sent);
        verdict.reusedBundles = countLines(reusedBundles);
        EXPECT_EQ(reusedBundles, "") << way << ": measurement bundle indexes carried by two different bundles";
        // What the undamaged copies sent alike and this one did not: lost, which a line of the
        // service's stores must have said. What the launches sent and this one sent again: the
        // same.
        const auto saidOf = [&](const std::string& service) {
            return std::any_of(namingLines.begin(), namingLines.end(), [&](const std::string& line) { return namesService(line, service); });
        };
        const std::set<std::pair<std::string, std::string>> arrived = identities(copy.arrived);
        std::map<std::string, std::vector<std::string>> lost;
        // A hit the container held beyond its marks may go without a line (see hitsBeyondTheMarks).
        const auto unmarked = [&](const std::pair<std::string, std::string>& item) {
            return item.first == "webanalytics" && std::any_of(beyondTheMarks_.begin(), beyondTheMarks_.end(), [&](const std::string& number) {
                return item.second.find(" _s=" + number + " ") != std::string::npos;
            });
        };
        for (const auto& item : sentAlike)
            if (!isEnvelope(item) && !arrived.contains(item) && !unmarked(item))
                lost[item.first].push_back(item.second);
        // A move to another service app id deletes measurement's store with what it held, on purpose:
        // the store is the old id's.
        if (copy.way == Way::AppIdMovedAndBack)
            lost.erase("measurement");
        // Where a part was put back after a sending, what that sending took is the servers' too, and
        // what came after the part was put back is what may come again.
        std::vector<Arrival> sentBefore = history_;
        sentBefore.insert(sentBefore.end(), copy.taken.begin(), copy.taken.end());
        const std::set<std::pair<std::string, std::string>> before = identities(sentBefore);
        const bool afterASending = copy.way == Way::MarksPutBack || copy.way == Way::StorePutBack;
        // Two audience measurements can read alike (one screen shown twice in the second they were
        // made in), and a record numbers them in their order in it, so after a sending the second
        // of two alike the container held, sent after the put-back, reads as the first, which the
        // sending took. There a thing came again where it arrived more often than the launches sent
        // it and an undamaged copy sends it.
        std::map<std::pair<std::string, std::string>, std::size_t> held = countsOf(history_);
        for (const auto& [item, count] : countsOf(storedAlike))
            held[item] += count;
        std::vector<Arrival> sentInAll = history_;
        sentInAll.insert(sentInAll.end(), copy.arrived.begin(), copy.arrived.end());
        const std::map<std::pair<std::string, std::string>, std::size_t> sentCount = countsOf(sentInAll);
        std::set<std::pair<std::string, std::string>> beforeAlike;
        for (const auto& [item, count] : countsOf(sentBefore))
            beforeAlike.insert(item);
        std::map<std::string, std::vector<std::string>> again;
        if (afterASending) {
            for (const auto& [item, count] : countsOf(copy.afterPutBack))
                if (!isEnvelope(item) && beforeAlike.contains(item) && sentCount.at(item) > held[item])
                    again[item.first].push_back(item.second);
        } else {
            for (const auto& item : arrived)
                if (!isEnvelope(item) && before.contains(item))
                    again[item.first].push_back(item.second);
        }
        // Marks put back, and an app id moved and back, lose nothing: no line may say a loss.
        if (copy.way == Way::MarksPutBack || copy.way == Way::AppIdMovedAndBack) {
            std::vector<std::string> losses;
            for (const TimedRun& run : copy.runs)
                for (const auto& [speaker, said] : storeLines(run.lines))
                    for (const std::string& line : said)
                        if (line.find(" lost") != std::string::npos)
                            losses.push_back(line);
            EXPECT_TRUE(losses.empty()) << way << ": a loss was said where nothing was lost:" << listed(losses);
        }
        if (copy.way == Way::AppIdMovedAndBack) {
            // The first open, once for each id, each with the id before it.
            std::vector<std::string> firstOpens;
            for (const Arrival& arrival : copy.arrived)
                if (arrival.service == "measurement" && arrival.kind == "event" && arrival.name == "_f")
                    firstOpens.push_back(arrival.identity);
            EXPECT_EQ(firstOpens.size(), 2u) << way << ": the first opens reported:" << listed(firstOpens);
            if (firstOpens.size() == 2) {
                EXPECT_NE(firstOpens[0].find(kFirstAppId), std::string::npos) << "the move's first open names the id before: " << firstOpens[0];
                EXPECT_NE(firstOpens[1].find(kMovedAppId), std::string::npos) << "the move back's names the id before: " << firstOpens[1];
            }
        }
        for (const auto& [service, items] : lost) {
            (saidOf(service) ? verdict.lostSaid : verdict.lostUnsaid)[service] += items.size();
            EXPECT_TRUE(saidOf(service)) << way << ": " << items.size() << " " << service
                                         << " uploads the undamaged copies sent never came, and no line said so; such as:" << firstOf(items)
                                         << "\n    the lines of its stores:" << listed(namingLines);
        }
        for (const auto& [service, items] : again) {
            (saidOf(service) ? verdict.againSaid : verdict.againUnsaid)[service] += items.size();
            EXPECT_TRUE(saidOf(service)) << way << ": " << items.size() << " " << service
                                         << " uploads the servers took before came again, and no line said so; such as:" << firstOf(items)
                                         << "\n    the lines of its stores:" << listed(namingLines);
        }
        return verdict;
    }

    // What the launches that used the container sent.
    std::vector<Arrival> history_;
    // What its backups left out (the union of what was marked after each launch).
    std::set<std::string> keptOut_;
    // The hit numbers of the hits its hit store holds beyond its marks.
    std::set<std::string> beyondTheMarks_;
    // Its files, named from its root.
    std::vector<std::string> files_;
};

// One row of the table: the verdicts of a way's copies added up, for each service what its stores
// said (lines), what was lost or sent again (unsaid + said), and the numbers reused.
std::string row(const std::string& kind, const std::string& way, const std::vector<Verdict>& verdicts)
{
    std::string text = "[ table ] " + kind + " | " + way + " |";
    std::size_t reusedHits = 0;
    std::size_t reusedBundles = 0;
    for (const Verdict& verdict : verdicts) {
        reusedHits += verdict.reusedHits;
        reusedBundles += verdict.reusedBundles;
    }
    for (const std::string& service : kCountedServices) {
        std::size_t lines = 0, lostUnsaid = 0, lostSaid = 0, againUnsaid = 0, againSaid = 0;
        for (const Verdict& verdict : verdicts) {
            const auto of = [&](const std::map<std::string, std::size_t>& counts) {
                const auto found = counts.find(service);
                return found == counts.end() ? std::size_t{0} : found->second;
            };
            lines += of(verdict.lines);
            lostUnsaid += of(verdict.lostUnsaid);
            lostSaid += of(verdict.lostSaid);
            againUnsaid += of(verdict.againUnsaid);
            againSaid += of(verdict.againSaid);
        }
        if (lines + lostUnsaid + lostSaid + againUnsaid + againSaid == 0)
            continue;
        text += platform::strCat(" ", service, " ", lines, "L");
        if (lostUnsaid + lostSaid > 0)
            text += platform::strCat(" lost ", lostUnsaid, "+", lostSaid);
        if (againUnsaid + againSaid > 0)
            text += platform::strCat(" again ", againUnsaid, "+", againSaid);
        text += ";";
    }
    return text + platform::strCat(" | reused ", reusedHits, " _s, ", reusedBundles, " bundle");
}

TEST_P(DamagedStoresTest, EveryFileOfAUsedContainerDamagedEachWayIsSaidReusesNoNumberAndLosesNothingInSilence)
{
    const UsedKind kind = GetParam();
    const fs::path work = fs::path(container_.path()) / "walk";
    const fs::path used = work / "used";
    const fs::path afterFirst = work / "after-first";
    const fs::path afterSecond = work / "after-second";
    useContainer(kind, used, afterFirst, afterSecond);
    if (HasFatalFailure())
        return;
    std::string sent;
    for (const std::string& service : kCountedServices)
        sent += platform::strCat(" ", service, " ",
            std::count_if(history_.begin(), history_.end(), [&](const Arrival& arrival) { return arrival.service == service; }), ";");
    std::printf("[ measured ] %s: the three launches sent%s\n", nameOf(kind), sent.c_str());
    beyondTheMarks_ = hitsBeyondTheMarks(used, work / "beyond-the-marks");
    std::printf("[ measured ] %s: %zu hits stored beyond the hit store's marks\n", nameOf(kind), beyondTheMarks_.size());
    files_ = filesBeneath(used);
    const std::vector<std::string>& files = files_;
    ASSERT_FALSE(files.empty());
    const std::vector<std::vector<std::string>> walked = batches(files);

    // Two undamaged copies, then one copy for each batch and way of damage, and one for each way
    // that takes the container whole.
    std::vector<DamagedCopy> copies(2);
    copies[0].name = "undamaged, first copy";
    copies[1].name = "undamaged, second copy";
    for (Way way : {Way::CutToZero, Way::CutToHalf, Way::Zeroed, Way::Flipped})
        for (std::size_t b = 0; b < walked.size(); ++b) {
            DamagedCopy copy;
            copy.name = platform::strCat(nameOf(way), ", batch ", b + 1, " of ", walked.size());
            copy.way = way;
            copy.damaged = walked[b];
            copies.push_back(std::move(copy));
        }
    std::vector<std::string> logs;
    std::copy_if(files.begin(), files.end(), std::back_inserter(logs), [](const std::string& file) { return file.ends_with("-wal"); });
    if (!logs.empty())
        for (Way way : {Way::WalLost, Way::WalZeroed}) {
            DamagedCopy copy;
            copy.name = platform::strCat(nameOf(way), ", ", logs.size(), " of them");
            copy.way = way;
            copy.damaged = logs;
            copies.push_back(std::move(copy));
        }
    {
        DamagedCopy copy;
        copy.name = nameOf(Way::Restored);
        copy.way = Way::Restored;
        copy.backup = afterFirst;
        copy.keptOut = keptOut_;
        copy.damaged = backedUp(used, keptOut_);
        for (const std::string& file : backedUp(afterFirst, keptOut_))
            if (std::find(copy.damaged.begin(), copy.damaged.end(), file) == copy.damaged.end())
                copy.damaged.push_back(file);
        copies.push_back(std::move(copy));
    }
    // Each record of a sending that an earlier launch left otherwise than the last: the latest
    // such copy.
    DamagedCopy olderRecords;
    olderRecords.name = nameOf(Way::OlderAccepted);
    olderRecords.way = Way::OlderAccepted;
    for (const std::string& file : files) {
        if (!file.ends_with("-accepted"))
            continue;
        for (const fs::path& earlier : {afterSecond, afterFirst}) {
            if (fs::is_regular_file(earlier / file)
                && platform::testing::readFile((earlier / file).string()) != platform::testing::readFile((used / file).string())) {
                olderRecords.damaged.push_back(file);
                olderRecords.older[file] = earlier / file;
                break;
            }
        }
    }
    std::printf("[ measured ] %s: %zu records of a sending have an older copy that differs%s\n", nameOf(kind), olderRecords.damaged.size(),
        listed(olderRecords.damaged).c_str());
    if (!olderRecords.damaged.empty())
        copies.push_back(std::move(olderRecords));
    // Each file of a store with marks removed, the stores' files in batches as the walk's.
    std::vector<std::string> marked;
    std::copy_if(files.begin(), files.end(), std::back_inserter(marked), [](const std::string& file) {
        return std::any_of(kMarkedStores.begin(), kMarkedStores.end(), [&](const auto& store) { return isOfStore(file, store.second); });
    });
    const std::vector<std::vector<std::string>> markedBatches = batches(marked);
    for (std::size_t b = 0; b < markedBatches.size(); ++b) {
        DamagedCopy copy;
        copy.name = platform::strCat(nameOf(Way::Removed), ", batch ", b + 1, " of ", markedBatches.size());
        copy.way = Way::Removed;
        copy.damaged = markedBatches[b];
        copies.push_back(std::move(copy));
    }
    // Where every store holds what it has to send: the parts put back after a sending, and the app
    // id moved and back.
    if (kind == UsedKind::Normal) {
        DamagedCopy marks;
        marks.name = nameOf(Way::MarksPutBack);
        marks.way = Way::MarksPutBack;
        marks.part = isMarks;
        copies.push_back(std::move(marks));
        for (const auto& [store, part] : kMarkedStores) {
            DamagedCopy copy;
            copy.name = platform::strCat(nameOf(Way::StorePutBack), ": ", store);
            copy.way = Way::StorePutBack;
            copy.part = [part = part](const std::string& file) { return isOfStore(file, part); };
            std::copy_if(files.begin(), files.end(), std::back_inserter(copy.damaged), copy.part);
            if (!copy.damaged.empty())
                copies.push_back(std::move(copy));
        }
        DamagedCopy moved;
        moved.name = nameOf(Way::AppIdMovedAndBack);
        moved.way = Way::AppIdMovedAndBack;
        copies.push_back(std::move(moved));
    }

    const auto started = std::chrono::steady_clock::now();
    Sending sending;
    sending.folder = work / "sending";
    playAll(copies, used, work, sending);
    if (std::any_of(copies.begin(), copies.end(), [](const DamagedCopy& copy) { return static_cast<bool>(copy.part); })) {
        EXPECT_TRUE(sending.sound) << "the sending the parts are put back after: " << sending.why;
    }
    std::printf("[ measured ] %s: walked %zu files of %zu stores in %zu batches: %zu copies, two runs each, in %.0f s\n", nameOf(kind),
        files.size(), walked.empty() ? 0 : walked.front().size(), walked.size(), copies.size(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // What both undamaged copies sent alike: what was stored (what a run makes anew carries its
    // own times, and differs).
    for (const DamagedCopy* copy : {&copies[0], &copies[1]}) {
        const DamagedCopy& undamaged = *copy;
        SCOPED_TRACE(undamaged.name);
        ASSERT_TRUE(undamaged.sandboxStarted);
        for (const TimedRun& run : undamaged.runs) {
            EXPECT_TRUE(run.ended) << run.tail();
            EXPECT_EQ(run.status, 0) << run.tail();
        }
        EXPECT_TRUE(noneListed(repeatedArrivals(undamaged.arrived)));
        EXPECT_TRUE(noneListed(arrivedBefore(history_, undamaged.arrived))) << "the undamaged copy sent again what the launches sent";
    }
    std::set<std::pair<std::string, std::string>> sentAlike;
    std::ranges::set_intersection(identities(copies[0].arrived), identities(copies[1].arrived), std::inserter(sentAlike, sentAlike.end()));
    ASSERT_FALSE(sentAlike.empty()) << "the undamaged copies sent nothing alike: nothing was stored";
    std::vector<Arrival> storedAlike;
    for (const Arrival& arrival : copies[0].arrived)
        if (sentAlike.contains({arrival.service, arrival.kind + " " + arrival.identity}))
            storedAlike.push_back(arrival);

    // For the record: each file, each way it was damaged alone, what the first run said of it.
    for (const std::string& file : files) {
        std::string line = "[ measured ] " + file + ":";
        for (std::size_t c = 2; c < copies.size(); ++c) {
            if (copies[c].way == Way::Restored || copies[c].way == Way::StorePutBack
                || std::find(copies[c].damaged.begin(), copies[c].damaged.end(), file) == copies[c].damaged.end())
                continue;
            const std::string path = (copies[c].root / file).string();
            const std::vector<std::pair<std::string, std::string>> names = namesOf(copies[c].root, copies[c].damaged);
            std::size_t said = 0;
            for (const auto& [speaker, lines] : storeLines(copies[c].runs[0].lines))
                said += std::count_if(lines.begin(), lines.end(), [&](const std::string& text) {
                    const std::vector<std::string> files = damagedFilesNamed(text, names);
                    return std::find(files.begin(), files.end(), path) != files.end();
                });
            line += platform::strCat(" ", nameOf(copies[c].way), " ", said, said == 1 ? " line" : " lines", ";");
        }
        std::printf("%s\n", line.c_str());
    }
    std::map<Way, std::vector<Verdict>> byWay;
    for (std::size_t c = 2; c < copies.size(); ++c)
        byWay[copies[c].way].push_back(expectSound(copies[c], sentAlike, storedAlike));
    for (const auto& [way, verdicts] : byWay)
        std::printf("%s\n", row(nameOf(kind), nameOf(way), verdicts).c_str());
}

// Each kind a suite of its own: a CTest case each, run side by side.
INSTANTIATE_TEST_SUITE_P(Normal, DamagedStoresTest, ::testing::Values(UsedKind::Normal));
INSTANTIATE_TEST_SUITE_P(AfterACrash, DamagedStoresTest, ::testing::Values(UsedKind::Crashed));
INSTANTIATE_TEST_SUITE_P(AfterAKillDuringUploads, DamagedStoresTest, ::testing::Values(UsedKind::KilledDuringUploads));
INSTANTIATE_TEST_SUITE_P(AfterAFullDisk, DamagedStoresTest, ::testing::Values(UsedKind::FullDisk));

} // namespace
} // namespace weather::testing
