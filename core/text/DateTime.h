#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellor {

struct DateTime
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    auto operator<=>(const DateTime&) const = default;
    bool isMidnight() const { return hour == 0 && minute == 0 && second == 0; }
};

DateTime Now();

// "yyyy-mm-dd hh:mm:ss": the form stored in the database and exchanged with the platform.
std::string FormatDateTime(const DateTime& t);
// "yyyy-mm-dd"
std::string FormatDate(const DateTime& t);
// "hh:mm:ss"
std::string FormatTime(const DateTime& t);
// The system's default date-time text: the time is left out at exactly midnight.
std::string DefaultDateTimeText(const DateTime& t);

// Reads "yyyy-mm-dd", "yyyy-m-d", "yyyy/m/d", each optionally followed by "h:mm:ss", "hh:mm:ss",
// "h:mm" or "hh:mm"; surrounding blanks are ignored. Returns nothing for any other text or an
// impossible date.
std::optional<DateTime> ParseDateTime(std::string_view text);

// Seconds since 1970-01-01 00:00:00 (local wall time, no zone) and back, for date arithmetic.
long long ToSeconds(const DateTime& t);
DateTime FromSeconds(long long seconds);

} // namespace pellor
