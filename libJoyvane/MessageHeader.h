#pragma once

#include <cstdint>

namespace Joyvane {

// One numbering for the control connection and the datagrams.
enum MessageType : uint32_t {
    DiscoveryProbeType = 0,
    OpenSessionRequestType = 1,
    GamePadListRequestType = 2,
    GamePadRequestType = 3,
    ConfigurationListRequestType = 4,
    SelectConfigurationRequestType = 5,
    ButtonEventType = 6,
    DiscoveryReplyType = 7,
    SessionReplyType = 8,
    GamePadListReplyType = 9,
    ConfigurationListReplyType = 10,
    SelectConfigurationReplyType = 11,
    GamePadDataReplyType = 12,
    ErrorReplyType = 13,
    PointerMotionType = 14,
    IgnoredReportType = 15,
};

// The 16-byte big-endian header of every control message and binary datagram.
struct MessageHeader {
    static constexpr int Size = 16;

    uint32_t type = 0;
    uint32_t length = 0;
    uint64_t timestamp = 0;

    void Encode(unsigned char* out) const;
    static MessageHeader Decode(const unsigned char* in);
    // A header stamped with the current time in seconds since the epoch.
    static MessageHeader Now(uint32_t type, uint32_t length);

    bool operator==(const MessageHeader&) const = default;
};

} // namespace Joyvane
