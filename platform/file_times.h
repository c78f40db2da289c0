// Windows file times (100-nanosecond intervals since 1601-01-01 00:00 UTC) and their meeting
// points with DOS dates, Unix seconds and the file system. Archives carry DOS and Unix times;
// callers keep file times, and only the step that sets times on disk converts back.
#pragma once

#include <cstdint>
#include <ctime>

using FileTime = int64_t;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr FileTime UnixEpochAsFileTime = 116444736000000000LL;

// Calendar fields to a file time, with no time-zone adjustment. Month 1-12, day from 1;
// out-of-range hours, minutes and seconds simply add up.
FileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second);

// A DOS date and time (as stored in zip headers) converted field by field. A month or day of
// 0, which some writers store for "no date", counts as 1.
FileTime DosDateTimeToFileTime(uint16_t dos_date, uint16_t dos_time);

// Seconds since 1970-01-01 00:00 UTC.
FileTime UnixTimeToFileTime(int64_t seconds);

// The same instant as a timespec (floor division, so times before 1970 stay ordered).
timespec FileTimeToTimespec(FileTime time);

// Sets the last-access and last-write times of an open file. Linux keeps no settable creation
// time. Returns false when the system refuses.
bool SetFileTimes(int fd, FileTime access_time, FileTime write_time);
