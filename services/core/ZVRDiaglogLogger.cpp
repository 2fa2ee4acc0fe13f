#include "services/core/ZVRDiaglogLogger.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRCoreLogger.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <zlib.h>

namespace zvr {

namespace {

// What went wrong with a post that was not taken, for the line that says so: the transfer's error,
// or what the server's answer was. A redirect is not followed by a post (the network facade's
// rule); its target is named without its query.
std::string diaglogPostFailure(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)
{
    if (error)
        return error->localizedDescription();
    if (!response)
        return "no answer";
    const int status = response->statusCode();
    if (status >= 300 && status < 400) {
        const std::optional<std::string> location = response->valueForHTTPHeaderField("Location");
        return "the server redirected it" + (location ? " to " + location->substr(0, location->find('?')) : std::string())
            + ", and a post is not sent on to another address";
    }
    return "the server answered " + platform::HTTPURLResponse::localizedStringForStatusCode(status);
}

std::int64_t nowMillis() { return static_cast<std::int64_t>(platform::Clock::current().now().timeIntervalSince1970() * 1000); }

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A stored event's check: one more field, number 2047 with wire type 5 (four bytes, little-endian),
// holding the CRC-32 of the event's bytes before it. Its tag is the varint 0xFD 0x7F.
constexpr char kCheckTag[] = {'\xFD', '\x7F'};
constexpr std::size_t kCheckSize = sizeof kCheckTag + 4;

std::uint32_t checkOf(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Whether a record of an earlier version, stored without a check, is an event this logger wrote:
// every event is stamped with its time before it is stored (logEvent), holds only fields of the
// schema and is stored as its own serialization. Zeros, a cut or flipped bytes rarely survive all
// three.
bool readsAsStampedEvent(std::string_view bytes)
{
    ZVR_DIAGLOGLogEvent event;
    if (bytes.size() > INT32_MAX || !event.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return false;
    return event.has_event_time_ms() && event.unknown_fields().empty() && event.SerializeAsString() == bytes;
}

std::string bytesText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string eventsText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " event" : " events");
}

// Takes the lock of the file open as `fd` without waiting, and checks that `path` still names it:
// another process may have sent and removed the file between its opening and the lock.
bool lockStillNamed(int fd, const std::string& path)
{
    return platform::lockFile(fd, platform::FileLockKind::Exclusive) && platform::namesOpenFile(path, fd);
}

} // namespace

void ZVRDiaglogAppendVarint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

namespace {

// Where the record at `position` keeps its bytes; nothing when its length prefix is cut or names
// more bytes than follow.
struct RecordFrame {
    std::size_t start;
    std::size_t length;
};

std::optional<RecordFrame> frameAt(std::string_view bytes, std::size_t position)
{
    std::uint64_t length = 0;
    std::size_t cursor = position;
    for (int shift = 0; cursor < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<std::uint8_t>(bytes[cursor++]);
        length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            if (length > bytes.size() - cursor)
                return std::nullopt;
            return RecordFrame{cursor, static_cast<std::size_t>(length)};
        }
    }
    return std::nullopt;
}

} // namespace

std::size_t ZVRDiaglogCompleteRecordsPrefix(std::string_view bytes, std::vector<std::string>* events)
{
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::optional<RecordFrame> frame = frameAt(bytes, position);
        if (!frame)
            break;
        if (events)
            events->emplace_back(bytes.substr(frame->start, frame->length));
        position = frame->start + frame->length;
    }
    return position;
}

std::size_t ZVRDiaglogRecordCount(std::string_view bytes)
{
    std::size_t count = 0;
    for (std::size_t position = 0; position < bytes.size(); ++count) {
        const std::optional<RecordFrame> frame = frameAt(bytes, position);
        if (!frame)
            break;
        position = frame->start + frame->length;
    }
    return count;
}

std::string ZVRDiaglogSealEvent(std::string serializedEvent)
{
    const std::uint32_t check = checkOf(serializedEvent);
    serializedEvent.append(kCheckTag, sizeof kCheckTag);
    for (int shift = 0; shift < 32; shift += 8)
        serializedEvent.push_back(static_cast<char>((check >> shift) & 0xff));
    return serializedEvent;
}

std::optional<std::string> ZVRDiaglogUnsealEvent(std::string_view record)
{
    const bool sealed = record.size() >= kCheckSize
        && record.substr(record.size() - kCheckSize, sizeof kCheckTag) == std::string_view(kCheckTag, sizeof kCheckTag);
    if (!sealed)
        return readsAsStampedEvent(record) ? std::optional<std::string>(record) : std::nullopt;
    const std::string_view event = record.substr(0, record.size() - kCheckSize);
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < 4; ++i)
        stored |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(record[record.size() - 4 + i])) << (8 * i);
    // The check holds for what this logger wrote: an event (anything else under a check that
    // happens to hold is none of its).
    ZVR_DIAGLOGLogEvent parsed;
    if (stored != checkOf(event) || !parsed.ParseFromArray(event.data(), static_cast<int>(event.size())))
        return std::nullopt;
    return std::string(event);
}

