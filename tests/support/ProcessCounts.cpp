/*
 * Reads process figures from Linux's /proc, building each path in one helper where ID 0 means the
 * calling process; descriptors and threads are counted as folder entries.
 */
#include "ProcessCounts.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace JoyvaneTest {

namespace {

std::string ProcessPath(pid_t process, const char* entry) {
    return "/proc/" + (process == 0 ? std::string("self") : std::to_string(process)) + "/" + entry;
}

int CountEntries(pid_t process, const char* folder) {
    const std::string path = ProcessPath(process, folder);
    int count = 0;
    // A folder that cannot be opened counts as 0 entries.
    if (DIR* entries = opendir(path.c_str())) {
        while (dirent* entry = readdir(entries)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(entries);
    }
    return count;
}

} // namespace

int CountOpenDescriptors(pid_t process) {
    const int listed = CountEntries(process, "fd");
    // Listing our own folder opens one more descriptor, which appears in it: 5 entries mean 4.
    return process == 0 ? listed - 1 : listed;
}

int CountThreads(pid_t process) {
    return CountEntries(process, "task");
}

long ResidentKiB(pid_t process) {
    std::ifstream status(ProcessPath(process, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // Drops the six characters of the label; stol skips the blanks and stops before the
            // unit, so "VmRSS:  1234 kB" gives 1234.
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

long CountCpuTicks(pid_t process) {
    std::ifstream file(ProcessPath(process, "stat"));
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start with the state; user and
    // system time are the 12th and 13th of them.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    // Skips the state and the ten fields after it, leaving user time next.
    for (int i = 0; i < 11; ++i) {
        fields >> field;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

} // namespace JoyvaneTest
