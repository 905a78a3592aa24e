// A second X client for the browser tests and the web benchmark. It writes one line to
// standard output for every key and mouse-button event that reaches the X server from any
// client, with the CLOCK_MONOTONIC time at which it saw the event:
//   key-press NAME NANOSECONDS, key-release NAME NANOSECONDS,
//   button-press N NANOSECONDS, button-release N NANOSECONDS
// and answers the lines it reads from standard input:
//   pointer    -> "pointer X Y"
//   warp X Y   -> "warped"
//   keys       -> "keys NAME..." (the keys down now)
// It prints "ready" once it watches, and ends at the end of its input.
#include "RawInputRecorder.h"
#include "XObserver.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using JoyvaneTest::RawInputRecorder;
using JoyvaneTest::XObserver;

// Guards standard output and the observer's display, which both threads use.
std::mutex outputLock;

std::string KeyName(Display* display, int keycode) {
    const char* name = XKeysymToString(XkbKeycodeToKeysym(display, keycode, 0, 0));
    return name ? name : "keycode" + std::to_string(keycode);
}

void Report(const RawInputRecorder::Event& event, const XObserver& observer) {
    using Event = RawInputRecorder::Event;
    static const char* const kinds[] = {"key-press", "key-release", "button-press",
                                        "button-release"};
    const std::string detail = event.kind <= Event::KeyUp ? KeyName(observer.Get(), event.detail)
                                                          : std::to_string(event.detail);
    // steady_clock is CLOCK_MONOTONIC, the clock of node's process.hrtime.
    const long long nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(event.time.time_since_epoch()).count();
    std::printf("%s %s %lld\n", kinds[event.kind], detail.c_str(), nanoseconds);
}

// Prints the recorder's events as they come until stopping is set.
void ReportEvents(RawInputRecorder& recorder, const XObserver& observer,
                  const std::atomic<bool>& stopping) {
    std::size_t reported = 0;
    while (!stopping) {
        recorder.WaitBeyond(static_cast<long>(reported),
                            RawInputRecorder::Clock::now() + std::chrono::milliseconds(100));
        const std::vector<RawInputRecorder::Event> events = recorder.GetEvents();
        std::lock_guard<std::mutex> lock(outputLock);
        for (; reported < events.size(); ++reported) {
            Report(events[reported], observer);
        }
        std::fflush(stdout);
    }
}

void Answer(const std::string& line, const XObserver& observer) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::lock_guard<std::mutex> lock(outputLock);
    if (command == "pointer") {
        auto [x, y] = observer.PointerPosition();
        std::printf("pointer %d %d\n", x, y);
    } else if (command == "warp") {
        int x = 0, y = 0;
        words >> x >> y;
        observer.Warp(x, y);
        std::printf("warped\n");
    } else if (command == "keys") {
        std::string down = "keys";
        for (int keycode = 8; keycode < 256; ++keycode) {
            if (observer.IsDown(static_cast<unsigned char>(keycode))) {
                down += " " + KeyName(observer.Get(), keycode);
            }
        }
        std::printf("%s\n", down.c_str());
    } else {
        std::printf("unknown %s\n", command.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main() {
    XObserver observer;
    RawInputRecorder recorder(true);
    if (!observer.Get() || !recorder.IsWatching()) {
        std::fprintf(stderr, "No X display with XInput 2.2.\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::atomic<bool> stopping{false};
    std::thread reporter([&] { ReportEvents(recorder, observer, stopping); });
    for (std::string line; std::getline(std::cin, line);) {
        Answer(line, observer);
    }
    stopping = true;
    reporter.join();
    return 0;
}
