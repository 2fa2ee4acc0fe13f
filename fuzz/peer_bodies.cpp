// What ze-sandbox's service peers read from clients: multipart bodies, forms, header parameters,
// the map legend's Accept-Language and gzip bodies. The first line of the input is the multipart
// boundary and a header value; the rest is the body.

#include "fuzz/FuzzSupport.h"
#include "tools/sandbox/PeerSupport.h"
#include "tools/sandbox/peers/MapPeer.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t lineEnd = input.find('\n');
    std::string_view firstLine = lineEnd == std::string_view::npos ? std::string_view() : input.substr(0, lineEnd);
    std::string_view body = lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1);

    auto parts = sandbox::parseMultipart(body, firstLine);
    if (parts.ok()) {
        fuzz::require(!parts->empty(), "a multipart body was accepted without parts");
        for (const sandbox::MultipartPart& part : *parts)
            fuzz::require(body.find(part.body) != std::string_view::npos, "a part's body is not taken from the input");
    }
    if (auto header = sandbox::parseHeaderValue(firstLine); header.ok())
        fuzz::require(header->value.size() <= firstLine.size(), "a header value grew");
    (void)sandbox::parseForm(body);
    (void)sandbox::legendLanguage(std::string(firstLine));
    auto inflated = sandbox::gunzip(body, 1 << 20);
    fuzz::require(!inflated.ok() || inflated->size() <= (1 << 20), "gunzip passed its limit");
    return 0;
}
