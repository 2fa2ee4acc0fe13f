#include "services/audience/AMSPersistentRingBuffer.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

#include <algorithm>

namespace ams {
namespace {

constexpr const char* kPersistentRingBufferLog = "gauge";
constexpr std::int64_t kFormat = 1;
constexpr const char* kFormatDomain = "AMSPersistentRingBuffer";

platform::Error formatError(std::string reason)
{
    return platform::Error::make(kFormatDomain, 1, "the buffer file is damaged: " + std::move(reason));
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
    if (auto made = files->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create, 0700); !made)
        platform::Log::error(kPersistentRingBufferLog, "could not create the buffer folder: " + made.error().localizedDescription());
    const std::string firstFile = directory + "/" + std::string(kFileName);
    for (int index = 0; index < kMostFiles && !claim_; ++index) {
        const std::string candidate = index == 0 ? firstFile : platform::strCat(firstFile, ".", index);
        if (std::optional<platform::FileClaim> claim = platform::FileClaim::tryClaim(candidate + std::string(kLockSuffix))) {
            claim_ = std::move(claim);
            bufferFile_ = candidate;
        }
    }
    // Every file held by a live buffer: the first is shared, as it was before files had owners.
    if (!claim_)
        bufferFile_ = firstFile;
    if (files->fileExistsAtPath(bufferFile_))
        (void)readBuffer(); // a damaged file was moved aside and logged; the buffer starts empty
    if (claim_)
        adoptAbandonedFiles(firstFile);
}

void AMSPersistentRingBuffer::adoptAbandonedFiles(const std::string& firstFile)
{
    auto files = platform::FileManager::defaultManager();
    std::lock_guard lock(mutex_);
    bool adopted = false;
    for (int index = 0; index < kMostFiles; ++index) {
        const std::string candidate = index == 0 ? firstFile : platform::strCat(firstFile, ".", index);
        if (candidate == bufferFile_ || !files->fileExistsAtPath(candidate))
            continue;
        // Held: a live buffer's file. Claimed here, no buffer can take it until it is gone.
        const std::optional<platform::FileClaim> claim = platform::FileClaim::tryClaim(candidate + std::string(kLockSuffix));
        if (!claim)
            continue;
        platform::Result<std::vector<AMSRecord>> records = readRecords(candidate);
        if (!records)
            continue;
        buffer_.insert(buffer_.end(), records->begin(), records->end());
        adopted = true;
        // Written into this buffer's file before the other goes, so a crash in between sends them
        // twice rather than never.
        if (platform::Result<void> written = writeLocked(); !written)
            return;
        (void)files->removeItemAtPath(candidate);
    }
    if (!adopted)
        return;
    std::stable_sort(buffer_.begin(), buffer_.end(),
        [](const AMSRecord& a, const AMSRecord& b) { return a->createTime() < b->createTime(); });
    while (buffer_.size() > static_cast<std::size_t>(size_) + 1)
        buffer_.pop_front();
    (void)writeLocked();
}

bool AMSPersistentRingBuffer::push(AMSRecord record)
{
    if (!record)
        return false;
    std::lock_guard lock(mutex_);
    if (isLastLocked(record))
        buffer_.pop_back();
    while (buffer_.size() > static_cast<std::size_t>(size_))
        buffer_.pop_front();
    buffer_.push_back(std::move(record));
    (void)writeLocked();
    return true;
}

AMSRecord AMSPersistentRingBuffer::peek() const
{
    std::lock_guard lock(mutex_);
    return buffer_.empty() ? nullptr : buffer_.front();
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
    if (record && comparator_ && comparator_->compare(buffer_.front(), record) != 0)
        return nullptr;
    AMSRecord head = std::move(buffer_.front());
    buffer_.pop_front();
    return head;
}

AMSRecord AMSPersistentRingBuffer::dropLast()
{
    std::lock_guard lock(mutex_);
    if (buffer_.empty())
        return nullptr;
    AMSRecord tail = std::move(buffer_.back());
    buffer_.pop_back();
    return tail;
}

void AMSPersistentRingBuffer::appendTail(AMSRecord record)
{
    if (!record)
        return;
    std::lock_guard lock(mutex_);
    buffer_.push_back(std::move(record));
}

bool AMSPersistentRingBuffer::isLast(const AMSRecord& record) const
{
    std::lock_guard lock(mutex_);
    return isLastLocked(record);
}

bool AMSPersistentRingBuffer::isLastLocked(const AMSRecord& record) const
{
    return comparator_ && !buffer_.empty() && comparator_->compare(buffer_.back(), record) == 0;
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
    return {buffer_.begin(), buffer_.end()};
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
        if (!files->fileExistsAtPath(bufferFile_))
            return {};
        platform::Result<void> removed = files->removeItemAtPath(bufferFile_);
        if (!removed)
            platform::Log::error(kPersistentRingBufferLog, "could not remove the emptied buffer file: " + removed.error().localizedDescription());
        return removed;
    }
    platform::Result<std::string> text = encodeRecords({buffer_.begin(), buffer_.end()});
    platform::Result<void> written = text ? files->writeFileAtomically(bufferFile_, *text, 0600)
                                          : platform::Result<void>(text.error());
    if (!written)
        platform::Log::error(kPersistentRingBufferLog, "could not write the buffer file: " + written.error().localizedDescription());
    return written;
}

