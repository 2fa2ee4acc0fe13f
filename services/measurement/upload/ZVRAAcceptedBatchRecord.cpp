#include "services/measurement/upload/ZVRAAcceptedBatchRecord.h"

#include "platform/core/Log.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/NumberFormatting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view kTag = "zvra-accepted 1 ";

platform::Error recordError(const std::string& path, std::string_view what, int error)
{
    return platform::Error::make("ZVRAAcceptedBatchRecord", error, platform::strCat(path, ": ", what, ": ", std::strerror(error)));
}

// FNV-1a: enough to tell a record the damage changed from one that was written.
std::uint64_t checksum(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The file at `path` opened for `flags` through the container's gate: only a regular file of one
// name within the record's room; -1 (errno set) otherwise.
int openOwnFile(const std::string& path, int flags)
{
    return platform::ContainerFile::openDescriptor(path.c_str(), flags, 0600, ZVRAAcceptedBatchRecord::kRoomBytes);
}

} // namespace

platform::Result<void> ZVRAAcceptedBatchRecord::reserve()
{
    // What stands at the record's name and is no record of ours (a link, a pipe, a second name of a
    // file elsewhere, a file larger than the room) is set aside once, and the room made anew.
    const int fd = platform::ContainerFile::openDescriptorSettingAside("Measurement", path_, O_RDWR | O_CREAT, 0600, kRoomBytes);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    struct stat status {};
    int failure = 0;
    if (::fstat(fd, &status) != 0)
        failure = errno;
    else if (static_cast<std::size_t>(status.st_size) != kRoomBytes) {
        // Zeros written, not a hole: a hole would need its pages when the record is written.
        const std::string zeros(kRoomBytes, '\0');
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()) || ::fsync(fd) != 0)
            failure = errno ? errno : ENOSPC;
    }
    ::close(fd);
    if (failure != 0)
        return recordError(path_, "its room cannot be made", failure);
    return {};
}

platform::Result<void> ZVRAAcceptedBatchRecord::write(const std::vector<ZVRAQueuedBundleKey>& keys)
{
    std::string list;
    for (const ZVRAQueuedBundleKey& key : keys)
        list += platform::strCat(list.empty() ? "" : ",", key.rowID, ":", key.endTimestampMillis);
    std::string line = keys.empty() ? std::string() : platform::strCat(kTag, checksum(list), " ", list, "\n");
    if (line.size() > kRoomBytes)
        return recordError(path_, "the batch is too large to record", EFBIG);
    line.resize(kRoomBytes, '\0');
    const int fd = openOwnFile(path_, O_RDWR);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    struct stat status {};
    int failure = 0;
    if (::fstat(fd, &status) != 0)
        failure = errno;
    else if (static_cast<std::size_t>(status.st_size) != kRoomBytes)
        failure = ENOSPC; // no room made: writing would need new space
    else if (::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0)
        failure = errno ? errno : EIO;
    ::close(fd);
    if (failure != 0)
        return recordError(path_, "the record cannot be written", failure);
    return {};
}

std::vector<ZVRAQueuedBundleKey> ZVRAAcceptedBatchRecord::read(bool& damaged) const
{
    damaged = false;
    const int fd = openOwnFile(path_, O_RDONLY);
    if (fd < 0)
        return {};
    std::string bytes(kRoomBytes + 1, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    if (got < 0)
        return {};
    bytes.resize(static_cast<std::size_t>(got));
    const std::size_t end = bytes.find('\n');
    const bool blank = bytes.find_first_not_of('\0') == std::string::npos;
    if (blank && bytes.size() == kRoomBytes)
        return {};
    damaged = true;
    if (bytes.size() != kRoomBytes || end == std::string::npos || !std::string_view(bytes).starts_with(kTag)
        || bytes.find_first_not_of('\0', end + 1) != std::string::npos)
        return {};
    const std::string_view line = std::string_view(bytes).substr(kTag.size(), end - kTag.size());
    const std::size_t space = line.find(' ');
    const std::string_view list = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const std::optional<std::uint64_t> sum = space == std::string_view::npos ? std::nullopt : platform::parseUInt64(line.substr(0, space));
    if (!sum || *sum != checksum(list))
        return {};
    std::vector<ZVRAQueuedBundleKey> keys;
    for (std::string_view rest = list; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t colon = pair.find(':');
        const std::optional<std::int64_t> rowID = platform::parseInt64(pair.substr(0, colon));
        const std::optional<std::int64_t> endMillis = colon == std::string_view::npos ? std::nullopt : platform::parseInt64(pair.substr(colon + 1));
        if (!rowID || !endMillis)
            return {};
        keys.push_back({*rowID, *endMillis});
    }
    damaged = false;
    return keys;
}
