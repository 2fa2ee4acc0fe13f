#include "services/crash/MDYFile.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaximumWriteCalls = 50;

// write(2) until every byte is out; a call that writes nothing, fails, or more than 50 calls end it.
bool writeWithRetries(int fd, const char* bytes, size_t length)
{
    if (MDYWriteFully(fd, bytes, length, kMaximumWriteCalls))
        return true;
    if (errno != 0)
        MDYLog(MDYLogLevelError, "Failed to write: errno %d\n", errno);
    MDYLog(MDYLogLevelError, "Error: exited write loop without success\n");
    return false;
}

bool writeText(MDYFile* file, const char* text)
{
    return MDYFileWriteBytes(file, text, MDYStringLength(text));
}

bool commaIfNeeded(MDYFile* file)
{
    return !file->needsComma || MDYFileWriteBytes(file, ",", 1);
}

bool openContainer(MDYFile* file, char bracket)
{
    if (!commaIfNeeded(file))
        return false;
    file->depth += 1;
    file->needsComma = false;
    return MDYFileWriteBytes(file, &bracket, 1);
}

bool closeContainer(MDYFile* file, char bracket)
{
    const bool written = MDYFileWriteBytes(file, &bracket, 1);
    if (file->depth >= 1) {
        file->depth -= 1;
        file->needsComma = file->depth >= 1;
    }
    return written;
}

// Length of the well-formed UTF-8 sequence at `text` (at most `available` bytes), 0 when malformed.
size_t utf8SequenceLength(const unsigned char* text, size_t available)
{
    const unsigned char lead = text[0];
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t codePoint = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (length > available)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (text[i] & 0x3f);
    }
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

// A JSON string of arbitrary bytes: quotes, backslashes and control bytes escaped, malformed UTF-8
// replaced, assembled in a stack buffer so a long string costs a few writes.
bool writeEscapedString(MDYFile* file, const char* text)
{
    char chunk[256];
    size_t used = 0;
    bool ok = true;
    auto put = [&](const char* bytes, size_t length) {
        if (used + length > sizeof chunk) {
            ok = MDYFileWriteBytes(file, chunk, used) && ok;
            used = 0;
        }
        std::memcpy(chunk + used, bytes, length);
        used += length;
    };
    put("\"", 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t length = MDYStringLength(text);
    for (size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            put(escaped, 2);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[6] = {'\\', 'u', '0', '0', 0, 0};
            MDYHexDigitPair(c, escaped + 4);
            put(escaped, 6);
            ++i;
        } else {
            const size_t sequence = utf8SequenceLength(bytes + i, length - i);
            if (sequence == 0) {
                put("\\ufffd", 6);
                ++i;
            } else {
                put(text + i, sequence);
                i += sequence;
            }
        }
    }
    put("\"", 1);
    return MDYFileWriteBytes(file, chunk, used) && ok;
}

bool writeHexString(MDYFile* file, const void* bytes, size_t length)
{
    bool ok = MDYFileWriteBytes(file, "\"", 1);
    const auto* input = static_cast<const uint8_t*>(bytes);
    char digits[33];
    for (size_t offset = 0; offset < length; offset += 16) {
        const size_t count = length - offset < 16 ? length - offset : 16;
        MDYHexEncode(input + offset, count, digits);
        ok = MDYFileWriteBytes(file, digits, 2 * count) && ok;
    }
    return MDYFileWriteBytes(file, "\"", 1) && ok;
}

bool writeValueEnd(MDYFile* file, bool written)
{
    file->needsComma = true;
    return written;
}

// The report folder (MDYFileSetRecordFolder): its path, its length and its descriptor.
char gRecordFolderPath[4096];
size_t gRecordFolderLength = 0;
int gRecordFolder = -1;

// The resolver of records outside the report folder (MDYFileSetResolver); none until the kit sets it.
std::atomic<MDYFileResolver> gResolver{nullptr};

// The folder to act from for `path` and the name there: the report folder for a record directly in
// it; -1 (errno EXDEV) for any other path.
int recordFolderFor(const char* path, const char** name)
{
    *name = path;
    if (gRecordFolder < 0 || gRecordFolderLength == 0 || strncmp(path, gRecordFolderPath, gRecordFolderLength) != 0) {
        errno = EXDEV;
        return -1;
    }
    const char* rest = path + gRecordFolderLength;
    if (*rest == '\0' || strchr(rest, '/')) {
        errno = EXDEV;
        return -1;
    }
    *name = rest;
    return gRecordFolder;
}