ZVRDiaglogReadBack ZVRDiaglogReadQueueFile(std::string_view contents)
{
    ZVRDiaglogReadBack read;
    std::size_t position = 0;
    while (position < contents.size()) {
        const std::optional<RecordFrame> frame = frameAt(contents, position);
        if (!frame) {
            // A length the file cannot hold, or half a varint: nothing after it can be framed.
            read.unreadableBytes += contents.size() - position;
            break;
        }
        if (std::optional<std::string> event = ZVRDiaglogUnsealEvent(contents.substr(frame->start, frame->length))) {
            ZVRDiaglogAppendVarint(read.events, event->size());
            read.events += *event;
            ++read.eventCount;
        } else {
            read.unreadableBytes += frame->start + frame->length - position;
        }
        position = frame->start + frame->length;
    }
    return read;
}

std::string ZVRDiaglogEscapeAccount(std::string_view account)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string folder;
    for (char c : account) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_') {
            folder.push_back(c);
        } else {
            folder.push_back('%');
            folder.push_back(kHex[u >> 4]);
            folder.push_back(kHex[u & 0xf]);
        }
    }
    return folder;
}

std::optional<std::string> ZVRDiaglogUnescapeAccount(std::string_view folder)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string account;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] != '%') {
            account.push_back(folder[i]);
            continue;
        }
        if (i + 2 >= folder.size())
            return std::nullopt;
        int high = hex(folder[i + 1]);
        int low = hex(folder[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        account.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return account;
}

std::int64_t ZVRDiaglogUptimeMillis()
{
    timespec boot{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return 0;
    return static_cast<std::int64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
}

platform::Result<std::optional<ZVRDiaglogLockedFile>> ZVRDiaglogLockedFile::open(const std::string& path, std::uint64_t maximumSize)
{
    platform::Result<platform::ContainerFile> opened = platform::ContainerFile::open(path, {.maximumSize = maximumSize});
    if (!opened) {
        if (opened.error().is(platform::kCocoaErrorDomain, platform::kFileReadNoSuchFileError))
            return std::optional<ZVRDiaglogLockedFile>();
        return opened.error();
    }
    ZVRDiaglogLockedFile file(opened->release());
    if (!lockStillNamed(file.fd_, path))
        return std::optional<ZVRDiaglogLockedFile>();
    return std::optional<ZVRDiaglogLockedFile>(std::move(file));
}

ZVRDiaglogLockedFile& ZVRDiaglogLockedFile::operator=(ZVRDiaglogLockedFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ZVRDiaglogLockedFile::~ZVRDiaglogLockedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> ZVRDiaglogLockedFile::contents() const
{
    std::string bytes;
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

ZVRDiaglogWriter::ZVRDiaglogWriter(std::string path) : path_(std::move(path))
{
    // The queue's limit bounds nothing here: the file is new.
    fd_ = platform::ContainerFile::openDescriptor(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, kZVRDiaglogDefaultMaxQueueNumBytes);
    if (fd_ < 0) {
        openError_ = errno;
        return;
    }
    // Locked before the first event: a sender of another process that found the new, empty file
    // first has taken (and may remove) it, so the writer leaves it for a name of its own.
    if (!lockStillNamed(fd_, path_))
        close();
}

ZVRDiaglogWriter::~ZVRDiaglogWriter() { close(); }

bool ZVRDiaglogWriter::writeLogEvent(const std::string& serializedEvent)
{
    if (fd_ < 0)
        return false;
    std::string record;
    record.reserve(serializedEvent.size() + 10);
    ZVRDiaglogAppendVarint(record, serializedEvent.size());
    record += serializedEvent;
    if (!writeAll(fd_, record.data(), record.size())) {
        writeError_ = errno;
        // Cut the torn record off, so the file stays a stream of whole records.
        if (::ftruncate(fd_, static_cast<off_t>(numBytes_)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0)
            close();
        return false;
    }
    numBytes_ += record.size();
    ++records_;
    return true;
}

void ZVRDiaglogWriter::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

// The receipt of what was settled, beside the queue folder.
constexpr std::string_view kReceiptSuffix = "-settled";

// The marks file of the queue in `directory`: the same in every launch. The application's own queue
// has a plain name; another (a tool's, a test's) one of its folder.
std::string marksNameFor(const std::string& directory)
{
    if (directory == platform::Container::cachesPath() + "/ZVRDiaglogLogger")
        return "diaglog";
    return "diaglog-" + platform::Digest::fnv1a64Hex(directory);
}

// The queue folder's lock, held to judge the queue and to settle a file. Not held when the folder
// cannot be made or opened or another process keeps it past the bound (the queue is then not judged,
// and a file is settled without it): the first lock of the launch that meets it so waits the bound and says it in one line,
// every later one gives up at once (platform::FileLock). A thread that holds it already (a walk of
// the folder that meets something planted in it, a line logged, and so queued, while it settles)
// goes on under the lock it holds.
class FolderLock {
public:
    FolderLock(const std::string& directory, bool create)
    {
        if (create)
            (void)platform::FileManager::defaultManager()->createDirectoryAtPath(
                directory, platform::IntermediateDirectories::Create, 0700);
        // Reached from the container's root as every folder of its own is, never through a link.
        platform::Result<platform::FileDescriptor> folder = platform::Container::openFolder(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!folder)
            return;
        lock_ = platform::FileLock::take(folder->get(), platform::FileLockKind::Exclusive);
        if (lock_.saysHeldElsewhere())
            ZVRCoreLogError(kZVRLoggerCore, "I-COR000027",
                std::string(kZVRDiaglogStoreName) + ": " + platform::heldElsewhere(directory)
                    + "; the diagnostic log goes on without it until the next launch");
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return lock_.held(); }

private:
    platform::FileLock lock_;
};

// The whole records of the queue file at `path`; 0 for anything that is no queue file of its own
// (the sender sets that aside with a line of its own).
// `whole`, when given, says whether every byte of it reads back as the events written.
std::size_t recordsInFile(const std::string& path, std::uint64_t maximumSize, std::uint64_t* size = nullptr, bool* whole = nullptr)
{
    platform::Result<platform::ContainerFile> file = platform::ContainerFile::open(path, {.maximumSize = maximumSize});
    if (!file)
        return 0;
    platform::Result<platform::Data> bytes = file->readAll();
    if (!bytes)
        return 0;
    if (size)
        *size = bytes->size();
    const std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (whole)
        *whole = ZVRDiaglogReadQueueFile(contents).unreadableBytes == 0;
    return ZVRDiaglogRecordCount(contents);
}

} // namespace

ZVRDiaglogQueue::ZVRDiaglogQueue(std::string directory, std::uint64_t maxNumBytes, bool keepsMarks)
    : directory_(std::move(directory)), maxNumBytes_(maxNumBytes)
{
    if (keepsMarks)
        marks_.emplace(kZVRDiaglogStoreName, marksNameFor(directory_), directory_ + std::string(kReceiptSuffix));
}

ZVRDiaglogQueue::~ZVRDiaglogQueue() { markWritten(); }

std::string ZVRDiaglogQueue::markedName(const std::string& path) const
{
    return path.starts_with(directory_ + "/") ? path.substr(directory_.size() + 1) : path;
}

void ZVRDiaglogQueue::markWritten()
{
    if (marks_)
        for (const auto& [name, records] : unmarked_)
            marks_->written(name, records);
    unmarked_.clear();
}

void ZVRDiaglogQueue::settle(const std::string& path, const std::function<void()>& takeOut)
{
    const FolderLock lock(directory_, false);
    if (marks_) {
        // Its count first: a file settled with fewer events than it held would read as cut.
        markWritten();
        marks_->settled(markedName(path));
    }
    takeOut();
}

void ZVRDiaglogQueue::checkMarks()
{
    if (!marks_)
        return;
    FolderLock lock(directory_, false);
    bool isFolder = false;
    const bool there = platform::FileManager::defaultManager()->fileExistsAtPath(directory_, &isFolder);
    const platform::FileMarks::Known known = marks_->read();
    const std::vector<std::pair<std::int64_t, platform::FileMarks::Mark>> unsettled = known.unsettled();
    const auto settleAll = [&] {
        std::vector<std::int64_t> tags;
        for (const auto& [tag, mark] : unsettled)
            tags.push_back(tag);
        marks_->settledTags(tags);
    };
    if (there && !isFolder) {
        // No folder stands at the queue's name (a link, a file): it is set aside with a line of its
        // own when the queue is next written, and what the queue held goes with it. That line says
        // the loss; the marks take it as said, so no later launch says it again.
        settleAll();
        return;
    }
    // Another process keeps the folder: its files may be half taken out, so nothing is said. A
    // folder that is gone holds nothing, and none can change it meanwhile.
    if (!lock.held() && there)
        return;
    const std::vector<File> held = files();
    if (held.empty() && !unsettled.empty()
        && platform::FileManager::defaultManager()->fileExistsAtPath(platform::DamagedFiles::asidePath(directory_))) {
        // The folder itself was set aside (what stood at its name was no folder), with a line of
        // its own that says its events went with it: the marks take that loss as said.
        settleAll();
        return;
    }
    std::int64_t lost = 0;
    std::vector<std::string> emptied;
    std::vector<std::string> cut;
    std::vector<std::string> settledAlready;
    std::int64_t sentAlready = 0;
    std::set<std::int64_t> present;
    for (const File& file : held) {
        const std::string name = markedName(file.path);
        present.insert(platform::FileMarks::Known::tagOf(name));
        std::uint64_t size = 1;
        bool whole = false;
        const std::size_t records = recordsInFile(file.path, maxNumBytes_, &size, &whole);
        // A file that does not read back whole is set aside by the sender, whose line says what it
        // lost; its count is not judged here as well.
        if (!whole)
            continue;
        const platform::FileMarks::Judgement judged = known.judge(name, static_cast<std::int64_t>(records));
        if (judged.standing == platform::FileMarks::Standing::Settled || judged.standing == platform::FileMarks::Standing::Moved) {
            settledAlready.push_back(file.path);
            sentAlready += static_cast<std::int64_t>(records);
        } else if (judged.standing == platform::FileMarks::Standing::Behind) {
            lost += judged.lost;
            (size == 0 ? emptied : cut).push_back(file.path);
            marks_->checked(name);
        }
    }
    std::vector<std::int64_t> gone;
    for (const auto& [tag, mark] : unsettled) {
        if (present.contains(tag) || mark.items == 0)
            continue;
        gone.push_back(tag);
        lost += mark.items;
    }
    if (!settledAlready.empty()) {
        // Sent (or refused, or dropped) by an earlier launch and put back since: removed before
        // anything is sent, so the server never gets them twice.
        std::string line = directory_ + " is an older copy put back: " + eventsText(static_cast<std::size_t>(sentAlready)) + " in";
        for (std::size_t i = 0; i < settledAlready.size(); ++i) {
            line += (i == 0 ? " " : ", ") + settledAlready[i];
            (void)platform::FileManager::defaultManager()->removeItemAtPath(settledAlready[i]);
        }
        line += std::string(" went already and ") + (sentAlready == 1 ? "is" : "are") + " not sent again";
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000026", std::string(kZVRDiaglogStoreName) + ": " + line);
    }
    if (lost == 0)
        return;
    std::string line = std::string(kZVRDiaglogStoreName) + ": " + directory_ + " lacks " + eventsText(static_cast<std::size_t>(lost))
        + " written to it and not sent; " + std::to_string(lost) + (lost == 1 ? " event was" : " events were") + " lost";
    const auto name = [&line](const std::vector<std::string>& paths, const char* what) {
        if (paths.empty())
            return;
        line += ", with";
        for (std::size_t i = 0; i < paths.size(); ++i)
            line += (i == 0 ? " " : ", ") + paths[i];
        line += what;
    };
    name(emptied, " cut to nothing");
    name(cut, " cut short");
    if (!gone.empty())
        line += platform::strCat(emptied.empty() && cut.empty() ? ", with " : ", and ", gone.size(), gone.size() == 1 ? " file" : " files",
            " removed or put back from an older copy");
    ZVRCoreLogError(kZVRLoggerCore, "I-COR000025", line);
    // Said once: the files gone are settled, and those behind are judged no more.
    marks_->settledTags(gone);
}

ZVRDiaglogWriter* ZVRDiaglogQueue::writerFor(AccountData& account, std::int32_t logSource)
{
    auto found = account.writers.find(logSource);
    if (found != account.writers.end())
        return found->second.get();
    removeOldestFilesOverLimit();
    std::string directory = account.directory + "/" + std::to_string(logSource);
    auto created = platform::FileManager::defaultManager()->createDirectoryAtPath(
        directory, platform::IntermediateDirectories::Create, 0700);
    if (!created) {
        // A full disk or a read-only container: said once a launch, and no file is tried again.
        if (platform::StoreFaults::report(kZVRDiaglogStoreName, directory, created.error()))
            return nullptr;
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000015",
            "Failed to create directory: " + created.error().localizedDescription());
    }
    // Files are named by the time in ms; a roll-over within the same millisecond takes a suffix
    // instead of failing on the existing name.
    std::string base = directory + "/" + std::to_string(nowMillis());
    std::unique_ptr<ZVRDiaglogWriter> writer;
    for (int attempt = 0; attempt < 1000 && !(writer && writer->isOpen()); ++attempt) {
        const std::string path = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (!platform::FileManager::defaultManager()->fileExistsAtPath(path))
            writer = std::make_unique<ZVRDiaglogWriter>(path);
        // Only a name taken meanwhile is worth another: no other name fares better on a full disk,
        // a read-only one or a folder that cannot be made.
        if (writer && writer->openError() != 0 && writer->openError() != EEXIST)
            break;
    }
    if (!writer)
        writer = std::make_unique<ZVRDiaglogWriter>(base);
    if (const int error = writer->openError(); error != 0 && error != EEXIST) {
        if (platform::StoreFaults::report(kZVRDiaglogStoreName, writer->path(), error))
            return nullptr;
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000016", "Failed to create " + writer->path() + ", error (" + std::to_string(error) + ")");
    }
    ZVRDiaglogWriter* raw = writer.get();
    account.writers[logSource] = std::move(writer);
    return raw;
}

void ZVRDiaglogQueue::removeOldestFilesOverLimit()
{
    struct Entry {
        std::int64_t time;
        std::int64_t suffix;
        std::string path;
        std::uint64_t size;
    };
    std::vector<Entry> closed;
    std::uint64_t total = 0;
    for (File& file : files()) {
        // What is no queue file of its own (a link, a pipe, a file larger than the whole queue)
        // counts for nothing here: the sender sets it aside with a line that names it.
        const platform::Result<platform::FileAttributes> info = platform::FileManager::defaultManager()->attributesOfItemAtPath(file.path);
        if (!info || info->type != platform::FileType::Regular || info->linkCount != 1 || info->size > maxNumBytes_)
            continue;
        total += info->size;
        bool open = std::any_of(accounts_.begin(), accounts_.end(), [&](const auto& account) {
            return std::any_of(account.second.writers.begin(), account.second.writers.end(),
                [&](const auto& writer) { return writer.second->path() == file.path; });
        });
        if (open)
            continue;
        // Names are "<ms>" or "<ms>-<n>" (see writerFor); anything else counts as oldest.
        const std::string name = platform::lastPathComponent(file.path);
        Entry entry{0, 0, std::move(file.path), info->size};
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), entry.time);
        if (error == std::errc() && end != name.data() + name.size() && *end == '-')
            std::from_chars(end + 1, name.data() + name.size(), entry.suffix);
        closed.push_back(std::move(entry));
    }
    if (total <= maxNumBytes_)
        return;
    std::sort(closed.begin(), closed.end(),
        [](const Entry& a, const Entry& b) { return std::tie(a.time, a.suffix, a.path) < std::tie(b.time, b.suffix, b.path); });
    std::size_t removed = 0;
    for (const Entry& entry : closed) {
        if (total <= maxNumBytes_)
            break;
        bool gone = false;
        settle(entry.path, [&] { gone = static_cast<bool>(platform::FileManager::defaultManager()->removeItemAtPath(entry.path)); });
        if (gone) {
            total -= entry.size;
            ++removed;
        }
    }
    ZVRCoreLogWarning(kZVRLoggerCore, "I-COR000023",
        "Event log queue over " + std::to_string(maxNumBytes_) + " bytes: removed the " + std::to_string(removed)
            + " oldest file(s).");
}

bool ZVRDiaglogQueue::write(
    const ZVR_DIAGLOGLogEvent& event, std::int32_t logSource, const std::string& account, std::uint64_t maxFileBytes)
{
    AccountData& data = accounts_[account];
    if (data.directory.empty())
        data.directory = directory_ + "/" + ZVRDiaglogEscapeAccount(account);
    // Once the queue said it cannot be written, events of this launch are not stored.
    if (platform::StoreFaults::hasFailed(kZVRDiaglogStoreName))
        return false;
    ZVRDiaglogWriter* writer = writerFor(data, logSource);
    if (!writer)
        return false;
    if (!writer->writeLogEvent(ZVRDiaglogSealEvent(event.SerializeAsString()))) {
        if (!platform::StoreFaults::report(kZVRDiaglogStoreName, writer->path(), writer->writeError()))
            ZVRCoreLogError(kZVRLoggerCore, "I-COR000017",
                "Failure to write data for account " + account + ", logSource " + std::to_string(logSource) + ". Discarding.");
        data.writers.erase(logSource);
        return false;
    }
    // Marked once written, and late (markWritten): a launch killed before leaves the marks behind
    // the files, never ahead. A file's first event is marked at once, so a launch killed during a
    // burst leaves no file of it the marks do not know: one cut later is said lost.
    if (marks_) {
        if (writer->records() == 1)
            marks_->written(markedName(writer->path()), 1);
        else
            unmarked_[markedName(writer->path())] = writer->records();
    }
    if (writer->numBytes() > maxFileBytes)
        data.writers.erase(logSource);
    return true;
}

void ZVRDiaglogQueue::flushWriters()
{
    markWritten();
    for (auto& [name, account] : accounts_)
        account.writers.clear();
}

std::vector<ZVRDiaglogQueue::File> ZVRDiaglogQueue::files() const
{
    std::vector<File> found;
    auto files = platform::FileManager::defaultManager();
    auto accountFolders = files->contentsOfDirectoryAtPath(directory_);
    if (!accountFolders)
        return found;
    for (const std::string& folder : *accountFolders) {
        // A folder set aside is kept for whoever wants to look at it, never sent.
        if (platform::DamagedFiles::isSetAside(folder))
            continue;
        auto account = ZVRDiaglogUnescapeAccount(folder);
        if (!account)
            continue;
        std::string accountPath = directory_ + "/" + folder;
        auto sources = files->contentsOfDirectoryAtPath(accountPath);
        if (!sources)
            continue;
        for (const std::string& source : *sources) {
            std::int32_t logSource = 0;
            auto [end, error] = std::from_chars(source.data(), source.data() + source.size(), logSource);
            if (error != std::errc() || end != source.data() + source.size())
                continue;
            auto names = files->contentsOfDirectoryAtPath(accountPath + "/" + source);
            if (!names)
                continue;
            for (const std::string& name : *names)
                // A damaged file set aside is kept for whoever wants to look at it, never sent.
                if (!name.ends_with(platform::DamagedFiles::kSuffix))
                    found.push_back(File{logSource, *account, accountPath + "/" + source + "/" + name});
        }
    }
    return found;
}

namespace {
platform::SharedDefault<ZVRDiaglogLogger>& shared()
{
    static platform::SharedDefault<ZVRDiaglogLogger> logger(
        [] {
            // Reachability is watched for the host the log actually goes to.
            auto url = platform::ServiceEndpoints::url(kZVRDiaglogEndpointKey, kZVRDiaglogDefaultEndpoint);
            std::string host = url ? url->host().value_or("") : std::string();
            return ZVRDiaglogLogger::make(platform::Container::cachesPath() + "/ZVRDiaglogLogger",
                ZVRNetwork::make(host.empty() ? std::string(kZVRNetworkReachabilityHost) : host));
        },
        platform::OnResetAll::Untouched);
    // resetAll() puts it back through setSharedInstanceForTesting(), which lets the replaced logger's
    // queued work finish first.
    static const bool drainedOnReset
        = platform::SharedInstances::add([] { ZVRDiaglogLogger::setSharedInstanceForTesting(nullptr); });
    (void)drainedOnReset;
    return logger;
}
} // namespace

std::shared_ptr<ZVRDiaglogLogger> ZVRDiaglogLogger::sharedInstance() { return shared().get(); }

std::shared_ptr<ZVRDiaglogLogger> ZVRDiaglogLogger::setSharedInstanceForTesting(std::shared_ptr<ZVRDiaglogLogger> logger)
{
    logger = shared().replace(std::move(logger));
    // Work queued by the replaced logger (writes, flush completions) finishes before it goes, so
    // none of it runs after the state it touches was reset.
    if (logger)
        logger->drain();
    return logger;
}

std::shared_ptr<ZVRDiaglogLogger> ZVRDiaglogLogger::make(std::string logDirectory, std::shared_ptr<ZVRNetwork> network, bool keepsMarks)
{
    std::shared_ptr<ZVRDiaglogLogger> logger(new ZVRDiaglogLogger(std::move(logDirectory), std::move(network), keepsMarks));
    logger->start();
    return logger;
}

ZVRDiaglogLogger::ZVRDiaglogLogger(std::string logDirectory, std::shared_ptr<ZVRNetwork> network, bool keepsMarks)
    : network_(std::move(network)), queueFiles_(std::move(logDirectory), kZVRDiaglogDefaultMaxQueueNumBytes, keepsMarks)
{
}

ZVRDiaglogLogger::~ZVRDiaglogLogger()
{
    if (backgroundObserver_)
        platform::NotificationCenter::defaultCenter().removeObserver(
            std::static_pointer_cast<platform::NotificationCenter::Token>(backgroundObserver_));
}

void ZVRDiaglogLogger::start()
{
    std::weak_ptr<ZVRDiaglogLogger> weak = weak_from_this();
    backgroundObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationDidEnterBackgroundNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock())
                self->applicationDidEnterBackground();
        });
    queue_->async([weak] {
        if (auto self = weak.lock()) {
            self->queueFiles_.checkMarks();
            self->scheduleNextSend();
        }
    });
}

