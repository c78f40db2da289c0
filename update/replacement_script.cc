/*
 * Prepares and starts a shell script that puts a downloaded update in place of the launcher once
 * the launcher has ended. StartReplacementScript first creates the script file in the temporary
 * folder. StageBeside then copies the download into a hidden file beside the launcher,
 * ReplacementScriptText writes the quoted paths and steps, and the script starts in its own
 * session with the read end of a pipe as its input. The script waits for end of file on that pipe,
 * which comes once every writing end is closed, then renames the staged copy over the launcher,
 * starts it again and deletes itself. RemoveStaleUpdateCopies clears old staged copies whose
 * hand-over never ran.
 */
#include "update/replacement_script.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/folder_tree.h"

#include "platform/process.h"

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// "/opt/app/launch" gives "/opt/app", "/launch" gives "/", and "launch" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Repeats after short writes and after EINTR. A write of zero bytes counts as failure, so the loop
// cannot spin.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies download into a new hidden file in launcher's folder, so that putting it in place
// later is one rename within that folder. It gets the launcher's permission bits (at least
// executable by its owner) and is flushed to disk. Returns its path, or empty when any step
// failed (and then nothing is left).
std::string StageBeside(const std::string& download, const std::string& launcher) {
  int in = open(download.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return "";
  struct stat source;
  if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
    close(in);
    return "";
  }
  // "/opt/app/launch" gives "/opt/app/.launch.update-XXXXXX", the pattern RemoveStaleUpdateCopies
  // looks for.
  std::string staged = FolderOf(launcher) + "/." + NameOf(launcher) + ".update-XXXXXX";
  int out = mkostemp(staged.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return "";
  }
  struct stat current;
  // Only the permission bits are kept; & 0777 drops setuid, setgid and sticky. A launcher that
  // cannot be stat'ed gives 0755. With S_IXUSR added below, a launcher with 0644 becomes 0744.
  mode_t mode = stat(launcher.c_str(), &current) == 0 ? (current.st_mode & 0777) : 0755;
  bool ok = true;
  std::string block(kCopyBlock, '\0');
  for (;;) {
    ssize_t n = read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, block.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = ok && fchmod(out, mode | S_IXUSR) == 0 && fsync(out) == 0;
  // close always runs and its failure counts too, since delayed write errors can show up only
  // there.
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok) {
    unlink(staged.c_str());
    return "";
  }
  return staged;
}

}  // namespace

// Single quotes protect every character except a quote. A quote closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string ReplacementScriptText(const std::string& staged, const std::string& launcher,
                                  const std::string& download, const std::string& script_path) {
  std::string text;
  text += "#!/bin/sh\n";
  text += "# Puts the launcher's update in its place once the launcher has ended.\n";
  text += "staged=" + ShellQuote(staged) + "\n";
  text += "launcher=" + ShellQuote(launcher) + "\n";
  text += "download=" + ShellQuote(download) + "\n";
  text += "script=" + ShellQuote(script_path) + "\n";
  text += "# The launcher holds the only writing end of our input: end of file means it is gone.\n";
  // The loop reads and throws away lines until end of file. exec </dev/null then drops the pipe
  // from the script's input.
  text += "while read -r _; do :; done\n";
  text += "exec </dev/null\n";
  text += "# The new file waits in the launcher's own folder: one rename, never a missing launcher.\n";
  // When mv fails, the staged copy is deleted and the old launcher stays. Either way the launcher
  // is started again in the background, and the script removes its own file.
  text += "if mv -f -- \"$staged\" \"$launcher\"; then\n";
  text += "  rm -f -- \"$download\"\n";
  text += "else\n";
  text += "  rm -f -- \"$staged\"\n";
  text += "fi\n";
  text += "\"$launcher\" &\n";
  text += "rm -f -- \"$script\"\n";
  return text;
}

// The folder must be writable and searchable, because the staged copy is created in it and renamed
// over the launcher.
bool LauncherFolderWritable(const std::string& launcher) {
  return !launcher.empty() && access(FolderOf(launcher).c_str(), W_OK | X_OK) == 0;
}

