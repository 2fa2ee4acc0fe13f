#include "services/events/TLYLogOperations.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLaunchDirectory.h"
#include "services/events/TLYLogMarks.h"
#include "services/events/TLYLogger.h"
#include "services/events/TLYStoredLogCheck.h"

#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBROutputStream.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UUID.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Far above any file the kit writes: a larger one is not read.
constexpr std::uint64_t kMostStoredFileBytes = 16 * 1024 * 1024;

// A plain file of its own: a link planted in the events folder is never read or written through.
bool isRegularFile(const std::string& path)
{
    const platform::Result<platform::FileAttributes> standing = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    return standing && standing->type == platform::FileType::Regular;
}

std::string partialPath(const std::string& path)
{
    return path + "." + kTLYPartialExtension;
}

void removeQuietly(const std::string& path)
{
    (void)platform::Container::removeItem(path);
}

// Removes a leftover the kit does not take up (a temporary file of a step a crash cut short, a gzip
// file already compressed again or packaged). What the kit never leaves at such a name (a link, a
// folder, a socket, a device, a file larger than any it writes or with another name) was planted there: it goes all the
// same, itself and never followed, but with one line naming it. Returns the removal's errno.
int removeLeftover(const std::string& path)
{
    const platform::Result<platform::FileAttributes> standing = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    if (!standing)
        return platform::posixCauseOf(standing.error());
    std::string what;
    if (standing->type != platform::FileType::Regular)
        what = platform::DamagedFiles::kindOf(standing->mode);
    else if (standing->size > kMostStoredFileBytes)
        what = "a file larger than any the kit writes";
    else if (standing->linkCount > 1)
        what = "a file with another name elsewhere (a hard link)";
    const int removed = platform::Container::removeItem(path);
    if (what.empty() || removed == ENOENT)
        return removed;
    if (removed == 0)
        platform::Log::error(kTLYStoreName, platform::strCat(path, " is ", what, ", which the kit never leaves there; it was removed"));
    else
        platform::Log::error(kTLYStoreName, platform::strCat(path, " is ", what, ", which the kit never leaves there; it could not be removed (",
                                                std::generic_category().message(removed), ") and is left where it is"));
    return removed;
}

// Streams `source` through gzip into a new temporary file and renames that to `target` once whole;
// false on any read, write or close failure (nothing is then put at `target`).
bool gzipFile(const std::string& source, const std::string& target)
{
    const int input = platform::ContainerFile::openDescriptor(source.c_str(), O_RDONLY, 0, platform::FileManager::kDefaultReadLimit);
    if (input < 0)
        return false;
    platform::Result<platform::TemporaryFile> output = platform::TemporaryFile::createBeside(target);
    // gzclose closes the descriptor it was given; the temporary file keeps its own until commit.
    const int descriptor = output ? ::dup(output->fd()) : -1;
    if (descriptor < 0) {
        ::close(input);
        return false;
    }
    gzFile stream = ::gzdopen(descriptor, "w");
    if (!stream) {
        ::close(descriptor);
        ::close(input);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t count = ::read(input, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ok = false;
            break;
        }
        if (count == 0)
            break;
        if (::gzwrite(stream, buffer.data(), static_cast<unsigned>(count)) != count) {
            ok = false;
            break;
        }
    }
    // gzclose writes what zlib still holds and the trailer: its failure is a failed compression too.
    ok = ::gzclose(stream) == Z_OK && ok;
    ::close(input);
    return ok && output->commit(target, 0600).ok();
}

} // namespace

std::string TLYCompressLogOperation::compressedURLForUncompressedURL(const std::string& path)
{
    return TLYFileUtils::replacingExtension(path, kTLYCompressedExtension);
}

void TLYCompressLogOperation::main()
{
    success_ = false;
    removedEmptyLog_ = false;
    if (!isRegularFile(uncompressedLogPath_)) {
        TLYLogger::sharedLogger().log("Error: attempting to compress nonexistent file: " + uncompressedLogPath_);
        return;
    }
    if (isRegularFile(compressedLogPath_)) {
        success_ = true;
        return;
    }
    if (const platform::Result<platform::FileAttributes> standing = platform::FileManager::defaultManager()->attributesOfItemAtPath(uncompressedLogPath_);
        standing && standing->size == 0) {
        removeQuietly(uncompressedLogPath_);
        removedEmptyLog_ = true;
        return;
    }
    if (!gzipFile(uncompressedLogPath_, compressedLogPath_)) {
        TLYLogger::sharedLogger().log("Failed to compress file at " + uncompressedLogPath_);
        return;
    }
    success_ = true;
}