void ZVRDiaglogLogger::logEvent(ZVR_DIAGLOGLogEvent event, std::int32_t logSource, const std::string& account)
{
    if (!event.has_event_time_ms())
        event.set_event_time_ms(nowMillis());
    if (!event.has_event_uptime_ms())
        event.set_event_uptime_ms(ZVRDiaglogUptimeMillis());
    std::weak_ptr<ZVRDiaglogLogger> weak = weak_from_this();
    writesWaiting_.fetch_add(1);
    queue_->async([weak, event = std::move(event), logSource, account] {
        if (auto self = weak.lock()) {
            Settings settings = self->settings();
            self->queueFiles_.setMaxNumBytes(settings.maxQueueNumBytes);
            self->queueFiles_.write(event, logSource, account, settings.maxRequestNumBytes);
            // The last of a burst raises the marks for all of it.
            if (self->writesWaiting_.fetch_sub(1) == 1)
                self->queueFiles_.markWritten();
        }
    });
}

void ZVRDiaglogLogger::flushWithCompletionHandler(Completion completion)
{
    std::weak_ptr<ZVRDiaglogLogger> weak = weak_from_this();
    queue_->async([weak, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock())
            self->sendLogs(std::move(completion));
    });
}

void ZVRDiaglogLogger::sendLogs(Completion completion)
{
    if (backgroundTaskId_ == platform::Application::kBackgroundTaskInvalid)
        if (platform::Application* application = platform::Application::shared())
            backgroundTaskId_ = application->beginBackgroundTask("diaglog");
    if (auto delegate = settings().delegate.lock())
        delegate->diaglogLoggerWillSendLogs();
    queueFiles_.flushWriters();
    // Files already pending keep their place; new ones go after them.
    for (Request& file : queueFiles_.files())
        if (std::none_of(pendingRequests_.begin(), pendingRequests_.end(), [&](const Request& r) { return r.path == file.path; }))
            pendingRequests_.push_back(std::move(file));
    sendNextPendingRequest(std::move(completion));
}

