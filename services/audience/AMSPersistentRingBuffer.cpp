#include "services/audience/AMSPersistentRingBuffer.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/StoreFaults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <unistd.h>
#include <zlib.h>

namespace ams {
namespace {

constexpr const char* kPersistentRingBufferLog = "gauge";
// The line-per-record form, and the one-document form of earlier versions.
constexpr std::int64_t kFormat = 2;
constexpr std::int64_t kDocumentFormat = 1;
constexpr const char* kFormatDomain = "AMSPersistentRingBuffer";
// A line's check: eight hexadecimal digits and a space.
constexpr std::size_t kCheckWidth = 9;
// The marks of every buffer file, by index: "<index>.stored" and "<index>.settled".
constexpr const char* kMarksName = "gauge-buffer";
// Buffers of one process raise the one marks file in turn.
std::mutex marksUse;

std::string markOf(int index, std::string_view what) { return platform::strCat(index, ".", what); }

platform::Error formatError(std::string reason)
{
    return platform::Error::make(kFormatDomain, 1, "the buffer file is damaged: " + std::move(reason));
}

std::string checkOf(std::string_view json)
{
    const auto crc = static_cast<std::uint32_t>(
        ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(json.data()), json.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return std::string(text, 8);
}

// The JSON of a stored line, when its check holds.
std::optional<std::string_view> checkedJSON(std::string_view line)
{
    if (line.size() <= kCheckWidth || line[kCheckWidth - 1] != ' ')
        return std::nullopt;
    const std::string_view json = line.substr(kCheckWidth);
    if (line.substr(0, kCheckWidth - 1) != checkOf(json))
        return std::nullopt;
    return json;
}

std::string countText(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int depthOf(const platform::Value& value)
{
    int deepest = 0;
    if (const platform::Array* list = value.asArray())
        for (const platform::Value& element : *list)
            deepest = std::max(deepest, depthOf(element));
    else if (const platform::Dictionary* dictionary = value.asDictionary())
        for (const auto& entry : *dictionary)
            deepest = std::max(deepest, depthOf(entry.value));
    else
        return 0;
    return deepest + 1;
}

} // namespace

AMSPersistentRingBuffer::AMSPersistentRingBuffer(
    std::int32_t size, const std::string& directoryName, std::shared_ptr<const AMSComparator> comparator)
    : comparator_(std::move(comparator))
{
    setSize(size);
    const std::string directory = platform::Container::libraryPath() + "/" + directoryName;
    auto files = platform::FileManager::defaultManager();
    if (auto made = files->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create, 0700);
        !made && !platform::StoreFaults::report(kPersistentRingBufferLog, directory, made.error()))
        platform::Log::error(kPersistentRingBufferLog, "could not create the buffer folder: " + made.error().localizedDescription());
    firstFile_ = directory + "/" + std::string(kFileName);
    for (int index = 0; index < kMostFiles && !claim_; ++index) {
        const std::string candidate = fileAt(index);
        if (std::optional<platform::FileClaim> claim = platform::FileClaim::tryClaim(candidate + std::string(kLockSuffix))) {
            claim_ = std::move(claim);
            bufferFile_ = candidate;
            index_ = index;
            marks_.emplace(kPersistentRingBufferLog, kMarksName);
            receipt_.emplace(kPersistentRingBufferLog, platform::StoreMarks::Beside{firstFile_ + std::string(kReceiptSuffix)});
        }
    }
    // Every file held by a live buffer: the first is shared, as it was before files had owners, and
    // without marks (two buffers would raise one file's marks each by its own records).
    if (!claim_)
        bufferFile_ = firstFile_;
    // Read even when there is no file: the marks tell a file removed from a buffer emptied.
    (void)readBuffer(); // a damaged file was set aside and said; the buffer starts with what read back
    if (claim_) {
        adoptAbandonedFiles();
        std::lock_guard lock(mutex_);
        dropRecordsSentEarlier();
    }
}

std::string AMSPersistentRingBuffer::fileAt(int index) const
{
    return index == 0 ? firstFile_ : platform::strCat(firstFile_, ".", index);
}

bool AMSPersistentRingBuffer::checkAgainstMarks(int index, const std::string& path, Loaded& loaded)
{
    if (!marks_)
        return false;
    platform::StoreMarks::Values marks;
    {
        std::lock_guard use(marksUse);
        marks = platform::StoreMarks::highestOf(marks_->read(), receipt_ ? receipt_->read() : platform::StoreMarks::Values{});
    }
    const std::int64_t stored = platform::StoreMarks::valueOf(marks, markOf(index, "stored"), 0);
    const std::int64_t settled = std::min(platform::StoreMarks::valueOf(marks, markOf(index, "settled"), 0), stored);
    std::int64_t highest = stored;
    std::size_t sentAlready = 0;
    std::vector<std::int64_t> held;
    std::erase_if(loaded.records, [&](const Stored& entry) {
        highest = std::max(highest, entry.number);
        if (entry.number > 0 && entry.number <= settled) {
            ++sentAlready;
            return true;
        }
        held.push_back(entry.number);
        return false;
    });
    // Numbers this file's index gave out are never given again, by this buffer or the next.
    if (index == index_)
        nextNumber_ = std::max(nextNumber_, highest + 1);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    const std::size_t inRun = static_cast<std::size_t>(std::ranges::count_if(held, [&](std::int64_t n) { return n > settled && n <= stored; }));
    const std::size_t lost = static_cast<std::size_t>(stored - settled) - inRun;
    bool said = false;
    if (sentAlready > 0) {
        platform::Log::error(kPersistentRingBufferLog, platform::strCat(path, " is an older copy put back: ",
            countText(sentAlready, "measurement", "measurements"), " in it sent already ", sentAlready == 1 ? "is" : "are", " not sent again"));
        said = true;
    }
    // A damaged file's line said what it lost.
    if (lost > 0 && !loaded.damaged) {
        platform::Log::error(kPersistentRingBufferLog, platform::strCat(path, " lacks ", countText(lost, "measurement", "measurements"),
            " written to it and not sent: ", lost == 1 ? "it was lost" : "they were lost"));
        said = true;
    }
    return said || lost > 0;
}

void AMSPersistentRingBuffer::raiseMarks()
{
    if (!marks_)
        return;
    const std::int64_t stored = nextNumber_ - 1;
    const std::int64_t settled = buffer_.empty() ? stored : buffer_.front().number - 1;
    std::lock_guard use(marksUse);
    (void)marks_->raise({{markOf(index_, "stored"), stored}, {markOf(index_, "settled"), settled}});
    // The receipt when records were settled (rarely), and once at the first write, so that its room
    // is made before a disk that fills has no room left for it.
    if (receipt_ && settled > receiptSettled_) {
        if (receipt_->raise({{markOf(index_, "stored"), settled}, {markOf(index_, "settled"), settled}}))
            receiptSettled_ = settled;
    }
}

platform::SendingRecord AMSPersistentRingBuffer::sendingRecord() const
{
    return platform::SendingRecord(kPersistentRingBufferLog, bufferFile_ + std::string(kSendingRecordSuffix), "ams-accepted 1 ");
}

std::string AMSPersistentRingBuffer::sentKey(const AMSRecord& record)
{
    platform::Result<std::string> json =
        platform::JSONSerialization::dataWithJSONObject(platform::Dictionary{{"createTime", record->createTime()}, {"value", record->value()}});
    return platform::strCat(record->createTime(), ":", json ? checkOf(*json) : std::string("-"));
}

void AMSPersistentRingBuffer::dropRecordsSentEarlier()
{
    // A damaged record was set aside by the read, with its line.
    platform::SendingRecord::Contents recorded = sendingRecord().read();
    if (recorded.keys.empty())
        return;
    std::size_t dropped = 0;
    for (const std::string& key : recorded.keys) {
        const auto found = std::ranges::find_if(buffer_, [&](const Stored& entry) { return sentKey(entry.record) == key; });
        if (found != buffer_.end()) {
            buffer_.erase(found);
            ++dropped;
        }
    }
    sentKeys_ = std::move(recorded.keys);
    if (dropped > 0)
        platform::Log::info(kPersistentRingBufferLog, platform::strCat(dropped, " record(s) sent in an earlier launch dropped"));
    // Cleared only once the file holds them no more; until then they stay dropped in memory.
    (void)writeLocked();
}

void AMSPersistentRingBuffer::adoptAbandonedFiles()
{
    auto files = platform::FileManager::defaultManager();
    std::lock_guard lock(mutex_);
    bool adopted = false;
    for (int index = 0; index < kMostFiles; ++index) {
        const std::string candidate = fileAt(index);
        if (candidate == bufferFile_ || !files->fileExistsAtPath(candidate))
            continue;
        // Held: a live buffer's file. Claimed here, no buffer can take it until it is gone.
        const std::optional<platform::FileClaim> claim = platform::FileClaim::tryClaim(candidate + std::string(kLockSuffix));
        if (!claim)
            continue;
        Loaded loaded = readRecords(candidate);
        std::int64_t highest = 0;
        for (const Stored& entry : loaded.records)
            highest = std::max(highest, entry.number);
        (void)checkAgainstMarks(index, candidate, loaded);
        // Numbered anew in this buffer's run when written.
        for (Stored& entry : loaded.records)
            buffer_.push_back({std::move(entry.record), 0});
        adopted = true;
        // Written into this buffer's file before the other goes, so a crash in between sends them
        // twice rather than never.
        if (platform::Result<void> written = writeLocked(); !written)
            return;
        (void)files->removeItemAtPath(candidate);
        // Its records live on in this buffer's file: the index starts afresh with nothing to hold.
        if (marks_) {
            std::lock_guard use(marksUse);
            const std::int64_t stored = std::max(platform::StoreMarks::valueOf(marks_->read(), markOf(index, "stored")), highest);
            (void)marks_->raise({{markOf(index, "stored"), stored}, {markOf(index, "settled"), stored}});
        }
    }
    if (!adopted)
        return;
    std::stable_sort(buffer_.begin(), buffer_.end(),
        [](const Stored& a, const Stored& b) { return a.record->createTime() < b.record->createTime(); });
    while (buffer_.size() > static_cast<std::size_t>(size_) + 1)
        buffer_.pop_front();
    (void)writeLocked();
}

bool AMSPersistentRingBuffer::push(AMSRecord record)
{
    if (!record)
        return false;
    std::lock_guard lock(mutex_);
    // A record replacing an equal tail keeps its number: the file's run stays whole.
    std::int64_t number = 0;
    if (isLastLocked(record)) {
        number = buffer_.back().number;
        buffer_.pop_back();
    }
    while (buffer_.size() > static_cast<std::size_t>(size_))
        buffer_.pop_front();
    buffer_.push_back({std::move(record), number != 0 ? number : nextNumber_++});
    (void)writeLocked();
    return true;
}

AMSRecord AMSPersistentRingBuffer::peek() const
{
    std::lock_guard lock(mutex_);
    return buffer_.empty() ? nullptr : buffer_.front().record;
}

AMSRecord AMSPersistentRingBuffer::pop() { return pop(nullptr); }

AMSRecord AMSPersistentRingBuffer::pop(const AMSRecord& record)
{
    std::lock_guard lock(mutex_);
    AMSRecord removed = dropFirstLocked(record);
    if (removed)
        (void)writeLocked();
    return removed;
}

AMSRecord AMSPersistentRingBuffer::dropFirst(const AMSRecord& record)
{
    std::lock_guard lock(mutex_);
    return dropFirstLocked(record);
}

AMSRecord AMSPersistentRingBuffer::dropFirstLocked(const AMSRecord& record)
{
    if (buffer_.empty())
        return nullptr;
    if (record && comparator_ && comparator_->compare(buffer_.front().record, record) != 0)
        return nullptr;
    AMSRecord head = std::move(buffer_.front().record);
    buffer_.pop_front();
    return head;
}

AMSRecord AMSPersistentRingBuffer::dropLast()
{
    std::lock_guard lock(mutex_);
    if (buffer_.empty())
        return nullptr;
    AMSRecord tail = std::move(buffer_.back().record);
    buffer_.pop_back();
    return tail;
}

void AMSPersistentRingBuffer::appendTail(AMSRecord record)
{
    if (!record)
        return;
    std::lock_guard lock(mutex_);
    buffer_.push_back({std::move(record), nextNumber_++});
}

bool AMSPersistentRingBuffer::isLast(const AMSRecord& record) const
{
    std::lock_guard lock(mutex_);
    return isLastLocked(record);
}

bool AMSPersistentRingBuffer::isLastLocked(const AMSRecord& record) const
{
    return comparator_ && !buffer_.empty() && comparator_->compare(buffer_.back().record, record) == 0;
}

std::size_t AMSPersistentRingBuffer::size() const
{
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

void AMSPersistentRingBuffer::clear()
{
    std::lock_guard lock(mutex_);
    buffer_.clear();
    (void)writeLocked();
}

std::vector<AMSRecord> AMSPersistentRingBuffer::records() const
{
    std::lock_guard lock(mutex_);
    std::vector<AMSRecord> result;
    result.reserve(buffer_.size());
    for (const Stored& entry : buffer_)
        result.push_back(entry.record);
    return result;
}

std::int32_t AMSPersistentRingBuffer::getSize() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

void AMSPersistentRingBuffer::setSize(std::int32_t size)
{
    std::lock_guard lock(mutex_);
    size_ = std::max<std::int32_t>(size, 0);
}

platform::Result<void> AMSPersistentRingBuffer::writeBuffer()
{
    std::lock_guard lock(mutex_);
    return writeLocked();
}

platform::Result<void> AMSPersistentRingBuffer::writeLocked()
{
    auto files = platform::FileManager::defaultManager();
    if (buffer_.empty()) {
        // No file is an empty buffer. Removing it takes no space, where writing even an empty list
        // does: on a full disk the records just sent would stay in the file, to be sent again at the
        // next launch.
        platform::Result<void> removed = files->fileExistsAtPath(bufferFile_) ? files->removeItemAtPath(bufferFile_) : platform::Result<void>();
        if (!removed && !platform::StoreFaults::report(kPersistentRingBufferLog, bufferFile_, removed.error()))
            platform::Log::error(kPersistentRingBufferLog, "could not remove the emptied buffer file: " + removed.error().localizedDescription());
        if (removed)
            raiseMarks();
        return removed;
    }
    // A full disk or a read-only container was said once; until the next launch the records live
    // in memory only.
    if (platform::StoreFaults::hasFailed(kPersistentRingBufferLog))
        return platform::Error::make(kFormatDomain, 2, "the buffer file is not written again until the next launch");
    // The file's numbers run on from settled to stored: when a record other than the oldest or the
    // replaced newest went (a record of a sending, records taken in, dropLast), the records are
    // numbered anew after every number given, else the marks would take the gap for a loss.
    bool run = true;
    for (std::size_t at = 0; at < buffer_.size() && run; ++at)
        run = buffer_[at].number > 0 && (at == 0 || buffer_[at].number == buffer_[at - 1].number + 1);
    if (!run || buffer_.back().number != nextNumber_ - 1)
        for (Stored& entry : buffer_)
            entry.number = nextNumber_++;
    std::vector<AMSRecord> records;
    std::vector<std::int64_t> numbers;
    for (const Stored& entry : buffer_) {
        records.push_back(entry.record);
        numbers.push_back(entry.number);
    }
    platform::Result<std::string> text = encodeRecords(records, numbers);
    platform::Result<void> written = text ? files->writeFileAtomically(bufferFile_, *text, 0600)
                                          : platform::Result<void>(text.error());
    if (!written && !platform::StoreFaults::report(kPersistentRingBufferLog, bufferFile_, written.error()))
        platform::Log::error(kPersistentRingBufferLog, "could not write the buffer file: " + written.error().localizedDescription());
    if (written) {
        raiseMarks();
        clearSentKeys();
    }
    return written;
}

void AMSPersistentRingBuffer::clearSentKeys()
{
    if (sentKeys_.empty())
        return;
    if (platform::Result<void> cleared = sendingRecord().clear(); !cleared)
        platform::Log::error(kPersistentRingBufferLog, "could not clear the record of what was sent: " + cleared.error().localizedDescription());
    else
        sentKeys_.clear();
}

platform::Result<void> AMSPersistentRingBuffer::writeAfterSending(const std::vector<AMSRecord>& sent)
{
    std::lock_guard lock(mutex_);
    platform::Result<void> written = writeLocked();
    if (written || sent.empty())
        return written;
    for (const AMSRecord& record : sent)
        sentKeys_.push_back(sentKey(record));
    if (platform::Result<void> recorded = sendingRecord().write(sentKeys_); !recorded)
        platform::Log::error(kPersistentRingBufferLog, "could not record what was sent; it may be sent again: " + recorded.error().localizedDescription());
    return written;
}

platform::Result<void> AMSPersistentRingBuffer::readBuffer()
{
    std::lock_guard lock(mutex_);
    Loaded loaded = readRecords(bufferFile_);
    const bool said = claim_ && checkAgainstMarks(index_, bufferFile_, loaded);
    buffer_.assign(loaded.records.begin(), loaded.records.end());
    // The damaged file is set aside: what read back is stored anew, so the next launch reads a
    // sound file. A file behind its marks is written (or removed) too, and the marks raised, so
    // what was said is said once.
    if ((loaded.setAside && !buffer_.empty()) || said)
        (void)writeLocked();
    return {};
}

bool AMSPersistentRingBuffer::canRecordRemovals()
{
    const std::string folder = bufferFile_.substr(0, bufferFile_.rfind('/'));
    if (const platform::Result<void> writable = platform::FileManager::defaultManager()->checkAccessToItemAtPath(folder, platform::FileManager::Access::Write);
        !writable) {
        const int err = platform::posixCauseOf(writable.error());
        if (!platform::StoreFaults::report(kPersistentRingBufferLog, folder, err))
            platform::Log::error(kPersistentRingBufferLog, "cannot record what is sent in " + folder + ": " + std::strerror(err));
        return false;
    }
    // The room to record what the service takes, should the disk fill before the file is written
    // without it: made before anything goes.
    std::lock_guard lock(mutex_);
    if (platform::Result<void> reserved = sendingRecord().reserve(); !reserved) {
        // A full disk is said once a launch, as the file's is.
        if (!platform::StoreFaults::report(kPersistentRingBufferLog, folder, reserved.error()))
            platform::Log::error(kPersistentRingBufferLog, "cannot record what is sent: " + reserved.error().localizedDescription());
        return false;
    }
    return true;
}

AMSPersistentRingBuffer::Loaded AMSPersistentRingBuffer::readRecords(const std::string& path)
{
    Loaded loaded;
    const auto keep = [&loaded](ReadBack& read) {
        for (std::size_t at = 0; at < read.records.size(); ++at)
            loaded.records.push_back({std::move(read.records[at]), at < read.numbers.size() ? read.numbers[at] : 0});
    };
    auto files = platform::FileManager::defaultManager();
    if (!files->fileExistsAtPath(path))
        return loaded;
    ReadBack read;
    if (auto attributes = files->attributesOfItemAtPath(path); attributes && attributes->size > kMaximumFileSize) {
        read.damage = "it is larger than " + std::to_string(kMaximumFileSize) + " bytes";
    } else if (platform::Result<platform::Data> bytes = files->contentsAtPath(path); !bytes) {
        read.damage = "it cannot be read: " + bytes.error().localizedDescription();
    } else {
        read = readBack(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    keep(read);
    if (!read.damage)
        return loaded;
    loaded.damaged = true;
    std::string lost;
    if (read.expected) {
        const std::size_t missing = *read.expected > loaded.records.size() ? *read.expected - loaded.records.size() : 0;
        lost = platform::strCat(missing, " of its ", countText(*read.expected, "measurement", "measurements"),
            missing == 1 ? " was lost" : " were lost");
    } else {
        lost = loaded.records.empty() ? "the measurements it held were lost" : "the measurements in its unreadable lines were lost";
    }
    if (!loaded.records.empty())
        lost += platform::strCat("; the ", loaded.records.size(), " that read back are kept");
    loaded.setAside = platform::DamagedFiles::setAside(kPersistentRingBufferLog, path, *read.damage, lost).ok();
    return loaded;
}

namespace {

platform::Result<AMSRecord> recordFrom(const platform::Value& entry, std::int64_t* number = nullptr)
{
    const platform::Dictionary* fields = entry.asDictionary();
    const platform::Value* createTime = fields ? fields->find("createTime") : nullptr;
    const platform::Value* value = fields ? fields->find("value") : nullptr;
    if (!createTime || !createTime->isInteger() || !value || value->isNull())
        return formatError("a record without an integer createTime and a value");
    // Records of files written before they were numbered have none.
    const platform::Value* n = fields->find("n");
    if (n && (!n->isInteger() || *n->asInteger() <= 0))
        return formatError("a record whose number is not a positive integer");
    if (number)
        *number = n ? *n->asInteger() : 0;
    if (depthOf(*value) > AMSPersistentRingBuffer::kMaximumDepth)
        return formatError("a record nested too deeply");
    return AMSRecord(AMSBufferObject::make(*value, *createTime->asInteger()));
}

// A file of the earlier form: one JSON document, read whole or not at all.
platform::Result<std::vector<AMSRecord>> recordsOfDocument(std::string_view bytes)
{
    platform::Value root = ZE_TRY(platform::JSONSerialization::JSONObjectWithData(bytes));
    const platform::Dictionary* top = root.asDictionary();
    const platform::Value* format = top ? top->find("format") : nullptr;
    if (!format || !format->isInteger() || format->asInteger() != kDocumentFormat)
        return formatError("not a buffer file of format 1");
    const platform::Array* list = root["records"].asArray();
    if (!list)
        return formatError("no list of records");
    std::vector<AMSRecord> records;
    records.reserve(list->size());
    for (const platform::Value& entry : *list)
        records.push_back(ZE_TRY(recordFrom(entry)));
    return records;
}

} // namespace

AMSPersistentRingBuffer::ReadBack AMSPersistentRingBuffer::readBack(std::string_view bytes)
{
    ReadBack read;
    if (bytes.empty()) {
        read.damage = "it is empty";
        return read;
    }
    if (bytes.front() == '{') {
        platform::Result<std::vector<AMSRecord>> records = recordsOfDocument(bytes);
        if (records)
            read.records = std::move(*records);
        else
            read.damage = "it does not read as a buffer file (" + records.error().localizedDescription() + ")";
        return read;
    }
    bool header = false;
    bool torn = false;
    for (std::size_t start = 0, number = 0; start < bytes.size(); ++number) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            // A last line without its end: cut short.
            torn = true;
            ++read.unreadableLines;
            break;
        }
        const std::optional<std::string_view> json = checkedJSON(bytes.substr(start, end - start));
        start = end + 1;
        platform::Result<platform::Value> value = json ? platform::JSONSerialization::JSONObjectWithData(*json)
                                                       : platform::Result<platform::Value>(formatError("a line's check fails"));
        if (number == 0) {
            const platform::Dictionary* fields = value ? value->asDictionary() : nullptr;
            const platform::Value* format = fields ? fields->find("format") : nullptr;
            const platform::Value* count = fields ? fields->find("records") : nullptr;
            if (format && format->isInteger() && *format->asInteger() == kFormat && count && count->isInteger() && *count->asInteger() >= 0) {
                header = true;
                read.expected = static_cast<std::size_t>(*count->asInteger());
                continue;
            }
        }
        std::int64_t recordNumber = 0;
        platform::Result<AMSRecord> record = value ? recordFrom(*value, &recordNumber) : platform::Result<AMSRecord>(value.error());
        if (record) {
            read.records.push_back(std::move(*record));
            read.numbers.push_back(recordNumber);
        } else
            ++read.unreadableLines;
    }
    if (read.unreadableLines > 0)
        read.damage = torn && read.unreadableLines == 1
            ? std::string("it ends inside a line")
            : countText(read.unreadableLines, "line does", "lines do") + " not read back as written";
    else if (!header)
        read.damage = "it has no header saying how many records it holds";
    else if (read.records.size() != *read.expected)
        read.damage = platform::strCat("it holds ", read.records.size(), " of the ", *read.expected, " records it should");
    return read;
}

platform::Result<std::string> AMSPersistentRingBuffer::encodeRecords(
    const std::vector<AMSRecord>& records, const std::vector<std::int64_t>& numbers)
{
    std::string text;
    const auto addLine = [&text](const platform::Value& value) -> platform::Result<void> {
        std::string json = ZE_TRY(platform::JSONSerialization::dataWithJSONObject(value));
        text += checkOf(json);
        text += ' ';
        text += json;
        text += '\n';
        return {};
    };
    ZE_TRY(addLine(platform::Dictionary{{"format", kFormat}, {"records", static_cast<std::int64_t>(records.size())}}));
    for (std::size_t at = 0; at < records.size(); ++at) {
        platform::Dictionary fields{{"createTime", records[at]->createTime()}, {"value", records[at]->value()}};
        if (at < numbers.size() && numbers[at] > 0)
            fields.set("n", numbers[at]);
        ZE_TRY(addLine(fields));
    }
    return text;
}

platform::Result<std::vector<AMSRecord>> AMSPersistentRingBuffer::decodeRecords(std::string_view bytes)
{
    ReadBack read = readBack(bytes);
    if (read.damage)
        return formatError(*read.damage);
    return std::move(read.records);
}

void AMSPersistentRingBuffer::print(const platform::Value& object, std::int32_t level)
{
    if (const platform::Dictionary* dictionary = object.asDictionary()) {
        for (const auto& entry : *dictionary) {
            platform::Log::info(kPersistentRingBufferLog, platform::strCat("name      (", level, ") ", entry.key));
            print(entry.value, level + 1);
        }
    } else if (const platform::Array* list = object.asArray()) {
        for (const platform::Value& element : *list)
            print(element, level + 1);
    } else {
        platform::Log::info(kPersistentRingBufferLog, platform::strCat("object    (", level, ") ", object.debugDescription()));
    }
}

} // namespace ams
