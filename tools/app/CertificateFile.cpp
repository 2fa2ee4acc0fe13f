#include "tools/app/CertificateFile.h"

#include "platform/foundation/FileManager.h"

#include <array>
#include <string>
#include <string_view>

namespace weather {

namespace {

// Whether `text` holds a whole PEM block of a certificate: its BEGIN line, a body of base64 and its
// END line, under one of the labels the TLS layer's loader of trusted roots takes. The blocks are not
// decoded here: the TLS layer decodes the file when it makes the first connection (and keeps what it
// decoded for the later ones), so checking them here would decode every certificate twice, and the
// first decoding in a process costs milliseconds of the cryptography library's set-up.
bool holdsPEMCertificateBlock(std::string_view text)
{
    constexpr std::array<std::string_view, 3> labels = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"};
    constexpr std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // The base64 alphabet with the line breaks and blanks a body's lines may carry.
    constexpr std::string_view bodyCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n";
    for (std::string_view label : labels) {
        const std::string begin = "-----BEGIN " + std::string(label) + "-----";
        const std::string end = "-----END " + std::string(label) + "-----";
        for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
            const std::size_t bodyStart = at + begin.size();
            const std::size_t bodyEnd = text.find(end, bodyStart);
            if (bodyEnd == std::string_view::npos)
                break;
            const std::string_view body = text.substr(bodyStart, bodyEnd - bodyStart);
            if (body.find_first_not_of(bodyCharacters) == std::string_view::npos && body.find_first_of(base64) != std::string_view::npos)
                return true;
        }
    }
    return false;
}

} // namespace

platform::Result<void> checkCertificateFile(const std::string& path)
{
    const auto bad = [&](const std::string& why) { return platform::Error::make("ze-weather", 2, "--ca: " + path + " " + why); };
    bool isDirectory = false;
    if (!platform::FileManager::defaultManager()->fileExistsAtPath(path, &isDirectory))
        return bad("does not exist");
    if (isDirectory)
        return bad("is a folder, not a certificate file");
    // The user's file, which may well be a link (a system's certificate folder is made of them).
    const platform::Result<platform::Data> contents = platform::FileManager::defaultManager()->contentsAtPath(
        path, platform::FileManager::kDefaultReadLimit, platform::SymbolicLinks::Follow);
    if (!contents.ok())
        return bad("cannot be read: " + contents.error().localizedDescription());
    if (contents->empty())
        return bad("is empty");
    if (!holdsPEMCertificateBlock({reinterpret_cast<const char*>(contents->data()), contents->size()}))
        return bad("holds no PEM certificate");
    return {};
}

} // namespace weather