// Where a record is acted on: the report folder and its name there (async-signal-safe), or, for the
// record of an earlier run, the folder the resolver reached (held here) and the name in it. The
// folder is -1 with errno set when there is none.
class RecordPlace {
public:
    explicit RecordPlace(const char* path)
    {
        if (!path) {
            errno = EINVAL;
            return;
        }
        folder_ = recordFolderFor(path, &name_);
        const MDYFileResolver resolver = gResolver.load(std::memory_order_acquire);
        if (folder_ >= 0 || !resolver)
            return;
        folder_ = resolver(path, &resolvedName_);
        owned_ = folder_ >= 0;
        name_ = resolvedName_.c_str();
    }
    RecordPlace(const RecordPlace&) = delete;
    RecordPlace& operator=(const RecordPlace&) = delete;
    ~RecordPlace()
    {
        if (owned_) {
            const int saved = errno;
            close(folder_);
            errno = saved;
        }
    }

    int folder() const { return folder_; }
    const char* name() const { return name_; }

private:
    int folder_ = -1;
    bool owned_ = false;
    const char* name_ = nullptr;
    std::string resolvedName_;
};

// The whole of a record file of this run: only a regular file with one name, never through a link,
// never waiting on a pipe, and no larger than kMDYFileMaximumReadSize.
std::optional<std::string> readRecordFile(const std::string& path)
{
    const int fd = MDYFileOpenRecord(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<std::string> contents;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
        && static_cast<uint64_t>(status.st_size) <= kMDYFileMaximumReadSize) {
        std::string bytes(static_cast<size_t>(status.st_size), '\0');
        size_t done = 0;
        for (;;) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
            if (done == bytes.size())
                break;
        }
        // A file cut shorter meanwhile is read as far as it goes.
        bytes.resize(done);
        contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

} // namespace

void MDYFileSetRecordFolder(const char* path, int folder)
{
    if (gRecordFolder >= 0)
        close(gRecordFolder);
    gRecordFolder = -1;
    gRecordFolderLength = 0;
    const size_t length = path ? strlen(path) : 0;
    if (folder < 0 || length == 0 || length >= sizeof gRecordFolderPath || path[length - 1] != '/') {
        if (folder >= 0)
            close(folder);
        return;
    }
    memcpy(gRecordFolderPath, path, length + 1);
    gRecordFolderLength = length;
    gRecordFolder = folder;
}

void MDYFileSetResolver(MDYFileResolver resolver)
{
    gResolver.store(resolver, std::memory_order_release);
}

