// Sizes, durations and progress marks as text; the engine's messages and whoever shows its
// progress use them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"  // FormatString

// "1023 byte", "1.0 Kilobyte", "1.0 Megabyte", "5.0 Gigabyte".
std::string FormatSize(int64_t bytes);

// "1 second", "59 seconds", "59:59 seconds", "1:02:05 seconds".
std::string FormatDuration(int32_t seconds);

// The comma line that redraws the already downloaded kilobytes of the current 50-kilobyte
// progress line: seven spaces, then one ',' per kilobyte in groups of ten.
std::string ResumedMarksText(int64_t bytes);

// One line (at most 79 columns, so a wipe of 79 spaces clears it) for the alternate progress
// indicator: percentage, bar, speed and time left. total_size may be unknown (UnknownSize).
std::string FormatProgressLine(int64_t downloaded, int64_t total_size, int32_t rate,
                               int32_t seconds_left);
