/*
 * Finds an input device by its name under /dev/input and reads its events against deadlines on the
 * steady clock. Find and Exists both scan through OpenByName; Find hands the open descriptor and
 * libevdev handle to a reader that owns them until its destructor, while Exists releases them at
 * once. WaitFor and ReadUntilQuiet are loops over Next, which takes events from libevdev and
 * sleeps in poll only when there are none.
 */
#include "EvdevReader.h"

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace JoyvaneTest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever". Part milliseconds are cut
// off, so 0.4 ms left gives 0.
int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Plain handles with no destructor: whoever receives one must free the device and close the
// descriptor.
struct Opened {
    int descriptor;
    libevdev* device;
    std::string node;
};

// Opens every event node in turn until one has the name.
std::optional<Opened> OpenByName(const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/input", error)) {
        const std::string node = entry.path().string();
        if (entry.path().filename().string().rfind("event", 0) != 0) {
            continue;
        }
        // Non-blocking, so that an idle device gives Next -EAGAIN instead of holding it past its
        // deadline.
        const int descriptor = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        libevdev* device = nullptr;
        if (libevdev_new_from_fd(descriptor, &device) == 0) {
            if (name == libevdev_get_name(device)) {
                return Opened{descriptor, device, node};
            }
            libevdev_free(device);
        }
        // Reached when libevdev refuses the node or the name differs; libevdev_free leaves the
        // descriptor open.
        close(descriptor);
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<EvdevReader> EvdevReader::Find(const std::string& name,
                                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto opened = OpenByName(name)) {
            return std::unique_ptr<EvdevReader>(
                new EvdevReader(opened->descriptor, opened->device, opened->node));
        }
        // Checked after the scan, so even a zero limit looks once.
        if (Clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool EvdevReader::Exists(const std::string& name) {
    const auto opened = OpenByName(name);
    if (opened) {
        libevdev_free(opened->device);
        close(opened->descriptor);
    }
    return opened.has_value();
}

EvdevReader::EvdevReader(int descriptor, libevdev* device, std::string node)
    : descriptor(descriptor), device(device), node(std::move(node)) {}

EvdevReader::~EvdevReader() {
    libevdev_free(device);
    close(descriptor);
}

std::optional<input_event> EvdevReader::Next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        input_event event{};
        const int status = libevdev_next_event(device, LIBEVDEV_READ_FLAG_NORMAL, &event);
        if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
            return event;
        }
        if (status == LIBEVDEV_READ_STATUS_SYNC) {
            // The reader fell behind and the kernel dropped events; what follows is the
            // device's state now, which the tests read like any other events.
            continue;
        }
        // Any other error, such as -ENODEV once the device is gone, ends the wait at once and
        // looks like a timeout to the caller.
        if (status != -EAGAIN) {
            return std::nullopt;
        }
        // Polling comes only after -EAGAIN: events libevdev has already buffered would not make
        // the descriptor readable.
        pollfd waiting{descriptor, POLLIN, 0};
        if (poll(&waiting, 1, Remaining(deadline)) <= 0) {
            return std::nullopt;
        }
    }
}

bool EvdevReader::WaitFor(const std::function<bool(const input_event&)>& condition,
                          std::chrono::milliseconds limit, std::vector<input_event>* seen) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // With no time left Next still returns an event that is already waiting, so a late match
        // counts.
        const auto event = Next(std::chrono::milliseconds(Remaining(deadline)));
        if (!event) {
            return false;
        }
        if (seen) {
            seen->push_back(*event);
        }
        if (condition(*event)) {
            return true;
        }
    }
}

std::vector<input_event> EvdevReader::ReadUntilQuiet(std::chrono::milliseconds quiet,
                                                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<input_event> events;
    while (Clock::now() < deadline) {
        // The shorter wait wins: with quiet 700 ms and 200 ms left to the limit, it waits 200 ms.
        const auto event = Next(std::min(quiet, std::chrono::milliseconds(Remaining(deadline))));
        if (!event) {
            break;
        }
        events.push_back(*event);
    }
    return events;
}

} // namespace JoyvaneTest
