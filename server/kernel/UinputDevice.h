#pragma once

// Subsystem kernel: the kernel's virtual input devices, which the uinput keyboard and mouse and
// the players' controllers are made of. Uses kernel headers only.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A virtual input device made through the kernel's /dev/uinput: desktops, games and SDL read it
// like a real one. It exists from construction to destruction and owns its descriptor.
class UinputDevice {
public:
    struct Axis {
        unsigned int code = 0;
        int minimum = 0;
        int maximum = 0;
        int fuzz = 0;
        int flat = 0;
    };
    // What readers see of a device; each device kind keeps its own as one table of data.
    struct Identity {
        std::string name;
        uint16_t bus = 0;
        uint16_t vendor = 0;
        uint16_t product = 0;
        uint16_t version = 0;
        // (type, code) of every event it sends other than absolute axes, e.g. {EV_KEY, KEY_A};
        // force-feedback kinds too, e.g. {EV_FF, FF_RUMBLE}.
        std::vector<std::pair<unsigned int, unsigned int>> codes;
        std::vector<Axis> axes;
        // How many force-feedback effects a game may upload at once.
        unsigned int effects = 0;
    };

    // Makes the device. Throws std::runtime_error: with UnavailableMessage when the uinput node
    // cannot be opened, with the kernel's reason when the device cannot be made.
    explicit UinputDevice(const Identity& identity, const std::string& node = DefaultNode);
    // Readers take events from a device only while it exists: the device stays until Linger
    // has passed since the last event, so that the last ones (releases) are read.
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // Queues one event for readers; a Sync ends each group of events that belong together.
    void Write(unsigned int type, unsigned int code, int value);
    void Sync();
    // Readable when the kernel asks something of the device (force-feedback uploads); it never
    // blocks.
    int GetDescriptor() const { return descriptor; }

    // Why the node of the kernel's module (uinput, or uhid) could not be opened (an errno
    // value) and what the user can do, in plain words.
    static std::string UnavailableMessage(int error, const std::string& node = DefaultNode,
                                          const std::string& module = "uinput");
    // UnavailableMessage when the node cannot be opened now; empty when it can.
    static std::string CheckNode(const std::string& node = DefaultNode,
                                 const std::string& module = "uinput");

    static constexpr const char* DefaultNode = "/dev/uinput";
    static constexpr std::chrono::milliseconds Linger{100};

private:
    void Control(unsigned long request, unsigned long argument, const char* what);

    int descriptor = -1;
    std::chrono::steady_clock::time_point lastWrite;
};
