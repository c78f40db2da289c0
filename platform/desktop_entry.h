// Desktop integration for one user, after the freedesktop specifications: desktop entries
// (menu items) in <data home>/applications and icons in the hicolor theme under
// <data home>/icons. Texts and paths are UTF-8 file-system names.
#pragma once

#include <sys/types.h>

#include <string>

// The desktop entry file of application id under data_home: <data_home>/applications/<id>.desktop.
std::string DesktopEntryPath(const std::string& data_home, const std::string& id);

// The hicolor icon of id at size x size pixels under data_home:
// <data_home>/icons/hicolor/<size>x<size>/apps/<id>.png.
std::string HicolorIconPath(const std::string& data_home, const std::string& id, int size);

// A text as a desktop-entry string value: '\' and the control characters escaped.
std::string DesktopStringValue(const std::string& text);

// One argument of an Exec line, ready to stand in the file: quoted when it holds a character the
// Exec rules reserve, with '%' doubled, and escaped as a desktop-entry string value (so a '\' in
// the argument becomes four). A program started from the entry sees exactly argument.
std::string DesktopExecArgument(const std::string& argument);

// Writes content to path as one step: into a new file in the same folder (made with its missing
// parents), flushed, then renamed over path, so that readers see the old file or the whole new
// one, and a link at path is replaced rather than written through. Returns an empty text on
// success, else why it failed.
std::string WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode);
