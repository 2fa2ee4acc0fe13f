#include "platform/foundation/SendingRecord.h"

#include "platform/core/Log.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/NumberFormatting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// Why `bytes` (the whole file, read up to one byte past the room) is no record written with `tag`,
// or nothing when it is one; `list` is then its keys as written.
std::optional<std::string_view> damageOfRecord(std::string_view bytes, std::string_view tag, std::string_view& list)
{
    if (bytes.size() < SendingRecord::kRoomBytes)
        return bytes.empty() ? "it is empty" : "it is cut short";
    if (bytes.size() > SendingRecord::kRoomBytes)
        return "it is larger than its room";
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos || !bytes.starts_with(tag) || bytes.find_first_not_of('\0', end + 1) != std::string_view::npos)
        return "it holds no record";
    const std::string_view line = bytes.substr(tag.size(), end - tag.size());
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return "it holds no record";
    list = line.substr(space + 1);
    const std::optional<std::uint64_t> sum = parseUInt64(line.substr(0, space));
    if (!sum || *sum != Digest::fnv1a64(list))
        return "its checksum does not match";
    return std::nullopt;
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
    : store_(std::move(store)), path_(std::move(path)), tag_(std::move(tag))
{
}

Result<void> SendingRecord::reserve()
{
    // What stands at the record's name and is no record of ours (a link, a pipe, a second name of a
    // file elsewhere, a file larger than the room) is set aside once, and the room made anew.
    const int fd = ContainerFile::openDescriptorSettingAside(store_, path_, O_RDWR | O_CREAT, 0600, kRoomBytes);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    // Zeros written, not a hole: a hole would need its pages when the record is written.
    if (const int failure = writeRoom(fd, std::string(kRoomBytes, '\0'), RoomUse::Make); failure != 0)
        return recordError(path_, "its room cannot be made", failure);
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
    std::string line = keys.empty() ? std::string() : strCat(tag_, Digest::fnv1a64(list), " ", list, "\n");
    if (line.size() > kRoomBytes)
        return recordError(path_, "the batch is too large to record", EFBIG);
    line.resize(kRoomBytes, '\0');
    const int fd = ContainerFile::openDescriptor(path_.c_str(), O_RDWR, 0600, kRoomBytes);
    if (fd < 0)
        return recordError(path_, "cannot be opened", errno);
    if (const int failure = writeRoom(fd, line, RoomUse::Write); failure != 0)
        return recordError(path_, "the record cannot be written", failure);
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
    std::string bytes(kRoomBytes + 1, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    if (got < 0)
        return {};
    bytes.resize(static_cast<std::size_t>(got));
    // The room as reserve() made it, with nothing written into it yet or cleared since.
    if (bytes.size() == kRoomBytes && bytes.find_first_not_of('\0') == std::string::npos)
        return {};
    std::string_view list;
    if (std::optional<std::string_view> why = damageOfRecord(bytes, tag_, list)) {
        (void)DamagedFiles::setAside(store_, path_, *why, "what it recorded as sent may be sent again");
        return {{}, true};
    }
    Contents contents;
    for (std::string_view rest = list; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        contents.keys.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return contents;
}

} // namespace platform
