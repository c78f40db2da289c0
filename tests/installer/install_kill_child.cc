// Runs one install for the kill test and ends it by SIGKILL at a chosen step, as a crash or the
// user's kill would: install_kill_child ARCHIVE DATA_FOLDER NAME KILL_AT
// Writes "R" to standard output just before the install starts, and at the end the number of
// steps it passed and whether it installed. KILL_AT: the step (counted from 1) at which the
// process kills itself; 0 never.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer/program_install.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_kill_child ARCHIVE DATA_FOLDER NAME KILL_AT\n");
    return 2;
  }
  static std::atomic<long> steps{0};
  static long kill_at = std::atol(argv[4]);
  InstallRequest request;
  request.archive = argv[1];
  request.data_folder = argv[2];
  request.name = argv[3];
  request.threads = 2;
  request.verify = [](int) { return true; };
  request.step = [](InstallStep) {
    if (steps.fetch_add(1) + 1 == kill_at) kill(getpid(), SIGKILL);
  };
  std::fputs("R", stdout);
  std::fflush(stdout);
  const std::atomic<bool> cancel{false};
  const InstallReport report = InstallProgram(request, cancel);
  std::printf(" %ld %s\n", steps.load(), report.outcome == InstallOutcome::Installed ? "installed" : report.reason.c_str());
  return report.outcome == InstallOutcome::Installed ? 0 : 1;
}
