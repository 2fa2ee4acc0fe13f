#include "services/crash/kit/MDYInternalReport.h"

#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYFileManager.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"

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

} // namespace

std::shared_ptr<MDYInternalReport> MDYInternalReport::reportWithPath(const std::string& path, bool logFailure)
{
    std::optional<std::string> identifier;
    if (const auto sections = readMDYFileAtPath(path + "/metadata.mdyrecord")) {
        const nlohmann::json& sessionID = member(member(sections->front(), "identity"), "session_id");
        if (sessionID.is_string())
            identifier = sessionID.get<std::string>();
    }
    if (!identifier && logFailure)
        MDYConsoleLog("[Mayday:Crash] Unable to read identifier at path " + path);
    return initWithPath(path, identifier);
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

std::optional<std::vector<nlohmann::json>> MDYInternalReport::readMDYFileAtPath(const std::string& path)
{
    std::optional<std::vector<nlohmann::json>> sections = MDYFileReadSections(path, false);
    if (!sections || sections->empty())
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
    return metadataString(0, "identity", "api_key");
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
    if (!platform::FileManager::defaultManager()->fileExistsAtPath(pathForContentFile(file)))
        return std::nullopt;
    const auto sections = readMDYFileAtPath(pathForContentFile(file));
    if (!sections)
        return std::nullopt;
    return dateFromSeconds(member(member(sections->front(), section.c_str()), "time"));
}
