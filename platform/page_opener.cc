/*
 * Finds a program to open a web page or a folder and starts it detached. OpenPage tries the
 * browser that FindBrowserPath names, and OpenFolder tries xdg-open on PATH. When neither is
 * found, HandlerExecLine asks xdg-mime for the default desktop entry of a MIME type, looks for
 * that file in the folders ApplicationFolders lists, and reads its Exec value with ExecOfEntry.
 * HandlerArguments then turns that value into an argument vector ending in the target. No state is
 * kept between calls, and each call reads the environment afresh.
 */
#include "platform/page_opener.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/paths.h"
#include "platform/process.h"

namespace {

// Splits an Exec value into arguments: blanks separate them, double quotes group, and a
// backslash escapes the next character inside quotes.
std::vector<std::string> SplitExec(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  // any records that the current argument contained a quote, so an empty quoted pair "" still
  // yields an empty argument, while a run of blanks yields none.
  bool in_quotes = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_quotes) {
      // A backslash that is the last character of the line is kept as itself; otherwise it is
      // dropped and the next character is taken literally, so the quoted text "a\"b" gives a"b.
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        in_quotes = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      in_quotes = true;
      any = true;
    } else if (c == ' ' || c == '\t') {
      // Example: app followed by two blanks and --x gives the arguments app and --x, with no empty
      // argument between them.
      if (any || !current.empty()) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  // The last argument has no blank after it; an unclosed quote keeps everything that followed it.
  if (any || !current.empty()) args.push_back(current);
  return args;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Text made only of blanks gives empty; otherwise last is at least first, so the kept length is
  // at least 1.
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The applications folders a desktop entry may sit in, most personal first.
std::vector<std::string> ApplicationFolders() {
  std::vector<std::string> folders;
  const char* data_home = getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative one falls back to HOME.
  if (data_home != nullptr && data_home[0] == '/') {
    folders.push_back(std::string(data_home) + "/applications");
  } else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') {
    folders.push_back(std::string(home) + "/.local/share/applications");
  }
  const char* data_dirs = getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS uses the two standard system folders.
  std::string_view list = data_dirs != nullptr && data_dirs[0] != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  // The loop runs while start is at most the size, so the entry after the last ':' is read. For
  // example, /a::/b gives /a/applications and /b/applications, and the empty middle entry and any
  // relative entries are skipped.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view folder = list.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') folders.push_back(std::string(folder) + "/applications");
    start = end + 1;
  }
  return folders;
}

// The Exec value of the [Desktop Entry] group of the entry file at path; empty when none.
std::string ExecOfEntry(const std::string& path) {
  // A file that cannot be opened reads as no lines and gives empty.
  std::ifstream in(path);
  bool in_entry = false;
  // Only lines inside the [Desktop Entry] group count. Any other group header turns in_entry off,
  // so an Exec= in an action group is never taken, and the first match wins.
  for (std::string raw; std::getline(in, raw);) {
    const std::string line = Trimmed(raw);
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
    } else if (in_entry && line.starts_with("Exec=")) {
      return Trimmed(std::string_view(line).substr(5));
    }
  }
  return std::string();
}

}  // namespace

std::string HtmlHandlerExecLine() { return HandlerExecLine("text/html"); }

std::string HandlerExecLine(const std::string& mime_type) {
  // xdg-mime prints a desktop file name followed by a newline, which Trimmed removes; a failed run
  // gives empty output and so an empty result.
  const std::string id = Trimmed(RunForOutput({"xdg-mime", "query", "default", mime_type}));
  // An answer is a desktop file's name, never a path of its own.
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return std::string();
  // The first folder in which the file can be opened wins, personal before system. Its Exec value
  // is returned even when empty, without trying later folders.
  for (const std::string& folder : ApplicationFolders()) {
    const std::string path = folder + "/" + id;
    std::ifstream probe(path);
    if (!probe) continue;
    return ExecOfEntry(path);
  }
  return std::string();
}

std::vector<std::string> HandlerArguments(std::string_view exec_line, const std::string& target) {
  std::vector<std::string> argv;
  for (const std::string& arg : SplitExec(exec_line)) {
    bool cut = false;
    std::string expanded;
    // Example: browser --new %U gives browser, --new and then the target. %% becomes a single '%',
    // and a '%' that ends the argument is kept as it is.
    for (size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] != '%' || i + 1 >= arg.size()) {
        expanded += arg[i];
        continue;
      }
      const char code = arg[++i];
      if (code == '%') {
        expanded += code;
      } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
        // The text before the placeholder in the same argument is kept, so x%u gives x. Everything
        // after it, in this argument and in later ones, is dropped.
        cut = true;
        break;
      }
      // Other field codes (%i, %c, %k, deprecated ones) expand to nothing here.
    }
    // An argument that expands to nothing, such as a lone %i, is dropped rather than passed as an
    // empty argument.
    if (!expanded.empty()) argv.push_back(expanded);
    if (cut) break;
  }
  // With no program name there is nothing to start, so the target is never returned on its own.
  if (argv.empty()) return argv;
  argv.push_back(target);
  return argv;
}

int OpenPage(const std::string& address) {
  if (address.empty() || address[0] == '-') return EINVAL;
  // The buffer holds a path of up to 4095 bytes plus its terminator; a longer browser path makes
  // FindBrowserPath return 0, and the handler is used instead.
  char browser[4096] = {};
  if (FindBrowserPath(browser, sizeof browser)) return StartDetachedProcess({browser, address});
  const std::vector<std::string> argv = HandlerArguments(HtmlHandlerExecLine(), address);
  if (argv.empty()) return ENOENT;
  return StartDetachedProcess(argv);
}

int OpenFolder(const std::string& folder) {
  // An absolute path starts with '/', so the opener can never take it for an option.
  if (folder.empty() || folder[0] != '/') return EINVAL;
  const char* path = getenv("PATH");
  // Without PATH, the two standard bin folders are searched.
  const std::string opener = FindExecutable("xdg-open", path != nullptr ? path : "/usr/bin:/bin");
  if (!opener.empty()) return StartDetachedProcess({opener, folder});
  const std::vector<std::string> argv = HandlerArguments(HandlerExecLine("inode/directory"), folder);
  if (argv.empty()) return ENOENT;
  return StartDetachedProcess(argv);
}
