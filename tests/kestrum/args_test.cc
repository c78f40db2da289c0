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

Scan ScanString(std::string text) {
  Argv arguments = Argv::Bars(text);
  int count = arguments.count();
  char** vector = arguments.data();
  OptionScanner scanner;
  Scan scan;
  for (int letter; (letter = NextOption(&scanner, count, vector, "p:s:n:o:S::NqvhVaH:U:")) !=
                   OptionsEnd;) {
    std::string entry(1, static_cast<char>(letter));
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
      {"-x|u", {"?"}, {"u"}},
      {"-n", {"?"}, {}},
      {"-n|-a", {"?", "a"}, {}},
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
