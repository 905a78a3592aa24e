/*
 * Turns button indices and relative motion into kernel input events on a virtual device. Send
 * remembers which buttons are down, and ReleaseAll, which the destructor runs, lifts exactly
 * those.
 */
#include "VirtualMouse.h"

#include <linux/input.h>

namespace {

// The injector's button indices, in order.
constexpr unsigned int Buttons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};

} // namespace

// The kernel drops events whose code the device did not declare, so a button added to Buttons must
// be listed here as well.
const UinputDevice::Identity VirtualMouse::Identity = {
    "Joyvane Virtual Mouse",
    BUS_VIRTUAL,
    0,
    0,
    1,
    {{EV_KEY, BTN_LEFT},
     {EV_KEY, BTN_RIGHT},
     {EV_KEY, BTN_MIDDLE},
     {EV_REL, REL_X},
     {EV_REL, REL_Y}},
    {},
    0,
};

VirtualMouse::VirtualMouse(const std::string& node) : device(Identity, node) {}

VirtualMouse::~VirtualMouse() {
    ReleaseAll();
}

// Button 1 with value 1, dx -3 and dy 0 writes BTN_RIGHT down and REL_X -3, then one Sync; an
// unknown button without motion sends nothing.
void VirtualMouse::Send(int32_t button, int32_t value, int32_t dx, int32_t dy) {
    bool changed = false;
    if (button >= 0 && button < static_cast<int32_t>(std::size(Buttons))) {
        const unsigned int code = Buttons[button];
        device.Write(EV_KEY, code, value != 0 ? 1 : 0);
        if (value != 0) {
            held.insert(code);
        } else {
            held.erase(code);
        }
        changed = true;
    }
    if (dx != 0) {
        device.Write(EV_REL, REL_X, dx);
        changed = true;
    }
    if (dy != 0) {
        device.Write(EV_REL, REL_Y, dy);
        changed = true;
    }
    if (changed) {
        device.Sync();
    }
}

void VirtualMouse::ReleaseAll() {
    for (unsigned int code : held) {
        device.Write(EV_KEY, code, 0);
    }
    if (!held.empty()) {
        device.Sync();
    }
    held.clear();
}
