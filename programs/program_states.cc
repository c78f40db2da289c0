/*
 * Decides what the window shows for each program: whether it is installed, which version it has
 * and whether an update is offered. Installed is the single test behind both IsProgramInstalled
 * and ViewOfProgram, and it reads the installed record as it goes, so the view can take the
 * recorded version from it. ProgramsToShow builds the tile list from the current catalogue and
 * adds the installed programs that only the previous catalogue lists. IsProgramRunning stands
 * apart: it scans /proc for any process whose executable lies inside a folder.
 */
#include "programs/program_states.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// The key is joined as it stands; Installed checks it with IsValidProgramKey before any path is
// built from it.
std::string ProgramFolder(const std::string& data_folder, const CatalogueProgram& program) {
  return data_folder + "/" + program.key;
}

// exe may hold slashes, so the executable can sit in a subfolder; Installed checks it with
// IsSafeRelativePath before the stat.
std::string ProgramExecutable(const std::string& data_folder, const CatalogueProgram& program) {
  return ProgramFolder(data_folder, program) + "/" + program.exe;
}

namespace {

// Installed, with the record read on the way (its version is unknown without one).
bool Installed(const std::string& data_folder, const CatalogueProgram& program, InstalledRecord* record) {
  // An invalid key gives false before any path is built, so a key outside the allowed characters
  // never reaches the file system.
  if (!IsValidProgramKey(program.key)) return false;
  std::string why;
  struct stat info;
  // With a record, only the folder must exist; lstat makes a link standing where the folder should
  // be count as not installed.
  if (ReadInstalledRecord(data_folder, program.key, record, &why) == RecordRead::Found)
    return lstat(ProgramFolder(data_folder, program).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  // Without a record, the exe path is checked and then stat follows links, so a regular file
  // reached through a link still counts.
  if (!IsSafeRelativePath(program.exe)) return false;
  return stat(ProgramExecutable(data_folder, program).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool IsProgramInstalled(const std::string& data_folder, const CatalogueProgram& program) {
  InstalledRecord record;
  return Installed(data_folder, program, &record);
}

ProgramView ViewOfProgram(const CatalogueProgram& program, bool listed, const std::string& data_folder) {
  ProgramView view;
  view.program = program;
  view.listed = listed;
  InstalledRecord record;
  // When the program is not installed, the view keeps the default NotInstalled standing and an
  // unknown installed version.
  if (!Installed(data_folder, program, &record)) return view;
  view.installed = record.version;
  // An install from a catalogue without versions (the compiled-in one) recorded none; the same
  // archive offered again with a version is the version installed, not an update.
  const bool sameArchive = !record.archive_sha256.empty() && record.archive_sha256 == program.archive.sha256;
  // An update needs all four of these: listed, a known catalogue version, another archive and a
  // newer version. Catalogue 1.3 against a recorded 1.2 with a different SHA-256 gives
  // UpdateAvailable; a record with no version and the same SHA-256 gives Installed.
  view.standing = listed && program.version.known() && !sameArchive &&
                          CompareVersions(program.version, record.version) > 0
                      ? ProgramStanding::UpdateAvailable
                      : ProgramStanding::Installed;
  return view;
}

std::vector<ProgramView> ProgramsToShow(const ProgramCatalogue& current, const ProgramCatalogue& previous,
                                        const std::string& data_folder) {
  std::vector<ProgramView> views;
  // Current programs keep catalogue order and all come in as listed, installed or not.
  for (const CatalogueProgram& program : current.programs) views.push_back(ViewOfProgram(program, true, data_folder));
  for (const CatalogueProgram& program : previous.programs) {
    // A previous program is added only when current lacks its key and it is installed, so a
    // dropped program that was never installed vanishes; these get listed false and never an
    // update.
    if (current.Find(program.key) == nullptr && IsProgramInstalled(data_folder, program)) {
      views.push_back(ViewOfProgram(program, false, data_folder));
    }
  }
  return views;
}

bool IsProgramRunning(const std::string& folder) {
  char resolved[PATH_MAX];
  // The folder is resolved, because the exe links in /proc hold resolved absolute paths; a folder
  // that does not exist gives false.
  if (realpath(folder.c_str(), resolved) == nullptr) return false;
  // The trailing slash keeps /data/app from matching a process running from /data/app2.
  const std::string prefix = std::string(resolved) + "/";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool running = false;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    // Only names starting with 1 to 9 are process ids; entries such as self are skipped.
    if (*name < '1' || *name > '9') continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/") + name + "/exe";
    // One byte is kept back, and n gives the length, since readlink does not add a NUL. Links that
    // cannot be read, such as another user's or an ended process's, are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string executable(target, static_cast<size_t>(n));
    // A program replaced or removed while it runs is still its old file.
    const std::string deleted = " (deleted)";
    if (executable.size() > deleted.size() &&
        executable.compare(executable.size() - deleted.size(), deleted.size(), deleted) == 0) {
      executable.resize(executable.size() - deleted.size());
    }
    // The first match ends the scan.
    if (executable.compare(0, prefix.size(), prefix) == 0) {
      running = true;
      break;
    }
  }
  closedir(proc);
  return running;
}
