// File times and calendar fields.
//
// Local time is whatever the C library's time zone says (TZ included, re-read on
// every call so that a changed TZ takes effect), using the offset in force at the
// instant concerned, not today's offset: a summer date stays a summer date in winter.
//
// Local to UTC is not one-to-one around a change of offset; the choices made here:
// - a local time that occurs twice (clocks turned back) is taken at its first
//   occurrence, the one still on the earlier offset;
// - a local time that never occurs (clocks turned forward) is read on the clock of
//   before the change, so it lands as far after the change as it lies after the gap's
//   start (02:30 in a one-hour gap at 02:00 becomes 03:30).

#include "FileTime.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "Errors.h"

namespace {

constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr CivilDate CivilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::int64_t kFileTimeEpochDays = DaysFromCivil(1601, 1, 1);
constexpr std::int64_t kDateTimeEpochDays = DaysFromCivil(1899, 12, 30);
constexpr std::int64_t kFirstDateTimeDay = DaysFromCivil(1, 1, 1) - kDateTimeEpochDays;
constexpr std::int64_t kLastDateTimeDay = DaysFromCivil(9999, 12, 31) - kDateTimeEpochDays;
constexpr std::int64_t kUnixEpochSeconds = -kFileTimeEpochDays * kSecondsPerDay;
constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

static_assert(kFirstDateTimeDay == -693593);
static_assert(kLastDateTimeDay == 2958465);

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

unsigned DaysInMonth(std::int64_t year, unsigned month)
{
    return static_cast<unsigned>(DaysFromCivil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) -
                                 DaysFromCivil(year, month, 1));
}

