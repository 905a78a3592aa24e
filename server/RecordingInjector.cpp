/*
 * Keeps key and mouse events in a list in place of injecting them, so that other threads can copy,
 * take or wait for them. Both senders go through Record, which appends under the lock and wakes
 * the waiters.
 */
#include "RecordingInjector.h"

#include <chrono>

void RecordingInjector::SendKeyEvent(int32_t keysym, int32_t value) {
    Record(KeyEvent(keysym, value));
}

void RecordingInjector::SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) {
    Record(MouseEvent(button, value, dx, dy));
}

std::vector<RecordingInjector::Event> RecordingInjector::GetEvents() const {
    std::lock_guard<std::mutex> guard(lock);
    return events;
}

std::vector<RecordingInjector::Event> RecordingInjector::TakeEvents() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Event> taken;
    taken.swap(events);
    return taken;
}

// Counts the events in the list now, including those from before the call but not those already
// taken; false when the time runs out first.
bool RecordingInjector::WaitForEvents(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock);
    return recorded.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return events.size() >= count; });
}

void RecordingInjector::Record(const Event& event) {
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    // Notified after the lock is released, so that a woken waiter can take it at once.
    recorded.notify_all();
}
