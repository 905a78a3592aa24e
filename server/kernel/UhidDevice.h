#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A HID device made through the kernel's /dev/uhid: the kernel's HID drivers bind to it as to
// a real one and ask it for reports through its descriptor, which never blocks. It exists from
// construction to destruction and owns its descriptor.
class UhidDevice {
public:
    struct Setup {
        std::string name;
        // The kernel's unique identifier (a serial number), unless its driver sets one.
        std::string uniq;
        uint16_t bus = 0;
        uint32_t vendor = 0;
        uint32_t product = 0;
        uint32_t version = 0;
        std::vector<uint8_t> descriptor;
    };
    // What the kernel asks of the device.
    struct Request {
        enum class Kind { GetReport, SetReport, Output, Other };

        Kind kind = Kind::Other;
        // The number a GetReport or SetReport answer names.
        uint32_t id = 0;
        uint8_t report = 0;
        // An output report or a SetReport's bytes, report number first.
        std::vector<uint8_t> data;

        bool operator==(const Request&) const = default;
    };

    // Opens the node and makes the device. Throws std::runtime_error: with UnavailableMessage
    // when the node cannot be opened, with the kernel's reason when the device cannot be made.
    explicit UhidDevice(const Setup& setup, const std::string& node = DefaultNode);
    // Makes the device on a descriptor already open (a uhid node, or a recording of one in
    // tests), which it owns from now on.
    UhidDevice(const Setup& setup, int descriptor);
    // Readers take events from a device only while it exists: the device stays until Linger
    // has passed since the last report, so that the last ones (releases) are read.
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Hands one input report (report number first) to the kernel.
    void Input(const std::vector<uint8_t>& report);
    // The next waiting request, without waiting.
    std::optional<Request> Next();
    // Answers a GetReport with the report, or with an error when there is none.
    void AnswerGet(uint32_t id, const std::vector<uint8_t>* report);
    void AnswerSet(uint32_t id, bool done);
    // Readable when the kernel has requests.
    int GetDescriptor() const { return descriptor; }

    // UnavailableMessage when the node cannot be opened now; empty when it can.
    static std::string CheckNode(const std::string& node = DefaultNode);

    static constexpr const char* DefaultNode = "/dev/uhid";
    static constexpr std::chrono::milliseconds Linger{100};

private:
    void Create(const Setup& setup);
    void Write(const void* event, std::size_t size);

    int descriptor = -1;
    std::chrono::steady_clock::time_point lastInput;
};
