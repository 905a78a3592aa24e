// Measures synthetic input: the cost of one injected event with a kept display connection
// against a connection per event, and button events from a UDP datagram on loopback to the
// key event that another X client sees, as latency and as sustained rate.
#include "Server.h"
#include "XTestInjector.h"

#include "Datagrams.h"
#include "Uuid.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The injector without a kept connection: open, look up, fake, close for every event.
void InjectWithOwnConnection(KeySym keysym, bool press) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode != 0) {
        XTestFakeKeyEvent(display, keycode, press, CurrentTime);
    }
    XCloseDisplay(display);
}

// Waits until the X server has handled everything sent so far by any client.
void Settle(Display* observer) {
    XSync(observer, False);
}

void BenchInjectionCost() {
    Display* observer = XOpenDisplay(nullptr);
    const int keptEvents = 20000;
    const int openedEvents = 2000;

    XTestInjector injector;
    injector.SendKeyEvent(XK_Shift_L, 0);
    auto start = Clock::now();
    for (int i = 0; i < keptEvents; ++i) {
        injector.SendKeyEvent(XK_Shift_L, i % 2 == 0 ? 1 : 0);
    }
    Settle(observer);
    double kept = Microseconds(Clock::now() - start) / keptEvents;

    start = Clock::now();
    for (int i = 0; i < openedEvents; ++i) {
        InjectWithOwnConnection(XK_Shift_L, i % 2 == 0);
    }
    Settle(observer);
    double opened = Microseconds(Clock::now() - start) / openedEvents;
    XCloseDisplay(observer);

    std::printf("injection cost per event\n");
    std::printf("  kept connection:      %8.2f us  (%d events)\n", kept, keptEvents);
    std::printf("  connection per event: %8.2f us  (%d events)\n", opened, openedEvents);
    std::printf("  ratio:                %8.1f x\n", opened / kept);
}

// Counts the key events that reach the X server from any client: XInput2 raw events on the
// root window, delivered for the XTest device like for a real keyboard.
class KeyEventRecorder {
public:
    KeyEventRecorder() : display(XOpenDisplay(nullptr)) {
        int event, error;
        XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
        int major = 2, minor = 2;
        XIQueryVersion(display, &major, &minor);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        wakeWindow = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                   CopyFromParent, 0, nullptr);
        XSync(display, False);
        thread = std::thread([this] { Watch(); });
    }
    ~KeyEventRecorder() {
        // A message from another connection ends the blocking wait for events.
        Display* waker = XOpenDisplay(nullptr);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = wakeWindow;
        message.xclient.format = 32;
        XSendEvent(waker, wakeWindow, False, 0, &message);
        XCloseDisplay(waker);
        thread.join();
        XCloseDisplay(display);
    }

    long Count() const { return count.load(std::memory_order_acquire); }
    // Blocks, without spinning, until more than `seen` events arrived or the deadline passed.
    bool WaitBeyond(long seen, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(arrivalLock);
        return arrived.wait_until(lock, deadline, [&] { return Count() > seen; });
    }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last.load())); }

private:
    void Watch() {
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage) {
                return;
            }
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode) {
                last.store(Clock::now().time_since_epoch().count());
                {
                    std::lock_guard<std::mutex> lock(arrivalLock);
                    count.fetch_add(1, std::memory_order_release);
                }
                arrived.notify_one();
            }
        }
    }

    Display* display;
    int opcode = 0;
    Window wakeWindow;
    std::thread thread;
    std::atomic<long> count{0};
    std::atomic<Clock::rep> last{0};
    std::mutex arrivalLock;
    std::condition_variable arrived;
};

class NetworkBench {
public:
    NetworkBench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "joyvane-bench-XXXXXX");
        userFolder = mkdtemp(pattern.data());
        server = std::make_unique<Server>(
            "127.0.0.1", 0, userFolder,
            std::filesystem::path(JOYVANE_BUILT_IN_GAMEPAD).parent_path().string());
        Joyvane::DeviceID deviceID{};
        session = server->OpenSession(deviceID, "bench");
        server->GetDeviceBySession(session)->SetGamePad(
            server->LoadGamePad(Joyvane::ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E")));
        server->Start();
        udp.Bind("127.0.0.1", 0, true);
    }
    ~NetworkBench() {
        server.reset();
        std::filesystem::remove_all(userFolder);
    }

    // Button 8 of the built-in gamepad is "Z": every event is a press or a release.
    void Send(long index) {
        auto bytes = Joyvane::EncodeButtonEvent({session, 8, index % 2 == 0 ? 1 : 0});
        udp.SendTo(bytes.data(), Joyvane::ButtonEventSize, inet_addr("127.0.0.1"),
                   server->GetInputPort());
    }

    void Latency(KeyEventRecorder& recorder, int events) {
        std::vector<double> latencies;
        int lost = 0;
        for (int i = 0; i < events; ++i) {
            long before = recorder.Count();
            auto sent = Clock::now();
            Send(i);
            if (!recorder.WaitBeyond(before, sent + std::chrono::seconds(1))) {
                ++lost;
                continue;
            }
            latencies.push_back(Microseconds(recorder.Last() - sent));
        }
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double fraction) {
            return latencies[static_cast<std::size_t>(fraction * (latencies.size() - 1))];
        };
        std::printf("button datagram to key event seen by another client (%d events)\n", events);
        std::printf("  p50 %8.1f us   p99 %8.1f us   max %8.1f us   lost %d\n", at(0.50), at(0.99),
                    latencies.back(), lost);
    }

    // Sends rate events per second, one batch every millisecond, sleeping in between so the
    // sender leaves the cores to the server and the X server; the number that never arrived.
    long Burst(KeyEventRecorder& recorder, long rate, long events) {
        long before = recorder.Count();
        auto start = Clock::now();
        const long perMillisecond = rate / 1000;
        for (long i = 0; i < events; ++i) {
            if (i % perMillisecond == 0) {
                std::this_thread::sleep_until(start +
                                              std::chrono::milliseconds(i / perMillisecond));
            }
            Send(i);
        }
        long seen = 0;
        auto idleSince = Clock::now();
        while (Clock::now() - idleSince < std::chrono::milliseconds(500)) {
            long now = recorder.Count() - before;
            if (now != seen) {
                seen = now;
                idleSince = Clock::now();
            }
            if (seen >= events) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return events - seen;
    }

    void Throughput(KeyEventRecorder& recorder) {
        std::printf("sustained button events (2 s at each rate)\n");
        long best = 0;
        for (long rate : {5000L, 10000L, 20000L, 40000L, 60000L, 80000L, 120000L, 160000L}) {
            long lost = Burst(recorder, rate, rate * 2);
            std::printf("  %7ld/s  lost %ld\n", rate, lost);
            if (lost == 0) {
                best = rate;
            } else {
                break;
            }
        }
        std::printf("  highest rate with none lost: %ld/s\n", best);
    }

private:
    std::string userFolder;
    std::unique_ptr<Server> server;
    uint32_t session = 0;
    Socket udp;
};

} // namespace

int main() {
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "input-bench: needs DISPLAY (run it through bench/run-input-bench)\n");
        return 1;
    }
    BenchInjectionCost();
    NetworkBench network;
    KeyEventRecorder recorder;
    network.Latency(recorder, 10000);
    network.Throughput(recorder);
    return 0;
}
