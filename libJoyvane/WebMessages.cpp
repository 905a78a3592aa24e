/*
 * Turns the web gamepad's binary frames into typed values and back. DecodeWebMessage checks the
 * overall size, picks a case by the first byte, and hands the longer layouts to helpers that check
 * the length before they read the fields. A failed check returns an empty WebMessage, whose first
 * alternative is std::monostate, so a caller sees either a complete message or none. Encoders
 * write the type byte first and append fields in the order the decoders read them; the server's
 * messages have encoders only.
 */
#include "WebMessages.h"

#include "Utf8.h"

#include <algorithm>

namespace Joyvane {

namespace {

constexpr std::size_t MaxTextSize = 255;
constexpr std::size_t HelloFixedSize = 1 + 1 + 16 + 16;
constexpr std::size_t ButtonSize = 3;
constexpr std::size_t MotionSize = 5;
constexpr std::size_t HeartbeatSize = 1;
constexpr std::size_t SensorsSize = 13;
constexpr std::size_t TouchSize = 10;
// The touch message's first byte: bit n set while finger n is down.
constexpr uint8_t TouchFingerBits = 0x03;

// The bytes 34 12 give 0x1234.
uint16_t GetUInt16LE(const unsigned char* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

void AppendUInt16LE(Bytes& out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void AppendUInt32LE(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// A length byte and at most MaxTextSize bytes of text, cut before a character, not inside one.
void AppendText(Bytes& out, const std::string& text) {
    // With 254 ASCII letters and then a two-byte character, size starts at 255, text[255] is a
    // continuation byte, and the cut moves back to 254. Text that fits skips the loop, so
    // text[size] is not read past the end.
    std::size_t size = std::min(text.size(), MaxTextSize);
    while (size < text.size() && size > 0 &&
           (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
        --size;
    }
    out.push_back(static_cast<unsigned char>(size));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Reads a length byte and that much text at offset; false when the bytes run out.
bool ReadText(const unsigned char* data, std::size_t length, std::size_t& offset,
              std::string& text) {
    if (offset >= length) {
        return false;
    }
    std::size_t size = data[offset++];
    // The offset is at most length here, so the subtraction cannot wrap.
    if (length - offset < size) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(data + offset), size);
    offset += size;
    // Also false for malformed UTF-8, with text and offset already changed, so the caller must
    // drop both.
    return IsValidUtf8(text);
}

WebMessage DecodeHello(const unsigned char* data, std::size_t length) {
    // The length test comes first so that data[1] is not read in a one-byte message.
    if (length < HelloFixedSize || data[1] != WebProtocolVersion) {
        return {};
    }
    WebHello hello;
    std::copy_n(data + 2, hello.deviceID.size(), hello.deviceID.begin());
    std::copy_n(data + 18, hello.gamePad.size(), hello.gamePad.begin());
    std::size_t offset = HelloFixedSize;
    // Evaluation order matters: the first call leaves offset at the length byte of the name. The
    // second text must finish exactly at the message's end, so trailing bytes are refused.
    if (!ReadText(data, length, offset, hello.configuration) ||
        !ReadText(data, length, offset, hello.name) || offset != length) {
        return {};
    }
    return hello;
}

WebMessage DecodeSensors(const unsigned char* data, std::size_t length) {
    if (length != SensorsSize) {
        return {};
    }
    WebSensors sensors;
    for (int axis = 0; axis < 3; ++axis) {
        // The cast restores the sign: FF FF reads as 65535 and becomes -1.
        sensors.gyro[axis] = static_cast<int16_t>(GetUInt16LE(data + 1 + 2 * axis));
        sensors.accel[axis] = static_cast<int16_t>(GetUInt16LE(data + 7 + 2 * axis));
    }
    return sensors;
}

WebMessage DecodeTouch(const unsigned char* data, std::size_t length) {
    // Finger bits of 02 mean only the second finger is down; 04 sets a bit outside the mask and is
    // refused.
    if (length != TouchSize || (data[1] & ~TouchFingerBits) != 0) {
        return {};
    }
    WebTouch touch;
    for (int finger = 0; finger < 2; ++finger) {
        // Each finger takes four bytes, x at 2 and y at 4 for the first, 6 and 8 for the second,
        // read even when the finger is up.
        touch.fingers[finger] = {(data[1] & (1 << finger)) != 0, GetUInt16LE(data + 2 + 4 * finger),
                                 GetUInt16LE(data + 4 + 4 * finger)};
    }
    return touch;
}

} // namespace

WebMessage DecodeWebMessage(const unsigned char* data, std::size_t length) {
    // The empty check must come before data[0] is read.
    if (length == 0 || length > MaxWebMessageSize) {
        return {};
    }
    switch (data[0]) {
    case WebHelloType:
        return DecodeHello(data, length);
    case WebButtonType:
        if (length != ButtonSize || data[2] > 1) {
            return {};
        }
        return WebButton{data[1], data[2] == 1};
    case WebMotionType:
        if (length != MotionSize) {
            return {};
        }
        return WebMotion{static_cast<int16_t>(GetUInt16LE(data + 1)),
                         static_cast<int16_t>(GetUInt16LE(data + 3))};
    case WebHeartbeatType:
        if (length != HeartbeatSize) {
            return {};
        }
        return WebHeartbeat{};
    case WebSensorsType:
        return DecodeSensors(data, length);
    case WebTouchType:
        return DecodeTouch(data, length);
    default:
        return {};
    }
}

Bytes EncodeWebHello(const WebHello& hello) {
    Bytes out{WebHelloType, WebProtocolVersion};
    out.insert(out.end(), hello.deviceID.begin(), hello.deviceID.end());
    out.insert(out.end(), hello.gamePad.begin(), hello.gamePad.end());
    AppendText(out, hello.configuration);
    AppendText(out, hello.name);
    return out;
}

Bytes EncodeWebButton(const WebButton& button) {
    return {WebButtonType, button.button, static_cast<unsigned char>(button.pressed ? 1 : 0)};
}

Bytes EncodeWebMotion(const WebMotion& motion) {
    Bytes out{WebMotionType};
    AppendUInt16LE(out, static_cast<uint16_t>(motion.dx));
    AppendUInt16LE(out, static_cast<uint16_t>(motion.dy));
    return out;
}

Bytes EncodeWebHeartbeat() {
    return {WebHeartbeatType};
}

Bytes EncodeWebSensors(const WebSensors& sensors) {
    Bytes out{WebSensorsType};
    for (int16_t value : sensors.gyro) {
        AppendUInt16LE(out, static_cast<uint16_t>(value));
    }
    for (int16_t value : sensors.accel) {
        AppendUInt16LE(out, static_cast<uint16_t>(value));
    }
    return out;
}

Bytes EncodeWebTouch(const WebTouch& touch) {
    // The zero holds the place of the finger bits, which the loop sets; coordinates are sent for a
    // raised finger too, which keeps the message at 10 bytes.
    Bytes out{WebTouchType, 0};
    for (int finger = 0; finger < 2; ++finger) {
        if (touch.fingers[finger].down) {
            out[1] |= static_cast<unsigned char>(1 << finger);
        }
        AppendUInt16LE(out, touch.fingers[finger].x);
        AppendUInt16LE(out, touch.fingers[finger].y);
    }
    return out;
}

Bytes EncodeWebReady(uint32_t sessionID, const UUID& gamePad, const std::string& configuration) {
    // The configuration's length byte lands at offset 22, after 2 + 4 + 16 bytes.
    Bytes out{WebReadyType, WebProtocolVersion};
    AppendUInt32LE(out, sessionID);
    out.insert(out.end(), gamePad.begin(), gamePad.end());
    AppendText(out, configuration);
    return out;
}

Bytes EncodeWebStatus(WebStatus status) {
    return {WebStatusType, static_cast<unsigned char>(status)};
}

Bytes EncodeWebHeartbeatReply() {
    return {WebHeartbeatReplyType};
}

Bytes EncodeWebVibrate(uint16_t milliseconds) {
    Bytes out{WebVibrateType};
    AppendUInt16LE(out, milliseconds);
    return out;
}

Bytes EncodeWebLights(uint8_t red, uint8_t green, uint8_t blue, uint8_t player) {
    return {WebLightsType, red, green, blue, player};
}

} // namespace Joyvane
