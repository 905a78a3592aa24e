#pragma once

namespace JoyvaneTest {

// What the process holds now, read from /proc/self; the listing's own descriptor not counted.
int CountOpenDescriptors();
int CountThreads();

} // namespace JoyvaneTest
