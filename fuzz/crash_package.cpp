// A report package waits on disk between launches and may be damaged there (cut short, zeroed,
// bytes changed) before the next launch reads it back to decide whether to send it. Whatever its
// bytes, reading never fails otherwise than by saying why, and a package that reads back holds as
// many file parts as it has delimiters for and a report identifier taken from inside it.

#include "fuzz/FuzzSupport.h"
#include "services/crash/kit/MDYPackageReader.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const platform::Result<MDYPackageContents> read = MDYPackageReader::readBytes(bytes, "B0UNDARY-1");
    if (!read) {
        fuzz::require(!read.error().localizedDescription().empty(), "no reason given");
        return 0;
    }
    fuzz::require(bytes.ends_with("--B0UNDARY-1--\r\n"), "read back without its closing delimiter");
    if (read->reportIdentifier)
        fuzz::require(bytes.find(*read->reportIdentifier) != std::string_view::npos, "an identifier not in the package");
    std::size_t delimiters = 0;
    for (std::size_t at = bytes.find("--B0UNDARY-1\r\n"); at != std::string_view::npos; at = bytes.find("--B0UNDARY-1\r\n", at + 1))
        ++delimiters;
    fuzz::require(read->files <= delimiters, "more files than parts");
    (void)MDYPackageReader::isPackageName(bytes);
    return 0;
}
