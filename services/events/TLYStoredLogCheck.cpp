/*
 * Reads a stored event log back and salvages what it can. The three readers are nested: the
 * package reader strips the multipart framing, the compressed reader inflates the gzip stream, and
 * the event reader checks the text line by line. Each layer passes on what it recovered even when
 * its own input is damaged, and puts its fault in front of those found further in. A log is
 * returned only if its session line and at least one event read back, so a result can hold both a
 * log and a damage text.
 */
#include "services/events/TLYStoredLogCheck.h"

#include "services/events/TLYLogOperations.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

// Far above any log the kit writes (a file is rotated past a few kilobytes): inflating stops there.
constexpr std::size_t kMostInflatedBytes = 16 * 1024 * 1024;

// The digit test is needed because from_chars stops at the first other character and would accept
// "12a" as 12. A number too large for 64 bits is refused through the error code.
bool isCount(std::string_view text, std::uint64_t& value)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })
        && std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

bool isName(std::string_view name)
{
    // The cast matters where char is signed: bytes of multi-byte characters would be negative and
    // pass for control characters.
    return !name.empty() && platform::isValidUTF8(name)
        && std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Callers append " not read back", giving "1 line does not read back" or "3 lines do not read
// back".
std::string linesText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " line does" : " lines do");
}

struct Inflated {
    // Holds whatever was inflated, also when `whole` is false.
    std::string text;
    // The stream ended with its trailer checked, and nothing follows it.
    bool whole = false;
    // Why it is not whole.
    std::string fault;
};

Inflated inflateGzip(std::string_view bytes)
{
    Inflated out;
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so the checksum is
    // verified as well.
    if (::inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        out.fault = "it cannot be inflated";
        return out;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    std::vector<char> chunk(64 * 1024);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = ::inflate(&stream, Z_NO_FLUSH);
        // Appended before the status is looked at, so the output ahead of a break in the stream is
        // kept.
        out.text.append(chunk.data(), chunk.size() - stream.avail_out);
        // Tested after each chunk, so a small input that expands enormously overshoots the limit
        // by at most 64 KiB.
        if (out.text.size() > kMostInflatedBytes) {
            out.fault = "it inflates to more than any log the kit writes";
            ::inflateEnd(&stream);
            return out;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    const bool ended = status == Z_STREAM_END;
    // inflate() stops at the end of the first gzip member, so a second member appended to it also
    // counts as trailing bytes.
    const bool trailing = stream.total_in < bytes.size();
    ::inflateEnd(&stream);
    if (ended && !trailing) {
        out.whole = true;
    } else if (ended) {
        out.fault = "bytes follow its gzip stream";
    } else if (status == Z_BUF_ERROR || status == Z_OK) {
        out.fault = "its gzip stream is cut short";
    } else {
        out.fault = "its gzip stream does not inflate as written";
    }
    return out;
}

// Says `fault` first, then what the lines read back show, when anything.
void addFault(TLYStoredLog& read, const std::string& fault)
{
    // A cut stream whose last line is torn reads "its gzip stream is cut short; it ends inside a
    // line".
    read.damage = read.damage ? fault + "; " + *read.damage : fault;
}

} // namespace

// A line is milliseconds, name, payload length and payload, separated by tabs, as in 5, launch,
// 13, {"eventId":1}, where the payload is 13 bytes long.
bool TLYIsWellFormedLogLine(std::string_view line, bool session)
{
    const std::size_t a = line.find('\t');
    // A missing tab is carried along as npos; searching from npos + 1 would wrap round to the
    // start of the line.
    const std::size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
    const std::size_t c = b == std::string_view::npos ? b : line.find('\t', b + 1);
    if (c == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(a + 1, b - a - 1);
    // Everything after the third tab belongs to the payload, further tabs included; the length
    // check then catches a shortened one.
    const std::string_view payload = line.substr(c + 1);
    std::uint64_t milliseconds = 0;
    std::uint64_t length = 0;
    if (!isCount(line.substr(0, a), milliseconds) || !isName(name) || !isCount(line.substr(b + 1, c - b - 1), length)
        || length != payload.size())
        return false;
    // Works both ways: the first line must be named "metadata", and no later line may be.
    if (session != (name == "metadata"))
        return false;
    platform::Result<platform::Value> object = platform::JSONSerialization::JSONObjectWithData(payload);
    if (!object || !object->isDictionary())
        return false;
    return session || object->asDictionary()->find("eventId") != nullptr;
}

TLYStoredLog TLYReadEventLog(std::string_view text)
{
    TLYStoredLog read;
    std::string kept;
    bool session = false;
    bool torn = false;
    std::size_t unreadable = 0;
    std::size_t events = 0;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size(); ++number) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A last line without its newline is dropped, even if its content would pass. The
            // break skips ++number, so `number` counts complete lines only.
            torn = true;
            break;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!TLYIsWellFormedLogLine(line, number == 0)) {
            ++unreadable;
        } else if (number == 0) {
            session = true;
            kept.append(line).push_back('\n');
        } else if (session) {
            // Needs the session line: without it, a good event is neither kept nor counted as
            // unreadable.
            kept.append(line).push_back('\n');
            ++events;
        }
    }
    // An intact session line with no events gives neither a log nor a damage text.
    if (events > 0) {
        read.log = std::move(kept);
        read.events = events;
    }
    if (text.empty() || (!torn && unreadable == 0))
        return read;
    // Also true for a text that is one torn line, where both counts are 0.
    if (number == unreadable) {
        read.damage = "none of it reads back as log lines";
        return read;
    }
    std::vector<std::string> faults;
    const std::size_t otherLines = session ? unreadable : unreadable - 1;
    if (!session)
        faults.push_back("its session line does not read back");
    if (otherLines > 0)
        faults.push_back(linesText(otherLines) + " not read back");
    if (torn)
        faults.push_back("it ends inside a line");
    std::string said;
    for (const std::string& fault : faults)
        said += (said.empty() ? "" : ", ") + fault;
    read.damage = said;
    return read;
}

