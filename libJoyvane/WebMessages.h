#pragma once

#include "Device.h"
#include "Messages.h"
#include "Uuid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace Joyvane {

// The web gamepad's WebSocket messages, one per binary frame: a type byte, then the fields,
// integers little-endian. A message is whole or malformed: a wrong length, an unknown type
// or version, a state other than 0 or 1 and text that is not UTF-8 are all malformed.

constexpr uint8_t WebProtocolVersion = 1;
// Longer messages end the connection; no valid one comes near it.
constexpr std::size_t MaxWebMessageSize = 512;

constexpr uint8_t WebHelloType = 0x01;
constexpr uint8_t WebButtonType = 0x02;
constexpr uint8_t WebMotionType = 0x03;
constexpr uint8_t WebHeartbeatType = 0x04;
constexpr uint8_t WebSensorsType = 0x06;
constexpr uint8_t WebTouchType = 0x07;
constexpr uint8_t WebReadyType = 0x81;
constexpr uint8_t WebStatusType = 0x82;
constexpr uint8_t WebVibrateType = 0x83;
constexpr uint8_t WebHeartbeatReplyType = 0x84;
constexpr uint8_t WebLightsType = 0x86;

struct WebHello {
    DeviceID deviceID{};
    // All zero: the first gamepad of the server.
    UUID gamePad{};
    // Empty: the default configuration.
    std::string configuration;
    std::string name;

    bool operator==(const WebHello&) const = default;
};

struct WebButton {
    uint8_t button = 0;
    bool pressed = false;

    bool operator==(const WebButton&) const = default;
};

struct WebMotion {
    int16_t dx = 0;
    int16_t dy = 0;

    bool operator==(const WebMotion&) const = default;
};

struct WebHeartbeat {
    bool operator==(const WebHeartbeat&) const = default;
};

// The phone's motion in the controller's frame (x right, y up, z toward the player): rotation
// rate about each axis in tenths of a degree per second, and acceleration along each, gravity
// included, in hundredths of m/s^2.
struct WebSensors {
    int16_t gyro[3] = {};
    int16_t accel[3] = {};

    bool operator==(const WebSensors&) const = default;
};

// The fingers on the page's touchpad area: each one down or not, and where, from 0 (left, top)
// to 65535 (right, bottom). A finger keeps its place in the array while it stays down.
struct WebTouch {
    struct Finger {
        bool down = false;
        uint16_t x = 0;
        uint16_t y = 0;

        bool operator==(const Finger&) const = default;
    };
    Finger fingers[2] = {};

    bool operator==(const WebTouch&) const = default;
};

// std::monostate for a malformed message.
using WebMessage = std::variant<std::monostate, WebHello, WebButton, WebMotion, WebHeartbeat,
                                WebSensors, WebTouch>;

enum class WebStatus : uint8_t { Playing = 0, Waiting = 1 };

// Decodes length bytes (any length, any content).
WebMessage DecodeWebMessage(const unsigned char* data, std::size_t length);

// The page's messages, for clients and tests. Text longer than 255 bytes is cut.
Bytes EncodeWebHello(const WebHello& hello);
Bytes EncodeWebButton(const WebButton& button);
Bytes EncodeWebMotion(const WebMotion& motion);
Bytes EncodeWebHeartbeat();
Bytes EncodeWebSensors(const WebSensors& sensors);
Bytes EncodeWebTouch(const WebTouch& touch);

// The server's messages. A configuration name longer than 255 bytes is cut.
Bytes EncodeWebReady(uint32_t sessionID, const UUID& gamePad, const std::string& configuration);
Bytes EncodeWebStatus(WebStatus status);
Bytes EncodeWebHeartbeatReply();
// How long the phone should vibrate, in milliseconds; 0 stops it.
Bytes EncodeWebVibrate(uint16_t milliseconds);
// The colour a game gave the controller's light, and the player number it shows (0: none).
Bytes EncodeWebLights(uint8_t red, uint8_t green, uint8_t blue, uint8_t player);

} // namespace Joyvane
