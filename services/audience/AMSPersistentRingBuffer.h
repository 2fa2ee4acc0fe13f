#pragma once
// AMSPersistentRingBuffer: a bounded first-in-first-out list of buffered measurements, kept in memory
// and rewritten whole to one file after every change (push, a removing pop, clear), so the records
// outlive the process. When full, a push drops the oldest records: the list holds at most size + 1
// records after a push (the drop happens while the count is above the size, then the new record is
// appended), so a size of 0 keeps exactly the newest record.
//
// The file is <Library>/<directory>/.buffer.ser, written atomically (temporary file and rename, mode
// 0600, folder 0700), and removed when the buffer is empty (which takes no space, so a full disk
// still forgets records that were sent). It is text, a line each: a header saying how many records
// follow, then the records, oldest first, each line headed by the CRC-32 of the JSON after it (eight
// hexadecimal digits and a space):
//
//   df559187 {"format":2,"records":2}
//   2785be3b {"createTime":1500000000,"value":{"ac":"Main"},"n":7}
//   9502fa6c {"createTime":1500000001,"value":{"ac":"Main/Place"},"n":8}
//
// so damage costs only the records it touches. A file that cannot be written after records were sent
// (a disk that filled while they were on their way) would send them again at the next launch: they
// are named instead in the record of a sending beside it ("<file>-accepted", platform::SendingRecord,
// its room made before a flush pass sends anything), and the next buffer on the file drops them. A file that does not read back whole (cut short,
// zeroed, bytes flipped, foreign, too large) is set aside as ".buffer.ser.damaged" with one line
// saying how many records were lost (platform::DamagedFiles); the buffer starts with the records
// that read back, written anew, and a damaged file never stops the client. A file of the earlier
// form, one JSON document ({"format":1,"records":[...]}), is still read; being one document, damage
// to it costs all of it.
//
// Processes sharing the container each keep their records in a file of their own: a buffer reads
// and rewrites its file whole, so two processes on one file would send each other's records twice
// and write over each other's. A buffer holds its file by a claim on "<file>.lock" for its life;
// the first file not held is taken (".buffer.ser", the one a process alone always uses, then
// ".buffer.ser.1", ...). At its start a buffer takes in the records of every other file that no
// live buffer holds (left by a process that ended), oldest first, and removes those files.
//
// A file put back from an older copy reads as sound, and one removed reads as an empty buffer: by
// themselves they would send what went already, or lose what did not, in silence. Each record in a
// file carries a number ("n", never sent), and the high-water marks of every file index
// (platform::StoreMarks "gauge-buffer", raised after each write of the file) remember the highest
// number written ("<index>.stored") and the highest below every record still held ("<index>.settled");
// the settled numbers are kept beside the files too (".buffer.ser-settled", put back with them), and
// a buffer takes the higher of the two, so marks put back from an older copy never count records
// sent since as lost.
// A file's numbers are always the run settled+1 ... stored: a write renumbers the records when
// anything but the oldest or the replaced newest went. So when a buffer reads a file, its records
// numbered at or below settled were sent already: they are dropped with one line; numbers of the run
// it lacks were lost: one line says how many (a damaged file's line says it instead). An adopted
// file is checked against its own index's marks. A file without numbers (written by an earlier
// version) is read as it is.
//
//   auto buffer = std::make_shared<AMSPersistentRingBuffer>(1000, ".gauge", std::make_shared<AMSStandardComparator>());
//   buffer->push(AMSBufferObject::make(event, now));
//   if (AMSRecord head = buffer->peek(); head && send(head))
//       buffer->pop(head);              // removes it only if it is still the head
//
// Thread: any; every operation takes the buffer's lock.

#include "services/audience/AMSComparator.h"

#include "platform/core/Result.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/SendingRecord.h"
#include "platform/foundation/StoreMarks.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ams {

class AMSPersistentRingBuffer {
public:
    static constexpr std::string_view kFileName = ".buffer.ser";
    // Larger files are not read (a buffer of 1001 ordinary events is far below this).
    static constexpr std::size_t kMaximumFileSize = 16 * 1024 * 1024;
    static constexpr int kMaximumDepth = 32;
    // The most buffer files (and so processes each with a file of its own) in one folder.
    static constexpr int kMostFiles = 8;
    static constexpr std::string_view kLockSuffix = ".lock";

    // Makes the folder and loads the file when there is one. `comparator` may be null: then no tail is
    // ever replaced and pop(record) removes whatever is the head.
    AMSPersistentRingBuffer(std::int32_t size, const std::string& directoryName, std::shared_ptr<const AMSComparator> comparator = nullptr);

    // Appends `record`, replacing an equal tail and dropping the oldest while over the size, then
    // writes the file. Returns false (and changes nothing) for a null record.
    bool push(AMSRecord record);
    // The oldest record; null when empty.
    AMSRecord peek() const;
    // Removes and returns the oldest record and writes the file; null when empty.
    AMSRecord pop();
    // Removes and returns the oldest record when it equals `record` under the comparator (or `record`
    // is null), and writes the file; null when empty or the head is another record.
    AMSRecord pop(const AMSRecord& record);
    // pop without writing the file.
    AMSRecord dropFirst(const AMSRecord& record = nullptr);
    // Removes the newest record without writing; null when empty.
    AMSRecord dropLast();
    // Appends without any check or write.
    void appendTail(AMSRecord record);
    bool isLast(const AMSRecord& record) const;
    std::size_t size() const;
    void clear();
    std::vector<AMSRecord> records() const;