TLYStoredLog TLYReadCompressedLog(std::string_view gzipBytes)
{
    Inflated inflated = inflateGzip(gzipBytes);
    // The text is read even when the stream is damaged, so events ahead of the break survive.
    TLYStoredLog read = TLYReadEventLog(inflated.text);
    if (!inflated.whole)
        addFault(read, inflated.fault);
    else if (inflated.text.empty())
        addFault(read, "its gzip stream holds no log");
    return read;
}

TLYStoredLog TLYReadPackagedLog(std::string_view package, std::string_view boundary)
{
    // The body TLYPackageLogOperation writes through the kit host's encoder, byte for byte.
    const std::string head = "MIME-Version: 1.0\r\n--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"";
    const std::string footer = "\r\n--" + std::string(boundary) + "--\r\n";
    // The size test keeps head and footer from overlapping and the later subtractions from
    // wrapping below zero.
    bool framed = package.starts_with(head) && package.size() >= head.size() + footer.size() && package.ends_with(footer);
    std::size_t partStart = std::string_view::npos;
    std::string_view name;
    if (framed) {
        const std::size_t nameEnd = package.find('"', head.size());
        name = nameEnd == std::string_view::npos ? std::string_view() : package.substr(head.size(), nameEnd - head.size());
        // The expected part header is rebuilt from the name just read, so the field name and the
        // file name must agree.
        const std::string partHead = std::string(name) + "\"; filename=\"" + std::string(name) + "\"\r\nContent-Type: "
            + kTLYEventsMimeType + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
        // The name is taken up to the first quote and not unescaped, so one with a backslash is
        // refused. The last test keeps the part header from running into the footer.
        framed = name.ends_with(".gz") && name.find('\\') == std::string_view::npos
            && package.substr(head.size()).starts_with(partHead) && head.size() + partHead.size() <= package.size() - footer.size();
        if (framed)
            partStart = head.size() + partHead.size();
    }
    if (framed) {
        // With 1000 bytes, a part starting at 250 and a footer of 40, the gzip stream is the 710
        // bytes in between.
        TLYStoredLog read = TLYReadCompressedLog(package.substr(partStart, package.size() - footer.size() - partStart));
        read.packagedFileName = std::string(name);
        return read;
    }
    // The framing is damaged: the events are read from the gzip stream wherever it begins.
    const std::size_t magic = package.find(std::string_view("\x1f\x8b\x08", 3));
    // The three bytes are the gzip signature and the deflate method. The slice runs to the end of
    // the package, so a surviving footer is reported too, as bytes following the stream. The file
    // name is left unset on this path.
    TLYStoredLog read = magic == std::string_view::npos ? TLYStoredLog{} : TLYReadCompressedLog(package.substr(magic));
    addFault(read, "its multipart framing does not read back as written");
    return read;
}
