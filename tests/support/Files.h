#pragma once

#include <set>
#include <string>

namespace JoyvaneTest {

// Replaces the file at path with bytes; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file, or nothing when it cannot be read.
std::string ReadFile(const std::string& path);
// The names of a folder's entries, without "." and "..".
std::set<std::string> FolderEntries(const std::string& folder);

} // namespace JoyvaneTest
