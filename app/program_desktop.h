// The menu entry and icons the launcher writes for each program it installs, so that the
// program appears in the desktop's application menu; an uninstall removes them again.
#pragma once

#include <string>
#include <vector>

#include "app/catalogue.h"
#include "installer/program_install.h"

// The program's application id: its entry's and its icon's name, "net.brindlecove.Tolvane.<key>".
std::string ProgramAppId(const CatalogueEntry& entry);

// What an install of entry's program writes under data_home ($XDG_DATA_HOME), in order: its icon
// at 48 and 96 pixels in the hicolor theme (from the tile's picture), then the desktop entry
// (the catalogue's name, the icon, Exec the program installed under data_folder, started in its
// folder). Nothing when data_home is empty.
std::vector<DesktopFile> ProgramDesktopFiles(const CatalogueEntry& entry, const std::string& data_home,
                                             const std::string& data_folder);

// The paths of those files, entry first, for the uninstall.
std::vector<std::string> ProgramDesktopPaths(const CatalogueEntry& entry, const std::string& data_home);