std::string TLYPackageLogOperation::multipartURLForCompressedURL(const std::string& path, const std::string& boundary)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return directory + boundary + "." + kTLYPackagedExtension;
}

void TLYPackageLogOperation::main()
{
    success_ = false;
    if (compressedLogPath_.empty() || !isRegularFile(compressedLogPath_)) {
        TLYLogger::sharedLogger().log("Error: attempting to package nonexistent file: " + compressedLogPath_);
        return;
    }
    const std::string partial = partialPath(packagedLogPath_);
    auto encoder = HBRMultipartMimeStreamEncoder::encoderWithStream(std::make_shared<HBRFileOutputStream>(partial),
        multipartMimeBoundary_);
    if (!encoder)
        return;
    const std::string fileName = platform::lastPathComponent(compressedLogPath_);
    bool added = false;
    const bool encoded = encoder->encode([&] {
        added = encoder->addFile(compressedLogPath_, fileName, std::string_view(kTLYEventsMimeType), fileName);
    });
    if (!added)
        TLYLogger::sharedLogger().log("Error packaging: " + compressedLogPath_ + " is an invalid path.");
    if (!encoded || !added || platform::Container::renameItem(partial, packagedLogPath_) != 0) {
        removeQuietly(partial);
        return;
    }
    success_ = true;
}

std::set<std::string> TLYCleanupFilesOperation::URLsByRemovingOldFiles(const std::set<std::string>& paths,
    std::int64_t maximum, const std::function<void(const std::string&)>& removing)
{
    maximum = std::max<std::int64_t>(0, maximum);
    if (static_cast<std::int64_t>(paths.size()) <= maximum)
        return paths;
    std::vector<std::pair<platform::Date, std::string>> dated;
    for (const std::string& path : paths)
        dated.emplace_back(TLYFileUtils::fileCreatedDateAtURL(path, platform::Date::distantPast()), path);
    // Newest first; files without a date sort last and go first.
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
        return a.first.timeIntervalSince1970() > b.first.timeIntervalSince1970();
    });
    std::set<std::string> kept;
    for (std::size_t i = 0; i < dated.size(); ++i) {
        if (static_cast<std::int64_t>(i) < maximum) {
            kept.insert(dated[i].second);
        } else {
            if (removing)
                removing(dated[i].second);
            removeQuietly(dated[i].second);
        }
    }
    return kept;
}

