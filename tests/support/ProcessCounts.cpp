#include "ProcessCounts.h"

#include <dirent.h>

#include <string>

namespace JoyvaneTest {

namespace {

int CountEntries(pid_t process, const char* folder) {
    const std::string path =
        "/proc/" + (process == 0 ? std::string("self") : std::to_string(process)) + "/" + folder;
    int count = 0;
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
    return process == 0 ? listed - 1 : listed;
}

int CountThreads(pid_t process) {
    return CountEntries(process, "task");
}

} // namespace JoyvaneTest
