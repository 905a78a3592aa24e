#pragma once

#include "Injector.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// Records every event in order instead of injecting it, and how far the flushes reached, for
// tests and fuzzers. Safe to read from another thread than the one that injects.
class RecordingInjector : public Injector {
public:
    struct Event {
        enum Kind { Key, Mouse };

        Kind kind = Key;
        // The keysym of a key event, the button index of a mouse event.
        int32_t code = 0;
        int32_t value = 0;
        int32_t dx = 0;
        int32_t dy = 0;

        bool operator==(const Event&) const = default;
    };

    static Event KeyEvent(int32_t keysym, int32_t value) {
        return {Event::Key, keysym, value, 0, 0};
    }
    static Event MouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) {
        return {Event::Mouse, button, value, dx, dy};
    }

    void SendKeyEvent(int32_t keysym, int32_t value) override;
    void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) override;
    void Flush() override;

    std::vector<Event> GetEvents() const;
    // Hands out the events recorded so far and forgets them.
    std::vector<Event> TakeEvents();
    // True once at least count events are recorded, false when timeoutMs passed first.
    bool WaitForEvents(std::size_t count, int timeoutMs) const;
    // True once at least count events were flushed since recording began (TakeEvents does not
    // reset this count), false when timeoutMs passed first.
    bool WaitForFlushed(std::size_t count, int timeoutMs) const;
    // How many flushes there were, and how many events the last one handed on.
    std::size_t GetFlushes() const;

private:
    void Record(const Event& event);

    std::vector<Event> events;
    // Counted across TakeEvents, like the recorded events themselves.
    std::size_t recorded = 0;
    std::size_t flushed = 0;
    std::size_t flushes = 0;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
};
