#pragma once
// The steps that turn a rotated event log into an upload, and the start-up clean-up that resumes
// them.
//
//   <UUID>.log  --compress-->  <UUID>.gz  --package-->  <boundary>.multipartmime  --upload-->
//
// Each step writes its output under a temporary name and renames it into place only when the
// output is whole, so a killed process or a full disk never leaves a truncated gzip or package
// that the next step would send as if it were complete. success() tells the controller whether the
// step's input may now be deleted; a failed step keeps its input, and the next start-up's clean-up
// resumes from it. Leftover temporary files have an extension of their own and are swept by the
// clean-up.
//
// Every file is named by a path. The operations and accessors whose names say "URL" keep the names
// the rest of the kit knows them by; what they take and give is a path all the same.
//
// Thread: each operation runs on the controller's event queue.

#include "services/events/TLYLogMarks.h"

#include "platform/core/OperationQueue.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

inline constexpr const char* kTLYLogExtension = "log";
inline constexpr const char* kTLYCompressedExtension = "gz";
inline constexpr const char* kTLYPackagedExtension = "multipartmime";
inline constexpr const char* kTLYPartialExtension = "partial";
inline constexpr const char* kTLYEventsMimeType = "application/vnd.mayday.ios.events";

// Gzips a log (zlib's default level). An existing gzip file is kept as it is. An empty log (its
// first append failed and was cut back, as on a full disk) holds no event: it is removed rather than
// compressed, for a gzip file of nothing reads back as no log and would be set aside as damaged.
class TLYCompressLogOperation final : public platform::Operation {
public:
    TLYCompressLogOperation(std::string uncompressedLogURL, std::string compressedLogURL)
        : uncompressedLogPath_(std::move(uncompressedLogURL)), compressedLogPath_(std::move(compressedLogURL))
    {
    }
    static std::string compressedURLForUncompressedURL(const std::string& path);

    void main() override;
    // Whether the gzip file is whole at compressedLogURL (written now or found there).
    bool success() const { return success_; }
    // Whether the log was empty and removed: there is nothing to package or send.
    bool removedEmptyLog() const { return removedEmptyLog_; }
    const std::string& uncompressedLogURL() const { return uncompressedLogPath_; }
    const std::string& compressedLogURL() const { return compressedLogPath_; }

private:
    const std::string uncompressedLogPath_;
    const std::string compressedLogPath_;
    bool success_ = false;
    bool removedEmptyLog_ = false;
};

// Writes a gzip file as the one file part of a multipart body, through the kit host's encoder.
class TLYPackageLogOperation final : public platform::Operation {
public:
    TLYPackageLogOperation(std::string compressedLogURL, std::string packagedLogURL, std::string multipartMimeBoundary)
        : compressedLogPath_(std::move(compressedLogURL)),
          packagedLogPath_(std::move(packagedLogURL)),
          multipartMimeBoundary_(std::move(multipartMimeBoundary))
    {
    }
    // The same directory, named by the boundary, extension "multipartmime".
    static std::string multipartURLForCompressedURL(const std::string& path, const std::string& boundary);

    void main() override;
    // Whether the whole package is at packagedLogURL. A missing gzip file makes no package: a body
    // without its part would be sent as if it carried events.
    bool success() const { return success_; }
    const std::string& packagedLogURL() const { return packagedLogPath_; }

private:
    const std::string compressedLogPath_;
    const std::string packagedLogPath_;
    const std::string multipartMimeBoundary_;
    bool success_ = false;
};

// Sorts the files an earlier launch left in the events folder, removes strays and surplus packages,
// checks what is left (TLYStoredLogCheck) and reports what remains to be resumed. A file that does
// not read back as the kit wrote it (cut short, zeroed, bytes flipped, a killed append's part of a
// line) is never sent as it is, for the server would refuse it whole: it is set aside
// (platform::DamagedFiles) in `asideDirectory` with one line saying what was lost, and its events
// that read back go into a new log, which is resumed in its place. Files set aside earlier are left
// alone. Empty logs (a first append that failed) are removed.
//
// A damaged file taken up in a launch's folder of its own is set aside in the events folder itself,
// where it stays (launches do not take up what is set aside there). It is moved there first: a
// launch starting meanwhile that takes it up sets it aside itself, and this one then has nothing to
// set aside and keeps nothing of it, so its events never go twice.
//
// A folder that cannot be written is left as it is and nothing is resumed: a file sent from it
// could not be removed, and would go again at every launch.
class TLYCleanupFilesOperation final : public platform::Operation {
public:
    using SuccessBlock = std::function<void(const std::set<std::string>& logPaths,
        const std::set<std::string>& compressedPaths, const std::set<std::string>& packagedPaths)>;

    // A negative maximum counts as 0. `asideDirectory` is where damaged files are set aside; by
    // default the folder they are found in.
    TLYCleanupFilesOperation(std::string directoryUrl, std::int64_t maximumPendingMultipartFiles, std::string asideDirectory = {})
        : directoryUrl_(std::move(directoryUrl)),
          maximumPendingMultipartFiles_(std::max<std::int64_t>(0, maximumPendingMultipartFiles)),
          asideDirectory_(asideDirectory.empty() ? directoryUrl_ : std::move(asideDirectory))
    {
    }
    void setSuccessBlock(SuccessBlock block) { successBlock_ = std::move(block); }
    // The marks logs are checked against: a log emptied or cut back behind them says what was lost
    // in one line, an older copy of a log taken up already, or of any file of a log sent, is removed
    // with one line, not sent again, and logs the marks know that are gone (no log, gzip file or
    // package of theirs left in the events folder, this launch's folder or another's) say in one
    // line what was lost with them. Without marks, files are taken as they read.
    void setLogMarks(std::shared_ptr<TLYLogMarks> marks) { logMarks_ = std::move(marks); }

    // Keeps the newest `maximum` by creation date and deletes the others; returns the kept ones.
    // `removing`, when given, is told of each file before it is deleted.
    static std::set<std::string> URLsByRemovingOldFiles(const std::set<std::string>& paths, std::int64_t maximum,
        const std::function<void(const std::string&)>& removing = {});

    void main() override;

private:
    // Checks the file at `path`: its own path when it is sound, the new log that holds what of it
    // reads back, or nothing (the file set aside or removed, or left for a later launch).
    std::optional<std::string> takeUp(const std::string& path);

    // The gzip files the sound packages taken up carry, by file name.
    std::set<std::string> packagedFileNames_;
    // The names of the logs whose files are still there (a log, its gzip file or a package of it).
    std::set<std::string> present_;
    // Adds to present_ the logs of the files in `folder` (another launch's, or the events folder).
    void noteLogsIn(const std::string& folder);

    const std::string directoryUrl_;
    const std::int64_t maximumPendingMultipartFiles_;
    const std::string asideDirectory_;
    SuccessBlock successBlock_;
    std::shared_ptr<TLYLogMarks> logMarks_;
};
