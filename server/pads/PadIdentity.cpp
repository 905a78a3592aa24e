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

const PadIdentity& MotionPadIdentity() {
    static const PadIdentity identity{
        .namePrefix = "Joyvane Motion Pad ",
        .device =
            {
                .name = {},
                // Bluetooth: the kernel's and SDL's readers take it as a controller on any
                // bus, while hidapi (SDL's, for the sensors) lists USB ones only with a USB
                // device above them.
                .bus = BUS_BLUETOOTH,
                .vendor = 0x054c,
                .product = 0x0ce6,
                .version = 0x0100,
                .codes = XboxPadIdentity().device.codes,
                .axes = XboxPadIdentity().device.axes,
                .effects = 0,
            },
        .hid =
            PadIdentity::Hid{
                .descriptor =
                    {
                        0x05, 0x01,       // Usage Page (Generic Desktop)
                        0x09, 0x05,       // Usage (Game Pad)
                        0xA1, 0x01,       // Collection (Application)
                        0x85, 0x31,       //   Report ID (49): the state, 77 bytes
                        0x06, 0x00, 0xFF, //   Usage Page (Vendor 0xFF00)
                        0x09, 0x1F,       //   Usage (0x1F): sequence and tag
                        0x15, 0x00,       //   Logical Minimum (0)
                        0x26, 0xFF, 0x00, //   Logical Maximum (255)
                        0x75, 0x08,       //   Report Size (8)
                        0x95, 0x01,       //   Report Count (1)
                        0x81, 0x02,       //   Input (Data, Variable, Absolute)
                        0x05, 0x01,       //   Usage Page (Generic Desktop)
                        0x09, 0x30,       //   Usage (X): left stick
                        0x09, 0x31,       //   Usage (Y)
                        0x09, 0x32,       //   Usage (Z): right stick
                        0x09, 0x35,       //   Usage (Rz)
                        0x09, 0x33,       //   Usage (Rx): left trigger
                        0x09, 0x34,       //   Usage (Ry): right trigger
                        0x15, 0x00,       //   Logical Minimum (0)
                        0x26, 0xFF, 0x00, //   Logical Maximum (255)
                        0x75, 0x08,       //   Report Size (8)
                        0x95, 0x06,       //   Report Count (6)
                        0x81, 0x02,       //   Input (Data, Variable, Absolute)
                        0x06, 0x00, 0xFF, //   Usage Page (Vendor 0xFF00)
                        0x09, 0x20,       //   Usage (0x20): sequence number
                        0x95, 0x01,       //   Report Count (1)
                        0x81, 0x02,       //   Input
                        0x05, 0x01,       //   Usage Page (Generic Desktop)
                        0x09, 0x39,       //   Usage (Hat Switch)
                        0x15, 0x00,       //   Logical Minimum (0)
                        0x25, 0x07,       //   Logical Maximum (7)
                        0x35, 0x00,       //   Physical Minimum (0)
                        0x46, 0x3B, 0x01, //   Physical Maximum (315)
                        0x65, 0x14,       //   Unit (degrees)
                        0x75, 0x04,       //   Report Size (4)
                        0x95, 0x01,       //   Report Count (1)
                        0x81, 0x42,       //   Input (Data, Variable, Absolute, Null State)
                        0x65, 0x00,       //   Unit (none)
                        0x05, 0x09,       //   Usage Page (Button)
                        0x19, 0x01,       //   Usage Minimum (1)
                        0x29, 0x0F,       //   Usage Maximum (15)
                        0x25, 0x01,       //   Logical Maximum (1)
                        0x75, 0x01,       //   Report Size (1)
                        0x95, 0x0F,       //   Report Count (15)
                        0x81, 0x02,       //   Input
                        0x06, 0x00, 0xFF, //   Usage Page (Vendor 0xFF00)
                        0x09, 0x21,       //   Usage (0x21)
                        0x95, 0x0D,       //   Report Count (13)
                        0x81, 0x02,       //   Input
                        0x09, 0x22,       //   Usage (0x22): sensors, touch, status, CRC
                        0x26, 0xFF, 0x00, //   Logical Maximum (255)
                        0x75, 0x08,       //   Report Size (8)
                        0x95, 0x41,       //   Report Count (65)
                        0x81, 0x02,       //   Input
                        0x85, 0x31,       //   Report ID (49): rumble and lights, 77 bytes
                        0x09, 0x23,       //   Usage (0x23)
                        0x95, 0x4D,       //   Report Count (77)
                        0x91, 0x02,       //   Output (Data, Variable, Absolute)
                        0x85, 0x05,       //   Report ID (5): calibration, 40 bytes
                        0x09, 0x24,       //   Usage (0x24)
                        0x95, 0x28,       //   Report Count (40)
                        0xB1, 0x02,       //   Feature (Data, Variable, Absolute)
                        0x85, 0x09,       //   Report ID (9): pairing, 19 bytes
                        0x09, 0x25,       //   Usage (0x25)
                        0x95, 0x13,       //   Report Count (19)
                        0xB1, 0x02,       //   Feature
                        0x85, 0x20,       //   Report ID (32): firmware, 63 bytes
                        0x09, 0x26,       //   Usage (0x26)
                        0x95, 0x3F,       //   Report Count (63)
                        0xB1, 0x02,       //   Feature
                        0xC0,             // End Collection
                    },
                .features =
                    {
                        // Calibration: no bias; gyroscope +-8640 for +-540 degrees per second
                        // (16 per degree per second), accelerometer +-8192 for +-1 g.
                        {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // report, pitch, yaw, roll bias
                         0xC0, 0x21, 0x40, 0xDE,                   // pitch plus, minus
                         0xC0, 0x21, 0x40, 0xDE,                   // yaw plus, minus
                         0xC0, 0x21, 0x40, 0xDE,                   // roll plus, minus
                         0x1C, 0x02, 0x1C, 0x02,                   // speed plus, minus
                         0x00, 0x20, 0x00, 0xE0,                   // x plus, minus
                         0x00, 0x20, 0x00, 0xE0,                   // y plus, minus
                         0x00, 0x20, 0x00, 0xE0,                   // z plus, minus
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                        // Pairing: the controller's address at 1 to 6. Each feature's last 4
                        // bytes are its CRC, made for each controller.
                        {0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                        // Firmware: hardware version 0x0100 at 24, firmware 0x00010000 at 28,
                        // feature version 2.36 at 44 (the rumble of current firmware).
                        {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x24, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    },
                .addressReport = 0x09,
                .addressOffset = 1,
                // Sticks centred, D-pad centred, both fingers lifted, battery full; the CRC
                // (the last 4 bytes) is made for each report.
                .restingInput = {0x31, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x08,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                .inputCrcSeed = 0xA1,
                .featureCrcSeed = 0xA3,
                // By place: A is the bottom face button (cross), X the left one (square).
                .buttons = {{BTN_X, 9, 0x10},
                            {BTN_A, 9, 0x20},
                            {BTN_B, 9, 0x40},
                            {BTN_Y, 9, 0x80},
                            {BTN_TL, 10, 0x01},
                            {BTN_TR, 10, 0x02},
                            {ABS_Z, 10, 0x04},
                            {ABS_RZ, 10, 0x08},
                            {BTN_SELECT, 10, 0x10},
                            {BTN_START, 10, 0x20},
                            {BTN_THUMBL, 10, 0x40},
                            {BTN_THUMBR, 10, 0x80},
                            {BTN_MODE, 11, 0x01}},
                .axes = {{ABS_X, 2}, {ABS_Y, 3}, {ABS_RX, 4}, {ABS_RY, 5}, {ABS_Z, 6}, {ABS_RZ, 7}},
                .hatOffset = 9,
                .sequenceOffset = 8,
                .gyroOffset = 17,
                .accelOffset = 23,
                .timeOffset = 29,
                .touchOffset = 34,
                .gyroPerDegreePerSecond = 16,
                .accelPerG = 8192,
                .touchpadWidth = 1920,
                .touchpadHeight = 1080,
                .outputReport = 0x31,
                .outputSize = 78,
                .outputStart = 3,
                .outputShortTag = 0x02,
                .outputShortStart = 2,
                // Rumble as older firmware takes it, or as current firmware does.
                .motorFlags = {{0, 0x01, 0}, {38, 0x04, 0}},
                .flagOffsets = {0, 1, 38},
                .strongMotorOffset = 3,
                .weakMotorOffset = 2,
                .colour = {1, 0x04, 44},
                .playerLights = {1, 0x10, 43},
                .playerPatterns = {0x04, 0x0A, 0x15, 0x1B, 0x1F},
            },
    };
    return identity;
}
