#include <gtest/gtest.h>

#include "engine/format.h"
#include "net/config.h"

TEST(FormatSize, Table) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {1023, "1023 byte"},          {-5, "-5 byte"},
      {0, "0 byte"},                {1024, "1.0 Kilobyte"},
      {1048575, "1024.0 Kilobyte"}, {1048576, "1.0 Megabyte"},
      {1073741824, "1.0 Gigabyte"}, {5LL << 30, "5.0 Gigabyte"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatDuration, Table) {
  struct Case {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},        {1, "1 second"},           {59, "59 seconds"},
      {60, "1:00 seconds"},    {3599, "59:59 seconds"},   {3725, "1:02:05 seconds"},
      {-3, "-3 seconds"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ResumedMarks, CommasForTheKilobytesOfTheCurrentLine) {
  EXPECT_EQ(ResumedMarksText(12288), "        ,,,,,,,,,, ,,");
  std::string full = "       ";
  for (int g = 0; g < 5; ++g) full += " ,,,,,,,,,,";
  EXPECT_EQ(ResumedMarksText(0), full);
  EXPECT_EQ(ResumedMarksText(50 * 1024), full);
  EXPECT_EQ(ResumedMarksText(1023), full);  // less than a kilobyte counts as a full line
}

TEST(ProgressLine, FitsTheWipeAndShowsPercentBarSpeedAndTimeLeft) {
  std::string line = FormatProgressLine(512 * 1024, 1024 * 1024, 100 * 1024, 5);
  EXPECT_LE(line.size(), 79u);
  EXPECT_NE(line.find("[ 50%]"), std::string::npos) << line;
  EXPECT_NE(line.find("==============>"), std::string::npos) << line;
  EXPECT_NE(line.find("100.0KB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("00:05 left"), std::string::npos) << line;

  std::string done = FormatProgressLine(1000, 1000, 0, -1);
  EXPECT_NE(done.find("[100%]"), std::string::npos) << done;
  EXPECT_NE(done.find("--:--"), std::string::npos) << done;

  std::string unknown = FormatProgressLine(3 * 1048576, UnknownSize, 2048, 0);
  EXPECT_LE(unknown.size(), 79u);
  EXPECT_NE(unknown.find("3.0 Megabyte"), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find('%'), std::string::npos) << unknown;
}
