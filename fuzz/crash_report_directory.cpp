// A report directory as the next launch reads it: record files left by a process that may have died
// mid-line, been written by another version, or been tampered with. The input holds the files, each
// introduced by a line "==> <name>". Reading the report, symbolicating it and packaging it must
// never fail on any bytes, and nothing may go missing in silence: the package carries every file
// that holds anything, each part inflating to the file's bytes, save a damaged file set aside. A
// crash, exception or error record that holds no whole line (empty or not) is always set aside, and
// the metadata may be (when it names no run, the report going under its folder's name); nothing
// else is. Each file set aside keeps its bytes at "<name>.damaged" and is named by exactly one line.
// A folder that is no report although it holds a record worth sending says so in a line.

#include "fuzz/FuzzSupport.h"
#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYPackageReportOperation.h"
#include "services/crash/kit/MDYProcessReportOperation.h"
#include "services/crash/kit/MDYReport.h"
#include "tools/sandbox/PeerSupport.h"
#include "tools/sandbox/peers/CrashPeer.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

const std::string& workDirectory()
{
    static const fuzz::TemporaryFolder folder("mdy-fuzz");
    return folder.path();
}

// The files of the input: name → bytes. Names are plain file names of the report directory.
std::map<std::string, std::string> filesOf(std::string_view input)
{
    std::map<std::string, std::string> files;
    std::string current;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        if (line.starts_with("==> ")) {
            current = std::string(line.substr(4));
            const bool plain = !current.empty() && current.find('/') == std::string::npos && current.find('\0') == std::string::npos
                && current != "." && current != ".." && current.size() < 100;
            if (!plain)
                current.clear();
            else
                files[current];
        } else if (!current.empty()) {
            files[current] += std::string(line) + (end == std::string_view::npos ? "" : "\n");
        }
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
    return files;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t linesContaining(const platform::ScopedLogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

bool isSubmittable(const std::string& name)
{
    const std::vector<std::string>& names = MDYInternalReport::submittableFilenames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string root = workDirectory() + "/root";
    fs::remove_all(root);
    const MDYFileManager files(root);
    fuzz::require(files.prepareForNewLaunch(), "cannot make the tree");
    const std::string report = files.processingPath() + "/run";
    fs::create_directories(report);
    const auto contents = filesOf(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [name, bytes] : contents)
        std::ofstream(report + "/" + name, std::ios::binary) << bytes;

    platform::ScopedLogCapture log;
    std::shared_ptr<MDYInternalReport> internal = MDYInternalReport::reportWithPath(report);
    if (!internal) {
        const bool worthSending = std::any_of(contents.begin(), contents.end(), [](const auto& file) { return isSubmittable(file.first); });
        fuzz::require(!worthSending || linesContaining(log, " is lost: ") + linesContaining(log, "Unable to read identifier") == 1,
            "a folder with a record worth sending is no report, and no line says so");
        internal = MDYInternalReport::initWithPath(report, "run");
    }
    (void)internal->needsToBeSubmitted();
    (void)internal->crashedOnDate();
    (void)internal->APIKey();
    (void)internal->dateCreated();
    MDYReport shown(internal, true);
    (void)shown.customKeys();

    std::make_shared<MDYProcessReportOperation>(internal, std::make_shared<MDYSymbolResolver>())->start();

    auto package = std::make_shared<MDYPackageReportOperation>(internal, std::make_shared<MDYFileManager>(root));
    package->start();
    fuzz::require(package->finalPath().has_value(), "no package was made");
    const std::string body = readFile(*package->finalPath());
    const std::string boundary = fs::path(*package->finalPath()).stem().string();
    auto parts = sandbox::parseMultipart(body, boundary);
    fuzz::require(parts.ok(), "the package does not parse");
    for (const auto& [name, bytes] : contents) {
        // Hidden files are not sent, compressed copies are remade, companions rewritten, copies set
        // aside are no report's files, and a name that could break out of its part's header line
        // (a CR) is refused by the encoder.
        if (name.front() == '.' || name.ends_with(".gz") || name.ends_with(".symbolicated") || name.ends_with(".damaged")
            || name.find('\r') != std::string::npos)
            continue;
        const std::string path = report + "/" + name;
        const sandbox::MultipartPart* part = sandbox::findPart(*parts, name);
        const bool whole = !MDYFileParseSections(bytes).empty();
        std::error_code error;
        if (!fs::exists(path, error) && fs::exists(path + ".damaged", error)) {
            fuzz::require(part == nullptr, "a file set aside was sent");
            fuzz::require(readFile(path + ".damaged") == bytes, "a file set aside lost its bytes");
            fuzz::require(linesContaining(log, path + " is damaged (") == 1, "a file set aside is not named by one line");
            fuzz::require(name == "metadata.mdyrecord" || (isSubmittable(name) && !whole), "a file was set aside that is not damaged");
            continue;
        }
        fuzz::require(!isSubmittable(name) || whole, "a record worth sending with no whole line was not set aside");
        if (bytes.empty())
            continue;
        fuzz::require(part != nullptr, "a file of the report has no part");
        if (part->contentType == "application/x-gzip") {
            auto inflated = sandbox::gunzip(part->body);
            fuzz::require(inflated.ok() && *inflated == bytes, "a part does not inflate to its file");
        } else {
            fuzz::require(part->body == bytes, "an uncompressed part is not its file");
        }
    }
    return 0;
}