    std::int32_t getSize() const;
    // Negative sizes count as 0.
    void setSize(std::int32_t size);

    platform::Result<void> writeBuffer();
    // Replaces the list by the file's records. A damaged file is set aside with one line, and the
    // records that read back are kept and written anew.
    platform::Result<void> readBuffer();
    const std::string& bufferFile() const { return bufferFile_; }
    // Whether the removal of sent records can be recorded: the buffer's folder can be written, and
    // the room of the record of a sending beside the file is made (reserveRemovalRecord). Where it
    // cannot (a read-only container, a full disk), a record sent would stay in the file and go again
    // at the next launch.
    bool canRecordRemovals();
    // Writes the file after records were sent and dropped; when the file cannot be written (a disk
    // that filled while they were on their way), the sent records are written into the record of a
    // sending ("<file>-accepted", platform::SendingRecord), so no launch sends them again.
    platform::Result<void> writeAfterSending(const std::vector<AMSRecord>& sent);
    static constexpr std::string_view kSendingRecordSuffix = "-accepted";
    static constexpr std::string_view kReceiptSuffix = "-settled";

    // A file's contents read back: the records that read back as written, and what is wrong with
    // the rest.
    struct ReadBack {
        std::vector<AMSRecord> records;
        // What is wrong with the file; nothing for a sound one.
        std::optional<std::string> damage;
        // How many records the file should hold, when that can be read.
        std::optional<std::size_t> expected;
        // Lines that did not read back.
        std::size_t unreadableLines = 0;
        // The number of each record (as `records`); 0 for one without.
        std::vector<std::int64_t> numbers;
    };
    static ReadBack readBack(std::string_view bytes);

    // The file format, for the buffer and its fuzz target. decodeRecords() fails for a damaged file.
    // `numbers`, when given, numbers the records one for one (0: a record without a number).
    static platform::Result<std::string> encodeRecords(
        const std::vector<AMSRecord>& records, const std::vector<std::int64_t>& numbers = {});
    static platform::Result<std::vector<AMSRecord>> decodeRecords(std::string_view bytes);

    // Logs an indented dump of a value tree (a diagnostic).
    static void print(const platform::Value& object, std::int32_t level);

private:
    // A record with its number in the file.
    struct Stored {
        AMSRecord record;
        std::int64_t number = 0;
    };
    // A file's records read back, and whether it was damaged (and said so).
    struct Loaded {
        std::vector<Stored> records;
        bool damaged = false;
        bool setAside = false;
    };

    AMSRecord dropFirstLocked(const AMSRecord& record) REQUIRES(mutex_);
    bool isLastLocked(const AMSRecord& record) const REQUIRES(mutex_);
    platform::Result<void> writeLocked() REQUIRES(mutex_);
    // The records of the file at `path` that read back; a damaged file is set aside with one line,
    // and `salvaged` set.
    static Loaded readRecords(const std::string& path);
    // Drops the records of the file of index `index` sent already, and says what its marks show
    // sent twice or lost. Returns whether anything was said.
    bool checkAgainstMarks(int index, const std::string& path, Loaded& loaded) REQUIRES(mutex_);
    // The file of index `index` (0: the first, the one a process alone uses).
    std::string fileAt(int index) const;
    // Raises the marks of this buffer's file to the records just written.
    void raiseMarks() REQUIRES(mutex_);
    // Takes in the records of the files no live buffer holds, then removes those files.
    void adoptAbandonedFiles();
    platform::SendingRecord sendingRecord() const;
    // The records a record of a sending names are dropped (they were sent), and the record cleared
    // once the file no longer holds them.
    void dropRecordsSentEarlier() REQUIRES(mutex_);
    // What names `record` in a record of a sending: its time and the check of its stored line.
    static std::string sentKey(const AMSRecord& record);
    // Clears the record of a sending after the file was written without what it named.
    void clearSentKeys() REQUIRES(mutex_);

    const std::shared_ptr<const AMSComparator> comparator_;
    std::string bufferFile_;
    // Held for the buffer's life: no other buffer reads or writes its file meanwhile.
    std::optional<platform::FileClaim> claim_;
    // The index of the claimed file (marks are kept only for a claimed file).
    int index_ = -1;
    std::string firstFile_;
    std::optional<platform::StoreMarks> marks_;
    // The receipt beside the files ("<file>-settled"), backed up and put back with them: each index's
    // settled number as well, so marks put back from an older copy say nothing lost of records sent
    // since.
    std::optional<platform::StoreMarks> receipt_;
    std::int64_t receiptSettled_ = -1;
    // The number the next record is given.
    std::int64_t nextNumber_ GUARDED_BY(mutex_) = 1;
    mutable std::mutex mutex_;
    std::int32_t size_ GUARDED_BY(mutex_) = 0;
    // The keys the record of a sending holds, of sent records the file may still hold: cleared once
    // the file was written without them.
    std::vector<std::string> sentKeys_ GUARDED_BY(mutex_);
    std::deque<Stored> buffer_ GUARDED_BY(mutex_);
};

} // namespace ams