std::optional<std::string> TLYCleanupFilesOperation::takeUp(const std::string& path)
{
    const std::string extension = TLYFileUtils::pathExtension(path);
    auto files = platform::FileManager::defaultManager();
    TLYStoredLog read;
    if (TLYFileUtils::fileSizeAtURL(path) > kMostStoredFileBytes) {
        read.damage = "it is larger than any file the kit writes";
    } else if (platform::Result<platform::Data> bytes = files->contentsAtPath(path); !bytes) {
        read.damage = "it cannot be read: " + bytes.error().localizedDescription();
    } else {
        const std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (extension == kTLYLogExtension && contents.empty()) {
            // A first append that failed and was cut back lost nothing; a log its marks say held
            // events was emptied.
            if (logMarks_) {
                if (const TLYLogMarks::Judgement judged = logMarks_->judge(path, 0); judged.standing == TLYLogMarks::Standing::Behind)
                    TLYLogMarks::say(path, judged);
                logMarks_->dropped(path);
            }
            removeQuietly(path);
            return std::nullopt;
        }
        read = extension == kTLYLogExtension ? TLYReadEventLog(contents)
            : extension == kTLYCompressedExtension ? TLYReadCompressedLog(contents)
                                                    : TLYReadPackagedLog(contents, TLYFileUtils::baseName(path));
    }
    // The log a file belongs to: its own name, or for a package the gzip file it carries.
    const std::string logName = extension == kTLYPackagedExtension
        ? (read.packagedFileName.empty() ? std::string() : TLYLogMarks::logNameOf(read.packagedFileName))
        : TLYLogMarks::logNameOf(path);
    if (logMarks_ && extension == kTLYPackagedExtension && !logName.empty())
        logMarks_->packaged(path, logName);
    if (!read.damage && logMarks_ && !logName.empty() && logMarks_->wasSent(logName)) {
        // The server took this log's events already: the file is an older copy put back.
        TLYLogMarks::saySent(path);
        removeQuietly(path);
        return std::nullopt;
    }
    if (!read.damage && extension == kTLYLogExtension && logMarks_) {
        // A log that reads back whole may still be behind what was written to it (lines cut off at
        // a line's end), or an older copy of one already taken up.
        const TLYLogMarks::Judgement judged = logMarks_->judge(path, read.events);
        TLYLogMarks::say(path, judged);
        if (judged.standing == TLYLogMarks::Standing::TakenUp) {
            removeQuietly(path);
            return std::nullopt;
        }
    }
    if (!logName.empty())
        present_.insert(logName);
    if (!read.damage) {
        if (!read.packagedFileName.empty())
            packagedFileNames_.insert(read.packagedFileName);
        return path;
    }
    // Set aside first: what reads back goes again only once the damaged file can no longer be
    // taken up as well.
    const std::string salvage = directoryUrl_ + "/" + platform::UUID().UUIDString() + "." + kTLYLogExtension;
    const std::string lost = read.events == 0
        ? std::string("the events it held were lost")
        : platform::strCat("the events in what does not read back were lost; the ", read.events,
              read.events == 1 ? " event that reads back goes" : " events that read back go", " again in ",
              platform::lastPathComponent(salvage));
    std::string aside = path;
    if (asideDirectory_ != directoryUrl_) {
        const std::string moved = asideDirectory_ + "/" + platform::lastPathComponent(path);
        if (platform::Container::renameItem(path, moved) == 0)
            aside = moved;
    }
    // Its line says what went: the marks take its log as settled (what reads back goes again under
    // a name of its own).
    if (logMarks_ && !logName.empty())
        logMarks_->dropped(extension == kTLYPackagedExtension ? logName : path);
    // Nothing there: a launch that started meanwhile took it up, and sees to it.
    if (!platform::DamagedFiles::setAside(kTLYStoreName, aside, *read.damage, lost))
        return std::nullopt; // left where it is, never sent as it is
    if (read.events == 0)
        return std::nullopt;
    platform::Result<void> written = [&]() -> platform::Result<void> {
        platform::TemporaryFile file = ZE_TRY(platform::TemporaryFile::createBeside(salvage));
        ZE_TRY(file.write(read.log));
        return file.commit(salvage, 0600);
    }();
    if (!written) {
        if (!platform::StoreFaults::report(kTLYStoreName, salvage, written.error()))
            TLYLogger::sharedLogger().logFailure("The events that read back could not be kept in " + salvage + ": "
                + written.error().localizedDescription());
        return std::nullopt;
    }
    return salvage;
}

