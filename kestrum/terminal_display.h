// How kestrum shows a download on its terminal: the engine's messages as they come, and the
// progress either as lines of kilobyte dots or, with -a on a terminal, as one line redrawn in
// place.
#pragma once

#include <cstdio>

#include "engine/download.h"

class TerminalDisplay : public DownloadObserver {
 public:
  // out takes messages and progress, errors the network layer's remarks. alternate: the one-line
  // indicator, drawn only when draw_line (out is a terminal and not quieted). verbosity < 0
  // draws no dots.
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
