// The replaceable hook through which the hyperlink opens its target (tests put a recorder in its
// place); by default the page goes to the one page opener of the platform layer.
//
// Result codes follow the shell's convention: a value above 32 means success.
#pragma once

#include <QString>

#include <functional>

namespace link_opener {

inline constexpr int kOpened = 42;        // a program was started with the address
inline constexpr int kNoAssociation = 31; // nothing could open the address
inline constexpr int kNotStarted = 2;     // the program was found but could not be started

using Opener = std::function<int(const QString& target, bool newWindow)>;

// The opener used for every link; an empty function restores the default. Returns the one it
// replaces.
Opener SetOpener(Opener opener);
int Open(const QString& target, bool newWindow);

// The default: OpenPage (platform/page_opener.h) with the target, its result as a shell code.
int OpenWithDesktop(const QString& target, bool newWindow);

}  // namespace link_opener
