/*
 * Splits delimited configuration text, percent-encodes and decodes bytes, converts base64 both
 * ways, and trims, lowers and compares ASCII text. The functions keep no state between calls; they
 * share only the blank test of IsBlank and the base64 alphabet.
 */
#include "core/text/TextHelpers.h"

#include <array>
#include <cstdio>

namespace pellor {

namespace {

// Codes 1 to 32 are blanks; bytes from 128 up (every byte of a multi-byte character) never are.
bool IsBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Byte 0 is not a blank here, although Trim counts it as one.
    return u >= 1 && u <= 32;
}

constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::vector<std::string> SplitDelimited(std::string_view text, char delimiter)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (pos < n && IsBlank(text[pos]))
            ++pos;
    };

    // Blanks before the first field are dropped, so " a;b" and "a;b" split alike.
    skipBlanks();
    while (pos < n) {
        std::string field;
        if (text[pos] == '"') {
            ++pos;
            while (pos < n) {
                if (text[pos] == '"') {
                    if (pos + 1 < n && text[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += text[pos++];
            }
        } else {
            // A blank ends an unquoted field just as the delimiter does: "a b;c" gives "a", "b"
            // and "c".
            while (pos < n && !IsBlank(text[pos]) && text[pos] != delimiter)
                field += text[pos++];
        }
        // A field is pushed even when it is empty, so "a;;b" gives "a", "", "b".
        fields.push_back(std::move(field));

        // Blanks after a field are skipped before the delimiter is looked for, so "a ; b" gives
        // "a" and "b".
        skipBlanks();
        if (pos < n && text[pos] == delimiter) {
            // A delimiter as the very last byte still ends an empty field: "a;" gives "a" and "".
            if (pos == n - 1)
                fields.emplace_back();
            ++pos;
            skipBlanks();
        }
    }
    return fields;
}

std::string UrlEncode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // Bytes after the first NUL are never encoded.
        if (c == '\0')
            break;
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '*' || c == '-' || c == '.' ||
            c == '@' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            char hex[4];
            // The format writes '%' and then two upper-case hex digits, so '1' becomes "%31"; the
            // four-byte buffer holds those three characters and the terminator.
            std::snprintf(hex, sizeof hex, "%%%.2X", u);
            out += hex;
        }
    }
    return out;
}

std::string PercentEncode(std::string_view bytes)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first, then the low four: byte 0xE4 becomes "%E4".
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string DecodeBase64(std::string_view value)
{
    if (value.empty())
        return {};
    std::string_view body = value;
    // Only two '=' are removed; a third is left in the body and raises the "inside" error below.
    for (int i = 0; i < 2 && !body.empty() && body.back() == '='; ++i)
        body.remove_suffix(1);
    if (body.empty())
        throw Base64Error("a value of padding only is not base64");

    std::string out;
    out.reserve(body.size() * 3 / 4);
    unsigned bits = 0;
    int bitCount = 0;
    for (char c : body) {
        const auto index = Base64Alphabet.find(c);
        if (index == std::string_view::npos) {
            if (c == '=')
                throw Base64Error("'=' inside a base64 value");
            throw Base64Error(std::string("character '") + c + "' is not base64");
        }
        // The six bits of each character are shifted in; earlier bits that overflow the unsigned
        // value are never read again, since only the low bitCount + 8 bits matter.
        bits = (bits << 6) | static_cast<unsigned>(index);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // Leftover bits fewer than eight at the end are dropped: "QQ" holds 12 bits and gives
            // the one byte 'A'.
            out += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    return out;
}

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Only whole groups of three bytes are encoded here; a tail of one or two bytes is handled
    // below.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += Base64Alphabet[(v >> 18) & 63];
        out += Base64Alphabet[(v >> 12) & 63];
        out += Base64Alphabet[(v >> 6) & 63];
        out += Base64Alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += Base64Alphabet[(v >> 18) & 63];
        out += Base64Alphabet[(v >> 12) & 63];
        // A tail of two bytes gives three characters and one '=', a tail of one byte gives two
        // characters and two '='.
        out += rest == 2 ? Base64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Trim(std::string_view text)
{
    // Unlike IsBlank, this also counts byte 0 as a blank.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string ToLowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded; bytes from 128 up must match exactly.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace pellor