bool FieldsValid(const SYSTEMTIME &st, unsigned firstYear, unsigned lastYear)
{
    return st.wYear >= firstYear && st.wYear <= lastYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

std::int64_t MillisecondOfDay(const SYSTEMTIME &st)
{
    return ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * std::int64_t{1000} + st.wMilliseconds;
}

// Fields of a day counted from 1970-01-01 and a millisecond of that day.
SYSTEMTIME FieldsOf(std::int64_t days, std::int64_t millisecond)
{
    const CivilDate date = CivilFromDays(days);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(date.year);
    st.wMonth = static_cast<WORD>(date.month);
    st.wDay = static_cast<WORD>(date.day);
    st.wDayOfWeek = static_cast<WORD>(FloorMod(days + 4, 7)); // 0 is Sunday; 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(millisecond / 3'600'000);
    st.wMinute = static_cast<WORD>(millisecond / 60'000 % 60);
    st.wSecond = static_cast<WORD>(millisecond / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(millisecond % 1000);
    return st;
}

std::optional<std::int64_t> TicksOf(const FILETIME &ft)
{
    const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    if (ticks > static_cast<std::uint64_t>(kMaxTicks))
        return std::nullopt;
    return static_cast<std::int64_t>(ticks);
}

BOOL StoreTicks(std::int64_t ticks, FILETIME *ft)
{
    if (ticks < 0)
        return 0;
    const auto bits = static_cast<std::uint64_t>(ticks);
    ft->dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(bits >> 32);
    return 1;
}

std::int64_t UnixSecondsOf(std::int64_t ticks)
{
    return FloorDiv(ticks, kTicksPerSecond) - kUnixEpochSeconds;
}

// Seconds east of UTC in force at the instant.
std::optional<std::int64_t> UtcOffsetAt(std::int64_t unixSeconds)
{
    const auto instant = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    if (localtime_r(&instant, &fields) == nullptr)
        return std::nullopt;
    return fields.tm_gmtoff;
}

// The offset under which a wall-clock reading (seconds as if it were UTC) is meant; see
// the top of the file for repeated and skipped local times.
std::optional<std::int64_t> OffsetForLocal(std::int64_t localSeconds)
{
    // One change of offset a day at most: the offsets a day either side are the only
    // candidates.
    const auto before = UtcOffsetAt(localSeconds - kSecondsPerDay);
    const auto after = UtcOffsetAt(localSeconds + kSecondsPerDay);
    if (!before || !after)
        return std::nullopt;
    // The larger offset gives the earlier instant, so it is tried first.
    for (const std::int64_t offset : {std::max(*before, *after), std::min(*before, *after)}) {
        if (UtcOffsetAt(localSeconds - offset) == offset)
            return offset;
    }
    return before;
}

} // namespace

BOOL FileTimeToLocalFileTime(const FILETIME *lpFileTime, FILETIME *lpLocalFileTime)
{
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr)
        return 0;
    const auto ticks = TicksOf(*lpFileTime);
    if (!ticks)
        return 0;
    tzset();
    const auto offset = UtcOffsetAt(UnixSecondsOf(*ticks));
    std::int64_t local = 0;
    if (!offset || __builtin_add_overflow(*ticks, *offset * kTicksPerSecond, &local))
        return 0;
    return StoreTicks(local, lpLocalFileTime);
}

BOOL LocalFileTimeToFileTime(const FILETIME *lpLocalFileTime, FILETIME *lpFileTime)
{
    if (lpLocalFileTime == nullptr || lpFileTime == nullptr)
        return 0;
    const auto ticks = TicksOf(*lpLocalFileTime);
    if (!ticks)
        return 0;
    tzset();
    const auto offset = OffsetForLocal(UnixSecondsOf(*ticks));
    std::int64_t utc = 0;
    if (!offset || __builtin_sub_overflow(*ticks, *offset * kTicksPerSecond, &utc))
        return 0;
    return StoreTicks(utc, lpFileTime);
}

BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, SYSTEMTIME *lpSystemTime)
{
    if (lpFileTime == nullptr || lpSystemTime == nullptr)
        return 0;
    const auto ticks = TicksOf(*lpFileTime);
    if (!ticks)
        return 0;
    const std::int64_t milliseconds = *ticks / kTicksPerMillisecond;
    *lpSystemTime = FieldsOf(milliseconds / kMillisecondsPerDay + kFileTimeEpochDays,
                             milliseconds % kMillisecondsPerDay);
    return 1;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *lpSystemTime, FILETIME *lpFileTime)
{
    if (lpSystemTime == nullptr || lpFileTime == nullptr || !FieldsValid(*lpSystemTime, 1601, 30827))
        return 0;
    const SYSTEMTIME &st = *lpSystemTime;
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kFileTimeEpochDays;
    return StoreTicks((days * kMillisecondsPerDay + MillisecondOfDay(st)) * kTicksPerMillisecond, lpFileTime);
}

namespace platform {

// Before 1899-12-30 the whole days count down while the fraction still counts the time
// of day forward: -1.25 is 1899-12-29 06:00, not 18:00.
double SystemTimeToDateTime(const SYSTEMTIME &st)
{
    if (!FieldsValid(st, 1, 9999))
        throw EVariantTypeCastError();
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDateTimeEpochDays;
    const double timeOfDay = static_cast<double>(MillisecondOfDay(st)) / static_cast<double>(kMillisecondsPerDay);
    return days >= 0 ? static_cast<double>(days) + timeOfDay : static_cast<double>(days) - timeOfDay;
}

SYSTEMTIME DateTimeToSystemTime(double dateTime)
{
    if (!(dateTime > static_cast<double>(kFirstDateTimeDay - 1) && dateTime < static_cast<double>(kLastDateTimeDay + 1)))
        throw EVariantTypeCastError();
    const double wholeDays = std::trunc(dateTime);
    auto days = static_cast<std::int64_t>(wholeDays);
    auto millisecond = std::llround(std::fabs(dateTime - wholeDays) * static_cast<double>(kMillisecondsPerDay));
    if (millisecond == kMillisecondsPerDay) {
        ++days; // rounded up to midnight: the next calendar day, on either side of the epoch
        millisecond = 0;
    }
    if (days < kFirstDateTimeDay || days > kLastDateTimeDay)
        throw EVariantTypeCastError();
    return FieldsOf(days + kDateTimeEpochDays, millisecond);
}

} // namespace platform
