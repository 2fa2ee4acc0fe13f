/*
 * Resolves the stack addresses in a report's crash records and writes the result beside each
 * record. The report's binary images are loaded into the resolver first; then each record's
 * threads become one shared array that is symbolicated, demangled and serialized in turn. The same
 * test for a "threads" array reads the records and checks their companions, which is how a later
 * launch can tell whether the work was done.
 */
#include "services/crash/kit/MDYProcessReportOperation.h"

#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYDemangleOperation.h"
#include "services/crash/kit/MDYSerializeSymbolicatedFramesOperation.h"
#include "services/crash/kit/MDYSymbolicationOperation.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"

namespace {

// Gives a copy of the array, or nothing when the member is missing or is not an array; a section
// that is no object has no members to find and gives nothing too.
std::optional<nlohmann::json> threadsMember(const nlohmann::json& section)
{
    const auto threads = section.find("threads");
    if (threads == section.end() || !threads->is_array())
        return std::nullopt;
    return *threads;
}

// Malformed input keeps its place, so thread and frame positions match the record:
// [{"stacktrace":[4096,-1]}, 7] gives two threads, the first with frames for 4096 and 0, the
// second without frames.
std::shared_ptr<MDYThreadArray> threadArrayFromThreads(const nlohmann::json& threads)
{
    auto array = std::make_shared<MDYThreadArray>();
    for (const nlohmann::json& thread : threads) {
        std::vector<std::shared_ptr<MDYStackFrame>> frames;
        const auto stacktrace = thread.is_object() ? thread.find("stacktrace") : thread.end();
        if (thread.is_object() && stacktrace != thread.end() && stacktrace->is_array()) {
            for (const nlohmann::json& address : *stacktrace)
                frames.push_back(MDYStackFrame::stackFrameWithAddress(address.is_number_unsigned() ? address.get<uint64_t>() : 0));
        }
        array->push_back(std::move(frames));
    }
    return array;
}

bool holdsThreads(const std::string& path)
{
    return MDYInternalReport::readMDYFileAtPath(path, threadsMember).has_value();
}

} // namespace

bool MDYProcessReportOperation::isProcessed(const MDYInternalReport& report)
{
    bool processed = true;
    // The first record with stacks but no usable companion settles the answer; the paths
    // enumerated after it are no longer read.
    report.enumerateSymbolicatableFilesInContent([&](const std::string& path) {
        // A record without stacks never gets a companion.
        if (processed && !holdsThreads(path + ".symbolicated"))
            processed = !holdsThreads(path);
    });
    return processed;
}

// The first section with a "threads" array wins, even an empty one, which gives an empty array and
// not null.
std::shared_ptr<MDYThreadArray> MDYProcessReportOperation::threadArrayFromSections(const std::vector<nlohmann::json>& sections)
{
    for (const nlohmann::json& section : sections) {
        if (std::optional<nlohmann::json> threads = threadsMember(section))
            return threadArrayFromThreads(*threads);
    }
    return nullptr;
}

std::shared_ptr<MDYThreadArray> MDYProcessReportOperation::threadArrayFromFile(const std::string& path)
{
    const auto threads = MDYInternalReport::readMDYFileAtPath(path, threadsMember);
    if (!threads)
        return nullptr;
    return threadArrayFromThreads(threads->front());
}

// The result tells whether the record held stacks, not whether its companion was written.
bool MDYProcessReportOperation::symbolicateFile(const std::string& path, const std::shared_ptr<MDYSymbolResolver>& resolver)
{
    std::shared_ptr<MDYThreadArray> threads = threadArrayFromFile(path);
    if (!threads)
        return false;
    // All three work on the same array, so the order matters: names must be resolved before they
    // are demangled, and both done before the frames are written.
    std::make_shared<MDYSymbolicationOperation>(threads, resolver)->start();
    std::make_shared<MDYDemangleOperation>(threads)->start();
    std::make_shared<MDYSerializeSymbolicatedFramesOperation>(threads, path + ".symbolicated")->start();
    return true;
}

void MDYProcessReportOperation::main()
{
    // Read through the report folder's gate; the resolver takes the text. What is no file of the
    // kit's is named once, by its set-aside.
    const platform::Result<platform::Data> images =
        MDYInternalReport::contentsOfReportFile(binaryImagePath(), "its report's stacks go without symbols");
    // A damaged file has already been named by its set-aside, so the log line below is kept for
    // the other failures.
    const bool setAside = !images && platform::DamagedFiles::damageOf(images.error());
    if (!images || !symbolResolver_->loadBinaryImagesFromText(std::string(images->begin(), images->end()))) {
        if (!setAside)
            MDYConsoleLog("[Mayday:Crash:SymbolResolver] failed to read binary image file " + binaryImagePath());
        return;
    }
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    report_->enumerateSymbolicatableFilesInContent([&](const std::string& path) {
        // A crash file the run did not write is simply not there.
        if (files->fileExistsAtPath(path))
            symbolicateFile(path, symbolResolver_);
    });
}