platform::Result<void> AMSPersistentRingBuffer::readBuffer()
{
    std::lock_guard lock(mutex_);
    platform::Result<std::vector<AMSRecord>> records = readRecords(bufferFile_);
    if (!records) {
        buffer_.clear();
        return records.error();
    }
    buffer_.assign(records->begin(), records->end());
    return {};
}

platform::Result<std::vector<AMSRecord>> AMSPersistentRingBuffer::readRecords(const std::string& path)
{
    auto files = platform::FileManager::defaultManager();
    if (!files->fileExistsAtPath(path))
        return std::vector<AMSRecord>{};
    platform::Result<std::vector<AMSRecord>> records = [&]() -> platform::Result<std::vector<AMSRecord>> {
        auto attributes = ZE_TRY(files->attributesOfItemAtPath(path));
        if (attributes.size > kMaximumFileSize)
            return formatError("larger than " + std::to_string(kMaximumFileSize) + " bytes");
        platform::Data bytes = ZE_TRY(files->contentsAtPath(path));
        return decodeRecords(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }();
    if (records)
        return records;
    const std::string aside = path + std::string(kDamagedSuffix);
    (void)files->removeItemAtPath(aside);
    auto moved = files->moveItemAtPath(path, aside);
    platform::Log::error(kPersistentRingBufferLog,
        "could not read the buffer file, starting empty (" + records.error().localizedDescription() + "); "
            + (moved ? "the file was moved aside" : "the file could not be moved aside"));
    return records.error();
}

platform::Result<std::string> AMSPersistentRingBuffer::encodeRecords(const std::vector<AMSRecord>& records)
{
    platform::Array list;
    list.reserve(records.size());
    for (const AMSRecord& record : records)
        list.emplace_back(platform::Dictionary{{"createTime", record->createTime()}, {"value", record->value()}});
    return platform::JSONSerialization::dataWithJSONObject(
        platform::Dictionary{{"format", kFormat}, {"records", std::move(list)}});
}

platform::Result<std::vector<AMSRecord>> AMSPersistentRingBuffer::decodeRecords(std::string_view bytes)
{
    platform::Value root = ZE_TRY(platform::JSONSerialization::JSONObjectWithData(bytes));
    const platform::Dictionary* top = root.asDictionary();
    const platform::Value* format = top ? top->find("format") : nullptr;
    if (!format || !format->isInteger() || format->asInteger() != kFormat)
        return formatError("not a buffer file of format 1");
    const platform::Array* list = root["records"].asArray();
    if (!list)
        return formatError("no list of records");
    std::vector<AMSRecord> records;
    records.reserve(list->size());
    for (const platform::Value& entry : *list) {
        const platform::Dictionary* fields = entry.asDictionary();
        const platform::Value* createTime = fields ? fields->find("createTime") : nullptr;
        const platform::Value* value = fields ? fields->find("value") : nullptr;
        if (!createTime || !createTime->isInteger() || !value || value->isNull())
            return formatError("a record without an integer createTime and a value");
        if (depthOf(*value) > kMaximumDepth)
            return formatError("a record nested too deeply");
        records.push_back(AMSBufferObject::make(*value, *createTime->asInteger()));
    }
    return records;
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
