/*
 * Scans a command line one option per call, keeping its place in an OptionScanner between calls:
 * next is the element, pos the letter within a group, taken_upto the last element claimed as a
 * separate argument, and moved the count of operands rotated to the end. NextOption finds each
 * option, rotating non-options behind, and passes "--name" elements to NextLongOption. Both step
 * on through Advance, and Finish sets first_operand once the options run out.
 */
#include "kestrum/args.h"

#include <cstdlib>
#include <cstring>

namespace {

// Moves to the first letter of the next element. When separate arguments were claimed past next,
// it skips each element up to taken_upto that does not begin with '-': with "-a -b x y" and both
// taking one, the first step stops on "-b" and the second lands past "y".
void Advance(OptionScanner* s, char** vector) {
  if (s->next < s->taken_upto) {
    // Skip the separate option arguments already taken.
    do {
      ++s->next;
    } while (vector[s->next] != nullptr && vector[s->next][0] != '-' &&
             s->next <= s->taken_upto);
  } else {
    ++s->next;
  }
  s->pos = 1;
}

int Finish(OptionScanner* s, int count) {
  // The moved operands sit at the end of vector, so they begin count - moved elements in.
  s->first_operand = count - s->moved;
  return OptionsEnd;
}

// The separate argument of the option at s->next: the first later element that does not begin
// with '-', past those already taken; null when there is none before the moved operands.
const char* SeparateArgument(OptionScanner* s, int count, char** vector) {
  // Starts past both the option and any argument already claimed, so two options never take the
  // same element.
  int i = (s->taken_upto > s->next ? s->taken_upto : s->next) + 1;
  while (i < count && vector[i] != nullptr && vector[i][0] == '-') ++i;
  if (i < count && vector[i] != nullptr) s->taken_upto = i;
  // An element at or past count - moved is a rotated operand, not an argument.
  if (i + s->moved >= count || vector[i] == nullptr) return nullptr;
  return vector[i];
}

int Refuse(OptionScanner* s, OptionScanner::Problem problem, int letter) {
  s->problem = problem;
  s->bad_letter = letter;
  return '?';
}

// The element at s->next is "--name" or "--name=value".
int NextLongOption(OptionScanner* s, int count, char** vector, const LongOption* longs) {
  const char* element = vector[s->next];
  const char* name = element + 2;
  const char* equals = strchr(name, '=');
  const size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : strlen(name);
  const LongOption* found = nullptr;
  for (const LongOption* o = longs; o != nullptr && o->name != nullptr; ++o) {
    // The length check makes names match in full, so "out" does not find "output".
    if (strlen(o->name) == length && strncmp(o->name, name, length) == 0) found = o;
  }
  s->option_element = element;
  int result = found != nullptr ? found->code : Refuse(s, OptionScanner::Problem::Unknown, 0);
  if (found != nullptr && equals != nullptr) {
    if (found->argument == LongArgument::None) {
      result = Refuse(s, OptionScanner::Problem::UnwantedArgument, 0);
    } else {
      s->option_argument = equals + 1;
    }
  } else if (found != nullptr && found->argument == LongArgument::Required) {
    s->option_argument = SeparateArgument(s, count, vector);
    if (s->option_argument == nullptr) result = Refuse(s, OptionScanner::Problem::MissingArgument, 0);
  }
  Advance(s, vector);
  s->first_operand = s->next;
  return result;
}

}  // namespace

int NextOption(OptionScanner* s, int count, char** vector, const char* options,
               const LongOption* longs) {
  s->option_argument = nullptr;
  s->problem = OptionScanner::Problem::None;
  s->option_element = nullptr;
  for (;;) {
    if (s->next >= count || vector[s->next] == nullptr) return Finish(s, count);
    if (strcmp(vector[s->next], "--") == 0) {
      s->ended = true;
      Advance(s, vector);
    }
    if (s->next >= count || vector[s->next] == nullptr) return Finish(s, count);
    const char* element = vector[s->next];
    // A lone "-" is an operand, and after "--" every element is one.
    if (!s->ended && element[0] == '-' && strcmp(element, "-") != 0) break;
    // A non-option: rotate it behind the rest, or stop when only moved elements remain.
    if (getenv("POSIXLY_CORRECT") != nullptr) {
      s->moved = count - s->next;
      return Finish(s, count);
    }
    if (s->next + s->moved >= count) return Finish(s, count);
    char* held = vector[s->next];
    memmove(&vector[s->next], &vector[s->next + 1],
            sizeof(char*) * static_cast<size_t>(count - s->next - 1));
    vector[count - 1] = held;
    ++s->moved;
  }

  char* element = vector[s->next];
  if (s->pos == 1 && element[1] == '-') return NextLongOption(s, count, vector, longs);
  s->option_element = element;
  int letter = static_cast<unsigned char>(element[s->pos]);
  ++s->pos;
  // A zero letter is kept from strchr, which would find the string's terminator.
  const char* entry = letter != 0 ? strchr(options, letter) : nullptr;
  if (entry == nullptr || letter == ':') {
    // An unknown letter drops the rest of its group: in "-xq" with x unknown, q is never reported.
    Advance(s, vector);
    s->first_operand = s->next;
    return Refuse(s, OptionScanner::Problem::Unknown, letter);
  }
  if (entry[1] == ':') {
    bool optional = entry[2] == ':';
    bool missing = false;
    if (element[s->pos] != '\0') {
      s->option_argument = &element[s->pos];
    } else if (!optional) {
      s->option_argument = SeparateArgument(s, count, vector);
      missing = s->option_argument == nullptr;
    }
    Advance(s, vector);
    s->first_operand = s->next;
    if (missing) return Refuse(s, OptionScanner::Problem::MissingArgument, letter);
    return letter;
  }
  if (element[s->pos] == '\0') Advance(s, vector);
  s->first_operand = s->next;
  return letter;
}
