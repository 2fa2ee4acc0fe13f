#pragma once
// MDYCodeMapping: a code-mapping file the kit's interface names: its URL, and the source it came
// from (a code and a name) as its owner sets them; nothing is read from the file here.
//
//   auto mapping = MDYCodeMapping::mappingWithURL(url);
//   mapping->setSource(1);
//   mapping->setSourceName("build");
//
// Thread: one thread at a time.

#include "platform/foundation/URL.h"

#include <cstdint>
#include <memory>
#include <string>

class MDYCodeMapping {
public:
    static std::shared_ptr<MDYCodeMapping> mappingWithURL(const platform::URL& url) { return initWithURL(url); }
    static std::shared_ptr<MDYCodeMapping> initWithURL(const platform::URL& url)
    {
        return std::shared_ptr<MDYCodeMapping>(new MDYCodeMapping(url));
    }

    const platform::URL& URL() const { return URL_; }
    uint32_t source() const { return source_; }
    void setSource(uint32_t source) { source_ = source; }
    const std::string& sourceName() const { return sourceName_; }
    void setSourceName(std::string sourceName) { sourceName_ = std::move(sourceName); }

private:
    explicit MDYCodeMapping(platform::URL url) : URL_(std::move(url)) {}

    const platform::URL URL_;
    uint32_t source_ = 0;
    std::string sourceName_;
};
