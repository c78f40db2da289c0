// Every demo program first leaves a line saying that it ran, so that a test (or a curious user)
// can tell that the launcher started it and from where: in "<key>.ran" beside the executable,
// and appended to the file named by $TOLVANE_DEMO_PROOF when that is set, with the time it ran.
#pragma once

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string full(path, static_cast<size_t>(n));
  return full.substr(0, full.rfind('/'));
}

inline void LeaveProof(const char* key, int argc, char** argv) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  // When it ran, for measuring how long a start took: seconds since the epoch.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char at[40];
  snprintf(at, sizeof at, "%lld.%09ld", static_cast<long long>(now.tv_sec), now.tv_nsec);
  std::string line = std::string(key) + " ran pid=" + std::to_string(getpid()) + " at=" + at + " cwd=" + cwd +
                     " exe=" + ProgramFolder() + "/" + key + " args=" + std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  line += "\n";
  std::string beside = ProgramFolder() + "/" + key + ".ran";
  if (FILE* f = fopen(beside.c_str(), "w")) {
    fputs(line.c_str(), f);
    fclose(f);
  }
  if (const char* proof = getenv("TOLVANE_DEMO_PROOF"); proof != nullptr && proof[0] != '\0') {
    if (FILE* f = fopen(proof, "a")) {
      fputs(line.c_str(), f);
      fclose(f);
    }
  }
}
