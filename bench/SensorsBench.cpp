// Measures a page's Sensors message on the server's own road: from the moment the WebSocket
// message is handed to the socket to the moment the motion controller's input report leaves for
// the kernel, written into one end of a socket pair that stands for /dev/uhid (the kernel's
// driver is not needed to see when the report is written). One message at a time gives the
// latency; 100 a second for 10 seconds, the phone's sensor rate, shows whether it grows (a queue
// would make the last ones later than the first).
#include "MotionPadDevice.h"
#include "PadIdentity.h"
#include "TestServer.h"
#include "WebTestClient.h"

#include "WebMessages.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace Joyvane;
using JoyvaneTest::TestServer;
using JoyvaneTest::WebTestClient;

namespace {

constexpr int PingPongMessages = 2000;
constexpr auto SustainedPeriod = std::chrono::milliseconds(10);
constexpr int SustainedMessages = 1000;
// A message's number rides in its gyroscope: x the number within a thousand, y the thousands,
// in whole degrees a second, which the report carries in steps of gyroPerDegreePerSecond.
constexpr int Block = 1000;

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

WebSensors Numbered(int number) {
    WebSensors sensors;
    sensors.gyro[0] = static_cast<int16_t>(number % Block * 10);
    sensors.gyro[1] = static_cast<int16_t>(number / Block * 10);
    sensors.accel[1] = 981;
    return sensors;
}

// The kernel's end of the one motion controller the server makes, and what arrives there.
class KernelEnd {
public:
    // Makes the motion controller on a socket pair; the server makes no other kind here.
    PadBank::DeviceMaker Maker() {
        return [this](const PadIdentity& identity,
                      const std::string& name) -> std::unique_ptr<PadDevice> {
            if (!identity.hid) {
                throw std::runtime_error("only motion controllers here");
            }
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
                throw std::runtime_error("no socket pair");
            }
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
            kernel.store(ends[1]);
            return std::make_unique<MotionPadDevice>(identity, name, ends[0]);
        };
    }

    ~KernelEnd() {
        if (kernel.load() >= 0) {
            close(kernel.load());
        }
    }

    // The number of the next input report within the limit, with when it was read; -1 when
    // none came.
    int NextReport(Clock::time_point& when, std::chrono::milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        for (;;) {
            const int descriptor = kernel.load();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() < 0) {
                return -1;
            }
            if (descriptor < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            pollfd watched{descriptor, POLLIN, 0};
            if (poll(&watched, 1, static_cast<int>(left.count())) != 1) {
                return -1;
            }
            uhid_event event{};
            if (read(descriptor, &event, sizeof event) <= 0) {
                return -1;
            }
            when = Clock::now();
            if (event.type == UHID_INPUT2) {
                const PadIdentity::Hid& hid = *MotionPadIdentity().hid;
                const auto raw = [&](std::size_t at) {
                    return static_cast<int16_t>(event.u.input2.data[at] |
                                                event.u.input2.data[at + 1] << 8);
                };
                return raw(hid.gyroOffset + 2) / hid.gyroPerDegreePerSecond * Block +
                       raw(hid.gyroOffset) / hid.gyroPerDegreePerSecond;
            }
        }
    }

private:
    std::atomic<int> kernel{-1};
};

std::unique_ptr<WebTestClient> Greeted(Server& server) {
    WebListener* web = server.GetWebListener();
    auto page = std::make_unique<WebTestClient>(web->GetPort());
    WebHello hello;
    hello.deviceID.fill(9);
    hello.name = "bench";
    if (!page->Upgrade("/ws?k=" + web->GetSecret()) || !page->SendMessage(EncodeWebHello(hello))) {
        throw std::runtime_error("the page could not open a session");
    }
    for (int frame = 0; frame < 3; ++frame) {
        page->ReadFrame();
    }
    return page;
}

void Print(const char* what, const std::vector<double>& latencies) {
    std::printf("%-58s p50 %7.1f us  p99 %7.1f us  (n=%zu)\n", what, Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), latencies.size());
}

} // namespace

int main() {
    KernelEnd kernel;
    TestServer test(nullptr, 0, kernel.Maker());
    Server& server = test.GetServer();
    server.Start();
    auto page = Greeted(server);
    Clock::time_point when;
    // The first message makes the controller: its report is not a measurement.
    page->SendMessage(EncodeWebSensors(Numbered(0)));
    if (kernel.NextReport(when, std::chrono::seconds(5)) != 0) {
        std::fprintf(stderr, "no motion controller was made\n");
        return 1;
    }

    // One at a time, 2 ms apart: within a page's budget of messages.
    std::vector<double> single;
    for (int number = 1; number <= PingPongMessages; ++number) {
        const Clock::time_point sent = Clock::now();
        page->SendMessage(EncodeWebSensors(Numbered(number)));
        int got = -1;
        while (got != number && (got = kernel.NextReport(when, std::chrono::seconds(1))) >= 0) {
        }
        if (got != number) {
            std::fprintf(stderr, "message %d never reached the device\n", number);
            return 1;
        }
        single.push_back(Microseconds(when - sent));
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(2));
    }
    Print("Sensors message to the uhid input report, one at a time", single);

    // 100 a second from a sender thread while this one reads the reports.
    std::vector<Clock::time_point> sentAt(SustainedMessages);
    std::vector<Clock::time_point> arrived(SustainedMessages);
    std::vector<bool> seen(SustainedMessages, false);
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
    std::thread sender([&] {
        for (int i = 0; i < SustainedMessages; ++i) {
            std::this_thread::sleep_until(start + i * SustainedPeriod);
            sentAt[i] = Clock::now();
            page->SendMessage(EncodeWebSensors(Numbered(Block + i)));
        }
    });
    int last = -1;
    while (last != Block + SustainedMessages - 1) {
        last = kernel.NextReport(when, std::chrono::seconds(2));
        if (last < 0) {
            break;
        }
        if (last >= Block && last < Block + SustainedMessages) {
            arrived[last - Block] = when;
            seen[last - Block] = true;
        }
    }
    sender.join();
    // All of them, the first 2 seconds and the last 2.
    std::vector<double> all, opening, later;
    int dropped = 0;
    for (int i = 0; i < SustainedMessages; ++i) {
        if (!seen[i]) {
            ++dropped;
            continue;
        }
        const double latency = Microseconds(arrived[i] - sentAt[i]);
        all.push_back(latency);
        if (i < SustainedMessages / 5) {
            opening.push_back(latency);
        } else if (i >= SustainedMessages * 4 / 5) {
            later.push_back(latency);
        }
    }
    Print("at 100 a second for 10 s, all", all);
    Print("at 100 a second, the first 2 s", opening);
    Print("at 100 a second, the last 2 s", later);
    std::printf("at 100 a second: %d of %d messages replaced by a newer one before the report\n",
                dropped, SustainedMessages);
    return 0;
}
