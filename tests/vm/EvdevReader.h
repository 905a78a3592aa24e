#pragma once

#include <linux/input.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct libevdev;

namespace JoyvaneTest {

// An evdev device under /dev/input found by its name and read with libevdev, as a desktop or
// a game reads it; for the tests that run in the virtual machine.
class EvdevReader {
public:
    // The device of this name once it appears; null when the limit passed first.
    static std::unique_ptr<EvdevReader> Find(const std::string& name,
                                             std::chrono::milliseconds limit);
    // True while some device under /dev/input has this name.
    static bool Exists(const std::string& name);

    ~EvdevReader();
    EvdevReader(const EvdevReader&) = delete;
    EvdevReader& operator=(const EvdevReader&) = delete;

    libevdev* Get() const { return device; }
    const std::string& GetNode() const { return node; }

    // The next event, SYN_REPORT included; nothing when none came within the limit.
    std::optional<input_event> Next(std::chrono::milliseconds limit);
    // Reads events until one satisfies the condition, within the limit; every event read on the
    // way, the matching one last, is appended to seen when given.
    bool WaitFor(const std::function<bool(const input_event&)>& condition,
                 std::chrono::milliseconds limit, std::vector<input_event>* seen = nullptr);
    // Every event that comes until none came for the quiet time (or the limit passed).
    std::vector<input_event> ReadUntilQuiet(std::chrono::milliseconds quiet,
                                            std::chrono::milliseconds limit);

private:
    EvdevReader(int descriptor, libevdev* device, std::string node);

    int descriptor;
    libevdev* device;
    std::string node;
};

} // namespace JoyvaneTest
