// Opening a web page or a folder for the user, the one way the launcher does it (product pages,
// the site, the footer link; a program's folder): for a page the user's browser with the address
// as its one argument, or, when no browser can be found, the desktop's handler for web pages;
// for a folder the desktop's opener (xdg-open), else its handler for folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Opens address: the browser FindBrowserPath names, else the default text/html handler
// (HtmlHandlerExecLine), started detached with an argument vector, never through a shell.
// Returns 0 when a program was started, ENOENT when there is nothing to open the page with,
// EINVAL for an empty address or one starting with '-' (a program would take it for an
// option), or the error of the start.
int OpenPage(const std::string& address);

// Opens folder (an absolute path) in the desktop's file manager: xdg-open found on PATH, else the
// default inode/directory handler, started detached with the folder as one argument. Returns 0
// when a program was started, ENOENT when there is nothing to open it with, EINVAL for a path
// that is not absolute, or the error of the start.
int OpenFolder(const std::string& folder);

// The Exec line of the desktop's default handler of a MIME type (xdg-mime's answer looked up in
// the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS); empty when there is none.
std::string HandlerExecLine(const std::string& mime_type);
// HandlerExecLine("text/html").
std::string HtmlHandlerExecLine();

// The argument vector for an Exec line and a target: the line is split into arguments
// (double quotes and backslash escapes as desktop entries use them), cut where the first
// file or URL placeholder (%u %U %f %F) starts, other field codes dropped, and the target
// appended as one argument of its own. Empty for an empty line.
std::vector<std::string> HandlerArguments(std::string_view exec_line, const std::string& target);
