// kestrum: the download engine as a command-line downloader.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "engine/task_runner.h"
#include "kestrum/kestrum.h"

namespace {

std::atomic<int32_t> g_running{1};
std::atomic<int> g_signal{0};
int g_stop_fd = -1;

// Ctrl-C or a termination request ends the download cleanly: the state file is written, so
// the same command resumes. A second Ctrl-C ends the process at once.
void OnStopSignal(int signal) {
  g_signal.store(signal);
  g_running.store(0);
  if (g_stop_fd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(g_stop_fd, &one, sizeof one);
    (void)ignored;
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitDownloadEngine();
  g_stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const int status = RunKestrum(argc - 1, argv + 1, KestrumStreams{}, &g_running, g_stop_fd);
  // A stop says which signal asked for it, as the shell reports a process that signal ended.
  if (status == kestrum_exit::Stopped && g_signal.load() != 0) return 128 + g_signal.load();
  return status;
}