void TLYCleanupFilesOperation::main()
{
    // Nothing is taken up where nothing can be removed: every file sent would go again at the next
    // launch. The container's own line (or the store's) says why; a folder that could not even be
    // made holds nothing to take up.
    const bool containerFailed = platform::StoreFaults::containerFault().has_value();
    const platform::Result<void> writable = containerFailed
        ? platform::Result<void>()
        : platform::FileManager::defaultManager()->checkAccessToItemAtPath(directoryUrl_, platform::FileManager::Access::Write);
    if (containerFailed || !writable) {
        const int err = writable ? 0 : platform::posixCauseOf(writable.error());
        if (!containerFailed && err != ENOENT && !platform::StoreFaults::report(kTLYStoreName, directoryUrl_, err))
            TLYLogger::sharedLogger().logFailure("The events folder " + directoryUrl_ + " cannot be written: " + std::strerror(err));
        if (successBlock_)
            successBlock_({}, {}, {});
        return;
    }
    std::map<std::string, std::string> logs;
    std::map<std::string, std::string> compressed;
    std::set<std::string> packaged;
    for (const std::string& path : TLYFileUtils::allFilesInDirectory(directoryUrl_)) {
        const std::string extension = TLYFileUtils::pathExtension(path);
        // Only plain files are ours to send: a link could lead the upload to any file.
        const platform::Result<platform::FileAttributes> standing = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
        const bool file = standing && standing->type == platform::FileType::Regular;
        if (path.ends_with(platform::DamagedFiles::kSuffix)) {
            // Set aside by an earlier launch (a link or a pipe as it stood): kept for whoever wants
            // to look at it.
        } else if (!file && !(standing && standing->type == platform::FileType::Directory)
            && (extension == kTLYLogExtension || extension == kTLYCompressedExtension
                || extension == kTLYPackagedExtension)) {
            // A link or a pipe where a file of the kit's stood: the events it held are gone, so it is
            // set aside with its line rather than removed in silence (never followed or read).
            std::string why = "it is no regular file";
            if (platform::Result<void> standing = platform::ContainerFile::check(path, kMostStoredFileBytes); !standing)
                why = platform::DamagedFiles::damageOf(standing.error()).value_or(why);
            std::string aside = path;
            if (asideDirectory_ != directoryUrl_) {
                const std::string moved = asideDirectory_ + "/" + platform::lastPathComponent(path);
                if (platform::Container::renameItem(path, moved) == 0)
                    aside = moved;
            }
            (void)platform::DamagedFiles::setAside(kTLYStoreName, aside, why, "the events it held were lost");
        } else if (file && extension == kTLYLogExtension) {
            logs[TLYFileUtils::baseName(path)] = path;
        } else if (file && extension == kTLYCompressedExtension) {
            compressed[TLYFileUtils::baseName(path)] = path;
        } else if (file && extension == kTLYPackagedExtension) {
            packaged.insert(path);
        } else {
            // Strays, temporary files of a killed step, subdirectories and links. The removal never
            // follows a link: a link is removed itself, not what it points to.
            (void)removeLeftover(path);
        }
    }
    // A gzip file beside its log is a compression whose launch ended before it removed the log (the
    // gzip file is renamed into place once whole): it goes, and the log it copies is compressed again.
    for (const auto& [base, path] : logs) {
        const auto found = compressed.find(base);
        if (found == compressed.end())
            continue;
        if (const int removed = removeLeftover(found->second); removed != 0 && removed != ENOENT)
            TLYLogger::sharedLogger().logWithLabel("CleanupOperation",
                "Failed to remove " + found->second + ": " + std::generic_category().message(removed));
        compressed.erase(found);
    }
    // Only what reads back as written goes on; what of a damaged file does goes as a new log.
    std::set<std::string> logPaths;
    std::set<std::string> compressedPaths;
    std::set<std::string> kept;
    const auto takeUpInto = [this, &logPaths](const std::string& path, std::set<std::string>& sound) {
        if (const std::optional<std::string> taken = takeUp(path))
            (*taken == path ? sound : logPaths).insert(*taken);
    };
    for (const auto& entry : logs)
        takeUpInto(entry.second, logPaths);
    const auto dropping = [this](const std::string& path) {
        if (!logMarks_)
            return;
        // Dropped for room: its log is settled, not said lost when it is found gone.
        if (platform::Result<platform::Data> bytes = platform::FileManager::defaultManager()->contentsAtPath(path)) {
            const TLYStoredLog read = TLYReadPackagedLog(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                TLYFileUtils::baseName(path));
            if (!read.packagedFileName.empty())
                logMarks_->dropped(read.packagedFileName);
        }
    };
    for (const std::string& path : URLsByRemovingOldFiles(packaged, maximumPendingMultipartFiles_, dropping))
        takeUpInto(path, kept);
    // A gzip file a package already carries is a packaging whose launch ended before it could
    // remove its input: packaged again, its events would go twice.
    for (const auto& entry : compressed) {
        if (packagedFileNames_.contains(platform::lastPathComponent(entry.second)))
            (void)removeLeftover(entry.second);
        else
            takeUpInto(entry.second, compressedPaths);
    }
    if (logMarks_) {
        // The events folder and the folders of launches still at work hold logs of theirs.
        noteLogsIn(asideDirectory_);
        for (const std::string& path : TLYFileUtils::allFilesInDirectory(asideDirectory_))
            if (TLYFileUtils::pathExtension(path) == kTLYLaunchDirectoryExtension && path != directoryUrl_)
                noteLogsIn(path);
        for (const std::string& path : logPaths)
            present_.insert(TLYLogMarks::logNameOf(path));
        logMarks_->sayRemoved(present_, asideDirectory_);
    }
    if (successBlock_)
        successBlock_(logPaths, compressedPaths, kept);
}

void TLYCleanupFilesOperation::noteLogsIn(const std::string& folder)
{
    for (const std::string& path : TLYFileUtils::allFilesInDirectory(folder)) {
        const std::string extension = TLYFileUtils::pathExtension(path);
        if (path.ends_with(platform::DamagedFiles::kSuffix))
            continue;
        if (extension == kTLYLogExtension || extension == kTLYCompressedExtension) {
            present_.insert(TLYLogMarks::logNameOf(path));
        } else if (extension == kTLYPackagedExtension && TLYFileUtils::fileSizeAtURL(path) <= kMostStoredFileBytes) {
            if (platform::Result<platform::Data> bytes = platform::FileManager::defaultManager()->contentsAtPath(path)) {
                const TLYStoredLog read = TLYReadPackagedLog(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                    TLYFileUtils::baseName(path));
                if (!read.packagedFileName.empty())
                    present_.insert(TLYLogMarks::logNameOf(read.packagedFileName));
            }
        }
    }
}
