// Runs one install for the kill test and ends it by SIGKILL at a chosen step, as a crash or the
// user's kill would: install_kill_child ARCHIVE DATA_FOLDER NAME KILL_AT
// Writes "R" to standard output just before the install starts, and at the end the number of
// steps it passed and whether it installed. KILL_AT: the step (counted from 1) at which the
// process kills itself, 0 never; or the first step of one kind: "journal", "aside", "placed",
// or "moved" for the first of the user's files moved across.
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
  static InstallStep kill_kind = InstallStep::MemberWritten;
  static bool by_kind = true;
  const std::string at = argv[4];
  if (at == "journal") kill_kind = InstallStep::JournalWritten;
  else if (at == "aside") kill_kind = InstallStep::PreviousAside;
  else if (at == "placed") kill_kind = InstallStep::NewInPlace;
  else if (at == "moved") kill_kind = InstallStep::UserItemMoved;
  else by_kind = false;
  InstallRequest request;
  request.archive = argv[1];
  request.data_folder = argv[2];
  request.name = argv[3];
  request.threads = 2;
  request.verify = [](int) { return true; };
  request.step = [](InstallStep step) {
    if (steps.fetch_add(1) + 1 == kill_at || (by_kind && step == kill_kind)) kill(getpid(), SIGKILL);
  };
  std::fputs("R", stdout);
  std::fflush(stdout);
  const std::atomic<bool> cancel{false};
  const InstallReport report = InstallProgram(request, cancel);
  std::printf(" %ld %s\n", steps.load(), report.outcome == InstallOutcome::Installed ? "installed" : report.reason.c_str());
  return report.outcome == InstallOutcome::Installed ? 0 : 1;
}
