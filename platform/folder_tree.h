// Whole folders below a folder descriptor: made with a fresh name, and removed with everything
// in them, never following a symbolic link (a link is removed itself, not what it points at).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Removes name inside the folder open at parent_fd: a file, a link, or a folder with everything
// below it. Goes on past what cannot be removed and returns the error number of the first such
// failure, or 0 when nothing is left (a name that is not there counts as removed). Folders of
// any depth are removed with a bounded number of descriptors open.
int RemoveTreeAt(int parent_fd, const std::string& name);

// Makes a new folder inside parent_fd named prefix followed by eight random letters and digits,
// with mode (less the umask), and stores its name in *name. Returns 0 or the error number.
int MakeUniqueFolderAt(int parent_fd, const std::string& prefix, mode_t mode, std::string* name);

// Renames name inside parent_fd to prefix followed by eight random letters and digits, never
// over anything that is there, and stores the new name in *moved. Returns 0 or the error number
// (ENOENT when there is nothing called name).
int MoveAsideAt(int parent_fd, const std::string& name, const std::string& prefix, std::string* moved);

// The names inside the folder open at fd ("." and ".." left out), in the order the file system
// gives them; empty when it cannot be read. fd's own offset is left as it is.
std::vector<std::string> NamesAt(int fd);