ZVR_DIAGLOGLogRequest ZVRDiaglogLogger::requestForFile(std::int32_t logSource, std::string_view contents) const
{
    return requestForEvents(logSource, ZVRDiaglogReadQueueFile(contents).events);
}

ZVR_DIAGLOGLogRequest ZVRDiaglogLogger::requestForEvents(std::int32_t logSource, std::string_view events) const
{
    Settings current = settings();
    ZVR_DIAGLOGLogRequest request;
    request.set_log_source(logSource);
    request.add_serialized_log_events(events.data(), events.size());
    auto* clientInfo = request.mutable_client_info();
    clientInfo->set_client_type(zvr::diaglog::ZVR_DIAGLOGClientInfo::Ios);
    auto* ios = clientInfo->mutable_ios_client_info();
    ios->set_application_build(current.applicationBuild);
    ios->set_os_full_version(platform::DeviceProfile::current().systemVersion);
    if (!current.installIdentifier.empty())
        ios->set_logging_id(current.installIdentifier);
    request.set_device_cookie(current.deviceCookie);
    request.set_request_time_ms(nowMillis());
    request.set_request_uptime_ms(ZVRDiaglogUptimeMillis());
    return request;
}

platform::Data ZVRDiaglogLogger::requestBodyForEvents(std::int32_t logSource, std::string_view events) const
{
    // Serialised straight into the body: a file may be a mebibyte, and every copy of it counts.
    ZVR_DIAGLOGLogRequest request = requestForEvents(logSource, events);
    platform::Data body(request.ByteSizeLong());
    request.SerializeWithCachedSizesToArray(body.data());
    return body;
}

