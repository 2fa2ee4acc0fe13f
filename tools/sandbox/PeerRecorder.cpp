/*
 * Takes an accepted upload through a fixed course: make it fit for JSON, serialize it to one line,
 * log it, append it to the service's file, then call the observers. The building and logging
 * happen without the lock; mutex_ covers only the append and the copying of the observer list.
 * Files are opened and closed for each line, so no descriptor is held between uploads. Failures
 * after make() are logged and do not reach the caller.
 */
#include "tools/sandbox/PeerRecorder.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/JSONSerialization.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace sandbox {

using platform::Value;

namespace {

constexpr const char* kPeerRecorderLog = "ze-sandbox";

std::string base64(const platform::Data& data)
{
    // Four characters for each started group of three bytes, and one more for the NUL that
    // EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize
    // drops the NUL.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string isoTime(platform::Date date)
{
    // Rounded down, not toward zero, so that half a second before 1970 becomes 23:59:59 of the day
    // before instead of midnight.
    std::time_t seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm utc{};
    // gmtime_r fills the caller's own buffer, where gmtime would share one between the threads
    // that record at once.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    // One write for the whole line: with O_APPEND the kernel places it at the end in one piece.
    std::size_t written = 0;
    // A short write goes on from where it stopped, and an interrupted one is tried again. A return
    // of 0 counts as failure, so the loop cannot spin without progress.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Builds a converted copy, going down through arrays and dictionaries, so a date or data at any
// depth is replaced. Types without a case of their own pass through unchanged.
Value jsonCompatible(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Data:
        return base64(*value.asData());
    case Value::Type::Date:
        return value.asDate()->timeIntervalSince1970();
    case Value::Type::Double:
        return std::isfinite(*value.asDouble()) ? value : Value();
    case Value::Type::Array: {
        platform::Array items;
        for (const Value& item : *value.asArray())
            items.push_back(jsonCompatible(item));
        return items;
    }
    case Value::Type::Dictionary: {
        platform::Dictionary members;
        for (const auto& [key, member] : *value.asDictionary())
            members.set(key, jsonCompatible(member));
        return members;
    }
    default:
        return value;
    }
}

platform::Result<std::shared_ptr<PeerRecorder>> PeerRecorder::make(std::optional<std::string> directory)
{
    if (directory) {
        // Only the last part of the path is made, so its parent must exist. EEXIST is also what a
        // plain file of that name gives, hence the stat below. A folder that was already there
        // keeps its mode.
        if (::mkdir(directory->c_str(), 0700) != 0 && errno != EEXIST)
            return platform::Error::make(kPeerRecorderLog, 1, "cannot make the record folder " + *directory + ": " + std::strerror(errno));
        struct stat status {};
        if (::stat(directory->c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return platform::Error::make(kPeerRecorderLog, 1, "the record folder " + *directory + " is not a folder");
    }
    return std::shared_ptr<PeerRecorder>(new PeerRecorder(std::move(directory)));
}

void PeerRecorder::addObserver(Observer observer)
{
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

void PeerRecorder::record(const std::string& service, const std::string& method, const std::string& path, const PeerRecord& record)
{
    // The record is converted once and the clock read once, so the file line and the observers get
    // the same value and the same moment. jsonLine starts empty and stays so when serializing
    // fails, which is what later skips the append.
    RecordedUpload upload{service, method, path, record.summary, jsonCompatible(record.value), platform::Clock::current().now(), {}};
    platform::Dictionary line{
        {"time", isoTime(upload.time)},
        {"service", service},
        {"method", method},
        {"path", path},
        {"summary", record.summary},
        {"record", upload.record},
    };
    platform::Result<std::string> json = platform::JSONSerialization::dataWithJSONObject(Value(std::move(line)));
    if (json.ok()) {
        upload.jsonLine = std::move(json).value();
    } else {
        // Only text that is not UTF-8 gets here; the summary still says what arrived.
        platform::Log::error(kPeerRecorderLog, "the record of " + service + " " + path + " is not writable as JSON: "
                + json.error().localizedDescription());
    }
    // Without a folder nothing is kept: the line says what was accepted, not that it was recorded.
    platform::Log::info(kPeerRecorderLog, std::string(directory_ ? "recorded " : "accepted ") + service + ": " + method + " " + path
            + ": " + record.summary);

    // The observers are copied under the lock and called after it is released, so one may call
    // addObserver() or record() without a deadlock. Calls from several threads can therefore
    // overlap.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        if (directory_ && !upload.jsonLine.empty())
            append(service, upload.jsonLine + "\n");
        observers = observers_;
    }
    for (const Observer& observer : observers)
        observer(upload);
}

// Requires mutex_ to be held and directory_ to be set. The service becomes part of the file name,
// so it must be a word that PeerRegistry::isServiceName() would accept.
void PeerRecorder::append(const std::string& service, const std::string& line)
{
    std::string path = *directory_ + "/" + service + ".jsonl";
    // O_NOFOLLOW makes the open fail when the file's name is a symbolic link, so a line is not
    // written through it to another place.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        platform::Log::error(kPeerRecorderLog, "cannot open " + path + ": " + std::strerror(errno));
        return;
    }
    // A file left by someone else keeps only its owner's access, as the records may hold identifiers.
    bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, line);
    // close() stands first in the condition so that it runs even when the write failed; the other
    // way round the descriptor would leak.
    if (::close(fd) != 0 || !written)
        platform::Log::error(kPeerRecorderLog, "cannot append to " + path);
}

} // namespace sandbox
