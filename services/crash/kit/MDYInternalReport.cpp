#include "services/crash/kit/MDYInternalReport.h"

#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYFileManager.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/FoundationErrors.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <cerrno>

namespace {

const nlohmann::json& nullJSON()
{
    static const nlohmann::json null;
    return null;
}

const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullJSON();
    const auto found = object.find(key);
    return found == object.end() ? nullJSON() : *found;
}

std::optional<platform::Date> dateFromSeconds(const nlohmann::json& value)
{
    if (!value.is_number() || value.get<double>() < 0)
        return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(value.get<double>());
}

// The capture layer reaches the records of earlier runs (the key-value files a report of an
// earlier run is read from and added to) through the container's gate, never by their whole paths:
// set as the kit is loaded, before any of its objects reads a report.
int resolveThroughTheGate(const char* path, std::string* name)
{
    platform::Result<platform::ItemPlace> place = platform::Container::placeOf(path);
    if (!place) {
        errno = platform::posixCauseOf(place.error());
        return -1;
    }
    *name = std::move(place->name);
    return place->folder.release();
}

const bool kResolverSet = (MDYFileSetResolver(resolveThroughTheGate), true);

constexpr const char* kMetadataName = "metadata.mdyrecord";

// The metadata is a few lines of names and versions; the other records (threads and their stacks,
// image lists, logs) stay far below the platform's general limit.
constexpr std::uint64_t kMaximumMetadataBytes = 1 << 20;

// Whether anything stands at `path` (a link is something), reached through the container's gate.
bool standsAt(const std::string& path)
{
    return platform::FileManager::defaultManager()->attributesOfItemAtPath(path).ok();
}

bool holdsAnyOf(const std::string& folder, const std::vector<std::string>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return standsAt(folder + "/" + name); });
}

// Whether a record that makes a report worth sending reads back with at least one line.
bool holdsWholeSubmittableRecord(const std::string& folder)
{
    const std::vector<std::string>& names = MDYInternalReport::submittableFilenames();
    return std::any_of(names.begin(), names.end(),
        [&](const std::string& name) { return MDYInternalReport::readMDYFileAtPath(folder + "/" + name).has_value(); });
}

} // namespace

std::vector<std::string> MDYInternalReport::unreadableFilesIn(const std::string& path)
{
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    std::vector<std::string> unreadable;
    const platform::Result<std::vector<std::string>> names = files->contentsOfDirectoryAtPath(path);
    if (!names)
        return unreadable;
    for (const std::string& name : *names) {
        const std::string item = path + "/" + name;
        const platform::Result<platform::FileAttributes> standing = files->attributesOfItemAtPath(item);
        if (!standing || standing->type != platform::FileType::Regular)
            continue;
        if (const platform::Result<void> readable = files->checkAccessToItemAtPath(item, platform::FileManager::Access::Read);
            !readable && readable.error().is(platform::kCocoaErrorDomain, platform::kFileReadNoPermissionError))
            unreadable.push_back(item);
    }
    return unreadable;
}

