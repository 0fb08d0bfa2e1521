#pragma once
// File-time conversions under the platform's names. A file time counts 100-nanosecond
// ticks since 1601-01-01 UTC; local conversions go through the C library's time zone,
// so TZ and daylight saving are honoured.

#include "WabApiDefs.h"

using WORD = std::uint16_t;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Each returns nonzero on success.
BOOL FileTimeToLocalFileTime(const FILETIME *lpFileTime, FILETIME *lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME *lpLocalFileTime, FILETIME *lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, SYSTEMTIME *lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME *lpSystemTime, FILETIME *lpFileTime);

namespace platform {

// Date-time of the variant (days since 1899-12-30, fraction = time of day) to and from
// calendar fields, to the millisecond. Both raise EVariantTypeCastError outside the years
// 1 to 9999 (and for fields that name no time); the day of the week is ignored going in
// and filled in coming out.
double SystemTimeToDateTime(const SYSTEMTIME &st);
SYSTEMTIME DateTimeToSystemTime(double dateTime);

} // namespace platform
