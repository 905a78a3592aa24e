#pragma once

#include "PadDevice.h"
#include "PadIdentity.h"
#include "UhidDevice.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A motion controller as a HID device through /dev/uhid, laid out by its identity's HID tables:
// every change (buttons, axes, the phone's motion) goes to the kernel as one whole state report,
// the driver's requests for feature reports are answered from the tables at once, and the
// games' output reports (rumble, the light's colour, the player lights) come out as requests.
class MotionPadDevice : public PadDevice {
public:
    // Throws std::runtime_error, saying why in plain words, when the device cannot be made.
    MotionPadDevice(const PadIdentity& identity, const std::string& name,
                    const std::string& node = UhidDevice::DefaultNode);
    // On a descriptor already open: a uhid node, or a recording of one in tests.
    MotionPadDevice(const PadIdentity& identity, const std::string& name, int descriptor);

    void Send(const std::vector<PadEvent>& events) override;
    void SendMotion(const PadMotion& motion) override;
    int GetDescriptor() const override { return device.GetDescriptor(); }
    std::optional<PadRequest> NextRequest() override;
    // Output reports want no answer.
    void Answer(const PadRequest&, int32_t) override {}

    // This controller's own address, which the driver shows as its unique identifier.
    const std::string& GetUniq() const { return uniq; }

private:
    void SendState();
    std::vector<uint8_t> StateReport();
    const std::vector<uint8_t>* Feature(uint8_t report) const;
    std::optional<PadRequest> ReadOutput(const std::vector<uint8_t>& data) const;

    const PadIdentity& identity;
    const PadIdentity::Hid& hid;
    // Least significant byte first.
    std::array<uint8_t, 6> address;
    std::string uniq;
    // The features with this controller's address in place.
    std::vector<std::vector<uint8_t>> features;
    UhidDevice device;
    // The last value of every button and axis sent, by (type, code).
    std::map<std::pair<uint16_t, uint16_t>, int32_t> values;
    PadMotion motion;
    uint8_t sequence = 0;
    // Each touch gets the next number, as the driver tells touches apart by it.
    std::array<uint8_t, 2> touchNumbers{};
    uint8_t nextTouch = 0;
    std::chrono::steady_clock::time_point made = std::chrono::steady_clock::now();
};
