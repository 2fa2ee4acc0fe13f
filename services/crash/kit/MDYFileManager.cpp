/*
 * Keeps the crash kit's folder tree on disk: makes its folders, lists what they hold, moves
 * reports and packages between them and empties them. Listing and emptying a whole folder first go
 * through kitFolderIsOwn, which refuses it when another account could own or write a folder on the
 * report's way; operations on a single item act on the path as given. Failures come back as false
 * or as an empty result, and those of making, moving and removing are also written to the console
 * unless StoreFaults has taken them on. At a launch the legacy tree is removed before the working
 * folders are made.
 */
#include "services/crash/kit/MDYFileManager.h"

#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/crash/kit/MDYRunLock.h"
#include "services/kithost/HBRApplicationFacts.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/TemporaryFile.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::shared_ptr<platform::FileManager> files()
{
    return platform::FileManager::defaultManager();
}

// "owner 501, mode 0777"
std::string ownerAndMode(const platform::FileAttributes& attributes)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(attributes.posixPermissions));
    return "owner " + std::to_string(attributes.ownerAccountID) + ", mode " + mode;
}

// The extension comes back without its dot: "a.tar.gz" gives "gz". A name whose only dot comes
// first, such as ".hidden", has none, and neither has one that ends in its dot.
std::string extensionOf(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

} // namespace

// The root ends in the escaped bundle identifier, so applications that share one caches directory
// keep separate trees.
MDYFileManager::MDYFileManager()
    : MDYFileManager(platform::Container::cachesPath() + "/" + kMDYReverseDomainPrefix + ".data/" + pathNamespace())
{
}

MDYFileManager::MDYFileManager(std::string rootPath) : rootPath_(std::move(rootPath)) {}

std::string MDYFileManager::pathNamespace()
{
    return HBREscapedBundleIdentifier();
}

// Attributes that cannot be read count as Gone, whatever the error. A directory is Own only when
// the effective user owns it and neither group nor others may write to it: mode 0755 passes, 0775
// is Foreign.
MDYFileManager::ReportFolder MDYFileManager::reportFolderAt(const std::string& path)
{
    const platform::Result<platform::FileAttributes> standing = files()->attributesOfItemAtPath(path);
    if (!standing)
        return ReportFolder::Gone;
    if (standing->type != platform::FileType::Directory)
        return ReportFolder::Link;
    if (standing->ownerAccountID != ::geteuid() || (standing->posixPermissions & (S_IWGRP | S_IWOTH)) != 0)
        return ReportFolder::Foreign;
    return ReportFolder::Own;
}

// Only an Own folder is taken. A link or plain file in its place is set aside, while a Foreign
// folder is left standing and merely named on the console.
bool MDYFileManager::takeReportFolder(const std::string& path)
{
    switch (reportFolderAt(path)) {
    case ReportFolder::Own:
        return true;
    case ReportFolder::Gone:
        return false;
    case ReportFolder::Link:
        (void)platform::DamagedFiles::setAside("Mayday", path, "it is a link or a file where a crash report folder belongs",
            "");
        return false;
    case ReportFolder::Foreign:
        break;
    }
    // The check above returned only its verdict, so the attributes are read again for the message.
    // Should the folder have gone meanwhile, default values are printed and the answer is still
    // false.
    const platform::FileAttributes status = files()->attributesOfItemAtPath(path).valueOr(platform::FileAttributes{});
    // Its package, where one waits in "prepared" (the kit's own folder), is the kit's own file and
    // goes as any other; the folder itself is not read, sent from or removed.
    MDYConsoleLog("[Mayday:Crash] Leaving alone a report folder this user does not hold alone (" + ownerAndMode(status)
        + "); nothing in it is read, sent or removed: " + path);
    return false;
}

// Checks each entry against the size limit that belongs to its name. A failure that DamagedFiles
// does not class as damage leaves the entry where it is.
void MDYFileManager::setAsideStrangersIn(const std::string& folder)
{
    const platform::Result<std::vector<std::string>> names = files()->contentsOfDirectoryAtPath(folder);
    if (!names)
        return;
    for (const std::string& name : *names) {
        // One set aside already was named when it was.
        if (platform::DamagedFiles::isSetAside(name))
            continue;
        const std::string path = folder + "/" + name;
        const platform::Result<void> standing =
            platform::ContainerFile::check(path, MDYInternalReport::maximumReportFileSize(name));
        if (standing)
            continue;
        if (const std::optional<std::string> why = platform::DamagedFiles::damageOf(standing.error()))
            (void)platform::DamagedFiles::setAside("Mayday", path, *why, "");
    }
}

