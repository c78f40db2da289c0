// 系统信息: writes a short report of this machine to sysinfo.txt beside itself and prints it.
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/demo-site/programs/proof.h"

// Returns the whole first line that begins with prefix, such as "MemTotal: 16318256 kB". It
// returns prefix followed by " ?" when the file cannot be opened or has no such line.
static std::string FirstLineStartingWith(const char* file, const std::string& prefix) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return prefix + " ?";
}

int main(int argc, char** argv) {
  LeaveProof("sysinfo", argc, argv);
  std::ostringstream report;
  utsname name{};
  uname(&name);
  report << "主机: " << name.nodename << "\n"
         << "系统: " << name.sysname << " " << name.release << " " << name.machine << "\n"
         << "处理器: " << sysconf(_SC_NPROCESSORS_ONLN) << " 个\n"
         << FirstLineStartingWith("/proc/meminfo", "MemTotal:") << "\n"
         << FirstLineStartingWith("/etc/os-release", "PRETTY_NAME=") << "\n";
  // Each run replaces sysinfo.txt in the executable's folder. The report is printed and 0 is
  // returned whether or not this write worked.
  std::ofstream(ProgramFolder() + "/sysinfo.txt") << report.str();
  std::cout << report.str();
  return 0;
}
