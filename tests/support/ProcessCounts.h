#pragma once

#include <sys/types.h>

namespace JoyvaneTest {

// What a process holds now, read from /proc: this process when no ID is given, the listing's
// own descriptor not counted.
int CountOpenDescriptors(pid_t process = 0);
int CountThreads(pid_t process = 0);
// Resident memory in KiB (VmRSS), 0 when it cannot be read.
long ResidentKiB(pid_t process = 0);
// Processor time used in user and system mode, in clock ticks (sysconf(_SC_CLK_TCK) a second).
long CountCpuTicks(pid_t process = 0);

} // namespace JoyvaneTest
