// Crash record files are read at the next launch, after a process that may have died mid-line, or
// been written by another version. Reading must never fail on any bytes, and the writer must keep
// any text it is given (thread names are arbitrary bytes) on a line that parses.

#include "fuzz/FuzzSupport.h"
#include "services/crash/MDYFile.h"

#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string writeLine(const std::string& text)
{
    const int fd = memfd_create("record", 0);
    fuzz::require(fd >= 0, "no memory file");
    MDYFile file;
    file.fd = fd;
    MDYFileWriteSectionStart(&file, "thread_names");
    MDYFileWriteArrayStart(&file);
    MDYFileWriteArrayEntryString(&file, text.c_str());
    MDYFileWriteArrayEntryHexEncodedString(&file, text.c_str());
    MDYFileWriteArrayEnd(&file);
    MDYFileWriteSectionEnd(&file);
    std::string written(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
    fuzz::require(pread(fd, written.data(), written.size(), 0) == static_cast<ssize_t>(written.size()), "short read");
    close(fd);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const nlohmann::json& section : MDYFileParseSections(text)) {
        for (const auto& [name, value] : section.items()) {
            if (value.is_object()) {
                for (const auto& member : value)
                    if (member.is_string())
                        MDYFileHexDecodeString(member.get<std::string>());
            }
        }
    }
    MDYFileHexDecodeString(text);

    // Any text, written plain and hex-encoded, reads back on one line.
    const std::string asCString(text.substr(0, text.find('\0')));
    const std::vector<nlohmann::json> sections = MDYFileParseSections(writeLine(asCString));
    fuzz::require(sections.size() == 1, "a written line does not parse");
    const nlohmann::json& values = sections[0]["thread_names"];
    fuzz::require(MDYFileHexDecodeString(values[1].get<std::string>()).value_or(asCString) == asCString,
        "hex-encoded text does not decode to itself");
    if (MDYIsValidUTF8(asCString.data(), asCString.size()))
        fuzz::require(values[0].get<std::string>() == asCString, "plain UTF-8 text does not read back as itself");
    return 0;
}
