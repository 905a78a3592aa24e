#include "PadIdentity.h"

#include <linux/input.h>

#include <stdexcept>

const UinputDevice::Axis& PadIdentity::GetAxis(unsigned int code) const {
    for (const UinputDevice::Axis& axis : device.axes) {
        if (axis.code == code) {
            return axis;
        }
    }
    throw std::logic_error("The controller has no such axis.");
}

const PadIdentity& XboxPadIdentity() {
    static const PadIdentity identity{
        .namePrefix = "Joyvane Pad ",
        .device =
            {
                // Each controller's own: NameOf its player.
                .name = {},
                .bus = BUS_USB,
                .vendor = 0x045e,
                .product = 0x028e,
                .version = 0x0114,
                .codes = {{EV_KEY, BTN_A},
                          {EV_KEY, BTN_B},
                          {EV_KEY, BTN_X},
                          {EV_KEY, BTN_Y},
                          {EV_KEY, BTN_TL},
                          {EV_KEY, BTN_TR},
                          {EV_KEY, BTN_SELECT},
                          {EV_KEY, BTN_START},
                          {EV_KEY, BTN_MODE},
                          {EV_KEY, BTN_THUMBL},
                          {EV_KEY, BTN_THUMBR},
                          {EV_FF, FF_RUMBLE}},
                .axes = {{ABS_X, -32768, 32767, 16, 128},
                         {ABS_Y, -32768, 32767, 16, 128},
                         {ABS_RX, -32768, 32767, 16, 128},
                         {ABS_RY, -32768, 32767, 16, 128},
                         {ABS_Z, 0, 255, 0, 0},
                         {ABS_RZ, 0, 255, 0, 0},
                         {ABS_HAT0X, -1, 1, 0, 0},
                         {ABS_HAT0Y, -1, 1, 0, 0}},
                .effects = 16,
            },
    };
    return identity;
}
