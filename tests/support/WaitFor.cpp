/*
 * Tests the condition first and the clock second, so a condition that already holds succeeds even
 * with a zero deadline.
 */
#include "WaitFor.h"

#include <thread>

namespace JoyvaneTest {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace JoyvaneTest
