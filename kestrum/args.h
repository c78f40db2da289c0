// kestrum's option scanner: options may be grouped, arguments attached or separate, long names
// ("--output=f" or "--output f") stand beside the letters, and the operands (the URLs) are moved
// behind the options.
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
  // The element the last option came from ("-n5", "--output=f", "--outptu"), and with '?'
  // what was wrong with it.
  const char* option_element = nullptr;
  enum class Problem { None, Unknown, MissingArgument, UnwantedArgument } problem = Problem::None;
};

inline constexpr int OptionsEnd = -1;

enum class LongArgument { None, Required, Optional };

// A long option: its name without the dashes and the code NextOption returns for it (the letter
// of its short form, or a code above 255 for one that has none). An optional argument is only
// ever taken attached ("--search=3"), as with the letters.
struct LongOption {
  const char* name;
  int code;
  LongArgument argument;
};

// Returns the next option letter (or a long option's code), '?' for an unknown option, a missing
// required argument or an argument given to a long option that takes none, or OptionsEnd.
// Options may be grouped and take attached or separate arguments ("x:"), or attached-only
// optional ones ("x::"); an element "--name" or "--name=value" is looked up in longs (ended by
// an entry with a null name; null: none). A separate argument is the next element that does not
// begin with '-', for a letter and a long name alike. Non-options are rotated behind the
// options, from first_operand on.
int NextOption(OptionScanner* scanner, int count, char** vector, const char* options,
               const LongOption* longs = nullptr);
