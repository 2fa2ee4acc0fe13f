#include "platform/foundation/SendingRecord.h"

#include "platform/core/Log.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StoreMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace platform {
namespace {

// Its code is the errno; the errno is its underlying error too, so a full disk reads as one
// (StoreFaults::causeOf) wherever the record's error is said.
Error recordError(const std::string& path, std::string_view what, int error)
{
    Dictionary info{{kLocalizedDescriptionKey, strCat(path, ": ", what, ": ", std::strerror(error))}};
    info.set(kUnderlyingErrorKey, Dictionary{{"domain", kPOSIXErrorDomain}, {"code", error}, {"description", std::string(std::strerror(error))}});
    return Error("SendingRecord", error, std::move(info));
}

// What a record read back holds: its number and its keys as written.
struct Written {
    std::int64_t generation = 0;
    std::string_view list;
};

// Why `bytes` (the whole file, read up to one byte past the room) is no record written with `tag`,
// or nothing when it is one, then read into `written`. The room as reserve() made it in earlier
// launches (zeros) is a record of no keys numbered 0.
std::optional<std::string_view> damageOfRecord(std::string_view bytes, std::string_view tag, Written& written)
{
    if (bytes.size() < SendingRecord::kRoomBytes)
        return bytes.empty() ? "it is empty" : "it is cut short";
    if (bytes.size() > SendingRecord::kRoomBytes)
        return "it is larger than its room";
    if (bytes.find_first_not_of('\0') == std::string_view::npos)
        return std::nullopt;
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos || !bytes.starts_with(tag) || bytes.find_first_not_of('\0', end + 1) != std::string_view::npos)
        return "it holds no record";
    const std::string_view line = bytes.substr(tag.size(), end - tag.size());
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return "it holds no record";
    const std::string_view body = line.substr(space + 1);
    const std::optional<std::uint64_t> sum = parseUInt64(line.substr(0, space));
    if (!sum || *sum != Digest::fnv1a64(body))
        return "its checksum does not match";
    written.list = body;
    // Written by earlier launches without a number: the list alone.
    if (!body.starts_with('#'))
        return std::nullopt;
    const std::size_t gap = body.find(' ');
    const std::optional<std::int64_t> generation = parseInt64(body.substr(1, gap == std::string_view::npos ? gap : gap - 1));
    if (!generation || *generation < 0)
        return "it holds no record";
    written.generation = *generation;
    written.list = gap == std::string_view::npos ? std::string_view() : body.substr(gap + 1);
    return std::nullopt;
}

// The record's bytes: "<tag><checksum> #<generation> <list>", padded with zeros to the room; longer
// than the room when the list does not fit.
std::string recordBytes(std::string_view tag, std::int64_t generation, std::string_view list)
{
    const std::string body = strCat("#", generation, list.empty() ? "" : " ", list);
    std::string bytes = strCat(tag, Digest::fnv1a64(body), " ", body, "\n");
    if (bytes.size() <= SendingRecord::kRoomBytes)
        bytes.resize(SendingRecord::kRoomBytes, '\0');
    return bytes;
}

