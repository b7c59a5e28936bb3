// Path and folder routines, and the per-user application folder.
//
// The path delimiter is "/". The application-data folder is the XDG config home:
// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config, else the empty text.
// No routine shows a message; only MakeFolder raises, and only for an empty path.
#pragma once

#include <string>

namespace culvane {

// path with "/" at its end; the empty path stays empty.
std::string AddTrailingDelimiter(const std::string& path);

// Whether path names an existing folder (a link counts by its target); false for a path ending
// in a blank, without asking the file system. An entry that cannot be examined for a reason
// other than its absence counts as existing.
bool FolderExists(const std::string& path);

// Creates the folder with its missing parents. True when it existed or has been created; true
// for the root. A relative name's parent part may be empty: such a name is not created.
bool ForceFolders(const std::string& path);

// 0: the folder existed, 1: it was created, -1: it could not be made.
// Raises EAssertionFailed for an empty path.
int MakeFolder(const std::string& path);

// The per-user application-data folder + "/" + name + "/"; creates nothing.
std::string GetUserAppFolder(const std::string& name);

// The same, after creating the folder when it is missing (failures show only later).
std::string GetAppDataFolder(const std::string& name);

// GetAppDataFolder(name) + name + ".ini".
std::string GetAppIniFile(const std::string& name);

} // namespace culvane