void ZVRDiaglogLogger::sendNextPendingRequest(Completion completion)
{
    if (network_ && network_->hasUploadInProgress()) {
        ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000018", "Already sending logs.");
        if (completion)
            completion(false);
        return;
    }
    std::optional<std::string> serverURL = settings().serverURL;
    if (stopped_ || uploadRetriesRemaining_ < 1 || !serverURL || !network_) {
        finishAttempt(completion, false);
        return;
    }
    if (!network_->isNetworkConnected()) {
        // A post now could only fail and spend a retry; the files wait for the network to return.
        scheduleNextSend();
        finishAttempt(completion, false);
        return;
    }
    while (!pendingRequests_.empty()) {
        Request request = pendingRequests_.back();
        // A file sent from a folder that cannot be written could not be removed: it would go again
        // at every launch. It waits for a launch that can record its sending.
        const std::string folder = request.path.substr(0, request.path.rfind('/'));
        if (const platform::Result<void> writable = platform::FileManager::defaultManager()->checkAccessToItemAtPath(folder, platform::FileManager::Access::Write);
            !writable) {
            const int err = platform::posixCauseOf(writable.error());
            if (!platform::StoreFaults::report(kZVRDiaglogStoreName, folder, err))
                ZVRCoreLogError(kZVRLoggerCore, "I-COR000024", "Cannot remove sent files from " + folder + ": " + std::strerror(err));
            pendingRequests_.clear();
            finishAttempt(completion, false);
            return;
        }
        platform::Result<std::optional<ZVRDiaglogLockedFile>> opened = ZVRDiaglogLockedFile::open(request.path, queueFiles_.maxNumBytes());
        if (!opened) {
            // What stands there is no queue file (a link, a pipe, a file larger than the whole
            // queue): set aside once. An open that failed otherwise waits for a later attempt.
            pendingRequests_.pop_back();
            if (std::optional<std::string> why = platform::DamagedFiles::damageOf(opened.error()))
                queueFiles_.settle(request.path, [&] {
                    (void)platform::DamagedFiles::setAside(kZVRDiaglogStoreName, request.path, *why, "the events it held were lost");
                });
            continue;
        }
        std::optional<ZVRDiaglogLockedFile>& file = *opened;
        if (!file) {
            // Gone (sent and removed by another process) or locked by another process that is
            // writing or sending it: that process sees to it, and a later attempt lists it again.
            pendingRequests_.pop_back();
            continue;
        }
        std::optional<std::string> contents = file->contents();
        if (!contents) {
            const int err = errno;
            pendingRequests_.pop_back();
            queueFiles_.settle(request.path, [&] {
                (void)platform::DamagedFiles::setAside(kZVRDiaglogStoreName, request.path,
                    std::string("it cannot be read: ") + std::strerror(err), "the events it held were lost");
            });
            continue;
        }
        ZVRDiaglogReadBack readBack = ZVRDiaglogReadQueueFile(*contents);
        const std::size_t size = contents->size();
        contents.reset();
        std::optional<Damage> damage;
        if (readBack.unreadableBytes > 0)
            damage = Damage{readBack.unreadableBytes == size
                    ? "none of its " + bytesText(size) + " reads back as an event"
                    : bytesText(readBack.unreadableBytes) + " of its " + bytesText(size) + " do not read back as events",
                readBack.eventCount};
        if (readBack.eventCount == 0) {
            // Empty (a writer that stored nothing) or nothing readable: nothing to send.
            pendingRequests_.pop_back();
            queueFiles_.settle(request.path, [&] {
                if (damage)
                    setAsideDamaged(request.path, *damage);
                else
                    (void)platform::FileManager::defaultManager()->removeItemAtPath(request.path);
            });
            continue;
        }
        platform::Data body = requestBodyForEvents(request.logSource, readBack.events);
        readBack = {};
        // Kept locked until the answer has removed (or set aside) or kept it.
        sendingFile_ = std::move(file);
        sendingDamage_ = std::move(damage);
        std::string url = platform::ServiceEndpoints::address(kZVRDiaglogEndpointKey, *serverURL);
        std::weak_ptr<ZVRDiaglogLogger> weak = weak_from_this();
        setUploading(true);
        auto posted = network_->postURL(url, body,
            platform::DispatchQueue::global(platform::DispatchQueue::QualityOfService::Background), false,
            [weak, request, completion](const std::optional<platform::HTTPURLResponse>& response,
                const std::optional<platform::Data>&, const std::optional<platform::Error>& error) {
                if (auto self = weak.lock())
                    self->queue_->async([self, request, response, error, completion] {
                        self->postFinished(request, response, error, completion);
                        self->setUploading(false);
                    });
            });
        (void)posted;
        return;
    }
    scheduleNextSend();
    finishAttempt(completion, true);
}

void ZVRDiaglogLogger::setAsideDamaged(const std::string& path, const Damage& damage)
{
    (void)platform::DamagedFiles::setAside(kZVRDiaglogStoreName, path, damage.why,
        damage.eventsSent == 0 ? std::string("the events it held were lost")
                               : "the events in those bytes were lost; its " + eventsText(damage.eventsSent) + " that read back were sent");
}

void ZVRDiaglogLogger::finishAttempt(const Completion& completion, bool emptied)
{
    // The background time is held while an attempt runs; however the attempt ends, it is given back.
    if (backgroundTaskId_ != platform::Application::kBackgroundTaskInvalid) {
        if (platform::Application* application = platform::Application::shared())
            application->endBackgroundTask(backgroundTaskId_);
        backgroundTaskId_ = platform::Application::kBackgroundTaskInvalid;
    }
    if (completion)
        completion(emptied);
}

platform::UploadOutcome ZVRDiaglogLogger::outcomeForPost(const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Error>& error)
{
    const int status = response ? response->statusCode() : 0;
    // A transfer that failed says nothing about the file, unless the failure came after the whole
    // status (an answer cut short in its body): the status then stands (platform::failureOfAnswer).
    const std::optional<platform::Error> failure = platform::failureOfAnswer(response, error);
    const platform::UploadResult result = failure ? platform::UploadResult::RetryLater
                                                  : kRetryPolicy.valueForStatus(status);
    return {result, status, std::nullopt, failure};
}

