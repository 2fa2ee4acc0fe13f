#include "services/events/TLYWriteEventOperation.h"

#include "services/events/TLYLogger.h"

#include "platform/core/Log.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/StoreFaults.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kWriteEventOperationLog = "WriteOperation";

std::uint64_t millisecondsSince1970(platform::Date date)
{
    const double milliseconds = date.timeIntervalSince1970() * 1000.0;
    // Times before 1970 or beyond the counter have no place on the wire: they are written as 0.
    if (!(milliseconds >= 0.0) || milliseconds >= 18446744073709551615.0)
        return 0;
    return static_cast<std::uint64_t>(milliseconds);
}

} // namespace

TLYWriteEventOperation::TLYWriteEventOperation(std::shared_ptr<const TLYEvent> event,
    std::shared_ptr<const TLYMetadataSerializable> metadata, std::string logFilePath)
    : event_(std::move(event)), metadata_(std::move(metadata)), logFilePath_(std::move(logFilePath))
{
    formattedEvent_ = generateFormattedLogLine(*event_);
    formattedMetadata_ = generateFormattedLogLine(*metadata_, event_->timestamp());
}

std::optional<std::string> TLYWriteEventOperation::logLineWithTimestamp(platform::Date timestamp,
    std::string_view eventName, const platform::Dictionary& payload)
{
    platform::Result<std::string> json = platform::JSONSerialization::dataWithJSONObject(platform::Value(payload));
    if (!json)
        return std::nullopt;
    std::string line = std::to_string(millisecondsSince1970(timestamp));
    line += '\t';
    line += eventName;
    line += '\t';
    line += std::to_string(json->size());
    line += '\t';
    line += *json;
    return line;
}

std::optional<std::string> TLYWriteEventOperation::generateFormattedLogLine(const TLYEvent& event)
{
    return logLineWithTimestamp(event.timestamp(), event.name(), event.dictionaryRepresentation());
}

std::optional<std::string> TLYWriteEventOperation::generateFormattedLogLine(const TLYMetadataSerializable& metadata,
    platform::Date timestamp)
{
    const std::uint64_t startTime = millisecondsSince1970(timestamp) / 1000;
    return logLineWithTimestamp(timestamp, metadata.eventName(), metadata.dictionaryRepresentationWithStartTime(startTime));
}

void TLYWriteEventOperation::main()
{
    success_ = false;
    // The event log said it cannot be written this launch (a full disk, a read-only container).
    if (platform::StoreFaults::hasFailed(kTLYStoreName))
        return;
    const platform::Result<platform::FileAttributes> standing = platform::FileManager::defaultManager()->attributesOfItemAtPath(logFilePath_);
    // Only a plain file of our own is appended to: a link planted at the log's name is never followed.
    if (standing && standing->type != platform::FileType::Regular)
        return;
    // An empty file (one cut back after a failed first append) still needs its session line.
    const bool preexisting = standing && standing->size > 0;

    const int descriptor = platform::ContainerFile::openDescriptor(logFilePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600, platform::FileManager::kDefaultReadLimit);
    if (descriptor < 0) {
        (void)platform::StoreFaults::report(kTLYStoreName, logFilePath_, errno);
        return;
    }
    struct stat opened {};
    const off_t sizeBefore = ::fstat(descriptor, &opened) == 0 ? opened.st_size : -1;

    bool result = writeDataToDescriptor(descriptor, preexisting);
    if (!result && sizeBefore >= 0 && ::ftruncate(descriptor, sizeBefore) != 0)
        platform::Log::error(kWriteEventOperationLog, std::string("Failed to cut back file, error: ") + std::strerror(errno));
    if (::close(descriptor) != 0) {
        platform::Log::error(kWriteEventOperationLog, std::string("Failed to close file, error: ") + std::strerror(errno));
        result = false;
    }
    success_ = result;
}

bool TLYWriteEventOperation::writeDataToDescriptor(int descriptor, bool preexistingFile)
{
    if (!formattedEvent_ || !formattedMetadata_)
        return false;
    if (!preexistingFile && !appendLogLine(*formattedMetadata_, descriptor))
        return false;
    return appendLogLine(*formattedEvent_, descriptor);
}

ssize_t TLYWriteEventOperation::writeBytes(int descriptor, const char* bytes, std::size_t count)
{
    return ::write(descriptor, bytes, count);
}

bool TLYWriteEventOperation::appendLogLine(const std::string& line, int descriptor)
{
    const std::string bytes = line + "\n";
    std::size_t offset = 0;
    // One line takes at most three writes: the first and two continuations of a short write.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t asked = bytes.size() - offset;
        errno = 0;
        const ssize_t written = writeBytes(descriptor, bytes.data() + offset, asked);
        if (written < 0) {
            // A full disk or a read-only container is said once a launch, in that one line, and no
            // more events are written.
            const int err = errno;
            if (platform::StoreFaults::report(kTLYStoreName, logFilePath_, err))
                return false;
            platform::Log::error(kWriteEventOperationLog, std::string("Failed to write: ") + std::strerror(err));
        }
        if (written > 0 && static_cast<std::size_t>(written) == asked)
            return true;
        if (written > 0 && static_cast<std::size_t>(written) > asked) {
            platform::Log::error(kWriteEventOperationLog, "Error: length doesn't make sense (" + std::to_string(written) + ", " +
                                                std::to_string(asked) + ")");
            return false;
        }
        if (written < 1)
            break;
        offset += static_cast<std::size_t>(written);
    }
    platform::Log::error(kWriteEventOperationLog, "Error: exited write loop without success");
    return false;
}
