// kestrum run as a user runs it: a child process with its standard output and error in a log
// file and the environment of the test, less the proxy variables of the machine (a test sets
// the ones it means).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_file.h"

extern char** environ;

namespace testsupport {

class KestrumProcess {
 public:
  // env: "NAME=value" entries set variables for the child. Standard input is /dev/null, or
  // closed with close_input.
  KestrumProcess(const std::string& binary, const std::vector<std::string>& arguments,
                 const std::string& log, const std::vector<std::string>& env = {},
                 bool close_input = false)
      : log_(log) {
    std::vector<std::string> all = {binary};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = Environment(env);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (close_input) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit status (128 + the signal for a process a signal ended), or -1 when it did not end
  // within limit seconds (then it is killed).
  int Wait(double limit = 30) {
    if (pid <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exited = WIFEXITED(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Output() const { return ReadFile(log_); }

  pid_t pid = -1;
  bool exited = false;  // after Wait: it ended by itself, not by a signal

 private:
  static std::vector<std::string> Environment(const std::vector<std::string>& env) {
    static const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
    std::vector<std::string> out;
    for (char** v = environ; *v != nullptr; ++v) {
      std::string entry = *v;
      std::string name = entry.substr(0, entry.find('='));
      bool dropped = false;
      for (const char* proxy : kProxyVariables) dropped = dropped || name == proxy;
      for (const std::string& e : env) dropped = dropped || e.substr(0, e.find('=')) == name;
      if (!dropped) out.push_back(entry);
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
  }

  std::string log_;
};

}  // namespace testsupport
