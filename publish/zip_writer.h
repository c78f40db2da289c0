// Packs a program's folder into a zip archive the launcher's installer reads: every file and
// folder under it (sorted, so the same folder gives the same list), deflated, with its Unix
// permission bits and UTF-8 names. Classic zip: no file of 4 GiB or more, at most 65535 members.
#pragma once

#include <string>

// Writes the archive of folder to out_fd, an empty file open for writing. Links and
// anything but plain files and folders are refused, never followed. False with why.
bool ZipFolder(const std::string& folder, int out_fd, std::string* why);