std::shared_ptr<MDYInternalReport> MDYInternalReport::reportWithPath(const std::string& path, bool logFailure)
{
    // What cannot be read for want of permission is neither damaged nor lost: the report waits, as
    // it is, for a launch that may read it.
    if (const std::vector<std::string> unreadable = unreadableFilesIn(path); !unreadable.empty()) {
        if (logFailure) {
            static std::mutex mutex;
            static std::set<std::string> said;
            std::lock_guard lock(mutex);
            std::string cause = std::strerror(EACCES);
            cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
            for (const std::string& item : unreadable)
                if (said.insert(item).second)
                    MDYConsoleLog("[Mayday:Crash] " + item + " cannot be read: " + cause + "; its report is left as it is until it can be read");
        }
        return nullptr;
    }
    std::optional<std::string> identifier;
    const std::string metadata = path + "/" + kMetadataName;
    // Set aside as damaged by an earlier look, it still tells this run's metadata was written.
    const bool hasMetadata = standsAt(metadata) || standsAt(platform::DamagedFiles::asidePath(metadata));
    if (const auto sections = readMDYFileAtPath(metadata)) {
        const nlohmann::json& sessionID = member(member(sections->front(), "identity"), "session_id");
        if (sessionID.is_string())
            identifier = sessionID.get<std::string>();
    }
    // A folder without anything to send is what a launch left that ended (killed, or on a full
    // disk) before it wrote its metadata or anything else: no report, and nothing worth a line.
    if (identifier || !holdsAnyOf(path, submittableFilenames()))
        return initWithPath(path, identifier);
    // Its metadata damaged (zeroed, cut short, no file of the kit's), a run whose crash or error
    // records are whole is still sent: the folder bears the run's identifier. One whose metadata is
    // gone altogether is no such run: a removal cut short takes the metadata before the records.
    const std::string name = platform::lastPathComponent(path);
    if (hasMetadata && platform::Container::isSafePathComponent(name) && name.front() != '.'
        && holdsWholeSubmittableRecord(path)) {
        // Set aside already when it was no file of the kit's.
        if (standsAt(metadata))
            (void)platform::DamagedFiles::setAside("Mayday", metadata, "it holds no record of its run",
                "its report is sent without the run's details");
        return initWithPath(path, name);
    }
    if (!logFailure)
        return nullptr;
    // Records there, yet not one of them reads back whole: what the run left to send is lost.
    if (hasMetadata)
        MDYConsoleLog(std::string("[Mayday:Crash] ") + (holdsAnyOf(path, crashFilenames()) ? "A crash report" : "A report")
            + " is lost: neither its metadata nor any of its records reads back whole (cut short or emptied) at " + path);
    else
        MDYConsoleLog("[Mayday:Crash] Unable to read identifier at path " + path);
    return nullptr;
}

std::shared_ptr<MDYInternalReport> MDYInternalReport::initWithPath(const std::string& path,
    const std::optional<std::string>& executionIdentifier)
{
    if (path.empty() || !executionIdentifier)
        return nullptr;
    return std::shared_ptr<MDYInternalReport>(new MDYInternalReport(path, *executionIdentifier));
}

MDYInternalReport::MDYInternalReport(std::string path, std::string identifier)
    : path_(std::move(path)), identifier_(std::move(identifier))
{
}

const std::vector<std::string>& MDYInternalReport::crashFilenames()
{
    static const std::vector<std::string> names{"exception.mdyrecord", "mach_exception.mdyrecord", "signal.mdyrecord"};
    return names;
}

const std::vector<std::string>& MDYInternalReport::submittableFilenames()
{
    static const std::vector<std::string> names{"exception.mdyrecord", "mach_exception.mdyrecord", "signal.mdyrecord",
        "custom_exception_a.mdyrecord", "custom_exception_b.mdyrecord", "errors_a.mdyrecord", "errors_b.mdyrecord"};
    return names;
}

std::uint64_t MDYInternalReport::maximumReportFileSize(std::string_view name)
{
    return name == kMetadataName ? kMaximumMetadataBytes : platform::FileManager::kDefaultReadLimit;
}

platform::Result<platform::Data> MDYInternalReport::contentsOfReportFile(const std::string& path, std::string_view lost)
{
    platform::Result<platform::Data> contents =
        platform::FileManager::defaultManager()->contentsAtPath(path, maximumReportFileSize(platform::lastPathComponent(path)));
    if (!contents) {
        // Set aside, it is said once: the next read finds nothing there.
        if (const std::optional<std::string> why = platform::DamagedFiles::damageOf(contents.error()))
            (void)platform::DamagedFiles::setAside("Mayday", path, *why, lost);
    }
    return contents;
}

