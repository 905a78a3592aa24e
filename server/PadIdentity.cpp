/*
 * Holds the fixed description of one kind of pad and finds an axis in such a description by its
 * event code.
 */
#include "PadIdentity.h"

#include <linux/input.h>

#include <stdexcept>

// The reference points into axes, so it lasts only as long as that vector is left unchanged.
const PadAxis& PadIdentity::GetAxis(uint16_t code) const {
    for (const PadAxis& axis : axes) {
        if (axis.code == code) {
            return axis;
        }
    }
    throw std::logic_error("The controller has no such axis.");
}

const PadIdentity& XboxPadIdentity() {
    // Built on the first call and shared from then on. Each axis gives code, minimum, maximum,
    // fuzz and flat: the sticks are signed around 0, ABS_Z and ABS_RZ start at 0, and a hat takes
    // -1, 0 or 1.
    static const PadIdentity identity{
        .namePrefix = "Joyvane Pad ",
        .bus = BUS_USB,
        .vendor = 0x045e,
        .product = 0x028e,
        .version = 0x0114,
        .buttons = {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                    BTN_THUMBL, BTN_THUMBR},
        .axes = {{ABS_X, -32768, 32767, 16, 128},
                 {ABS_Y, -32768, 32767, 16, 128},
                 {ABS_RX, -32768, 32767, 16, 128},
                 {ABS_RY, -32768, 32767, 16, 128},
                 {ABS_Z, 0, 255, 0, 0},
                 {ABS_RZ, 0, 255, 0, 0},
                 {ABS_HAT0X, -1, 1, 0, 0},
                 {ABS_HAT0Y, -1, 1, 0, 0}},
        .forceFeedback = {FF_RUMBLE},
        .forceFeedbackEffects = 16,
    };
    return identity;
}
