#include "services/events/TLYLogOperations.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"

#include "services/kithost/HBRMultipartMimeStreamEncoder.h"
#include "services/kithost/HBROutputStream.h"

#include "platform/foundation/FilePath.h"
#include "platform/foundation/TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// A plain file of its own: a link planted in the events folder is never read or written through.
bool isRegularFile(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string partialPath(const std::string& path)
{
    return path + "." + kTLYPartialExtension;
}

void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Streams `source` through gzip into a new temporary file and renames that to `target` once whole;
// false on any read, write or close failure (nothing is then put at `target`).
bool gzipFile(const std::string& source, const std::string& target)
{
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

// Cuts a log left by an earlier launch back to its last whole line: a process killed in the middle
// of an append leaves part of a line, which would glue itself to nothing and spoil the upload.
// Returns whether any whole line is left.
bool cutBackToLastWholeLine(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    off_t end = ::fstat(descriptor, &status) == 0 ? status.st_size : 0;
    char buffer[4096];
    off_t keep = 0;
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t count = ::pread(descriptor, buffer, static_cast<std::size_t>(end - start), start);
        if (count != end - start)
            break;
        const char* last = static_cast<const char*>(::memrchr(buffer, '\n', static_cast<std::size_t>(count)));
        if (last) {
            keep = start + (last - buffer) + 1;
            break;
        }
        end = start;
    }
    // Said once per file: the lines lost with the cut-off part are otherwise lost in silence.
    if (keep != status.st_size) {
        if (::ftruncate(descriptor, keep) != 0)
            TLYLogger::sharedLogger().logWithLabel("CleanupOperation", "Failed to cut back " + path);
        else
            TLYLogger::sharedLogger().logFailure(
                "The event log " + path + " ended inside a line: " + std::to_string(status.st_size - keep)
                    + " bytes after its last whole line were dropped" + (keep > 0 ? ", the whole lines are kept" : ", no whole line was left"));
    }
    ::close(descriptor);
    return keep > 0;
}

} // namespace

std::string TLYCompressLogOperation::compressedURLForUncompressedURL(const std::string& path)
{
    return TLYFileUtils::replacingExtension(path, kTLYCompressedExtension);
}

void TLYCompressLogOperation::main()
{
    success_ = false;
    if (!isRegularFile(uncompressedLogPath_)) {
        TLYLogger::sharedLogger().log("Error: attempting to compress nonexistent file: " + uncompressedLogPath_);
        return;
    }
    if (isRegularFile(compressedLogPath_)) {
        success_ = true;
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
    if (!encoded || !added || ::rename(partial.c_str(), packagedLogPath_.c_str()) != 0) {
        removeQuietly(partial);
        return;
    }
    success_ = true;
}

std::set<std::string> TLYCleanupFilesOperation::URLsByRemovingOldFiles(const std::set<std::string>& paths,
    std::int64_t maximum)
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
        if (static_cast<std::int64_t>(i) < maximum)
            kept.insert(dated[i].second);
        else
            removeQuietly(dated[i].second);
    }
    return kept;
}

void TLYCleanupFilesOperation::main()
{
    std::map<std::string, std::string> logs;
    std::map<std::string, std::string> compressed;
    std::set<std::string> packaged;
    for (const std::string& path : TLYFileUtils::allFilesInDirectory(directoryUrl_)) {
        const std::string extension = TLYFileUtils::pathExtension(path);
        std::error_code error;
        // Only plain files are ours to send: a link could lead the upload to any file.
        const bool file = std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
        if (file && extension == kTLYLogExtension) {
            if (cutBackToLastWholeLine(path))
                logs[TLYFileUtils::baseName(path)] = path;
            else
                std::filesystem::remove(path, error);
        } else if (file && extension == kTLYCompressedExtension) {
            compressed[TLYFileUtils::baseName(path)] = path;
        } else if (file && extension == kTLYPackagedExtension) {
            packaged.insert(path);
        } else {
            // Strays, temporary files of a killed step, subdirectories and links. remove_all never
            // follows a link: a link is removed itself, not what it points to.
            std::filesystem::remove_all(path, error);
        }
    }
    // A gzip file beside its log is a compression that did not finish; the log is compressed again.
    for (const auto& [base, path] : logs) {
        const auto found = compressed.find(base);
        if (found == compressed.end())
            continue;
        std::error_code error;
        if (!std::filesystem::remove(found->second, error) && error)
            TLYLogger::sharedLogger().logWithLabel("CleanupOperation",
                "Failed to remove " + found->second + ": " + error.message());
        compressed.erase(found);
    }
    const std::set<std::string> kept = URLsByRemovingOldFiles(packaged, maximumPendingMultipartFiles_);
    if (successBlock_) {
        std::set<std::string> logPaths;
        std::set<std::string> compressedPaths;
        for (const auto& entry : logs)
            logPaths.insert(entry.second);
        for (const auto& entry : compressed)
            compressedPaths.insert(entry.second);
        successBlock_(logPaths, compressedPaths, kept);
    }
}
