// kestrum: the download engine as a command-line downloader.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "engine/front_end.h"
#include "engine/task_runner.h"

namespace {

std::atomic<int32_t> g_running{1};
int g_stop_fd = -1;

// Ctrl-C or a termination request ends the download cleanly: the state file is written, so
// the same command resumes. A second Ctrl-C ends the process at once.
void OnStopSignal(int) {
  g_running.store(0);
  if (g_stop_fd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(g_stop_fd, &one, sizeof one);
    (void)ignored;
  }
}

void PrintMessage(const char*, const char* text) {
  fputs(text, stdout);
  fflush(stdout);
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

  std::atomic<int32_t> status{Starting};
  std::atomic<DownloadJob*> job{nullptr};
  TaskLink link{&status, &job, "kestrum", &g_running, PrintMessage, nullptr, g_stop_fd};
  int complete = RunDownloadArguments(link, argc - 1, argv + 1);
  fflush(stdout);
  // Only a complete file is success: a failed or cut-off transfer ends with status Finished
  // too, so the status alone cannot tell.
  if (complete) return 0;
  return status.load() == BadCommand ? 2 : 1;
}
