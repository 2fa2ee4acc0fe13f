#pragma once
// TLYStoredLogCheck: whether a file the event kit left in its events folder (a log, its gzip file
// or its package) reads back as what the kit wrote, and what of it does.
//
// A log is sound when every line is whole and well formed: four fields split by the first three
// TABs (a count of milliseconds, a name in UTF-8 without control characters, the payload's byte
// count, a JSON object of that many bytes), the first line being the session line ("metadata")
// and every later one carrying its "eventId". A gzip file must be one whole gzip stream (its CRC
// and length trailer hold) of a sound log; a package must be exactly the multipart body the kit
// writes around such a stream. The server refuses anything else whole, and the events in it are lost.
//
// What reads back is the session line and the whole, well-formed event lines after it, in their
// order, up to where the bytes stop reading back (a gzip stream is read as far as it inflates).
// Events whose session line does not read back are lost with it: the server takes no event
// without the session it was recorded in.
//
//   TLYStoredLog read = TLYReadPackagedLog(bytes, boundary);
//   if (read.damage) ...   // set the file aside; send read.log (read.events events) as a new log
//
// Thread: any; nothing is kept.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct TLYStoredLog {
    // The lines that read back, each ending with its LF: the session line first. Empty when no
    // event reads back.
    std::string log;
    // How many event lines `log` holds (the session line not counted).
    std::size_t events = 0;
    // What is wrong with the file; nothing for a sound one.
    std::optional<std::string> damage;
    // For a package whose framing reads back, the file name of the gzip file it carries.
    std::string packagedFileName;
};

TLYStoredLog TLYReadEventLog(std::string_view text);
TLYStoredLog TLYReadCompressedLog(std::string_view gzipBytes);
// `boundary` is the package's multipart boundary: its file name without the extension.
TLYStoredLog TLYReadPackagedLog(std::string_view package, std::string_view boundary);

// Whether `line` (without its LF) is a well-formed log line; `session` asks for the session line.
bool TLYIsWellFormedLogLine(std::string_view line, bool session);
