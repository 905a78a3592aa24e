#pragma once

#include "PadDevice.h"
#include "PadIdentity.h"
#include "UinputDevice.h"

#include <linux/uinput.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A controller as a kernel device that games, SDL and Steam read like a real pad. Games'
// force-feedback uploads and erases come through its descriptor and wait for their answer.
class UinputPadDevice : public PadDevice {
public:
    // Throws std::runtime_error, saying why in plain words, when the device cannot be made.
    UinputPadDevice(const PadIdentity& identity, const std::string& name,
                    const std::string& node = UinputDevice::DefaultNode);

    void Send(const std::vector<PadEvent>& events) override;
    int GetDescriptor() const override { return device.GetDescriptor(); }
    std::optional<PadRequest> NextRequest() override;
    void Answer(const PadRequest& request, int32_t result) override;

private:
    UinputDevice device;
    // Begun and not yet answered, by the kernel's request number.
    std::map<uint32_t, uinput_ff_upload> uploads;
    std::map<uint32_t, uinput_ff_erase> erases;
};
