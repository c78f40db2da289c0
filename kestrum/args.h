// kestrum's option scanner: options may be grouped, arguments attached or separate, and the
// operands (the URLs) are moved behind the options.
#pragma once

// The most arguments kestrum takes.
inline constexpr int MaxArguments = 100;

// State of one scan; never shared between runs.
struct OptionScanner {
  int next = 0;
  int pos = 1;
  int taken_upto = 0;
  bool ended = false;
  int moved = 0;
  const char* option_argument = nullptr;
  int bad_letter = 0;
  int first_operand = 0;
};

inline constexpr int OptionsEnd = -1;

// Returns the next option letter, '?' for an unknown letter or a missing required argument,
// or OptionsEnd. Options may be grouped and take attached or separate arguments ("x:"), or
// attached-only optional ones ("x::"); non-options are rotated behind the options, from
// first_operand on.
int NextOption(OptionScanner* scanner, int count, char** vector, const char* options);
