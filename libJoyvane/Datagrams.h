#pragma once

#include "MessageHeader.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <variant>

namespace Joyvane {

// The UDP datagrams of the input port: layouts as pure functions of bytes.

constexpr uint32_t DiscoveryMagic = 0x1189AF80;
// Discovery replies go to this port of the prober, whatever port the probe came from.
constexpr int DiscoveryReplyPort = 8990;
// No datagram needs more; longer ones are cut to this size on receipt.
constexpr int DatagramCapacity = 64;

constexpr int DiscoveryProbeSize = 20;
constexpr int DiscoveryReplySize = 52;
constexpr int ButtonEventSize = 28;
constexpr int PointerMotionSize = 32;
constexpr int IgnoredReportSize = 48;
// Text commands of the DS2Key client: "/" and three more bytes name the command.
constexpr int TextCommandSize = 4;

struct DiscoveryProbe {
    bool operator==(const DiscoveryProbe&) const = default;
};

struct DiscoveryReply {
    std::string name;

    bool operator==(const DiscoveryReply&) const = default;
};

struct ButtonEvent {
    uint32_t sessionID = 0;
    int32_t button = 0;
    int32_t state = 0;

    bool operator==(const ButtonEvent&) const = default;
};

struct PointerMotion {
    uint32_t sessionID = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t dz = 0;

    bool operator==(const PointerMotion&) const = default;
};

struct IgnoredReport {
    uint32_t sessionID = 0;
    std::array<uint64_t, 3> values{};

    bool operator==(const IgnoredReport&) const = default;
};

// A datagram that starts with "/". known is false when its name is none of the 24 commands;
// the button index is that of the DS2Key gamepad.
struct TextCommand {
    bool known = false;
    int32_t button = 0;
    bool press = false;

    bool operator==(const TextCommand&) const = default;
};

// What the input port received; std::monostate when the datagram is to be dropped.
using Datagram = std::variant<std::monostate, DiscoveryProbe, ButtonEvent, PointerMotion,
                              IgnoredReport, TextCommand>;

// Decodes length bytes (any length, any content). Binary datagrams (16 bytes or more) are
// decoded by type and dropped when shorter than their layout, or a probe with another magic;
// shorter ones are text commands when they start with "/" and hold at least a name.
Datagram DecodeDatagram(const unsigned char* data, int length);

// Seconds since the epoch, the timestamp of every header.
inline uint64_t CurrentTimestamp() {
    return static_cast<uint64_t>(std::time(nullptr));
}

std::array<unsigned char, DiscoveryProbeSize>
EncodeDiscoveryProbe(uint32_t magic = DiscoveryMagic, uint64_t timestamp = CurrentTimestamp());
// At most 31 bytes of the name are kept; the last byte is always zero.
std::array<unsigned char, DiscoveryReplySize>
EncodeDiscoveryReply(const std::string& name, uint64_t timestamp = CurrentTimestamp());
std::array<unsigned char, ButtonEventSize>
EncodeButtonEvent(const ButtonEvent& event, uint64_t timestamp = CurrentTimestamp());
std::array<unsigned char, PointerMotionSize>
EncodePointerMotion(const PointerMotion& motion, uint64_t timestamp = CurrentTimestamp());
std::array<unsigned char, IgnoredReportSize>
EncodeIgnoredReport(const IgnoredReport& report, uint64_t timestamp = CurrentTimestamp());

// For clients: the reply of a server to a probe. False when the bytes are not one.
bool DecodeDiscoveryReply(const unsigned char* data, int length, DiscoveryReply& reply);

} // namespace Joyvane
