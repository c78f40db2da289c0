/*
 * Converts calendar fields, DOS dates and Unix seconds into Windows file times, and file times
 * back into timespecs set on an open descriptor; every conversion to a file time passes through
 * Unix seconds.
 */
#include "platform/file_times.h"

#include <sys/stat.h>

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as months 11 and 12 of the year before, so a leap day ends the
  // shifted year; an era is 400 years of 146097 days. Example: 1970-01-01 gives year 1969, era 4,
  // year_of_era 369, day_of_year 306, day_of_era 135080, and 4*146097+135080-719468 = 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

constexpr int64_t TicksPerSecond = 10000000;

}  // namespace

FileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second) {
  // The month is clamped because the formula assumes 1-12; a day past the month's end rolls into
  // the next month.
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  if (day < 1) day = 1;
  const int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + minute * 60 + second;
  return UnixTimeToFileTime(seconds);
}

FileTime DosDateTimeToFileTime(uint16_t dos_date, uint16_t dos_time) {
  // Bits: year since 1980 in 9-15, month 5-8, day 0-4; hour 11-15, minute 5-10, seconds halved in
  // 0-4.
  return CalendarToFileTime(1980 + (dos_date >> 9), (dos_date >> 5) & 0x0f, dos_date & 0x1f,
                            dos_time >> 11, (dos_time >> 5) & 0x3f, (dos_time & 0x1f) * 2);
}

FileTime UnixTimeToFileTime(int64_t seconds) {
  return seconds * TicksPerSecond + UnixEpochAsFileTime;
}

timespec FileTimeToTimespec(FileTime time) {
  const int64_t ticks = time - UnixEpochAsFileTime;
  int64_t seconds = ticks / TicksPerSecond;
  int64_t rest = ticks % TicksPerSecond;
  // Floor division: ticks of -1 give seconds -1 and 999999900 nanoseconds.
  if (rest < 0) {
    rest += TicksPerSecond;
    --seconds;
  }
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}

bool SetFileTimes(int fd, FileTime access_time, FileTime write_time) {
  const timespec times[2] = {FileTimeToTimespec(access_time), FileTimeToTimespec(write_time)};
  return futimens(fd, times) == 0;
}
