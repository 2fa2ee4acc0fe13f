// A report directory as the next launch reads it: record files left by a process that may have died
// mid-line, been written by another version, or been tampered with. The input holds the files, each
// introduced by a line "==> <name>". Reading the report, symbolicating it and packaging it must
// never fail on any bytes, and the package must carry every non-empty file, each part inflating to
// the file's bytes.

#include "fuzz/FuzzSupport.h"
#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYInternalReport.h"
#include "services/crash/kit/MDYPackageReportOperation.h"
#include "services/crash/kit/MDYProcessReportOperation.h"
#include "services/crash/kit/MDYReport.h"
#include "tools/sandbox/PeerSupport.h"
#include "tools/sandbox/peers/CrashPeer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

    std::shared_ptr<MDYInternalReport> internal = MDYInternalReport::reportWithPath(report);
    if (!internal)
        internal = MDYInternalReport::initWithPath(report, "run");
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
    std::ifstream in(*package->finalPath(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string boundary = fs::path(*package->finalPath()).stem().string();
    auto parts = sandbox::parseMultipart(body, boundary);
    fuzz::require(parts.ok(), "the package does not parse");
    for (const auto& [name, bytes] : contents) {
        // Hidden files are not sent, compressed copies are remade, companions rewritten, and a name
        // that could break out of its part's header line (a CR) is refused by the encoder.
        if (name.front() == '.' || name.ends_with(".gz") || name.ends_with(".symbolicated") || bytes.empty()
            || name.find('\r') != std::string::npos)
            continue;
        const sandbox::MultipartPart* part = sandbox::findPart(*parts, name);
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
