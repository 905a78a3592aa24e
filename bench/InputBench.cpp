// Measures synthetic input: the cost of one injected event with a kept display connection
// against a connection per event, and button events from a UDP datagram on loopback to the
// key event that another X client sees, as latency and as sustained rate, for joyvane-server
// and for a minimal reference receiver side by side; and the latency of a player's press that
// comes right after another player's controller was removed.
#include "RawInputRecorder.h"
#include "TestServer.h"

#include "DatagramBatch.h"
#include "PadDevice.h"
#include "UinputDevice.h"
#include "XTestInjector.h"

#include "Datagrams.h"
#include "KeyNames.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using Clock = std::chrono::steady_clock;
using JoyvaneTest::RawInputRecorder;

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
    // Events per flush: one for a lone press, a full receive batch for a burst.
    auto kept = [&](int perFlush) {
        injector.SendKeyEvent(XK_Shift_L, 0);
        injector.Flush();
        Settle(observer);
        auto start = Clock::now();
        for (int i = 0; i < keptEvents; ++i) {
            injector.SendKeyEvent(XK_Shift_L, i % 2 == 0 ? 1 : 0);
            if ((i + 1) % perFlush == 0) {
                injector.Flush();
            }
        }
        injector.Flush();
        Settle(observer);
        return Microseconds(Clock::now() - start) / keptEvents;
    };
    double flushedEach = kept(1);
    double flushedBatch = kept(DatagramBatch::Capacity);

    auto start = Clock::now();
    for (int i = 0; i < openedEvents; ++i) {
        InjectWithOwnConnection(XK_Shift_L, i % 2 == 0);
    }
    Settle(observer);
    double opened = Microseconds(Clock::now() - start) / openedEvents;
    XCloseDisplay(observer);

    std::printf("injection cost per event\n");
    std::printf("  kept connection, a flush per event:  %8.2f us  (%d events)\n", flushedEach,
                keptEvents);
    std::printf("  kept connection, a flush per %d:     %8.2f us  (%d events)\n",
                DatagramBatch::Capacity, flushedBatch, keptEvents);
    std::printf("  connection per event:                %8.2f us  (%d events)\n", opened,
                openedEvents);
    std::printf("  ratio, connection per event / kept:  %8.1f x\n", opened / flushedEach);
}

// The least a receiver of button events can do, for comparison: one kept X connection, a
// blocking receive, the "Z" key pressed or released by the event's state, and a flush after
// every event. It keeps the system's default receive buffer.
class ReferenceReceiver {
public:
    ReferenceReceiver() : display(XOpenDisplay(nullptr)) {
        keycode = XKeysymToKeycode(display, XK_z);
        socket.Bind("127.0.0.1", 0, true);
        thread = std::thread([this] { Receive(); });
    }
    ~ReferenceReceiver() {
        stopping = true;
        socket.Shutdown();
        thread.join();
        XCloseDisplay(display);
    }

    int GetPort() const { return socket.GetLocalPort(); }

private:
    void Receive() {
        std::array<unsigned char, Joyvane::DatagramCapacity> buffer;
        while (!stopping) {
            uint32_t sender = 0;
            int length = socket.RecvFrom(buffer.data(), static_cast<int>(buffer.size()), sender);
            auto datagram = Joyvane::DecodeDatagram(buffer.data(), length);
            if (const auto* event = std::get_if<Joyvane::ButtonEvent>(&datagram)) {
                XTestFakeKeyEvent(display, keycode, event->state != 0, CurrentTime);
                XFlush(display);
            }
        }
    }

    Display* display;
    KeyCode keycode = 0;
    Socket socket;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// What one receiver achieved in one run.
struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int latencyLost = 0;
    // The highest rate sent with none lost, and the rate delivered at the first step that lost
    // some (infinite when none did).
    long lossless = 0;
    long firstLosing = 0;
    double saturation = std::numeric_limits<double>::infinity();
};

// Sends button events of one session to one port and watches them arrive as key events.
class Sender {
public:
    Sender(RawInputRecorder& recorder, int port, uint32_t session)
        : recorder(recorder), port(port), session(session) {
        udp.Bind("127.0.0.1", 0, true);
    }

    // Button 8 of the built-in gamepad is "Z": every event is a press or a release.
    void Send(long index) {
        auto bytes = Joyvane::EncodeButtonEvent({session, 8, index % 2 == 0 ? 1 : 0});
        udp.SendTo(bytes.data(), Joyvane::ButtonEventSize, inet_addr("127.0.0.1"), port);
    }

