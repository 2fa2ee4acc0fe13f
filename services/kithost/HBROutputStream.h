#pragma once
// HBROutputStream: where the multipart encoder writes a body, a file or memory. write() reports how
// many bytes it took, which may be fewer than given; a negative count is a failure.
//
// Thread: one thread at a time.

#include "platform/core/Value.h"

#include <cstddef>
#include <memory>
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

// Writes the body to a new file (mode 0600), replacing any file at the path.
class HBRFileOutputStream final : public HBROutputStream {
public:
    explicit HBRFileOutputStream(std::string path) : path_(std::move(path)) {}
    ~HBRFileOutputStream() override;
    bool open() override;
    ssize_t write(const std::uint8_t* bytes, std::size_t length) override;
    bool close() override;

private:
    const std::string path_;
    int fd_ = -1;
};
