#pragma once
// MDYFileManager: the on-disk tree in which reports wait between runs, and the file operations the
// kit's other objects use on it, each logging its failure.
//
//   <Caches>/<kit prefix>.data/<bundle id, "/" → "_">/     rootPath
//       sendable/                   a tree of an older layout: its presence wipes the root
//       v3/launchmarker             (MDYCrashReportingController)
//       v3/active/<executionId>/    one directory per run, written by the capture layer
//       v3/pending/                 nothing writes here; kept for older trees
//       v3/processing/<executionId>/ reports being symbolicated and packaged
//       v3/prepared/<boundary>.multipartmime   packages waiting for their upload
//
// Directories are made 0700: reports hold user names, e-mail addresses, keys and stack memory.
// Entries whose names begin with "." are never listed, moved or removed by the directory operations,
// nor those set aside as damaged ("<name>.damaged", platform::DamagedFiles). Nor is anything in a
// folder of the tree that another user holds or others may write to (kitFolderIsOwn): what someone
// else could have put there is no report of this application's.
// Listings are sorted by name, so every caller sees the same order.
//
// Thread: keeps no mutable state; callers serialise their use (the work queue and the start thread).

#include "services/crash/kit/MDYInternalReport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MDYFileManager {
public:
    // The tree under the caches folder of the application container (nothing is created yet).
    MDYFileManager();
    explicit MDYFileManager(std::string rootPath);

    const std::string& rootPath() const { return rootPath_; }
    static std::string pathNamespace();
    std::string structurePath() const { return rootPath_ + "/v3"; }
    std::string activePath() const { return structurePath() + "/active"; }
    std::string pendingPath() const { return structurePath() + "/pending"; }
    std::string processingPath() const { return structurePath() + "/processing"; }
    std::string preparedPath() const { return structurePath() + "/prepared"; }

    std::vector<std::string> activePathContents() const { return contentsOfDirectory(activePath()); }
    std::vector<std::string> processingPathContents() const { return contentsOfDirectory(processingPath()); }
    // What is no file where a package belongs (a link, a pipe, a folder) is set aside with one line
    // (platform::DamagedFiles) and not listed.
    std::vector<std::string> preparedPathContents() const;

    // Creates the folder and those missing above it, none through a link (platform::Container: a
    // link in place of one of the kit's folders is set aside with one line and the folder made anew).
    bool createDirectoryAtPath(const std::string& path) const;

    // How far the kit trusts what it finds at the place of an earlier run's report folder: only a
    // folder (not a link) of this process's user that no one else may write to is read and sent.
    enum class ReportFolder { Own, Gone, Link, Foreign };
    static ReportFolder reportFolderAt(const std::string& path);
    // reportFolderAt, acted on: a link is set aside (platform::DamagedFiles), a folder of another
    // user or writable by others is left where it is, nothing in it read, sent or removed; each with
    // one line. True for Own.
    static bool takeReportFolder(const std::string& path);
    // Before a report folder of its own goes without its files being read (a run's folder holding
    // no report, what is left of a report once its package went), whatever stands in it that is
    // no file of the kit's (a link, a pipe, a device, a folder, a second name of a file elsewhere,
    // a file larger than any of its kind) is named once, as a read would have named it.
    static void setAsideStrangersIn(const std::string& folder);
    // The same rule for the kit's own folders: "v3" and, below it, "active", "pending",
    // "processing" and "prepared". While "v3", the folder itself or one its reports go on through
    // (active → processing → prepared) is of another user or writable by others, nothing in it is
    // listed, so nothing in it is read, sent or removed, and no report of this application's passes
    // through a folder someone else could change it in; one line says so, once a process for each
    // such folder. True for any other path.
    bool kitFolderIsOwn(const std::string& path) const;
    bool removeItemAtPath(const std::string& path) const;
    // Removes every visible entry (those set aside as damaged too), going on after a failure; true
    // when all went.
    bool removeContentsOfDirectoryAtPath(const std::string& path) const;
    // Moves the item into `directory` under its own name.
    bool moveItemAtPath(const std::string& path, const std::string& directory) const;
    // Moves the visible entries in listing order, stopping at the first failure.
    bool moveItemsFromDirectory(const std::string& from, const std::string& to) const;
    // Calls `block` with the full path and the extension of each visible entry, in listing order.
    void enumerateFilesInDirectory(const std::string& path,
        const std::function<void(const std::string& path, const std::string& extension)>& block) const;
    // Full paths of the visible entries; empty when the directory cannot be listed.
    std::vector<std::string> contentsOfDirectory(const std::string& path) const;
    std::optional<uint64_t> fileSizeAtPath(const std::string& path) const;

    // Creates active, processing and prepared, stopping at the first failure, and removes the
    // temporaries of packages a killed run left half-written.
    bool prepareForNewLaunch() const;
    // A package is written as "prepared/.<boundary>.multipartmime.tmp" and renamed once complete.
    static constexpr const char* kPackageTemporarySuffix = ".multipartmime.tmp";
    std::string packageTemporaryPath(const std::string& boundary) const
    {
        return preparedPath() + "/." + boundary + kPackageTemporarySuffix;
    }
    // Removes every package temporary from prepared but one a live process holds (the package it is
    // about to name); true when all went.
    bool removeStalePackageTemporaries() const;
    // "active/<identifier>" once created; nothing for an identifier that is no plain name.
    std::optional<std::string> setupNewPathForExecutionIdentifier(const std::string& identifier) const;
    // Removes the whole root when it holds the older layout's "sendable" folder.
    bool removeLegacyDirectories() const;

    void enumerateReportsInProcessingDirectoryUsingBlock(
        const std::function<void(const std::shared_ptr<MDYInternalReport>& report, const std::string& path)>& block) const;
    bool moveProcessingContentsToPrepared() const { return moveItemsFromDirectory(processingPath(), preparedPath()); }
    bool movePendingToProcessing() const { return moveItemsFromDirectory(pendingPath(), processingPath()); }
    bool removeContentsOfProcessingPath() const { return removeContentsOfDirectoryAtPath(processingPath()); }
    bool removeContentsOfPendingPath() const { return removeContentsOfDirectoryAtPath(pendingPath()); }
    // Empties processing, pending, prepared (with its temporaries) and active (all are attempted),
    // never through a link (the platform's listings set a linked folder aside).
    bool removeContentsOfAllPaths() const;

private:
    const std::string rootPath_;
};
