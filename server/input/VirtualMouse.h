#pragma once

#include "UinputDevice.h"

#include <cstdint>
#include <set>
#include <string>

// The virtual mouse: three buttons and relative motion, exactly the steps it is given.
class VirtualMouse {
public:
    static const UinputDevice::Identity Identity;

    // Throws std::runtime_error as UinputDevice does.
    explicit VirtualMouse(const std::string& node = UinputDevice::DefaultNode);
    // Lets go of every button before the device goes.
    ~VirtualMouse();
    VirtualMouse(const VirtualMouse&) = delete;
    VirtualMouse& operator=(const VirtualMouse&) = delete;

    // As Injector::SendMouseEvent: button 0 left, 1 right, 2 middle, others none; then the
    // motion, all in one report.
    void Send(int32_t button, int32_t value, int32_t dx, int32_t dy);
    void ReleaseAll();

private:
    UinputDevice device;
    std::set<unsigned int> held;
};
