// An argument vector for kestrum's tests: the words, and the pointers the scanner reorders.
#pragma once

#include <string>
#include <vector>

struct Argv {
  explicit Argv(std::vector<std::string> list) : words(std::move(list)) {
    for (std::string& word : words) vector.push_back(word.data());
    vector.push_back(nullptr);
  }
  // Written with '|' between the words: "-n|5|u" is -n, 5, u (empty words are skipped).
  static Argv Bars(const std::string& text) {
    std::vector<std::string> list;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('|', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) list.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return Argv(std::move(list));
  }
  Argv(const Argv& other) : Argv(other.words) {}

  int count() const { return static_cast<int>(words.size()); }
  char** data() { return vector.data(); }

  std::vector<std::string> words;
  std::vector<char*> vector;
};
