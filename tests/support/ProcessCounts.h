#pragma once

#include <sys/types.h>

namespace JoyvaneTest {

// What a process holds now, read from /proc: this process when no ID is given, the listing's
// own descriptor not counted.
int CountOpenDescriptors(pid_t process = 0);
int CountThreads(pid_t process = 0);

} // namespace JoyvaneTest
