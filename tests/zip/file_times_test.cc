// Conversions between the time forms archives carry and file times.
#include <gtest/gtest.h>

#include "platform/file_times.h"

namespace {

TEST(FileTimesTest, ConversionsMeetAtKnownInstants) {
  EXPECT_EQ(UnixTimeToFileTime(0), UnixEpochAsFileTime);
  EXPECT_EQ(CalendarToFileTime(1970, 1, 1, 0, 0, 0), UnixEpochAsFileTime);
  EXPECT_EQ(CalendarToFileTime(1601, 1, 1, 0, 0, 0), 0);
  // 2020-05-17 10:20:30 as DOS fields: date (40 << 9 | 5 << 5 | 17), time (10 << 11 | 20 << 5 | 15).
  EXPECT_EQ(DosDateTimeToFileTime(40 << 9 | 5 << 5 | 17, 10 << 11 | 20 << 5 | 15),
            UnixTimeToFileTime(1589710830));
  // Leap day, and the "no date" that some writers store (month and day 0) as 1980-01-01.
  EXPECT_EQ(CalendarToFileTime(2024, 2, 29, 12, 0, 0), UnixTimeToFileTime(1709208000));
  EXPECT_EQ(DosDateTimeToFileTime(0, 0), UnixTimeToFileTime(315532800));
  // The largest unsigned 32-bit "UT" time stays exact.
  EXPECT_EQ(FileTimeToTimespec(UnixTimeToFileTime(4294967295LL)).tv_sec, 4294967295LL);
}

TEST(FileTimesTest, TimespecKeepsFractionsAndOrderBefore1970) {
  timespec t = FileTimeToTimespec(UnixEpochAsFileTime + 12345678);
  EXPECT_EQ(t.tv_sec, 1);
  EXPECT_EQ(t.tv_nsec, 234567800);
  t = FileTimeToTimespec(UnixEpochAsFileTime - 1);
  EXPECT_EQ(t.tv_sec, -1);
  EXPECT_EQ(t.tv_nsec, 999999900);
}

}  // namespace
