/*
 * Keeps injected events in a list under one mutex and wakes waiting threads whenever the list
 * grows or a flush comes. Both Send methods go through Record, which appends the event and raises
 * recorded; Flush copies recorded into flushed, which is what WaitForFlushed watches.
 */
#include "RecordingInjector.h"

#include <chrono>

void RecordingInjector::SendKeyEvent(int32_t keysym, int32_t value) {
    Record(KeyEvent(keysym, value));
}

void RecordingInjector::SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) {
    Record(MouseEvent(button, value, dx, dy));
}

void RecordingInjector::Flush() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // With five events recorded and three of them taken, this still gives 5, because recorded
        // does not shrink as the list does.
        flushed = recorded;
        ++flushes;
    }
    changed.notify_all();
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

// Looks at the list as it is now, so events already taken do not help to reach count.
bool RecordingInjector::WaitForEvents(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return events.size() >= count; });
}

bool RecordingInjector::WaitForFlushed(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return flushed >= count; });
}

std::size_t RecordingInjector::GetFlushes() const {
    std::lock_guard<std::mutex> guard(lock);
    return flushes;
}

void RecordingInjector::Record(const Event& event) {
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        ++recorded;
    }
    changed.notify_all();
}
