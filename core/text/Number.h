#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellor {

// At most 15 significant digits, trailing zeros dropped: 2999, 2999.5, 11095.4. Floating-point
// noise never shows to the user.
std::string FloatToText(double value);

// Reads a decimal number ("2999", "2999.5", " -3.25 "); nothing for any other text.
std::optional<double> ParseNumber(std::string_view text);

} // namespace pellor
