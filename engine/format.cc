/*
 * Turns byte counts, second counts and transfer state into display text: sizes scaled by powers of
 * 1024 to one decimal, durations as seconds or colon-separated fields, a comma line for resumed
 * kilobytes, and one progress line. Every function formats through the local Printed helper, and
 * the progress line falls back to FormatSize when the total is unknown.
 */
#include "engine/format.h"

#include <cstdio>

#include "net/config.h"

namespace {

template <typename... Values>
std::string Printed(const char* format, Values... values) {
  return FormatString(format, values...);
}

}  // namespace

std::string FormatSize(int64_t b) {
  if (b < 1024) return Printed("%lld byte", static_cast<long long>(b));
  // The factor is 1/1024, so 1536 bytes gives "1.5 Kilobyte".
  if (b < 1048576) return Printed("%.1f Kilobyte", static_cast<double>(b) * 0.0009765625);
  if (b < 1073741824) {
    return Printed("%.1f Megabyte", static_cast<double>(b) * (1.0 / 1048576.0));
  }
  return Printed("%.1f Gigabyte", static_cast<double>(b) * (1.0 / 1073741824.0));
}

std::string FormatDuration(int32_t s) {
  if (s == 1) return Printed("%i second", s);
  if (s < 60) return Printed("%i seconds", s);
  // For example, 125 seconds gives "2:05 seconds".
  if (s < 3600) return Printed("%i:%02i seconds", s / 60, s % 60);
  return Printed("%i:%02i:%02i seconds", s / 3600, (s / 60) % 60, s % 60);
}

std::string ResumedMarksText(int64_t b) {
  std::string text = "       ";
  int64_t n = (b / 1024) % 50;
  // An exact multiple of 50 kilobytes draws a full line of 50 commas, not an empty one.
  if (n == 0) n = 50;
  for (int64_t i = 0; i < n; ++i) {
    if (i % 10 == 0) text += ' ';
    text += ',';
  }
  return text;
}

std::string FormatProgressLine(int64_t downloaded, int64_t total_size, int32_t rate,
                               int32_t seconds_left) {
  constexpr int kBarWidth = 30;
  bool known = total_size > 0 && total_size != UnknownSize;
  std::string bar(kBarWidth, ' ');
  std::string speed = Printed("%.1fKB/s", rate / 1024.0);
  std::string line;
  if (known) {
    // A download past the total shows 100, and a negative count is clamped to 0 below.
    int64_t p = downloaded >= total_size ? 100 : downloaded * 100 / total_size;
    int percent = static_cast<int>(p < 0 ? 0 : p);
    // At 50 percent, 15 cells get '=' and '>' goes at index 15; at 100 no '>' fits.
    int filled = percent * kBarWidth / 100;
    for (int i = 0; i < filled; ++i) bar[i] = '=';
    if (filled < kBarWidth) bar[filled] = '>';
    std::string left = "--:--";
    if (rate > 0 && seconds_left >= 0) {
      int s = seconds_left;
      left = s >= 3600 ? Printed("%i:%02i:%02i", s / 3600, (s / 60) % 60, s % 60)
                       : Printed("%02i:%02i", s / 60, s % 60);
    }
    line = Printed("[%3d%%] [%s] %s  %s left", percent, bar.c_str(), speed.c_str(),
                   left.c_str());
  } else {
    // No size: a marker that wanders along the bar as data arrive.
    bar[static_cast<size_t>((downloaded / 65536) % kBarWidth)] = '*';
    line = Printed("[ ?? ] [%s] %s  %s", bar.c_str(), speed.c_str(),
                   FormatSize(downloaded).c_str());
  }
  if (line.size() > 79) line.resize(79);
  return line;
}
