#include "ProcessCounts.h"

#include <dirent.h>

namespace JoyvaneTest {

namespace {

int CountEntries(const char* folder) {
    int count = 0;
    if (DIR* entries = opendir(folder)) {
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

int CountOpenDescriptors() {
    return CountEntries("/proc/self/fd") - 1;
}

int CountThreads() {
    return CountEntries("/proc/self/task");
}

} // namespace JoyvaneTest