    // Adds the latency of each of events presses and releases, sent one at a time, to
    // latencies; counts those that never arrived as lost.
    void Latency(int events, std::vector<double>& latencies, Figures& figures) {
        for (int i = 0; i < events; ++i) {
            long before = recorder.Count();
            auto sent = Clock::now();
            Send(i);
            if (!recorder.WaitBeyond(before, sent + std::chrono::seconds(1))) {
                ++figures.latencyLost;
                continue;
            }
            latencies.push_back(Microseconds(recorder.Last() - sent));
        }
    }

    // Sends rate events per second for two seconds, one batch every millisecond, sleeping in
    // between so the sender leaves the cores to the receiver and the X server. Stops at the
    // first rate that loses events.
    void Throughput(Figures& figures) {
        std::printf("    sustained (2 s at each rate):");
        for (long rate : {5000L, 10000L, 20000L, 30000L, 40000L, 50000L, 60000L, 70000L, 80000L,
                          90000L, 100000L, 120000L, 140000L, 160000L, 200000L}) {
            double delivered = 0;
            double sentRate = 0;
            long lost = Burst(rate, rate * 2, delivered, sentRate);
            std::printf(" %ldk", rate / 1000);
            if (sentRate < 0.95 * static_cast<double>(rate)) {
                std::printf("(sent at %.0fk)", sentRate / 1000);
            }
            if (lost == 0) {
                // A sender that fell behind proves only the rate it reached.
                figures.lossless =
                    std::max(figures.lossless, std::min(rate, static_cast<long>(sentRate)));
                continue;
            }
            figures.firstLosing = rate;
            figures.saturation = delivered;
            std::printf(" lost %ld, delivered %.0f/s", lost, delivered);
            break;
        }
        std::printf("\n");
    }

private:
    // The number of events that never arrived; delivered is the rate at which the others
    // arrived, from the first send to the last arrival.
    long Burst(long rate, long events, double& delivered, double& sentRate) {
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
        sentRate = static_cast<double>(events) / (Microseconds(Clock::now() - start) / 1e6);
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
        delivered = static_cast<double>(seen) / (Microseconds(recorder.Last() - start) / 1e6);
        return events - seen;
    }

    RawInputRecorder& recorder;
    int port;
    uint32_t session;
    Socket udp;
};

std::string LoadAverage() {
    std::string line;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        char text[128] = {};
        if (std::fgets(text, sizeof text, file)) {
            line = text;
        }
        std::fclose(file);
    }
    return line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Summarize(std::vector<double>& latencies, Figures& figures) {
    if (latencies.empty()) {
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double fraction) {
        return latencies[static_cast<std::size_t>(fraction * (latencies.size() - 1))];
    };
    figures.p50 = at(0.50);
    figures.p99 = at(0.99);
    figures.max = latencies.back();
    std::printf("    latency (%zu events): p50 %.1f us  p99 %.1f us  max %.1f us  lost %d\n",
                latencies.size(), figures.p50, figures.p99, figures.max, figures.latencyLost);
}

// Infinite when only the reference reached zero (it lost events at the first rate).
double Ratio(double ours, double reference) {
    if (std::isinf(ours) && std::isinf(reference)) {
        return 1;
    }
    if (reference == 0) {
        return ours == 0 ? 1 : std::numeric_limits<double>::infinity();
    }
    return ours / reference;
}

// Runs of both receivers on the same sender and observer. Latency is taken in blocks that
// alternate between the two, so that a change of load weighs on both alike; the rates are
// stepped up for one and then the other, the first alternating between runs. Prints each run
// and the median ratios.
void CompareWithReference(RawInputRecorder& recorder, bool rates) {
    const int runs = 5;
    const int blocks = 10;
    const int blockEvents = 1000;
    // joyvane-server in this process, its session holding the built-in gamepad.
    JoyvaneTest::TestServer fixture(std::make_unique<XTestInjector>());
    Server& server = fixture.GetServer();
    uint32_t session = fixture.OpenSession(true);
    server.Start();
    ReferenceReceiver reference;
    Sender toServer(recorder, server.GetInputPort(), session);
    Sender toReference(recorder, reference.GetPort(), 0);
    std::vector<Figures> ours(runs), theirs(runs);
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d (load average %s)\n", run + 1, LoadAverage().c_str());
        std::vector<double> ourLatencies, theirLatencies;
        for (int block = 0; block < blocks * 2; ++block) {
            const bool serverTurn = (block + run) % 2 == 1;
            (serverTurn ? toServer : toReference)
                .Latency(blockEvents, serverTurn ? ourLatencies : theirLatencies,
                         serverTurn ? ours[run] : theirs[run]);
        }
        for (int turn = 0; turn < 2; ++turn) {
            const bool serverTurn = (turn + run) % 2 == 1;
            std::printf("  %s\n", serverTurn ? "joyvane-server" : "reference");
            Figures& figures = serverTurn ? ours[run] : theirs[run];
            Summarize(serverTurn ? ourLatencies : theirLatencies, figures);
            if (rates) {
                (serverTurn ? toServer : toReference).Throughput(figures);
            }
        }
    }

    std::printf("\n%-22s %10s %12s %10s %10s\n", "", "lossless", "saturation", "p50", "p99");
    for (int run = 0; run < runs; ++run) {
        for (bool serverRow : {false, true}) {
            const Figures& f = serverRow ? ours[run] : theirs[run];
            std::printf("run %d %-16s %8ld/s %10.0f/s %7.1f us %7.1f us\n", run + 1,
                        serverRow ? "joyvane-server" : "reference", f.lossless, f.saturation, f.p50,
                        f.p99);
        }
    }
    std::vector<double> lossless, saturation, p50, p99;
    for (int run = 0; run < runs; ++run) {
        lossless.push_back(Ratio(static_cast<double>(ours[run].lossless),
                                 static_cast<double>(theirs[run].lossless)));
        saturation.push_back(Ratio(ours[run].saturation, theirs[run].saturation));
        p50.push_back(Ratio(ours[run].p50, theirs[run].p50));
        p99.push_back(Ratio(ours[run].p99, theirs[run].p99));
    }
    std::printf("median ratios joyvane-server / reference over %d runs: lossless %.2fx, "
                "saturation %.2fx, p50 %.2fx, p99 %.2fx\n",
                runs, Median(lossless), Median(saturation), Median(p50), Median(p99));
    std::printf("(a saturation of inf means no rate lost events)\n");
}

