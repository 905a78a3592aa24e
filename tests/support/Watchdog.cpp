/*
 * A thread sleeps on a condition variable until the destructor sets done under the shared mutex,
 * and aborts the process if the time runs out first.
 */
#include "Watchdog.h"

#include <cstdlib>
#include <iostream>

namespace JoyvaneTest {

Watchdog::Watchdog(std::chrono::seconds time, std::string what)
    : thread([this, time, what = std::move(what)] {
          std::unique_lock<std::mutex> guard(lock);
          // The predicate also covers a destructor that ran before this wait began, whose
          // notification nobody heard.
          if (!disarmed.wait_for(guard, time, [this] { return done; })) {
              std::cerr << "watchdog: " << what << " did not finish in time" << std::endl;
              std::abort();
          }
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    disarmed.notify_one();
    thread.join();
}

} // namespace JoyvaneTest
