// How kestrum shows a download on its terminal: the engine's messages as they come, on the
// error stream, and the progress on the output stream, either as lines of kilobyte dots or as
// one line redrawn in place (on a terminal, by default or with -a).
#pragma once

#include <cstdio>

#include "engine/download.h"

class TerminalDisplay : public DownloadObserver {
 public:
  // out takes the progress, errors the messages and the network layer's remarks. alternate: the
  // one-line indicator instead of the dots, drawn only when draw_line (out is a terminal and not
  // quieted). verbosity < 0 (quiet) draws no dots and drops the messages and remarks.
  TerminalDisplay(FILE* out, FILE* errors, bool alternate, bool draw_line, int verbosity);

  void Message(const char* text) override;
  void Note(const char* text) override;
  void TransferStarted(const TransferProgress& progress) override;
  void Stepped(int64_t previous, const TransferProgress& progress, bool messages_follow) override;
  void MessagesShown(const TransferProgress& progress) override;
  void MirrorsChosen(const std::vector<MirrorChoice>& chosen) override;

 private:
  void Dots(int64_t previous, const TransferProgress& progress);
  void Line(const TransferProgress& progress);

  FILE* out_;
  FILE* errors_;
  bool alternate_;
  bool draw_line_;
  int verbosity_;
  double next_draw_ = 0;
};
