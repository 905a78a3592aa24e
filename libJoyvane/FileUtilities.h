#pragma once

#include <string>
#include <sys/types.h>

namespace Joyvane {

// HOME + "/.JoyvaneServer"; throws "Could not determine user's HOME directory." without HOME.
std::string UserFolderPath();
// The folder of the built-in gamepad, fixed when the program is built.
std::string ShareFolderPath();

void MakeFolder(const std::string& path, mode_t mode);
bool FileExists(const std::string& path);

// Throws source + ": File not found." or destination + ": File could not be opened for
// writing."; returns false when a read or write failed part way, true when the copy is whole.
bool CopyFile(const std::string& source, const std::string& destination);

// True when the entry was removed.
bool DeleteFile(const std::string& path);

} // namespace Joyvane
