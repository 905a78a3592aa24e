#pragma once

#include <chrono>
#include <functional>

namespace JoyvaneTest {

// Polls a condition that other threads or processes make true until it holds or the deadline
// passes; true when it held.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace JoyvaneTest
