#pragma once
// MDYInternalReport: the kit's handle on one run's report directory (record files in the format of
// MDYFile.h). It tells whether the run left anything worth submitting, whether it crashed and when,
// and reads the run's metadata:
//   metadata.mdyrecord line 0 identity {session_id, api_key, started_at (seconds since 1970)},
//                      line 1 host {os_display_version, os_build_version},
//                      line 2 application {build_version, display_version}.
// Values missing from the record read as nothing. The metadata is read on first use and kept.
//
// Every file of a report folder is read through the platform's one gate
// (platform::FileManager::contentsAtPath): never through a link, never blocking on a pipe, only a
// regular file within the largest size the kit writes for its kind. What is no file of the kit's
// (a link, a pipe, a device, a folder, a file larger than any of its kind) is set aside with one
// line (platform::DamagedFiles) and the report goes on without it.
//
// Thread: one thread at a time (the work queue or the start thread).

#include "platform/core/Date.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MDYInternalReport {
public:
    // The run's identifier is read from the metadata record. A folder whose metadata is damaged
    // (zeroed, cut short, no file of the kit's) but which holds a whole crash, exception or error
    // record is still a report, named by its folder (the run's identifier, MDYFileManager): its
    // metadata is set aside with one line and the report is sent without the run's details. One
    // whose metadata is gone is not (what a removal cut short leaves). Nothing, without a word, for
    // a folder with nothing to send (a launch that ended before it wrote anything); `logFailure`
    // says so for one that had something but could not be named: that its report is lost, when its
    // metadata is there but neither it nor any record worth sending reads back whole.
    // A folder holding a file this process may not read (no permission: the user's own file made
    // unreadable) is no report for now either: it is left as it is, nothing in it set aside or
    // removed on that account, and `logFailure` says so once for each such file ("<path> cannot be
    // read: permission denied"); unreadableFilesIn tells the caller to leave the folder.
    static std::shared_ptr<MDYInternalReport> reportWithPath(const std::string& path, bool logFailure = true);
    // The files of the report folder at `path` this process may not read, by path.
    static std::vector<std::string> unreadableFilesIn(const std::string& path);
    // Nothing when either is missing.
    static std::shared_ptr<MDYInternalReport> initWithPath(const std::string& path,
        const std::optional<std::string>& executionIdentifier);

    static const std::vector<std::string>& crashFilenames();
    // The crash files, custom exceptions and logged errors: what makes a report worth sending.
    static const std::vector<std::string>& submittableFilenames();
    // The lines of a record file (each through `transform`, as MDYFileParseSections), or nothing when
    // it yields none.
    static std::optional<std::vector<nlohmann::json>> readMDYFileAtPath(const std::string& path,
        const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& transform = {});
    // The bytes of the file at `path` of a report folder, through the gate above; what is no file of
    // the kit's is set aside (one line, saying `lost`) and reads as the error.
    static platform::Result<platform::Data> contentsOfReportFile(const std::string& path,
        std::string_view lost = "what it held is not sent");
    // A record that makes a report worth sending (submittableFilenames) whose `contents` hold no
    // whole line (emptied, zeroed, cut within its first line) is what a run left of a crash,
    // exception or error it could not record: it is set aside with one line saying the report goes
    // without it, and true is returned. Any other file is sent as it is: a record with a whole line
    // is read for what is whole (a line cut short is skipped), and an empty one of another kind
    // (a compacted key-value record with no keys) lost nothing.
    static bool setAsideUnlessWhole(const std::string& path, const platform::Data& contents);
    // The largest file the kit reads from a report folder under the name `name`.
    static std::uint64_t maximumReportFileSize(std::string_view name);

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

    // The metadata's key; for a report whose metadata is lost, the fallback key (the running
    // application's: a report folder only ever holds reports of the application it belongs to).
    std::optional<std::string> APIKey();
    void setFallbackAPIKey(std::optional<std::string> key) { fallbackAPIKey_ = std::move(key); }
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
    std::optional<std::string> fallbackAPIKey_;
};
