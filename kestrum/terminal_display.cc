#include "kestrum/terminal_display.h"

#include <string>

#include "engine/format.h"
#include "engine/job.h"

TerminalDisplay::TerminalDisplay(FILE* out, FILE* errors, bool alternate, bool draw_line,
                                 int verbosity)
    : out_(out), errors_(errors), alternate_(alternate), draw_line_(draw_line),
      verbosity_(verbosity) {}

void TerminalDisplay::Message(const char* text) {
  if (verbosity_ < 0) return;
  // What the progress drew so far reaches a shared terminal first.
  fflush(out_);
  fputs(text, errors_);
  fflush(errors_);
}

void TerminalDisplay::Note(const char* text) {
  if (verbosity_ < 0) return;
  fputs(text, errors_);
  fflush(errors_);
}

void TerminalDisplay::TransferStarted(const TransferProgress& progress) {
  if (alternate_) {
    fputc('\n', out_);
    fflush(out_);
  } else if (progress.downloaded > 0) {
    fputc('\n', out_);
    fputs(ResumedMarksText(progress.downloaded).c_str(), out_);
    fflush(out_);
  }
}

void TerminalDisplay::Stepped(int64_t previous, const TransferProgress& progress,
                              bool messages_follow) {
  if (!alternate_) Dots(previous, progress);
  if (draw_line_ && (NowSeconds() >= next_draw_ || progress.ended)) {
    Line(progress);
    next_draw_ = NowSeconds() + 0.2;
  }
  if (messages_follow) {
    // The messages start on a line of their own: the indicator's line is wiped (where it is
    // drawn), the dots' line ended.
    if (alternate_) {
      if (draw_line_) fprintf(out_, "\r%79s\r", "");
    } else {
      fputc('\n', out_);
    }
    fflush(out_);
  } else if (progress.ended) {
    fputc('\n', out_);
    fflush(out_);
  }
}

void TerminalDisplay::MessagesShown(const TransferProgress& progress) {
  // The dots' line goes on below the messages, its kilobytes so far redrawn as commas.
  if (!progress.ended && !alternate_) {
    fputs(ResumedMarksText(progress.downloaded).c_str(), out_);
    fflush(out_);
  }
  next_draw_ = 0;
}

void TerminalDisplay::MirrorsChosen(const std::vector<MirrorChoice>& chosen) {
  fprintf(out_, "%-60s %15s\n", "URL", "Speed");
  for (const MirrorChoice& choice : chosen) fprintf(out_, "%-70.70s %5i\n", choice.url.c_str(), choice.speed);
  fprintf(out_, "\n");
  fflush(out_);
}

// The kilobyte dots of one pass: 50 to a line in groups of ten, each line headed by the
// percentage reached at its first dot and ended by the average speed.
void TerminalDisplay::Dots(int64_t previous, const TransferProgress& progress) {
  const int64_t total = progress.total_size;
  const int64_t k0 = previous / 1024;
  const int64_t k1 = progress.downloaded / 1024;
  if (k1 == k0 || verbosity_ < 0) return;
  for (int64_t j = k0; j < k1; ++j) {
    if (j % 50 == 0) {
      if (previous >= 1024) fprintf(out_, "  [%6.1fKB/s]", progress.rate / 1024.0);
      long long p = 0;
      if (total > 0 && total < 10240000) {
        p = 102400 * j / total;
      } else if (total >= 10240000) {
        p = j / (total / 102400);
      }
      if (p > 100) p = 100;
      fprintf(out_, "\n[%3lld%%]  ", p);
    } else if (j % 10 == 0) {
      fputc(' ', out_);
    }
    fputc('.', out_);
  }
  fflush(out_);
}

void TerminalDisplay::Line(const TransferProgress& progress) {
  const int32_t finish = progress.expected_finish;
  const int32_t left = finish > 0 ? finish - static_cast<int32_t>(NowSeconds()) : -1;
  const std::string line = FormatProgressLine(progress.downloaded, progress.total_size, progress.rate, left);
  fprintf(out_, "\r%-79s", line.c_str());
  fflush(out_);
}
