// Where the launcher lives and where it keeps its data. Paths are UTF-16 with '/' separators;
// turn them into file-system names with PathToNative.
#pragma once

#include <string>
#include <string_view>

// The folder of the running executable with its trailing '/', from /proc/self/exe; empty when
// the link cannot be read.
std::u16string ModuleFolderPath();

// The running executable's file-system name from /proc/self/exe; empty when it cannot be read or
// the file has been removed or replaced since the start.
std::string RunningExecutablePath();

// The data folder for sub: the user's data folder ($XDG_DATA_HOME when it is absolute, else
// ~/.local/share), '/', then sub. TOLVANE_DATA_DIR, when set and not empty, names the folder
// itself and replaces the whole result (tests and portable use); a relative value is taken
// from the directory the process started in, so later changes of the current directory do not
// move it. Empty when no home folder can be found.
std::u16string DataFolderPath(std::u16string_view sub);

// The user's data home as a file-system name, without a trailing '/': $XDG_DATA_HOME when it is
// absolute, else ~/.local/share. Empty when no home folder can be found.
std::string UserDataHome();

// The UTF-8 file-system name of a path, and back.
std::string PathToNative(std::u16string_view path);
std::u16string PathFromNative(std::string_view path);

// True when something exists at path (a file or a folder).
bool PathExists(std::u16string_view path);

// Creates path and its missing parents. True when the folder exists afterwards.
bool CreateFolders(std::u16string_view path);

// The full name of an executable file called name: name itself when it holds a '/', otherwise
// the first match in the folders of path_list (a PATH-style list; empty entries mean the current
// directory). Empty when nothing executable is found.
std::string FindExecutable(std::string_view name, std::string_view path_list);
