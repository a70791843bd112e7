#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellor {

// Splits ';'-separated configuration entries and the '@'-separated terminal list: fields are
// trimmed of blanks (codes 1..32), a blank outside quotes also ends a field, a double-quoted field
// may hold blanks and delimiters ("" inside stands for one quote). An unterminated quoted field
// runs to the end of the text.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter);

// Percent-encoding of the login request: letters and "*-.@_" stay, a space becomes '+', every
// other byte (digits too) becomes %XX in upper case.
std::string UrlEncode(std::string_view bytes);

// Percent-encoding of RFC 3986: every byte except ASCII letters, digits and "-._~" becomes %XX in
// upper case. For query values, form fields and file names in headers.
std::string PercentEncode(std::string_view bytes);
// The reverse of both: %XX becomes its byte and, in a query (`plusIsSpace`), '+' a space; a '%'
// without two hex digits stays.
std::string PercentDecode(std::string_view text, bool plusIsSpace = true);
// The value of one hex digit of a %XX, in either case; -1 for any other character.
int HexDigitValue(char c);

struct Base64Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Standard base64; at most two trailing '=' are accepted. Throws Base64Error for a character
// outside the alphabet or a misplaced '='.
std::string DecodeBase64(std::string_view value);
std::string EncodeBase64(std::string_view bytes);

// The text without the blanks and control characters (bytes 0 to 32) at both ends; bytes from 128 up
// (every byte of a multi-byte character) are never blanks.
std::string Trim(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

} // namespace pellor
