#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "kestrum/args.h"
#include "tests/kestrum/argv.h"

namespace {

struct Scan {
  std::vector<std::string> options;  // letter, then "=argument" when one was given
  std::vector<std::string> operands;
  int first_operand = -1;
};

const LongOption kLongs[] = {
    {"output", 'o', LongArgument::Required},
    {"search", 'S', LongArgument::Optional},
    {"quiet", 'q', LongArgument::None},
    {"progress", 300, LongArgument::Required},
    {nullptr, 0, LongArgument::None},
};

Scan ScanString(std::string text) {
  Argv arguments = Argv::Bars(text);
  int count = arguments.count();
  char** vector = arguments.data();
  OptionScanner scanner;
  Scan scan;
  for (int letter; (letter = NextOption(&scanner, count, vector, "p:s:n:o:S::NqvhVaH:U:", kLongs)) !=
                   OptionsEnd;) {
    std::string entry = letter > 255 ? std::to_string(letter) : std::string(1, static_cast<char>(letter));
    if (letter == '?' && scanner.option_element != nullptr) entry += scanner.option_element;
    if (scanner.option_argument != nullptr) entry += std::string("=") + scanner.option_argument;
    scan.options.push_back(entry);
  }
  scan.first_operand = scanner.first_operand;
  for (int i = scanner.first_operand; i < count; ++i) scan.operands.push_back(vector[i]);
  return scan;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(NextOption, ScansOptionsWithSeparateArguments) {
  Scan scan = ScanString("-a|-n|5|-o|/data/x.zip|http://h/x.zip");
  EXPECT_EQ(scan.options, (Strings{"a", "n=5", "o=/data/x.zip"}));
  EXPECT_EQ(scan.first_operand, 5);
  EXPECT_EQ(scan.operands, (Strings{"http://h/x.zip"}));
}

TEST(NextOption, Table) {
  struct Case {
    const char* text;
    Strings options;
    Strings operands;
  } cases[] = {
      {"u|-a", {"a"}, {"u"}},
      {"u|-n|3", {"n=3"}, {"u"}},
      {"-n5|u", {"n=5"}, {"u"}},
      {"-S3|u", {"S=3"}, {"u"}},
      {"-S|3|u", {"S"}, {"3", "u"}},
      {"-o|-a|name|u", {"o=name", "a"}, {"u"}},
      {"-vv|u", {"v", "v"}, {"u"}},
      {"-aq|u", {"a", "q"}, {"u"}},
      {"-a|--|-v|u", {"a"}, {"-v", "u"}},
      {"-x|u", {"?-x"}, {"u"}},
      {"-n", {"?-n"}, {}},
      {"-n|-a", {"?-n", "a"}, {}},
      {"a|b|-a|c", {"a"}, {"a", "b", "c"}},
      {"-|-a", {"a"}, {"-"}},
  };
  for (const Case& c : cases) {
    Scan scan = ScanString(c.text);
    EXPECT_EQ(scan.options, c.options) << c.text;
    EXPECT_EQ(scan.operands, c.operands) << c.text;
  }
}

TEST(NextOption, PosixlyCorrectEndsTheOptionsAtTheFirstOperand) {
  struct Case {
    const char* text;
    Strings options;
    Strings operands;
  } cases[] = {
      {"u|-a", {}, {"u", "-a"}},
      {"-a|u|-v", {"a"}, {"u", "-v"}},
      {"-n|5|u|-o|f", {"n=5"}, {"u", "-o", "f"}},
  };
  setenv("POSIXLY_CORRECT", "1", 1);
  for (const Case& c : cases) {
    Scan scan = ScanString(c.text);
    EXPECT_EQ(scan.options, c.options) << c.text;
    EXPECT_EQ(scan.operands, c.operands) << c.text;
  }
  unsetenv("POSIXLY_CORRECT");
}

TEST(NextOption, LongNamesTakeTheirArgumentAttachedOrSeparate) {
  struct Case {
    const char* text;
    Strings options;
    Strings operands;
  } cases[] = {
      {"--output=f|u", {"o=f"}, {"u"}},
      {"--output|f|u", {"o=f"}, {"u"}},
      {"u|--output|f", {"o=f"}, {"u"}},
      {"--output|-a|f|u", {"o=f", "a"}, {"u"}},
      {"--output=-f|u", {"o=-f"}, {"u"}},
      {"--output=|u", {"o="}, {"u"}},
      {"--progress=dots|u", {"300=dots"}, {"u"}},
      {"--search|3|u", {"S"}, {"3", "u"}},
      {"--search=3|u", {"S=3"}, {"u"}},
      {"--quiet|-v|u", {"q", "v"}, {"u"}},
      {"--quiet=1|u", {"?--quiet=1"}, {"u"}},
      {"--outpu=f|u", {"?--outpu=f"}, {"u"}},
      {"--output", {"?--output"}, {}},
      {"-a|--|--quiet|u", {"a"}, {"--quiet", "u"}},
  };
  for (const Case& c : cases) {
    Scan scan = ScanString(c.text);
    EXPECT_EQ(scan.options, c.options) << c.text;
    EXPECT_EQ(scan.operands, c.operands) << c.text;
  }
}
