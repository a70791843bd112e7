#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellor {

// At most 15 significant digits, trailing zeros dropped, never an exponent: 2999, 2999.5, 11095.4,
// 0.00001, 1000000000000000. Floating-point noise never shows to the user.
std::string FloatToText(double value);

// The fewest digits that read back as exactly this value, never an exponent: 0.00001,
// 1000000000000000, 123456789012.5. What a file carries when its reader must get the very value
// back.
std::string PlainDecimalText(double value);

// Exactly `decimals` digits after the point, rounded, never an exponent: (2999.456, 2) is "2999.46".
std::string FixedDecimalText(double value, int decimals);

// Digits after the point of a plain decimal text ("2999.50" has 2, "3" has 0).
int DecimalPlaces(std::string_view plain);

// The one rule for the store's numbers: a number is what its text of FloatToText says. A value
// whose 15 significant digits do not hold it exactly (0.30000000000000004), or that is not finite,
// is no number a sheet, a report or a data file can show as it is: a price such as that is
// refused where it enters (a synchronised record is set aside, an imported row is named).
bool IsShowableNumber(double value);

// The value a sheet shows for `value`: the double its FloatToText text reads back as (what the
// cell holds, sums included); infinite where that text lies beyond every double.
double ShownNumber(double value);

// Reads a decimal number ("2999", "2999.5", " -3.25 "); nothing for any other text.
std::optional<double> ParseNumber(std::string_view text);

// Reads a decimal number only when a double holds exactly that decimal's digits, that is when the
// value prints back as the same number ("2999.50" does; a price of 125 digits does not, since it
// would come back rounded). Nothing for any other text.
std::optional<double> ParseExactDecimal(std::string_view text);

} // namespace pellor
