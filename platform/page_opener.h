// Opening a web page for the user, the one way the launcher does it (product pages, the site,
// the footer link): the user's browser with the address as its one argument, or, when no
// browser can be found, the desktop's handler for web pages.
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

// The Exec line of the desktop's default text/html handler (xdg-mime's answer looked up in the
// applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS); empty when there is none.
std::string HtmlHandlerExecLine();

// The argument vector for an Exec line and a target: the line is split into arguments
// (double quotes and backslash escapes as desktop entries use them), cut where the first
// file or URL placeholder (%u %U %f %F) starts, other field codes dropped, and the target
// appended as one argument of its own. Empty for an empty line.
std::vector<std::string> HandlerArguments(std::string_view exec_line, const std::string& target);
