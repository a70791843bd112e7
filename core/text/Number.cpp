#include "core/text/Number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pellor {

namespace {

// Renders the digits and exponent of a number in scientific form ("-2.9995e+03") as a plain
// decimal ("-2999.5"): the digits padded with zeros, never an exponent.
std::string PlainFromScientific(std::string_view scientific)
{
    std::string sign;
    if (!scientific.empty() && scientific.front() == '-') {
        sign = "-";
        scientific.remove_prefix(1);
    }
    const auto e = scientific.find('e');
    const std::string_view mantissa = scientific.substr(0, e);
    const int exponent =
        e == std::string_view::npos ? 0 : std::atoi(std::string(scientific.substr(e + 1)).c_str());
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The point stands after digit number exponent + 1.
    const int point = exponent + 1;
    std::string text;
    if (point <= 0)
        text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (point >= static_cast<int>(digits.size()))
        text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    else
        text = digits.substr(0, point) + "." + digits.substr(point);
    return sign + text;
}

std::string NonFinite(double value)
{
    return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
}

// "+002999.50" and "2999.5" name the same decimal: no sign for zero, no leading zeros before the
// point, no trailing zeros after it, no point without decimals.
std::string CanonicalDecimal(std::string_view text)
{
    std::string sign;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.front() == '-')
            sign = "-";
        text.remove_prefix(1);
    }
    std::string whole(text.substr(0, text.find('.')));
    std::string fraction(text.find('.') == std::string_view::npos ? std::string_view()
                                                                  : text.substr(text.find('.') + 1));
    while (whole.size() > 1 && whole.front() == '0')
        whole.erase(0, 1);
    if (whole.empty())
        whole = "0";
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string canonical = fraction.empty() ? whole : whole + "." + fraction;
    return canonical == "0" ? canonical : sign + canonical;
}

} // namespace

std::string FloatToText(double value)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    if (value == 0)
        return "0";
    // to_chars ignores the C locale, which a Qt application sets from the environment.
    char buffer[64];
    // The shortest digits that read back as the value are, when there are 15 or fewer, what
    // rounding to 15 significant digits gives too (a 15-digit step is dozens of binary steps wide),
    // and they come without printf's long division. Not so below the normal range, where a double
    // holds fewer than 15 digits.
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, shortest.ptr - buffer);
    const auto digits =
        static_cast<int>(text.find('e')) - (text.front() == '-') - (text.find('.') != text.npos);
    if (digits <= 15 && std::fabs(value) >= std::numeric_limits<double>::min())
        return PlainFromScientific(text);
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    return PlainFromScientific(std::string_view(buffer, result.ptr - buffer));
}

std::string PlainDecimalText(double value)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    if (value == 0)
        return "0";
    // Without a precision, to_chars gives the fewest digits that read back as this very value.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return PlainFromScientific(std::string_view(buffer, result.ptr - buffer));
}

std::string FixedDecimalText(double value, int decimals)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    // Room for the 309 digits of the largest double and as many decimals as a caller may ask.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : PlainDecimalText(value);
}

int DecimalPlaces(std::string_view plain)
{
    const auto point = plain.find('.');
    return point == std::string_view::npos ? 0 : static_cast<int>(plain.size() - point - 1);
}

std::optional<double> ParseNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> ParseExactDecimal(std::string_view text)
{
    const auto value = ParseNumber(text);
    if (!value)
        return std::nullopt;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (CanonicalDecimal(text) != CanonicalDecimal(PlainDecimalText(*value)))
        return std::nullopt;
    return value;
}

bool IsShowableNumber(double value)
{
    return std::isfinite(value) && ShownNumber(value) == value;
}

double ShownNumber(double value)
{
    if (!std::isfinite(value))
        return value;
    // Near the largest double, 15 digits round up beyond it: no cell can hold that text.
    const std::optional<double> shown = ParseNumber(FloatToText(value));
    if (!shown || !std::isfinite(*shown))
        return value > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return *shown;
}

} // namespace pellor