int MDYFileOpenRecord(const char* path, int flags)
{
    const RecordPlace place(path);
    if (place.folder() < 0)
        return -1;
    int fd;
    do {
        fd = openat(place.folder(), place.name(), flags | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int MDYFileRecordFolder()
{
    return gRecordFolder;
}

bool MDYFileUnlink(const char* path)
{
    const RecordPlace place(path);
    return place.folder() >= 0 && (unlinkat(place.folder(), place.name(), 0) == 0 || errno == ENOENT);
}

bool MDYFileRename(const char* from, const char* to)
{
    const RecordPlace source(from);
    const RecordPlace destination(to);
    return source.folder() >= 0 && destination.folder() >= 0
        && renameat(source.folder(), source.name(), destination.folder(), destination.name()) == 0;
}

bool MDYIsValidUTF8(const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const size_t sequence = utf8SequenceLength(bytes + i, length - i);
        if (sequence == 0)
            return false;
        i += sequence;
    }
    return true;
}

bool MDYFileInitWithPathMode(MDYFile* file, const char* path, bool append, bool buffered)
{
    if (!file) {
        MDYLog(MDYLogLevelWarn, "Error: file is null\n");
        return false;
    }
    // No following links: a link planted at a record's place would have the kit truncate or fill
    // whatever file it names. Never waiting either (a named pipe there). Appending reads the last
    // byte back (MDYFileInitWithDescriptor), so it opens for reading too.
    const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_RDWR | O_APPEND : O_WRONLY);
    const int fd = path ? MDYFileOpenRecord(path, flags) : -1;
    if (fd < 0 || !MDYFileInitWithDescriptor(file, fd, append, buffered)) {
        MDYLog(MDYLogLevelWarn, "Error: Unable to open file %s\n", path);
        MDYLog(MDYLogLevelWarn, "Error: file descriptor invalid\n");
        return false;
    }
    return true;
}

bool MDYFileInitWithDescriptor(MDYFile* file, int fd, bool append, bool buffered)
{
    if (!file || fd < 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Emptied only once the file is found to be a regular file of one name: a second name of a file
    // elsewhere (a hard link) is that file, and O_TRUNC at the open would empty it. All of it
    // async-signal-safe.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1
        || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (!append && ftruncate(fd, 0) != 0)) {
        close(fd);
        return false;
    }
    file->fd = fd;
    file->depth = 0;
    file->needsComma = false;
    file->buffered = buffered;
    file->pending = 0;
    file->bytesWritten = 0;
    if (append) {
        struct stat status {};
        if (fstat(fd, &status) == 0)
            file->bytesWritten = static_cast<uint64_t>(status.st_size);
        // A writer killed mid-line leaves the file without its last newline; the next record starts
        // on a line of its own, or it would be glued to the torn one and lost with it.
        char last = '\n';
        if (file->bytesWritten > 0 && pread(fd, &last, 1, static_cast<off_t>(file->bytesWritten - 1)) == 1 && last != '\n'
            && writeWithRetries(fd, "\n", 1))
            file->bytesWritten += 1;
    }
    return true;
}

bool MDYFileInit(MDYFile* file, const char* path, bool buffered)
{
    return MDYFileInitWithPathMode(file, path, true, buffered);
}

bool MDYFileIsOpen(const MDYFile* file)
{
    return file && file->fd >= 0;
}

bool MDYFileFlush(MDYFile* file)
{
    if (!MDYFileIsOpen(file) || file->pending == 0)
        return true;
    const bool written = writeWithRetries(file->fd, file->buffer, file->pending);
    if (written)
        file->bytesWritten += file->pending;
    file->pending = 0;
    return written;
}

bool MDYFileCloseWithOffset(MDYFile* file, uint64_t* outSize)
{
    if (!MDYFileIsOpen(file))
        return false;
    const bool flushed = MDYFileFlush(file);
    if (outSize)
        *outSize = file->bytesWritten;
    if (close(file->fd) != 0) {
        MDYLog(MDYLogLevelWarn, "Error: Unable to close file\n");
        file->fd = -1;
        return false;
    }
    file->fd = -1;
    file->depth = 0;
    file->needsComma = false;
    file->pending = 0;
    file->bytesWritten = 0;
    return flushed;
}

bool MDYFileClose(MDYFile* file)
{
    return MDYFileCloseWithOffset(file, nullptr);
}

bool MDYFileWriteBytes(MDYFile* file, const void* bytes, size_t length)
{
    if (!MDYFileIsOpen(file))
        return false;
    const auto* input = static_cast<const char*>(bytes);
    if (!file->buffered) {
        const bool written = writeWithRetries(file->fd, input, length);
        if (written)
            file->bytesWritten += length;
        return written;
    }
    bool ok = true;
    while (file->pending + length >= kMDYFileBufferSize) {
        const size_t room = kMDYFileBufferSize - 1 - file->pending;
        std::memcpy(file->buffer + file->pending, input, room);
        file->pending += room;
        input += room;
        length -= room;
        ok = MDYFileFlush(file) && ok;
    }
    std::memcpy(file->buffer + file->pending, input, length);
    file->pending += length;
    return ok;
}

bool MDYFileWriteSectionStart(MDYFile* file, const char* name)
{
    return MDYFileWriteHashStart(file) && MDYFileWriteHashKey(file, name);
}

bool MDYFileWriteSectionEnd(MDYFile* file)
{
    const bool closed = MDYFileWriteHashEnd(file);
    const bool ended = MDYFileWriteBytes(file, "\n", 1) && closed;
    // Each finished line goes to the file at once: a process that dies later keeps it.
    return MDYFileFlush(file) && ended;
}

bool MDYFileWriteHashStart(MDYFile* file)
{
    return openContainer(file, '{');
}

bool MDYFileWriteHashEnd(MDYFile* file)
{
    return closeContainer(file, '}');
}

bool MDYFileWriteArrayStart(MDYFile* file)
{
    return openContainer(file, '[');
}

bool MDYFileWriteArrayEnd(MDYFile* file)
{
    return closeContainer(file, ']');
}

bool MDYFileWriteHashKey(MDYFile* file, const char* key)
{
    if (!commaIfNeeded(file))
        return false;
    file->needsComma = false;
    return writeEscapedString(file, key) && MDYFileWriteBytes(file, ":", 1);
}

bool MDYFileWriteUInt64(MDYFile* file, uint64_t value, bool hex)
{
    char digits[21];
    const size_t length = MDYFormatUnsigned(value, digits, hex ? 16 : 10);
    return MDYFileWriteBytes(file, digits, length);
}

bool MDYFileWriteInt64(MDYFile* file, int64_t value)
{
    if (value >= 0)
        return MDYFileWriteUInt64(file, static_cast<uint64_t>(value), false);
    // Negate in unsigned arithmetic so INT64_MIN has a magnitude too.
    const uint64_t magnitude = ~static_cast<uint64_t>(value) + 1;
    return MDYFileWriteBytes(file, "-", 1) && MDYFileWriteUInt64(file, magnitude, false);
}

bool MDYFileWriteHashEntryUint64(MDYFile* file, const char* key, uint64_t value)
{
    return writeValueEnd(file, MDYFileWriteHashKey(file, key) && MDYFileWriteUInt64(file, value, false));
}

bool MDYFileWriteHashEntryInt64(MDYFile* file, const char* key, int64_t value)
{
    return writeValueEnd(file, MDYFileWriteHashKey(file, key) && MDYFileWriteInt64(file, value));
}

bool MDYFileWriteHashEntryString(MDYFile* file, const char* key, const char* value)
{
    const bool keyWritten = MDYFileWriteHashKey(file, key);
    const bool valueWritten = value ? writeEscapedString(file, value) : writeText(file, "null");
    return writeValueEnd(file, keyWritten && valueWritten);
}

bool MDYFileWriteHashEntryNSString(MDYFile* file, const char* key, const char* value)
{
    if (!value || !*value)
        return true;
    return MDYFileWriteHashEntryString(file, key, value);
}

bool MDYFileWriteHashEntryHexEncodedString(MDYFile* file, const char* key, const char* value)
{
    if (!value) {
        const bool keyWritten = MDYFileWriteHashKey(file, key);
        return writeValueEnd(file, keyWritten && writeText(file, "null"));
    }
    return MDYFileWriteHashEntryHexEncodedBytes(file, key, value, MDYStringLength(value));
}

bool MDYFileWriteHashEntryHexEncodedBytes(MDYFile* file, const char* key, const void* bytes, size_t length)
{
    const bool keyWritten = MDYFileWriteHashKey(file, key);
    return writeValueEnd(file, keyWritten && writeHexString(file, bytes, length));
}

bool MDYFileWriteHashEntryBoolean(MDYFile* file, const char* key, bool value)
{
    const bool keyWritten = MDYFileWriteHashKey(file, key);
    return writeValueEnd(file, keyWritten && writeText(file, value ? "true" : "false"));
}

bool MDYFileWriteArrayEntryUint64(MDYFile* file, uint64_t value)
{
    return writeValueEnd(file, commaIfNeeded(file) && MDYFileWriteUInt64(file, value, false));
}

bool MDYFileWriteArrayEntryString(MDYFile* file, const char* value)
{
    if (!commaIfNeeded(file))
        return false;
    return writeValueEnd(file, value ? writeEscapedString(file, value) : writeText(file, "null"));
}

bool MDYFileWriteArrayEntryHexEncodedString(MDYFile* file, const char* value)
{
    if (!commaIfNeeded(file))
        return false;
    return writeValueEnd(file, value ? writeHexString(file, value, MDYStringLength(value)) : writeText(file, "null"));
}

std::vector<nlohmann::json> MDYFileParseSections(std::string_view text,
    const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& transform)
{
    std::vector<nlohmann::json> sections;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object())
            continue;
        if (!transform) {
            sections.push_back(std::move(object));
        } else if (std::optional<nlohmann::json> transformed = transform(object)) {
            sections.push_back(std::move(*transformed));
        }
    }
    return sections;
}

std::optional<std::vector<nlohmann::json>> MDYFileReadSections(const std::string& path, bool deleteOnFailure,
    const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& transform)
{
    if (path.empty()) {
        MDYLog(MDYLogLevelError, "Error: input path is invalid\n");
        return std::nullopt;
    }
    const std::optional<std::string> contents = readRecordFile(path);
    if (!contents) {
        if (deleteOnFailure)
            MDYUnlink(path.c_str());
        MDYLog(MDYLogLevelWarn, "Unable to read file %s\n", path.c_str());
        return std::nullopt;
    }
    return MDYFileParseSections(*contents, transform);
}

std::optional<std::string> MDYFileHexDecodeString(std::string_view hex)
{
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const uint8_t high = MDYHexDigitValue(hex[i]);
        const uint8_t low = MDYHexDigitValue(hex[i + 1]);
        if (high == 255 || low == 255)
            break;
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    // The original reads the result as a C string: decoding stops at an encoded NUL.
    bytes.resize(std::strlen(bytes.c_str()));
    if (!MDYIsValidUTF8(bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}