bool MDYInternalReport::setAsideUnlessWhole(const std::string& path, const platform::Data& contents)
{
    const std::string name = platform::lastPathComponent(path);
    const std::vector<std::string>& submittable = submittableFilenames();
    if (std::find(submittable.begin(), submittable.end(), name) == submittable.end())
        return false;
    if (!MDYFileParseSections(std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size())).empty())
        return false;
    const std::vector<std::string>& crashes = crashFilenames();
    const char* lost = std::find(crashes.begin(), crashes.end(), name) != crashes.end()
        ? "its report is sent without the crash it recorded"
        : name.starts_with("errors_") ? "its report is sent without the errors it recorded"
                                      : "its report is sent without the exceptions it recorded";
    (void)platform::DamagedFiles::setAside("Mayday", path, contents.empty() ? "it is empty" : "it holds no whole record", lost);
    return true;
}

std::optional<std::vector<nlohmann::json>> MDYInternalReport::readMDYFileAtPath(const std::string& path,
    const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& transform)
{
    const platform::Result<platform::Data> contents = contentsOfReportFile(path);
    if (!contents)
        return std::nullopt;
    std::vector<nlohmann::json> sections = MDYFileParseSections(
        std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()), transform);
    if (sections.empty())
        return std::nullopt;
    return sections;
}

void MDYInternalReport::setPath(std::string path)
{
    path_ = std::move(path);
}

std::string MDYInternalReport::directoryName() const
{
    return platform::lastPathComponent(path_);
}

bool MDYInternalReport::checkExistenceOfAtLeastOnceFileInArray(const std::vector<std::string>& names) const
{
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    for (const std::string& name : names) {
        if (files->fileExistsAtPath(pathForContentFile(name)))
            return true;
    }
    return false;
}

void MDYInternalReport::enumerateSymbolicatableFilesInContent(const std::function<void(const std::string& path)>& block) const
{
    for (const std::string& name : crashFilenames())
        block(pathForContentFile(name));
}

const nlohmann::json& MDYInternalReport::metadataValue(size_t line, const char* section, const char* key)
{
    if (!metadataSections_)
        metadataSections_ = readMDYFileAtPath(metadataPath()).value_or(std::vector<nlohmann::json>{});
    if (line >= metadataSections_->size())
        return nullJSON();
    return member(member((*metadataSections_)[line], section), key);
}

std::optional<std::string> MDYInternalReport::metadataString(size_t line, const char* section, const char* key)
{
    const nlohmann::json& value = metadataValue(line, section, key);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> MDYInternalReport::APIKey()
{
    if (std::optional<std::string> key = metadataString(0, "identity", "api_key"))
        return key;
    return fallbackAPIKey_;
}

std::optional<platform::Date> MDYInternalReport::dateCreated()
{
    return dateFromSeconds(metadataValue(0, "identity", "started_at"));
}

std::optional<std::string> MDYInternalReport::OSVersion()
{
    return metadataString(1, "host", "os_display_version");
}

std::optional<std::string> MDYInternalReport::OSBuildVersion()
{
    return metadataString(1, "host", "os_build_version");
}

std::optional<std::string> MDYInternalReport::bundleVersion()
{
    return metadataString(2, "application", "build_version");
}

std::optional<std::string> MDYInternalReport::bundleShortVersionString()
{
    return metadataString(2, "application", "display_version");
}

std::optional<platform::Date> MDYInternalReport::crashedOnDate() const
{
    if (!isCrash())
        return std::nullopt;
    if (std::optional<platform::Date> date = timeFromCrashContentFile("mach_exception.mdyrecord", "mach_exception"))
        return date;
    return timeFromCrashContentFile("signal.mdyrecord", "signal");
}

std::optional<platform::Date> MDYInternalReport::timeFromCrashContentFile(const std::string& file,
    const std::string& section) const
{
    const auto sections = readMDYFileAtPath(pathForContentFile(file));
    if (!sections)
        return std::nullopt;
    return dateFromSeconds(member(member(sections->front(), section.c_str()), "time"));
}