void ZVRDiaglogLogger::postFinished(const Request& request, const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Error>& error, Completion completion)
{
    // The file stays locked until this answer has removed or kept it (the end of this function).
    const std::optional<ZVRDiaglogLockedFile> held = std::exchange(sendingFile_, std::nullopt);
    const std::optional<Damage> damage = std::exchange(sendingDamage_, std::nullopt);
    const platform::UploadOutcome outcome = outcomeForPost(response, error);
    // A file whose readable events have gone leaves the queue; a damaged one is set aside.
    const auto done = [&] {
        queueFiles_.settle(request.path, [&] {
            if (damage)
                setAsideDamaged(request.path, *damage);
            else
                (void)platform::FileManager::defaultManager()->removeItemAtPath(request.path);
        });
    };
    if (outcome.sent()) {
        done();
        std::erase_if(pendingRequests_, [&](const Request& r) { return r.path == request.path; });
        ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000019", "Diaglog post completed.");
        uploadRetriesRemaining_ = static_cast<int>(kRetryPolicy.retryLimit);
        sendNextPendingRequest(std::move(completion));
        return;
    }
    ZVRCoreLogError(kZVRLoggerCore, "I-COR000020",
        "Error posting to Diaglog: " + diaglogPostFailure(response, error) + ", with Status Code: " + std::to_string(outcome.status));
    if (outcome.refused()) {
        // The server refuses this file's contents for good: kept, it would fail first on every
        // attempt of every launch and hold back everything queued after it.
        done();
        std::erase_if(pendingRequests_, [&](const Request& r) { return r.path == request.path; });
        sendNextPendingRequest(std::move(completion));
        return;
    }
    --uploadRetriesRemaining_;
    scheduleNextSend();
    finishAttempt(completion, false);
}