int StartReplacementScript(const ReplacementSetup& setup, const std::string& download,
                           ReplacementStart* started) {
  auto fail = [started](const char* text) {
    if (started != nullptr) started->error = text;
    return -1;
  };
  if (setup.launcher.empty()) return fail("Module Get file name error!\n");
  std::string script_path = setup.temp_folder;
  // "/tmp" becomes "/tmp/tolvane-update-XXXXXX.sh". The 3 passed to mkostemps keeps ".sh" as a
  // fixed suffix after the random part.
  if (script_path.empty() || script_path.back() != '/') script_path += '/';
  script_path += "tolvane-update-XXXXXX.sh";
  int fd = mkostemps(script_path.data(), 3, O_CLOEXEC);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (file == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(script_path.c_str());
    }
    return fail("create .bat error!\n");
  }
  // The script file exists before staging starts, so a failure to create it leaves no staged copy
  // behind.
  std::string staged = StageBeside(download, setup.launcher);
  bool written = !staged.empty();
  if (written) {
    std::string text = ReplacementScriptText(staged, setup.launcher, download, script_path);
    written = fwrite(text.data(), 1, text.size(), file) == text.size();
  }
  // fclose always runs and also closes fd.
  written = fclose(file) == 0 && written;
  if (!written) {
    unlink(script_path.c_str());
    if (!staged.empty()) unlink(staged.c_str());
    return fail("create .bat error!\n");
  }

  int pipe_fds[2];
  // On failure, errno is returned instead of -1. Callers therefore see -1 with started->error set,
  // an error number, or StartProcess's own result. O_CLOEXEC keeps both ends out of any other
  // program this process starts.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    int error = errno;
    unlink(script_path.c_str());
    unlink(staged.c_str());
    return error;
  }
  // A session of its own: the script outlives the launcher and its terminal.
  const std::vector<std::string> args = {"/bin/sh", script_path};
  // The child gets the read end as its input. This process closes its own copy right after the
  // start, so only write ends keep the script waiting.
  const ProcessOptions options{.input_fd = pipe_fds[0], .new_session = true};
  pid_t pid = -1;
  // With started given, the pid and write end are handed back. Without it, StartDetachedProcess is
  // used and the write end is never handed out.
  int result = started != nullptr ? StartProcess(args, options, &pid) : StartDetachedProcess(args, options);
  close(pipe_fds[0]);
  if (result != 0) {
    close(pipe_fds[1]);
    unlink(script_path.c_str());
    unlink(staged.c_str());
    return result;
  }
  // Closing keep_alive_fd, or the process ending, gives the script end of file and starts the
  // hand-over.
  if (started != nullptr) {
    started->script_path = script_path;
    started->staged = staged;
    started->pid = pid;
    started->keep_alive_fd = pipe_fds[1];
  }
  // Otherwise the writing end stays open, unseen, until this process ends.
  return 0;
}

// Removes a file only when all of these hold: its name is the head followed by exactly six letters
// or digits, it is a regular file (links are not followed), it is owned by the effective user, and
// it was modified at least kStaleUpdateCopySeconds before now_seconds. Each attempt adds one log
// line, and a folder that cannot be opened gives an empty log.
std::vector<std::string> RemoveStaleUpdateCopies(const std::string& launcher, long long now_seconds) {
  std::vector<std::string> log;
  if (launcher.empty()) return log;
  const std::string folder = FolderOf(launcher);
  const std::string head = "." + NameOf(launcher) + ".update-";
  constexpr size_t kRandomLength = 6;  // mkostemp's XXXXXX
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return log;
  for (const std::string& name : NamesAt(folder_fd)) {
    if (name.size() != head.size() + kRandomLength || name.compare(0, head.size(), head) != 0) continue;
    bool random = true;
    for (size_t i = head.size(); i < name.size(); ++i) {
      const char c = name[i];
      random = random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    struct stat info;
    if (!random || fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid() || now_seconds - info.st_mtim.tv_sec < kStaleUpdateCopySeconds)
      continue;
    const std::string path = folder + "/" + name;
    if (unlinkat(folder_fd, name.c_str(), 0) == 0) {
      log.push_back("removed " + path + ", the copy of an update whose hand-over never finished");
    } else {
      log.push_back("cannot remove " + path + ", the copy of an update whose hand-over never finished: " +
                    std::strerror(errno));
    }
  }
  close(folder_fd);
  return log;
}

// TMPDIR is used only when it is an absolute path; when it is unset or relative, "/tmp" is used.
std::string TemporaryFolder() {
  const char* temp = getenv("TMPDIR");
  return (temp != nullptr && temp[0] == '/') ? temp : "/tmp";
}

// Passes no ReplacementStart, so the detached start is used. It returns 0, -1 or an error number,
// as StartReplacementScript does.
int WriteReplacementScript(const char* download, const char* launcher) {
  return StartReplacementScript({launcher, TemporaryFolder()}, download);
}
