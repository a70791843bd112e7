#include "core/text/DateTime.h"

#include <cstdio>
#include <ctime>

namespace pellor {

namespace {

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : Days[month - 1];
}

// Howard Hinnant's days-from-civil: exact for every Gregorian date.
long long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads 1 to maxDigits digits; returns -1 when there is none.
int ReadNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits)
{
    int value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

} // namespace

DateTime Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string FormatDateTime(const DateTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

std::string FormatDate(const DateTime& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

std::string FormatTime(const DateTime& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

std::string DefaultDateTimeText(const DateTime& t)
{
    return t.isMidnight() ? FormatDate(t) : FormatDateTime(t);
}

std::optional<DateTime> ParseDateTime(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    text = text.substr(begin, end - begin);

    DateTime t;
    std::size_t pos = 0;
    const std::size_t yearStart = pos;
    t.year = ReadNumber(text, pos, 4);
    if (t.year < 0 || pos - yearStart != 4 || pos >= text.size())
        return std::nullopt;
    const char separator = text[pos];
    if (separator != '-' && separator != '/')
        return std::nullopt;
    ++pos;
    t.month = ReadNumber(text, pos, 2);
    if (t.month < 0 || pos >= text.size() || text[pos] != separator)
        return std::nullopt;
    ++pos;
    t.day = ReadNumber(text, pos, 2);
    if (t.day < 0)
        return std::nullopt;

    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T')
            return std::nullopt;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T'))
            ++pos;
        t.hour = ReadNumber(text, pos, 2);
        if (t.hour < 0 || pos >= text.size() || text[pos] != ':')
            return std::nullopt;
        ++pos;
        const std::size_t minuteStart = pos;
        t.minute = ReadNumber(text, pos, 2);
        if (t.minute < 0 || pos - minuteStart != 2)
            return std::nullopt;
        if (pos < text.size()) {
            if (text[pos] != ':')
                return std::nullopt;
            ++pos;
            const std::size_t secondStart = pos;
            t.second = ReadNumber(text, pos, 2);
            if (t.second < 0 || pos - secondStart != 2)
                return std::nullopt;
        }
        if (pos != text.size())
            return std::nullopt;
    }
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

long long ToSeconds(const DateTime& t)
{
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime FromSeconds(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // civil-from-days
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    DateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

} // namespace pellor
