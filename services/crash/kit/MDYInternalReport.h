#pragma once
// MDYInternalReport: the kit's handle on one run's report directory (record files in the format of
// MDYFile.h). It tells whether the run left anything worth submitting, whether it crashed and when,
// and reads the run's metadata:
//   metadata.mdyrecord line 0 identity {session_id, api_key, started_at (seconds since 1970)},
//                      line 1 host {os_display_version, os_build_version},
//                      line 2 application {build_version, display_version}.
// Values missing from the record read as nothing. The metadata is read on first use and kept.
//
// Thread: one thread at a time (the work queue or the start thread).

#include "platform/core/Date.h"

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class MDYInternalReport {
public:
    // The run's identifier is read from the metadata record; nothing without one (logged when
    // `logFailure`).
    static std::shared_ptr<MDYInternalReport> reportWithPath(const std::string& path, bool logFailure = true);
    // Nothing when either is missing.
    static std::shared_ptr<MDYInternalReport> initWithPath(const std::string& path,
        const std::optional<std::string>& executionIdentifier);

    static const std::vector<std::string>& crashFilenames();
    // The crash files, custom exceptions and logged errors: what makes a report worth sending.
    static const std::vector<std::string>& submittableFilenames();
    // The lines of a record file, or nothing when it yields none.
    static std::optional<std::vector<nlohmann::json>> readMDYFileAtPath(const std::string& path);

    const std::string& path() const { return path_; }
    void setPath(std::string path);
    const std::string& identifier() const { return identifier_; }
    std::string directoryName() const;
    std::string pathForContentFile(const std::string& name) const { return path_ + "/" + name; }
    std::string metadataPath() const { return pathForContentFile("metadata.mdyrecord"); }
    std::string binaryImagePath() const { return pathForContentFile("binary_images.mdyrecord"); }

    bool needsToBeSubmitted() const { return checkExistenceOfAtLeastOnceFileInArray(submittableFilenames()); }
    bool isCrash() const { return checkExistenceOfAtLeastOnceFileInArray(crashFilenames()); }
    bool checkExistenceOfAtLeastOnceFileInArray(const std::vector<std::string>& names) const;
    // Each crash file's full path, in the order exception, mach_exception, signal, present or not.
    void enumerateSymbolicatableFilesInContent(const std::function<void(const std::string& path)>& block) const;

    std::optional<std::string> APIKey();
    std::optional<platform::Date> dateCreated();
    std::optional<std::string> bundleVersion();
    std::optional<std::string> bundleShortVersionString();
    std::optional<std::string> OSVersion();
    std::optional<std::string> OSBuildVersion();
    // The time of the Mach exception record, else of the signal record; nothing for an exception-only
    // crash or no crash.
    std::optional<platform::Date> crashedOnDate() const;
    std::optional<platform::Date> timeFromCrashContentFile(const std::string& file, const std::string& section) const;

private:
    MDYInternalReport(std::string path, std::string identifier);
    const nlohmann::json& metadataValue(size_t line, const char* section, const char* key);
    std::optional<std::string> metadataString(size_t line, const char* section, const char* key);

    std::string path_;
    const std::string identifier_;
    std::optional<std::vector<nlohmann::json>> metadataSections_;
};
