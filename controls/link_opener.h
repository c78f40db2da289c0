// Opening a web address with the desktop's handlers, and the replaceable hook through which
// the hyperlink does it (tests put a recorder in its place).
//
// Result codes follow the shell's convention: a value above 32 means success.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace link_opener {

inline constexpr int kOpened = 42;        // the desktop's opener took the address
inline constexpr int kStarted = 33;       // the web-page handler was started
inline constexpr int kNoAssociation = 31; // nothing could open the address
inline constexpr int kNotStarted = 2;     // the handler was found but could not be started

using Opener = std::function<int(const QString& target, bool newWindow)>;

// The opener used for every link; an empty function restores the default. Returns the one it
// replaces.
Opener SetOpener(Opener opener);
int Open(const QString& target, bool newWindow);

// The default: the desktop's URL opener (xdg-open); when that fails, the handler registered
// for web pages (text/html), started directly with an argument vector.
int OpenWithDesktop(const QString& target, bool newWindow);

// The Exec line of the desktop's default text/html handler ("" when there is none).
QString HtmlHandlerExecLine();

// The argument vector for an Exec line and a target: the line is split into arguments
// (double quotes and backslash escapes as desktop entries use them), cut where the first
// file or URL placeholder (%u %U %f %F) starts, other field codes dropped, and the target
// appended as one argument of its own.
std::vector<std::string> HandlerArguments(const QString& execLine, const QString& target);

// Starts a program with an argument vector (no shell) without waiting for it; the child is
// reaped in the background. False when it cannot be started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Runs a program with an argument vector and returns what it writes to standard output
// (at most `limit` bytes); "" when it cannot be run or fails.
std::string RunForOutput(const std::vector<std::string>& argv, std::size_t limit = 65536);

}  // namespace link_opener
