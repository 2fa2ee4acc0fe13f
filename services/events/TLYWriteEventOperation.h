#pragma once
// TLYWriteEventOperation: appends one event to an event log file, preceded by the session line when
// the file is new. A line is
//
//   <milliseconds since 1970>\t<name>\t<UTF-8 byte length of the payload>\t<compact JSON payload>\n
//
// Both lines are made when the operation is created, so they carry the event and the metadata as
// they were when the event was enqueued. A write that fails part-way cuts the file back to the size
// it had before, so the file never ends in a partial line that would spoil the next one; a file cut
// back to nothing counts as new again and gets its session line on the next append.
//
// Thread: main() runs on the controller's event queue, one operation at a time per file.

#include "services/events/TLYEvent.h"
#include "services/events/TLYMetadataSerializable.h"

#include "platform/core/OperationQueue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class TLYWriteEventOperation : public platform::Operation {
public:
    TLYWriteEventOperation(std::shared_ptr<const TLYEvent> event,
        std::shared_ptr<const TLYMetadataSerializable> metadata, std::string logFilePath);

    // One line without its LF; nothing when the payload cannot be written as JSON.
    static std::optional<std::string> logLineWithTimestamp(platform::Date timestamp, std::string_view eventName,
        const platform::Dictionary& payload);
    static std::optional<std::string> generateFormattedLogLine(const TLYEvent& event);
    static std::optional<std::string> generateFormattedLogLine(const TLYMetadataSerializable& metadata,
        platform::Date timestamp);

    void main() override;

    const std::shared_ptr<const TLYEvent>& event() const { return event_; }
    const std::string& logFilePath() const { return logFilePath_; }
    const std::optional<std::string>& formattedEvent() const { return formattedEvent_; }
    const std::optional<std::string>& formattedMetadata() const { return formattedMetadata_; }
    bool success() const { return success_; }

protected:
    // The write(2) the append goes through; tests stand in short or failing writes.
    virtual ssize_t writeBytes(int descriptor, const char* bytes, std::size_t count);

private:
    bool writeDataToDescriptor(int descriptor, bool preexistingFile);
    bool appendLogLine(const std::string& line, int descriptor);

    std::shared_ptr<const TLYEvent> event_;
    std::shared_ptr<const TLYMetadataSerializable> metadata_;
    std::string logFilePath_;
    std::optional<std::string> formattedEvent_;
    std::optional<std::string> formattedMetadata_;
    bool success_ = false;
};
