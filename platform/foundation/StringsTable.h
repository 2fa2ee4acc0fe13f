#pragma once
// StringsTable: reads the platform's ".strings" string tables, the old-style text format
//
//   /* A comment */
//   "ZECommonNow" = "Nå";          // another comment
//   "Quoted \"text\"\n" = "Tab\there, \U00F8";
//   unquotedKey = unquoted.value;
//   "KeyAlone";                     (the value is the key itself)
//
// Files may be UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order mark, either
// byte order. Escapes: \" \\ \' \n \t \r \a \b \f \v, \U or \u with up to four hex digits (two in a
// row make a surrogate pair), and up to three octal digits. A key given twice keeps its last value.
//
// Thread: any (no shared state).

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string>

namespace platform {

class StringsTable {
public:
    StringsTable() = delete;

    // The table's keys and string values in file order. Fails with kPropertyListReadCorruptError
    // (3840), naming the line, for text that is not a strings table or not valid UTF-8/UTF-16.
    static Result<Dictionary> parse(const Data& data);
    // Reads and parses a file; file errors are FileManager's.
    static Result<Dictionary> tableWithContentsOfFile(const std::string& path);
};

} // namespace platform