// A Foreign "prepared" therefore closes "active" and "processing" too, while a Foreign "active"
// leaves "prepared" usable. A path that is none of the kit's own folders is answered with true,
// unchecked.
bool MDYFileManager::kitFolderIsOwn(const std::string& path) const
{
    // What a folder holds goes on through the folders after it: active → processing → prepared.
    std::vector<std::string> chain{structurePath()};
    if (path == activePath())
        chain.insert(chain.end(), {activePath(), processingPath(), preparedPath()});
    else if (path == processingPath() || path == pendingPath())
        chain.insert(chain.end(), {path, preparedPath()});
    else if (path == preparedPath())
        chain.push_back(preparedPath());
    else if (path != structurePath())
        return true;
    for (const std::string& folder : chain) {
        // A link in place of one of them is the platform's to set aside (Container), and nothing
        // there is nothing to list.
        if (reportFolderAt(folder) != ReportFolder::Foreign)
            continue;
        // Both are static, so every manager in the process shares them and a folder is named once
        // per process. The refusal itself is repeated on each call.
        static std::mutex mutex;
        static std::set<std::string> said;
        std::lock_guard lock(mutex);
        if (said.insert(folder).second) {
            const platform::FileAttributes status = files()->attributesOfItemAtPath(folder).valueOr(platform::FileAttributes{});
            MDYConsoleLog("[Mayday:Crash] Leaving alone a crash reports folder this user does not hold alone ("
                + ownerAndMode(status) + "); no report in it or on its way through it is read, sent or removed: " + folder);
        }
        return false;
    }
    return true;
}

// Mode 0700 gives group and others no write permission, which is what reportFolderAt asks of an
// Own folder.
bool MDYFileManager::createDirectoryAtPath(const std::string& path) const
{
    const platform::Result<void> made =
        files()->createDirectoryAtPath(path, platform::IntermediateDirectories::Create, 0700);
    // A full disk or a read-only container is said once a launch.
    if (!made && !platform::StoreFaults::report("Mayday", path, made.error()))
        MDYConsoleLog("[FileManager] Unable to create directory " + made.error().description());
    return made.ok();
}

// The result tells whether the item went, also when StoreFaults has reported the failure and
// nothing is logged here.
bool MDYFileManager::removeItemAtPath(const std::string& path) const
{
    const platform::Result<void> removed = files()->removeItemAtPath(path);
    if (!removed && !platform::StoreFaults::report("Mayday", path, removed.error()))
        MDYConsoleLog("[FileManager] Failed to remove file '" + path + "' : " + removed.error().description());
    return removed.ok();
}

// A folder that is missing or cannot be listed counts as emptied and gives true; one refused by
// kitFolderIsOwn gives false. Names with a leading dot stay, so package temporaries need
// removeStalePackageTemporaries.
bool MDYFileManager::removeContentsOfDirectoryAtPath(const std::string& path) const
{
    if (!kitFolderIsOwn(path))
        return false;
    const platform::Result<std::vector<std::string>> names = files()->contentsOfDirectoryAtPath(path);
    if (!names)
        return true;
    bool all = true;
    // What was set aside as damaged goes too: emptied, the folder keeps no report in any form.
    for (const std::string& name : *names) {
        // The removal stands before "&& all" so that it still runs after an earlier entry has
        // failed; the other way round, the first failure would leave all later entries in place.
        if (!name.empty() && name.front() != '.')
            all = removeItemAtPath(path + "/" + name) && all;
    }
    return all;
}

// The item keeps its last path component: "active/r1" moved into "processing" becomes
// "processing/r1".
bool MDYFileManager::moveItemAtPath(const std::string& path, const std::string& directory) const
{
    if (path.empty() || directory.empty()) {
        MDYConsoleLog("[FileManager] Failed to move file, inputs invalid");
        return false;
    }
    const platform::Result<void> moved = files()->moveItemAtPath(path, directory + "/" + platform::lastPathComponent(path));
    if (!moved && !platform::StoreFaults::report("Mayday", path, moved.error()))
        MDYConsoleLog("[FileManager] Failed to move file: " + moved.error().description());
    return moved.ok();
}

// Stops at the first failure, and what was moved before it stays in the new folder. A source that
// is missing or refused lists as empty and so gives true.
bool MDYFileManager::moveItemsFromDirectory(const std::string& from, const std::string& to) const
{
    for (const std::string& entry : contentsOfDirectory(from)) {
        if (!moveItemAtPath(entry, to))
            return false;
    }
    return true;
}

// The names are read in full before the first call, so the block may move or remove the entry it
// is given. A folder that is refused or unreadable looks the same as an empty one: the block is
// not called.
void MDYFileManager::enumerateFilesInDirectory(const std::string& path,
    const std::function<void(const std::string& path, const std::string& extension)>& block) const
{
    if (!kitFolderIsOwn(path))
        return;
    const platform::Result<std::vector<std::string>> names = files()->contentsOfDirectoryAtPath(path);
    if (!names)
        return;
    for (const std::string& name : *names) {
        // What was set aside as damaged stays for anyone to look at, but is no report or package.
        if (name.empty() || name.front() == '.' || name.ends_with(platform::DamagedFiles::kSuffix))
            continue;
        block(path + "/" + name, extensionOf(name));
    }
}

std::vector<std::string> MDYFileManager::contentsOfDirectory(const std::string& path) const
{
    std::vector<std::string> paths;
    enumerateFilesInDirectory(path, [&](const std::string& entry, const std::string&) { paths.push_back(entry); });
    return paths;
}

