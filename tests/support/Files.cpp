/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and lists a folder as a
 * sorted set, so results compare equal whatever order the system lists.
 */
#include "Files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace JoyvaneTest {

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Also catches a failed open, which leaves the stream in a failed state.
    if (!out) {
        throw std::runtime_error("could not write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace JoyvaneTest
