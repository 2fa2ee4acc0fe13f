#pragma once
// HBROutputStream: where the multipart encoder writes a body, a file or memory. write() reports how
// many bytes it took, which may be fewer than given; a negative count is a failure.
//
// Thread: one thread at a time.

#include "platform/core/Value.h"
#include "platform/foundation/TemporaryFile.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class HBROutputStream {
public:
    virtual ~HBROutputStream() = default;
    virtual bool open() = 0;
    virtual ssize_t write(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual bool close() = 0;
};

// Collects the body in memory.
class HBRMemoryOutputStream final : public HBROutputStream {
public:
    bool open() override { return true; }
    ssize_t write(const std::uint8_t* bytes, std::size_t length) override;
    bool close() override { return true; }
    const platform::Data& data() const { return data_; }

private:
    platform::Data data_;
};

// Writes the body to a new temporary file beside the path (mode 0600) and, when close() finds every
// write whole, puts it at the path in one rename: whatever was there (a file, or a link someone
// planted) is replaced, never written through. A stream dropped before close(), or one whose write
// failed, leaves the path as it was.
class HBRFileOutputStream final : public HBROutputStream {
public:
    explicit HBRFileOutputStream(std::string path) : path_(std::move(path)) {}
    bool open() override;
    ssize_t write(const std::uint8_t* bytes, std::size_t length) override;
    bool close() override;

private:
    const std::string path_;
    std::optional<platform::TemporaryFile> file_;
    bool failed_ = false;
};