std::vector<std::string> MDYFileManager::preparedPathContents() const
{
    std::vector<std::string> packages;
    for (std::string& path : contentsOfDirectory(preparedPath())) {
        const platform::Result<platform::FileAttributes> standing = files()->attributesOfItemAtPath(path);
        // Another process on the same container may have sent or removed the package since the
        // listing.
        if (!standing)
            continue;
        // Only a file of its own is ever a package: a link is never followed (what it leads to is
        // no package of the kit's), a pipe never opened. Set aside, it is said once.
        if (standing->type != platform::FileType::Regular) {
            (void)platform::DamagedFiles::setAside("Mayday", path,
                "it is " + std::string(platform::DamagedFiles::kindOf(standing->mode)) + " where a crash report package belongs",
                "");
            continue;
        }
        packages.push_back(std::move(path));
    }
    return packages;
}

// An empty file gives 0; only a failed look at the file gives an empty optional, so callers must
// not treat the two alike.
std::optional<uint64_t> MDYFileManager::fileSizeAtPath(const std::string& path) const
{
    const platform::Result<platform::FileAttributes> attributes = files()->attributesOfItemAtPath(path);
    if (!attributes) {
        MDYConsoleLog("[Client] Unable to read file size: " + attributes.error().description());
        return std::nullopt;
    }
    return attributes->size;
}

// Creation stops at the first folder that fails: without "processing", "prepared" is not tried.
// The clean-up runs either way, and its outcome does not enter the result.
bool MDYFileManager::prepareForNewLaunch() const
{
    const bool prepared = createDirectoryAtPath(activePath()) && createDirectoryAtPath(processingPath())
        && createDirectoryAtPath(preparedPath());
    removeStalePackageTemporaries();
    return prepared;
}

// Package temporaries begin with a dot, so the listing and emptying methods pass over them and
// what a dead process left would stay for good without this step. A missing "prepared" has nothing
// to clean and gives true.
bool MDYFileManager::removeStalePackageTemporaries() const
{
    if (!kitFolderIsOwn(preparedPath()))
        return false;
    const platform::Result<std::vector<std::string>> names = files()->contentsOfDirectoryAtPath(preparedPath());
    if (!names)
        return true;
    // The package stream writes through a temporary of its own beside the package temporary.
    (void)platform::TemporaryFile::removeStaleFiles(preparedPath());
    bool all = true;
    for (const std::string& name : *names) {
        // One a live process holds is the package it is about to name (MDYPackageReportOperation).
        const std::string path = preparedPath() + "/" + name;
        // The name must have both the leading dot and the suffix, which spares finished packages
        // and other hidden files.
        if (name.starts_with('.') && name.ends_with(kPackageTemporarySuffix) && !MDYRunLock::isHeldByARun(path))
            all = removeItemAtPath(path) && all;
    }
    return all;
}

// A leading dot is refused because enumerateFilesInDirectory skips such names: a later launch
// listing the folder that way would not find the report.
std::optional<std::string> MDYFileManager::setupNewPathForExecutionIdentifier(const std::string& identifier) const
{
    // The identifier names a directory beside earlier runs' reports: it must not reach outside.
    if (!platform::Container::isSafePathComponent(identifier) || identifier.front() == '.')
        return std::nullopt;
    const std::string path = activePath() + "/" + identifier;
    if (!createDirectoryAtPath(path))
        return std::nullopt;
    return path;
}

// The "sendable" entry alone marks a legacy tree. When it is there the whole root goes, not just
// that entry; when it is not, there is nothing to do and the answer is true.
bool MDYFileManager::removeLegacyDirectories() const
{
    if (!files()->fileExistsAtPath(rootPath_ + "/sendable"))
        return true;
    const platform::Result<void> removed = files()->removeItemAtPath(rootPath_);
    if (!removed) {
        MDYConsoleLog("[Mayday:FileManager] Unable to remove legacy directory structure " + removed.error().description());
        return false;
    }
    MDYConsoleLog("[Mayday:FileManager] Removed legacy structure at " + rootPath_);
    return true;
}

void MDYFileManager::enumerateReportsInProcessingDirectoryUsingBlock(
    const std::function<void(const std::shared_ptr<MDYInternalReport>& report, const std::string& path)>& block) const
{
    for (const std::string& path : processingPathContents())
        block(MDYInternalReport::reportWithPath(path), path);
}

// Each step runs even if an earlier one failed, since its call stands before "&& all"; true means
// that all of them succeeded. The temporaries need their own step because emptying "prepared"
// leaves dot names, and one held by a live run stays without making the result false.
bool MDYFileManager::removeContentsOfAllPaths() const
{
    bool all = removeContentsOfProcessingPath();
    all = removeContentsOfPendingPath() && all;
    all = removeContentsOfDirectoryAtPath(preparedPath()) && all;
    all = removeStalePackageTemporaries() && all;
    all = removeContentsOfDirectoryAtPath(activePath()) && all;
    return all;
}
