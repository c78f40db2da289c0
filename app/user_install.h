// The per-user install, without root: the launcher copies itself into its data folder (where its
// self-update can replace it) and adds its menu entry and icon to the user's data home.
#pragma once

#include <string>
#include <vector>

// The launcher's application id: its desktop entry's name, its icon's name and its Wayland id.
inline constexpr char kLauncherAppId[] = "net.brindlecove.Tolvane";

// The launcher's file name in the data folder, the same name its self-update keeps there.
inline constexpr char kLauncherFileName[] = "Tolvane";

// Where one install goes.
struct UserInstallRequest {
  std::string running_executable;  // the launcher file to copy
  std::string data_folder;         // the launcher's data folder
  std::string data_home;           // the user's data home ($XDG_DATA_HOME)
};

// What it did: the files written, or why it stopped (files written before the failure stay).
struct UserInstallReport {
  std::vector<std::string> written;
  std::string error;  // empty on success
};

// The request for the running launcher: /proc/self/exe, its data folder and the data home.
UserInstallRequest CurrentUserInstallRequest();

// Copies the launcher to <data folder>/Tolvane (unless it already runs from there), writes the
// desktop entry that starts that file, the icon at 48, 64, 128 and 256 pixels in the hicolor
// theme and the AppStream metainfo. Every file is written whole and renamed into place.
UserInstallReport InstallForUser(const UserInstallRequest& request);
