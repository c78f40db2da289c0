// Where each program stands for the window: what to draw on its tile and what its menu offers.
// The window asks; these decide from the catalogue, the installed records and the disk.
#pragma once

#include <string>
#include <vector>

#include "programs/catalogue.h"
#include "programs/installed_record.h"

enum class ProgramStanding {
  NotInstalled,     // a click downloads and installs it
  Installed,        // a click starts it; its version is the catalogue's or unknown
  UpdateAvailable,  // installed, and the catalogue offers a newer version
};

struct ProgramView {
  CatalogueProgram program;  // as the catalogue (or, when no longer listed, the last one) has it
  ProgramStanding standing = ProgramStanding::NotInstalled;
  ProgramVersion installed;  // the record's version; unknown without a record
  // False for an installed program the current catalogue no longer lists: its tile stays until
  // it is uninstalled, and it is never offered an update.
  bool listed = true;
};

// The program's folder in the data folder and its executable there.
std::string ProgramFolder(const std::string& data_folder, const CatalogueProgram& program);
std::string ProgramExecutable(const std::string& data_folder, const CatalogueProgram& program);

// The one rule for "installed": with an installed record, the program's folder is there (the
// record names what the install put in it); without one (a program installed before records
// were kept, or a damaged record), its executable is a file in its folder.
bool IsProgramInstalled(const std::string& data_folder, const CatalogueProgram& program);

// Where one program stands: installed or not, the record's version, and an update when listed
// and the catalogue's version is newer.
ProgramView ViewOfProgram(const CatalogueProgram& program, bool listed, const std::string& data_folder);

// The tiles, in order: every program of current, then those of previous that current no longer
// lists but that are installed. Each with its standing against its installed record.
std::vector<ProgramView> ProgramsToShow(const ProgramCatalogue& current, const ProgramCatalogue& previous,
                                        const std::string& data_folder);

// True when a process of this user runs an executable inside folder (by /proc/<pid>/exe): the
// program must not be updated under it. Processes that cannot be inspected are not counted.
bool IsProgramRunning(const std::string& folder);
