#pragma once

#include "UinputDevice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a game sees of a controller: the identity the kernel reports and the codes and ranges
// the device offers, kept as data so that a reader sees it at a glance.
struct PadIdentity {
    // A controller made through /dev/uhid as a HID device, so that the kernel's own driver for
    // it makes the pad, its motion sensors and its touchpad, linked as games expect: the
    // reports that driver reads, byte for byte, each opening with its report number.
    struct Hid {
        std::vector<uint8_t> descriptor;
        // The driver asks for these before it makes the pad, and gives up without them.
        std::vector<std::vector<uint8_t>> features;
        // Where each controller's own address goes in the features (report number, offset),
        // 6 bytes, least significant first; the driver refuses two pads of one address.
        uint8_t addressReport = 0;
        std::size_t addressOffset = 0;
        // A button's bit in the state report, or a trigger's bit that is set while it is
        // pulled at all.
        struct Bit {
            unsigned int code = 0;
            std::size_t offset = 0;
            uint8_t mask = 0;
        };
        // An axis's byte in the state report, 0 to 255.
        struct Byte {
            unsigned int code = 0;
            std::size_t offset = 0;
        };
        // Where an output report keeps a part, and the flag (offset, mask) that says it is set.
        struct Part {
            std::size_t flagOffset = 0;
            uint8_t flagMask = 0;
            std::size_t offset = 0;
        };

        // The state report, all at rest: its report number first.
        std::vector<uint8_t> restingInput;
        // Over Bluetooth the state report and the features end in a CRC-32 of this seed byte
        // and the rest of the report; 0 for none.
        uint8_t inputCrcSeed = 0;
        uint8_t featureCrcSeed = 0;
        std::vector<Bit> buttons;
        std::vector<Byte> axes;
        // The D-pad: 0 up, then clockwise in eighths to 7, 8 centred, in the low four bits.
        std::size_t hatOffset = 0;
        std::size_t sequenceOffset = 0;
        // Three 16-bit values each (x, y, z), little-endian, and a 32-bit time in thirds of a
        // microsecond.
        std::size_t gyroOffset = 0;
        std::size_t accelOffset = 0;
        std::size_t timeOffset = 0;
        // Two fingers of 4 bytes: contact (bit 7 set when lifted, the touch's number below),
        // then 12 bits of x and 12 of y.
        std::size_t touchOffset = 0;
        // What the sensors' raw units mean, as the calibration feature tells the driver.
        int gyroPerDegreePerSecond = 0;
        int accelPerG = 0;
        int touchpadWidth = 0;
        int touchpadHeight = 0;

        // The report games send back: the motors (strong, then weak) under either of two
        // flags, the light's red, green and blue, the player lights (five, bits 0 to 4). The
        // offsets count from the start of its common part, which the kernel's driver puts after
        // a sequence byte and a tag byte, and SDL right after a byte whose low four bits say so.
        uint8_t outputReport = 0;
        std::size_t outputSize = 0;
        std::size_t outputStart = 0;
        uint8_t outputShortTag = 0;
        std::size_t outputShortStart = 0;
        std::vector<Part> motorFlags;
        // The flag bytes: a report that sets no flag at all stops the motors, as SDL stops
        // them (it leaves their flags off).
        std::vector<std::size_t> flagOffsets;
        std::size_t strongMotorOffset = 0;
        std::size_t weakMotorOffset = 0;
        Part colour;
        Part playerLights;
        // The player lights' patterns of players 1 to 5.
        std::vector<uint8_t> playerPatterns;
    };

    // The device's name is this prefix and the player number.
    std::string namePrefix;
    // Everything but the name. A controller made through uhid reports what it is given in this
    // vocabulary (the Xbox-style codes and ranges) in its own reports.
    UinputDevice::Identity device;
    // Set for a controller made through uhid.
    std::optional<Hid> hid = std::nullopt;

    std::string NameOf(int player) const { return namePrefix + std::to_string(player); }
    // The axis of a code; throws for a code the device does not offer.
    const UinputDevice::Axis& GetAxis(unsigned int code) const;
};

// The kernel's own Xbox 360 pad driver, so that SDL, Steam and games map it with no set-up.
const PadIdentity& XboxPadIdentity();
// A DualSense-class controller for the kernel's hid-playstation driver: a pad with a gyroscope,
// an accelerometer and a two-finger touchpad, which SDL and Steam use for motion controls.
const PadIdentity& MotionPadIdentity();
