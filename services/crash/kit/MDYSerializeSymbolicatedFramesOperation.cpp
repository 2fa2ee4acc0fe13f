#include "services/crash/kit/MDYSerializeSymbolicatedFramesOperation.h"

#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYConsole.h"

#include "platform/foundation/FilePath.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"

#include <cstdio>
#include <unistd.h>

namespace {

// An empty text is an absent value: null in the record.
const char* text(const std::string& value)
{
    return value.empty() ? nullptr : value.c_str();
}

} // namespace

void MDYSerializeSymbolicatedFramesOperation::main()
{
    const std::string name = platform::lastPathComponent(outputPath_);
    const std::string temporary = outputPath_.substr(0, outputPath_.size() - name.size()) + "." + name + ".tmp";
    // Written beside the report's records in the folder the container's gate reaches, never through
    // a link on the way: the report folder is an earlier run's, which this launch's capture layer
    // does not hold.
    platform::Result<platform::ContainerFile> opened = platform::ContainerFile::open(temporary,
        {.access = platform::ContainerFile::Access::Write, .creation = platform::ContainerFile::Creation::IfMissing, .truncate = true});
    MDYFile file;
    if (!opened || !MDYFileInitWithDescriptor(&file, opened->release(), false, true)) {
        MDYConsoleLog("[Mayday:Crash:Symbolication] Failed to create output file");
        return;
    }
    bool ok = MDYFileWriteSectionStart(&file, "threads") && MDYFileWriteArrayStart(&file);
    for (const auto& thread : *threadArray()) {
        ok = MDYFileWriteArrayStart(&file) && ok;
        for (const auto& frame : thread) {
            ok = MDYFileWriteHashStart(&file) && ok;
            ok = MDYFileWriteHashEntryString(&file, "symbol", text(frame->symbol)) && ok;
            if (frame->rawSymbol.empty() || frame->rawSymbol != frame->symbol)
                ok = MDYFileWriteHashEntryString(&file, "raw_symbol", text(frame->rawSymbol)) && ok;
            ok = MDYFileWriteHashEntryUint64(&file, "offset", frame->offset) && ok;
            ok = MDYFileWriteHashEntryString(&file, "library", text(frame->library)) && ok;
            if (!frame->fileName.empty()) {
                ok = MDYFileWriteHashEntryString(&file, "file", frame->fileName.c_str()) && ok;
                ok = MDYFileWriteHashEntryUint64(&file, "line", frame->lineNumber) && ok;
            }
            ok = MDYFileWriteHashEnd(&file) && ok;
        }
        ok = MDYFileWriteArrayEnd(&file) && ok;
    }
    ok = MDYFileWriteArrayEnd(&file) && MDYFileWriteSectionEnd(&file) && ok;
    // Renamed into place whole, but not flushed: after a power cut a lost companion costs only the
    // symbol names, the raw record is still sent.
    ok = MDYFileClose(&file) && ok;
    if (!ok || platform::Container::renameItem(temporary, outputPath_) != 0) {
        (void)platform::Container::removeItem(temporary);
        MDYConsoleLog("[Mayday:Crash:Symbolication] Failed to create output file");
    }
}
