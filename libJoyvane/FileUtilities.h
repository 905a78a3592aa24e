#pragma once

#include "DataSink.h"

#include <sys/types.h>

#include <functional>
#include <string>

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

// Writes the file through write into a temporary file beside it (".saving-XXXXXX", mode 0600) and
// renames that over path, so that a failed save leaves the old file whole. False when write, a
// write or the rename failed; nothing is left behind then.
bool WriteFileAtomically(const std::string& path, const std::function<bool(DataSink&)>& write);

} // namespace Joyvane
