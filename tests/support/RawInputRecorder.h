#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

// Xlib's own name for a connection; its header's macros stay out of the includers.
typedef struct _XDisplay Display;

namespace JoyvaneTest {

// Watches, from its own X connection and thread, the key and button presses and releases that
// reach the X server from any client: XInput2 raw events on the root window, which the server
// makes for the XTest devices like for real ones. Counts them and, when asked, keeps them in
// order of arrival.
class RawInputRecorder {
public:
    using Clock = std::chrono::steady_clock;

    struct Event {
        // In the order of the XInput2 raw event types.
        enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp };

        Kind kind = KeyDown;
        // The keycode or the core button number.
        int detail = 0;
        // When it reached this client.
        Clock::time_point time{};

        // The same input, whenever it came.
        bool operator==(const Event& other) const {
            return kind == other.kind && detail == other.detail;
        }
        // For test failures: "key 38 down".
        friend std::ostream& operator<<(std::ostream& out, const Event& event) {
            return out << (event.kind <= KeyUp ? "key " : "button ") << event.detail
                       << (event.kind == KeyDown || event.kind == ButtonDown ? " down" : " up");
        }
    };

    explicit RawInputRecorder(bool keepEvents);
    ~RawInputRecorder();
    RawInputRecorder(const RawInputRecorder&) = delete;
    RawInputRecorder& operator=(const RawInputRecorder&) = delete;

    // False when there is no X display or no XInput2.
    bool IsWatching() const { return watching; }
    long Count() const { return count.load(std::memory_order_acquire); }
    // Blocks, without spinning, until more than seen events arrived or the deadline passed.
    bool WaitBeyond(long seen, Clock::time_point deadline);
    // When the last event arrived.
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last.load())); }
    // The events kept so far (none unless keepEvents was given).
    std::vector<Event> GetEvents() const;

private:
    void Watch();

    Display* display;
    bool keepEvents;
    bool watching = false;
    int opcode = 0;
    unsigned long wakeWindow = 0;
    std::atomic<long> count{0};
    std::atomic<Clock::rep> last{0};
    std::vector<Event> events;
    mutable std::mutex arrivalLock;
    std::condition_variable arrived;
    std::thread thread;
};

} // namespace JoyvaneTest