// Xlib's macro of that name would hide the controller's member.
#undef NextRequest

// A controller device that goes as the kernel's does through UinputDevice: not before Linger
// has passed since its last events. It sends nowhere: the machine may have no /dev/uinput.
class LingeringPad : public PadDevice {
public:
    ~LingeringPad() override { std::this_thread::sleep_until(lastSend + UinputDevice::Linger); }
    void Send(const std::vector<PadEvent>&) override { lastSend = Clock::now(); }
    std::optional<PadRequest> NextRequest() override { return std::nullopt; }
    void Answer(const PadRequest&, int32_t) override {}

private:
    Clock::time_point lastSend = Clock::now();
};

// A player on a controller presses and leaves; another player presses right after, and the
// latency of that press is taken. The removal's wait for the kernel must not come before it.
void BenchPressAfterRemoval(RawInputRecorder& recorder) {
    JoyvaneTest::TestServer fixture(
        std::make_unique<XTestInjector>(), Server::NoWebPort,
        [](const PadIdentity&, const std::string&) { return std::make_unique<LingeringPad>(); });
    Server& server = fixture.GetServer();
    fixture.StoreConfiguration(
        "Pads", {{8, {{Joyvane::PadKey(Joyvane::PadOutput::A), Joyvane::NoKey, Joyvane::NoKey}}}});
    const uint32_t staying = fixture.OpenSession(true);
    server.Start();
    Sender player(recorder, server.GetInputPort(), staying);
    const int rounds = 50;
    std::vector<double> latencies;
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        const uint32_t leaving = fixture.OpenPlayer("Pads");
        Sender(recorder, server.GetInputPort(), leaving).Send(0);
        // Its controller is made; then it leaves, and the other presses at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.Disconnect(leaving);
        const long before = recorder.Count();
        const auto sent = Clock::now();
        player.Send(0);
        if (recorder.WaitBeyond(before, sent + std::chrono::seconds(1))) {
            latencies.push_back(Microseconds(recorder.Last() - sent));
        } else {
            ++figures.latencyLost;
        }
        const long pressed = recorder.Count();
        player.Send(1);
        recorder.WaitBeyond(pressed, Clock::now() + std::chrono::seconds(1));
        // The device's linger passes before the next round.
        std::this_thread::sleep_for(UinputDevice::Linger + std::chrono::milliseconds(20));
    }
    std::printf("a press right after another player's controller was removed (%d rounds)\n",
                rounds);
    Summarize(latencies, figures);
}

} // namespace

int main(int argc, char** argv) {
    // "latency" alone skips the injection cost and the rates: a quicker look at latency;
    // "removal" measures only a press after a controller's removal.
    const bool latencyOnly = argc > 1 && std::string(argv[1]) == "latency";
    const bool removalOnly = argc > 1 && std::string(argv[1]) == "removal";
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "input-bench: needs DISPLAY (run it through bench/run-input-bench)\n");
        return 1;
    }
    if (!latencyOnly && !removalOnly) {
        BenchInjectionCost();
    }
    RawInputRecorder recorder(false);
    if (!recorder.IsWatching()) {
        std::fprintf(stderr, "input-bench: the display has no XInput2\n");
        return 1;
    }
    if (!removalOnly) {
        CompareWithReference(recorder, !latencyOnly);
    }
    BenchPressAfterRemoval(recorder);
    return 0;
}
