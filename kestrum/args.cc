#include "kestrum/args.h"

#include <cstdlib>
#include <cstring>

namespace {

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
  s->first_operand = count - s->moved;
  return OptionsEnd;
}

}  // namespace

int NextOption(OptionScanner* s, int count, char** vector, const char* options) {
  s->option_argument = nullptr;
  for (;;) {
    if (s->next >= count || vector[s->next] == nullptr) return Finish(s, count);
    if (strcmp(vector[s->next], "--") == 0) {
      s->ended = true;
      Advance(s, vector);
    }
    if (s->next >= count || vector[s->next] == nullptr) return Finish(s, count);
    const char* element = vector[s->next];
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
  int letter = static_cast<unsigned char>(element[s->pos]);
  ++s->pos;
  const char* entry = letter != 0 ? strchr(options, letter) : nullptr;
  if (entry == nullptr) {
    s->bad_letter = letter;
    Advance(s, vector);
    s->first_operand = s->next;
    return '?';
  }
  if (entry[1] == ':') {
    bool optional = entry[2] == ':';
    bool missing = false;
    if (element[s->pos] != '\0') {
      s->option_argument = &element[s->pos];
    } else if (!optional) {
      int i = (s->taken_upto > s->next ? s->taken_upto : s->next) + 1;
      while (i < count && vector[i] != nullptr && vector[i][0] == '-') ++i;
      if (i < count && vector[i] != nullptr) s->taken_upto = i;
      if (i + s->moved >= count || vector[i] == nullptr) {
        missing = true;
      } else {
        s->option_argument = vector[i];
      }
    }
    Advance(s, vector);
    s->first_operand = s->next;
    if (missing) {
      s->bad_letter = letter;
      return '?';
    }
    return letter;
  }
  if (element[s->pos] == '\0') Advance(s, vector);
  s->first_operand = s->next;
  return letter;
}