// The whole file open at `fd`, up to one byte past the room; nothing when it cannot be read.
std::optional<std::string> readRecord(int fd)
{
    std::string bytes(SendingRecord::kRoomBytes + 1, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (got < 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// What writeRoom does with the open record: makes its room (writing only when the file is not the
// room yet), or writes into the room there is (none there: ENOSPC, as writing would need new space).
enum class RoomUse { Make, Write };

// Writes `bytes` (the room's whole size) over the record open at `fd` as `use` says, and closes it:
// 0, or the errno of what failed.
int writeRoom(int fd, std::string_view bytes, RoomUse use)
{
    struct stat status {};
    int failure = 0;
    if (::fstat(fd, &status) != 0)
        failure = errno;
    else if (static_cast<std::size_t>(status.st_size) != SendingRecord::kRoomBytes) {
        if (use == RoomUse::Write)
            failure = ENOSPC;
        else if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
            failure = errno ? errno : ENOSPC;
    } else if (use == RoomUse::Write
        && (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(fd) != 0)) {
        failure = errno ? errno : EIO;
    }
    ::close(fd);
    return failure;
}

} // namespace

SendingRecord::SendingRecord(std::string store, std::string path, std::string tag)
    : store_(std::move(store)), path_(std::move(path)), tag_(std::move(tag)), marks_(store_, marksName())
{
}

std::string SendingRecord::marksName() const
{
    return path_.substr(path_.rfind('/') + 1);
}

std::int64_t SendingRecord::markedGeneration() const
{
    return StoreMarks::valueOf(marks_.read(), "written");
}

Result<void> SendingRecord::reserve()
{
    // What stands at the record's name and is no record of ours (a link, a pipe, a second name of a
    // file elsewhere, a file larger than the room) is set aside once, and the room made anew.
    const int fd = ContainerFile::openDescriptorSettingAside(store_, path_, O_RDWR | O_CREAT, 0600, kRoomBytes);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    // A room made anew holds no keys and carries the last record's number: it is no older copy.
    // Written, not a hole: a hole would need its pages when the record is written.
    const std::int64_t generation = markedGeneration();
    if (const int failure = writeRoom(fd, recordBytes(tag_, generation, {}), RoomUse::Make); failure != 0)
        return recordError(path_, "its room cannot be made", failure);
    // The marks' room too, so that a record written on a full disk is marked.
    (void)marks_.raise({{"written", generation}});
    return {};
}

Result<void> SendingRecord::write(const std::vector<std::string>& keys)
{
    std::string list;
    for (const std::string& key : keys) {
        if (key.empty() || key.find_first_of(std::string_view(",\n\0", 3)) != std::string::npos)
            return recordError(path_, "a key cannot be recorded", EINVAL);
        list += strCat(list.empty() ? "" : ",", key);
    }
    if (recordBytes(tag_, std::numeric_limits<std::int64_t>::max(), list).size() > kRoomBytes)
        return recordError(path_, "the batch is too large to record", EFBIG);
    const int fd = ContainerFile::openDescriptor(path_.c_str(), O_RDWR, 0600, kRoomBytes);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    // One past the last record written: by the marks, or by the file where a launch ended between
    // writing it and raising them.
    Written current;
    const std::optional<std::string> bytes = readRecord(fd);
    if (!bytes || damageOfRecord(*bytes, tag_, current))
        current = {};
    const std::int64_t generation = std::max(markedGeneration(), current.generation) + 1;
    if (const int failure = writeRoom(fd, recordBytes(tag_, generation, list), RoomUse::Write); failure != 0)
        return recordError(path_, "the record cannot be written", failure);
    // Raised after the record is written: marks ahead of the file would take it for an older copy.
    (void)marks_.raise({{"written", generation}});
    return {};
}

Result<void> SendingRecord::writeNumbered(const std::string& list, std::int64_t generation) const
{
    const int fd = ContainerFile::openDescriptor(path_.c_str(), O_RDWR, 0600, kRoomBytes);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    if (const int failure = writeRoom(fd, recordBytes(tag_, generation, list), RoomUse::Write); failure != 0)
        return recordError(path_, "the record cannot be written", failure);
    ZE_TRY(marks_.raise({{"written", generation}}));
    return {};
}

SendingRecord::Contents SendingRecord::read() const
{
    const int fd = ContainerFile::openDescriptor(path_.c_str(), O_RDONLY, 0600, kRoomBytes);
    if (fd < 0) {
        // What the gate refuses at the name is no record of ours: set aside like a damaged one.
        if (errno == ENOENT || errno == EACCES || errno == EPERM)
            return {};
        const std::string_view why = errno == ELOOP ? "it is a symbolic link, not a regular file"
            : errno == EFBIG                        ? "it is larger than its room"
            : errno == EMLINK                       ? "it is a second name of a file elsewhere"
                                                    : "it is no regular file";
        (void)DamagedFiles::setAside(store_, path_, why, "what it recorded as sent may be sent again");
        return {{}, true};
    }
    const std::optional<std::string> bytes = readRecord(fd);
    ::close(fd);
    if (!bytes)
        return {};
    Written written;
    if (std::optional<std::string_view> why = damageOfRecord(*bytes, tag_, written)) {
        (void)DamagedFiles::setAside(store_, path_, *why, "what it recorded as sent may be sent again");
        return {{}, true};
    }
    Contents contents;
    for (std::string_view rest = written.list; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        contents.keys.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    const std::int64_t marked = markedGeneration();
    if (written.generation < marked) {
        contents.older = true;
        Log::error(store_, strCat(path_, " is an older copy than the record last written (record ", written.generation, " of ", marked,
                               "); what that one recorded as sent may be sent again"));
        // Numbered anew in place, keys and all: said once, and what it names is still removed.
        if (Result<void> renumbered = writeNumbered(std::string(written.list), marked + 1); !renumbered.ok())
            Log::error(store_, strCat(path_, " could not be numbered anew: ", renumbered.error().localizedDescription()));
    }
    return contents;
}

} // namespace platform
