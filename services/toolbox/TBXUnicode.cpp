/*
 * Checks UTF-8 and converts between it and UTF-16 through ICU. Both conversions allocate for the
 * worst case, let ICU fill the buffer and report the true length, then shrink the string to it. An
 * ICU failure becomes a std::runtime_error carrying ICU's error name.
 */
#include "services/toolbox/TBXUnicode.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <stdexcept>

bool TBXIsValidUTF8(std::string_view bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // With no destination this only measures, so valid non-empty text ends in
    // U_BUFFER_OVERFLOW_ERROR and empty text in success; malformed bytes give a different error,
    // hence false.
    u_strFromUTF8(nullptr, 0, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

std::size_t TBXUTF8CharacterLength(std::string_view bytes, std::size_t offset)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[offset]);
    // The lead byte alone decides: 0xE2 lies between 0xE0 and 0xF0, so 3. Continuation bytes (0x80
    // to 0xBF) and bytes from 0xF8 up count as 1, so a caller stepping by this length still
    // advances.
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    // A character cut off at the end is clipped: lead 0xE2 with two bytes left gives 2.
    return std::min(length, bytes.size() - offset);
}

std::u16string TBXUTF16FromUTF8(std::string_view utf8)
{
    std::u16string out(utf8.size(), u'\0'); // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
        static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
    // Drops the unused tail: the two bytes of "é" reserve two units but fill one.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string TBXUTF8FromUTF16(std::u16string_view utf16)
{
    // A surrogate pair is two units and takes four bytes, within the six reserved for it.
    std::string out(utf16.size() * 3, '\0'); // a unit never takes more than three bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
        static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}
