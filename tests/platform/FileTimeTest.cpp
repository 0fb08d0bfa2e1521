/*
 * Checks the conversions between three forms of time: FILETIME ticks, SYSTEMTIME calendar fields
 * and a double that counts days from 1899-12-30. The first tests compare against literal tick
 * counts. The zone tests then build their expected values with UtcTicks, which itself calls
 * SystemTimeToFileTime, so a fault there shows up in both groups; look at the literal cases first.
 * Calendar results are compared as text through Show, weekday included, which is why some tests
 * clear the weekday before comparing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "Errors.h"
#include "FileTime.h"
#include "TestSupport.h"

namespace {

// FILETIME stores the 64-bit count as two 32-bit halves; TicksOf puts them together again.
FILETIME FromTicks(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t TicksOf(const FILETIME &ft)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// The weekday comes last here although SYSTEMTIME has it third, so most callers can leave it at 0.
// Nothing is checked, which lets the tests build impossible dates such as month 13.
SYSTEMTIME Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0,
                  int dayOfWeek = 0)
{
    return SYSTEMTIME{static_cast<WORD>(year),   static_cast<WORD>(month),  static_cast<WORD>(dayOfWeek),
                      static_cast<WORD>(day),    static_cast<WORD>(hour),   static_cast<WORD>(minute),
                      static_cast<WORD>(second), static_cast<WORD>(ms)};
}

std::string Show(const SYSTEMTIME &st)
{
    // Eight WORD fields of at most five digits plus 13 fixed characters and the terminator need 54
    // bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u (day %u)", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
    return text;
}

// One tick is 100 nanoseconds.
constexpr std::uint64_t kTicksPerMs = 10'000;

// Also used for local clock readings: a local FILETIME is the tick count its wall clock time would
// have as UTC.
std::uint64_t UtcTicks(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    const SYSTEMTIME st = Fields(year, month, day, hour, minute, second, ms);
    FILETIME ft{};
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // hence EXPECT.
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << Show(st);
    return TicksOf(ft);
}

TEST(FileTime, CalendarFieldsOfKnownInstants)
{
    struct Case {
        SYSTEMTIME fields; // with the day of the week
        std::uint64_t ticks;
    };
    // Ticks count from 1601-01-01. The 1970 case is 134,774 days of 86,400 seconds, or
    // 11,644,473,600 seconds, times 10,000,000 ticks.
    const std::vector<Case> cases = {
        {Fields(1601, 1, 1, 0, 0, 0, 0, 1), 0},
        {Fields(1601, 1, 1, 0, 0, 0, 1, 1), 10'000},
        {Fields(1970, 1, 1, 0, 0, 0, 0, 4), 116'444'736'000'000'000},
        {Fields(2000, 2, 29, 12, 34, 56, 789, 2), 125'963'012'967'890'000},
        {Fields(9999, 12, 31, 23, 59, 59, 999, 5), 2'650'467'743'999'990'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.fields));
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.fields, &ft));
        EXPECT_EQ(TicksOf(ft), c.ticks);

        // Ticks below a millisecond are dropped, not rounded.
        const FILETIME withSubMillisecond = FromTicks(c.ticks + kTicksPerMs - 1);
        SYSTEMTIME back{};
        // The 9,999 extra ticks are the largest remainder below a millisecond, so rounding to the
        // nearest would give the next one and fail.
        ASSERT_TRUE(FileTimeToSystemTime(&withSubMillisecond, &back));
        EXPECT_EQ(Show(back), Show(c.fields));
    }
}

TEST(FileTime, LastYearRoundTripsAndInvalidInputIsRefused)
{
    const SYSTEMTIME last = Fields(30827, 12, 31, 23, 59, 59, 999);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&last, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // The conversion fills in the weekday, but last was built with 0 there.
    back.wDayOfWeek = 0;
    EXPECT_EQ(Show(back), Show(last));

    // Each date steps just past one limit: the day before 1601, the year after 30827, February 29
    // in a common year, hour 24, second 60 and so on.
    for (const SYSTEMTIME &bad : {Fields(1600, 12, 31), Fields(30828, 1, 1), Fields(2001, 2, 29), Fields(2000, 13, 1),
                                  Fields(2000, 4, 31), Fields(2000, 1, 0), Fields(2000, 1, 1, 24),
                                  Fields(2000, 1, 1, 0, 60), Fields(2000, 1, 1, 0, 0, 60), Fields(2000, 1, 1, 0, 0, 0, 1000)}) {
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft)) << Show(bad);
    }
    // With bit 63 set the count would be negative as a signed number; all three conversions must
    // refuse it.
    const FILETIME highBit = FromTicks(std::uint64_t{1} << 63);
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&highBit, &st));
    FILETIME local{};
    EXPECT_FALSE(FileTimeToLocalFileTime(&highBit, &local));
    EXPECT_FALSE(LocalFileTimeToFileTime(&highBit, &local));
}

// Sets TZ for the test and puts the old one back afterwards.
class LocalFileTime : public testing::Test {
protected:
    void UseZone(const char *zone)
    {
        // emplace destroys the previous ScopedEnv before making the next, so zones set one after
        // another in a loop do not nest.
        zone_.emplace("TZ", std::string(zone));
        // The C library keeps the zone it last read, so it must be told to read TZ again.
        tzset();
    }
    void TearDown() override
    {
        // The variable is restored before tzset, or the C library would read the test's zone once
        // more.
        zone_.reset();
        tzset();
    }

private:
    std::optional<platform::test::ScopedEnv> zone_;
};

// Both counts are in ticks and their difference is the zone's offset: one hour for Berlin in
// January, two in July.
struct ZoneCase {
    const char *zone;
    std::uint64_t utc;
    std::uint64_t local;
};

// New York shows the jump: 06:59:59.999 UTC at minus five hours is 01:59:59.999, and a millisecond
// later minus four hours gives 03:00. In October 00:30 and 01:30 UTC both become 02:30 in Berlin,
// so local time alone cannot tell them apart.
TEST_F(LocalFileTime, UtcToLocalUsesTheOffsetInForceAtThatInstant)
{
    const std::vector<ZoneCase> cases = {
        {"Europe/Berlin", UtcTicks(2024, 1, 15, 12, 0), UtcTicks(2024, 1, 15, 13, 0)},
        {"Europe/Berlin", UtcTicks(2024, 7, 15, 12, 0), UtcTicks(2024, 7, 15, 14, 0)},
        // Clocks go forward at 01:00 UTC on 2024-03-31.
        {"Europe/Berlin", UtcTicks(2024, 3, 31, 0, 59, 59, 999), UtcTicks(2024, 3, 31, 1, 59, 59, 999)},
        {"Europe/Berlin", UtcTicks(2024, 3, 31, 1, 0), UtcTicks(2024, 3, 31, 3, 0)},
        // Clocks go back at 01:00 UTC on 2024-10-27: 02:30 local happens twice.
        {"Europe/Berlin", UtcTicks(2024, 10, 27, 0, 30), UtcTicks(2024, 10, 27, 2, 30)},
        {"Europe/Berlin", UtcTicks(2024, 10, 27, 1, 30), UtcTicks(2024, 10, 27, 2, 30)},
        {"America/New_York", UtcTicks(2024, 3, 10, 6, 59, 59, 999), UtcTicks(2024, 3, 10, 1, 59, 59, 999)},
        {"America/New_York", UtcTicks(2024, 3, 10, 7, 0), UtcTicks(2024, 3, 10, 3, 0)},
        {"UTC", UtcTicks(2024, 7, 15, 12, 0, 0, 1), UtcTicks(2024, 7, 15, 12, 0, 0, 1)},
    };
    for (const ZoneCase &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc));
        UseZone(c.zone);
        const FILETIME utc = FromTicks(c.utc + 1234); // below a millisecond: kept as it is
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        // A conversion that went through millisecond fields would lose the 1234 ticks.
        EXPECT_EQ(TicksOf(local), c.local + 1234);
    }
}

// A skipped time uses the offset from before the change: 02:30 in New York at minus five hours is
// 07:30 UTC. A repeated time uses the first one: 01:30 on November 3 at minus four hours is 05:30
// UTC. A skipped time does not survive the way back, as 01:30 UTC reads 03:30 in Berlin.
TEST_F(LocalFileTime, LocalToUtcRoundTripsAndDecidesRepeatedAndSkippedTimes)
{
    const std::vector<ZoneCase> cases = {
        {"Europe/Berlin", UtcTicks(2024, 1, 15, 12, 0, 0, 7), UtcTicks(2024, 1, 15, 13, 0, 0, 7)},
        {"Europe/Berlin", UtcTicks(2024, 7, 15, 12, 0), UtcTicks(2024, 7, 15, 14, 0)},
        {"Europe/Berlin", UtcTicks(2024, 3, 31, 0, 59), UtcTicks(2024, 3, 31, 1, 59)},
        {"Europe/Berlin", UtcTicks(2024, 3, 31, 1, 0), UtcTicks(2024, 3, 31, 3, 0)},
        // 02:30 does not exist that night: read on the clock of before the change, it
        // is 03:30 summer time.
        {"Europe/Berlin", UtcTicks(2024, 3, 31, 1, 30), UtcTicks(2024, 3, 31, 2, 30)},
        // 02:30 exists twice: its first occurrence counts.
        {"Europe/Berlin", UtcTicks(2024, 10, 27, 0, 30), UtcTicks(2024, 10, 27, 2, 30)},
        {"Europe/Berlin", UtcTicks(2024, 10, 27, 2, 0), UtcTicks(2024, 10, 27, 3, 0)},
        {"America/New_York", UtcTicks(2024, 11, 3, 5, 30), UtcTicks(2024, 11, 3, 1, 30)},
        {"America/New_York", UtcTicks(2024, 3, 10, 7, 30), UtcTicks(2024, 3, 10, 2, 30)},
    };
    for (const ZoneCase &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local));
        UseZone(c.zone);
        const FILETIME local = FromTicks(c.local);
        FILETIME utc{};
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
        EXPECT_EQ(TicksOf(utc), c.utc);
    }
}

// The whole part picks the day and the fraction counts forward from its midnight, even below zero.
// So -1.25 is day -1, December 29, at 06:00, and -1.75 is the same day at 18:00: the smaller
// number is the later time.
TEST(DateTime, DaysSince18991230BothSidesOfTheEpoch)
{
    struct Case {
        SYSTEMTIME fields; // with the day of the week
        double dateTime;
    };
    const std::vector<Case> cases = {
        {Fields(1899, 12, 30, 0, 0, 0, 0, 6), 0.0},
        {Fields(1899, 12, 30, 6, 0, 0, 0, 6), 0.25},
        {Fields(1899, 12, 29, 6, 0, 0, 0, 5), -1.25},
        {Fields(1899, 12, 29, 18, 0, 0, 0, 5), -1.75},
        {Fields(1899, 12, 29, 0, 0, 0, 0, 5), -1.0},
        {Fields(1900, 1, 1, 0, 0, 0, 0, 1), 2.0},
        {Fields(2023, 3, 15, 12, 0, 0, 0, 3), 45000.5},
        {Fields(1, 1, 1, 12, 0, 0, 0, 1), -693593.5},
        {Fields(9999, 12, 31, 0, 0, 0, 0, 5), 2958465.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.fields));
        // Exact comparison works because halves and quarters have exact binary forms.
        EXPECT_EQ(platform::SystemTimeToDateTime(c.fields), c.dateTime);
        EXPECT_EQ(Show(platform::DateTimeToSystemTime(c.dateTime)), Show(c.fields));
    }
}

TEST(DateTime, RoundTripsToTheMillisecond)
{
    // In the year 9999 neighbouring doubles are 2^-31 of a day apart, about 0.04 ms, so a
    // millisecond can still be recovered. The last millisecond of 1899-12-29 lies just above -2
    // and must not slip into the day before.
    for (const SYSTEMTIME &st : {Fields(2000, 1, 1, 0, 0, 0, 1), Fields(2024, 10, 27, 23, 59, 59, 999),
                                 Fields(1850, 6, 1, 13, 14, 15, 16), Fields(1899, 12, 29, 23, 59, 59, 999),
                                 Fields(9999, 12, 31, 23, 59, 59, 999), Fields(1, 1, 1, 0, 0, 0, 1)}) {
        SYSTEMTIME back = platform::DateTimeToSystemTime(platform::SystemTimeToDateTime(st));
        back.wDayOfWeek = 0;
        EXPECT_EQ(Show(back), Show(st));
    }
}

TEST(DateTime, RoundsToTheNearestMillisecondAcrossMidnight)
{
    // One millisecond as a fraction of a day.
    const double ms = 1.0 / 86'400'000.0;
    EXPECT_EQ(Show(platform::DateTimeToSystemTime(1.5 + 0.4 * ms)), Show(Fields(1899, 12, 31, 12, 0, 0, 0, 0)));
    EXPECT_EQ(Show(platform::DateTimeToSystemTime(1.5 + 0.6 * ms)), Show(Fields(1899, 12, 31, 12, 0, 0, 1, 0)));
    // Just before midnight rounds to the next calendar day, on both sides of the epoch.
    EXPECT_EQ(Show(platform::DateTimeToSystemTime(2.0 - 0.1 * ms)), Show(Fields(1900, 1, 1, 0, 0, 0, 0, 1)));
    // This value is day -1 with a fraction just under 1, the very end of December 29. Rounding up
    // must therefore lead to December 30, which is 0.0, and not to -2.0.
    EXPECT_EQ(Show(platform::DateTimeToSystemTime(-2.0 + 0.1 * ms)), Show(Fields(1899, 12, 30, 0, 0, 0, 0, 6)));
}

TEST(DateTime, OutsideYearsOneTo9999Raises)
{
    // 2958465 is 9999-12-31 and -693593 is 0001-01-01, so the first two values lie one day
    // outside. NaN compares false with every bound, so a check that looks for values too small or
    // too large would let it through.
    for (const double bad : {2958466.0, -693594.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(platform::DateTimeToSystemTime(bad), platform::EVariantTypeCastError) << bad;
    // The other direction raises as well, both for a date that does not exist and for year 0.
    EXPECT_THROW(platform::SystemTimeToDateTime(Fields(2001, 2, 29)), platform::EVariantTypeCastError);
    EXPECT_THROW(platform::SystemTimeToDateTime(Fields(0, 1, 1)), platform::EVariantTypeCastError);
}

} // namespace
