#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace JoyvaneTest {

// Aborts the process with a message when not disarmed within the time, so that a hang fails
// the test run quickly instead of holding it until the CTest timeout.
class Watchdog {
public:
    Watchdog(std::chrono::seconds time, std::string what);
    ~Watchdog();

private:
    std::mutex lock;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;
};

} // namespace JoyvaneTest
