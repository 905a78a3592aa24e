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
constexpr uint8_t WebStickType = 0x05;
constexpr uint8_t WebReadyType = 0x81;
constexpr uint8_t WebStatusType = 0x82;
constexpr uint8_t WebVibrateType = 0x83;
constexpr uint8_t WebHeartbeatReplyType = 0x84;
constexpr uint8_t WebTakesType = 0x85;
// How far a stick is pushed either way: the rim. -32768 is malformed, so that the range is
// the same both ways.
constexpr int16_t WebStickRange = 32767;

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

// A stick of the layout, by its number, pushed right (x) and down (y) by so many
// WebStickRange-ths of its radius; 0, 0 is centred.
struct WebStick {
    uint8_t stick = 0;
    int16_t x = 0;
    int16_t y = 0;

    bool operator==(const WebStick&) const = default;
};

struct WebHeartbeat {
    bool operator==(const WebHeartbeat&) const = default;
};

// std::monostate for a malformed message.
using WebMessage =
    std::variant<std::monostate, WebHello, WebButton, WebMotion, WebHeartbeat, WebStick>;

enum class WebStatus : uint8_t { Playing = 0, Waiting = 1 };

// Decodes length bytes (any length, any content).
WebMessage DecodeWebMessage(const unsigned char* data, std::size_t length);

// The page's messages, for clients and tests. Text longer than 255 bytes is cut.
Bytes EncodeWebHello(const WebHello& hello);
Bytes EncodeWebButton(const WebButton& button);
Bytes EncodeWebMotion(const WebMotion& motion);
Bytes EncodeWebHeartbeat();
Bytes EncodeWebStick(const WebStick& stick);

// The server's messages. A configuration name longer than 255 bytes is cut.
Bytes EncodeWebReady(uint32_t sessionID, const UUID& gamePad, const std::string& configuration);
Bytes EncodeWebStatus(WebStatus status);
Bytes EncodeWebHeartbeatReply();
// The page's message types beyond Hello, Button, Motion and Heartbeat that this server takes,
// sent after Ready: a page sends no other, since an older server closes a page for them.
Bytes EncodeWebTakes(const Bytes& types);
// How long the phone should vibrate, in milliseconds; 0 stops it.
Bytes EncodeWebVibrate(uint16_t milliseconds);

} // namespace Joyvane
