#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pellor {

struct EncodingError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// CP936 is what Chinese Windows calls "GB2312" (in truth GBK). Files written by the store's
// earlier installations, config.dll and the data file use it.
std::string Cp936ToUtf8(std::string_view cp936);

// Throws EncodingError naming the first character CP936 cannot hold; nothing is ever dropped.
std::string Utf8ToCp936(std::string_view utf8);

// As the system's code page writes a text: every character CP936 cannot hold (and every byte that
// is not UTF-8) becomes "?", so the result is always valid CP936.
std::string Utf8ToCp936Lossy(std::string_view utf8);

// True when every character of the UTF-8 text can be written in CP936.
bool FitsCp936(std::string_view utf8);

// Any iconv encoding name to UTF-8; "gb2312" and "gbk" are read as CP936.
std::string ToUtf8(std::string_view bytes, const std::string& encoding);

bool IsValidUtf8(std::string_view text);

// The code point of the UTF-8 character at `offset`, which then moves past it; -1 (and `offset`
// unchanged) where no well-formed character starts there. `offset` must be inside `text`.
long NextCodePoint(std::string_view text, std::size_t& offset);

} // namespace pellor