void ZVRDiaglogLogger::scheduleNextSend()
{
    if (stopped_ || sendScheduled_ || !network_)
        return;
    if (!network_->isNetworkConnected()) {
        network_->setReachabilityDelegate(weak_from_this());
        return;
    }
    network_->setReachabilityDelegate({});
    sendScheduled_ = true;
    std::weak_ptr<ZVRDiaglogLogger> weak = weak_from_this();
    queue_->after(static_cast<double>(settings().sendDelayMillis) / 1000.0, [weak] {
        if (auto self = weak.lock()) {
            self->sendScheduled_ = false;
            self->sendLogs(nullptr);
        }
    });
}

void ZVRDiaglogLogger::reachabilityDidChange()
{
    std::weak_ptr<ZVRDiaglogLogger> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock())
            self->scheduleNextSend();
    });
}

ZVRDiaglogLogger::Settings ZVRDiaglogLogger::settings() const
{
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void ZVRDiaglogLogger::setServerURL(std::optional<std::string> url)
{
    std::lock_guard lock(settingsMutex_);
    settings_.serverURL = std::move(url);
}

std::optional<std::string> ZVRDiaglogLogger::serverURL() const { return settings().serverURL; }

void ZVRDiaglogLogger::setApplicationBuild(std::string build)
{
    std::lock_guard lock(settingsMutex_);
    settings_.applicationBuild = std::move(build);
}

void ZVRDiaglogLogger::setInstallIdentifier(std::string identifier)
{
    std::lock_guard lock(settingsMutex_);
    settings_.installIdentifier = std::move(identifier);
}

void ZVRDiaglogLogger::setDeviceCookie(std::string cookie)
{
    std::lock_guard lock(settingsMutex_);
    settings_.deviceCookie = std::move(cookie);
}

void ZVRDiaglogLogger::setDelegate(std::weak_ptr<ZVRDiaglogLoggerDelegate> delegate)
{
    std::lock_guard lock(settingsMutex_);
    settings_.delegate = std::move(delegate);
}

void ZVRDiaglogLogger::setSendDelayMillis(std::int64_t millis)
{
    std::lock_guard lock(settingsMutex_);
    settings_.sendDelayMillis = millis;
}

void ZVRDiaglogLogger::setMaxRequestNumBytes(std::uint64_t bytes)
{
    std::lock_guard lock(settingsMutex_);
    settings_.maxRequestNumBytes = bytes;
}

void ZVRDiaglogLogger::setMaxQueueNumBytes(std::uint64_t bytes)
{
    std::lock_guard lock(settingsMutex_);
    settings_.maxQueueNumBytes = bytes;
}

int ZVRDiaglogLogger::uploadRetriesRemaining() const { return uploadRetriesRemaining_; }

bool ZVRDiaglogLogger::sendScheduled() const { return sendScheduled_; }

void ZVRDiaglogLogger::drain() const
{
    queue_->sync([] {});
}

void ZVRDiaglogLogger::setUploading(bool uploading)
{
    {
        std::lock_guard lock(uploadMutex_);
        uploading_ = uploading;
    }
    uploadEnded_.notify_all();
}

bool ZVRDiaglogLogger::shutdown(double timeoutSeconds)
{
    stopped_ = true;
    auto settled = [this] {
        std::lock_guard lock(uploadMutex_);
        return !uploading_;
    };
    bool ended = true;
    if (platform::RunLoop::main().isCurrent()) {
        ended = platform::RunLoop::main().runUntil(settled, timeoutSeconds);
    } else {
        std::unique_lock lock(uploadMutex_);
        ended = uploadEnded_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return !uploading_; });
    }
    queue_->sync([this] { queueFiles_.flushWriters(); });
    return ended;
}

} // namespace zvr
