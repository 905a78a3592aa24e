/*
 * Turns received bytes into typed events and typed events into bytes, keeping no state between
 * calls. Input shorter than a message header can only be a text command, which is looked up in a
 * table of prefixes. Longer input is read by the type in its header and measured against that
 * type's fixed size before its fields are read. The encoders go the other way: a shared helper
 * makes a zeroed array with the header in place, and each encoder puts its fields at fixed offsets
 * behind it. Clients read the reply to a probe with a separate decoder, since a reply is no
 * alternative of Datagram.
 */
#include "Datagrams.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Joyvane {

namespace {

struct NamedCommand {
    const char* prefix;
    int32_t button;
};

// The press form ends in "0", the release form in "1".
constexpr NamedCommand textCommands[] = {
    {"/du", 0},  {"/dr", 2},  {"/dd", 4},  {"/dl", 6},  {"/ba", 8},  {"/bb", 9},
    {"/bx", 10}, {"/by", 11}, {"/bl", 12}, {"/br", 13}, {"/bt", 14}, {"/be", 15},
};

// Needs four readable bytes. An unknown name or ending still gives a TextCommand, with known
// false, and not a dropped datagram. For example "/dr1" matches the second row and gives button 2
// with press false.
TextCommand DecodeTextCommand(const unsigned char* data) {
    TextCommand command;
    if (data[3] != '0' && data[3] != '1') {
        return command;
    }
    for (const NamedCommand& named : textCommands) {
        if (std::memcmp(data, named.prefix, 3) == 0) {
            command.known = true;
            command.button = named.button;
            command.press = data[3] == '0';
            break;
        }
    }
    return command;
}

template <std::size_t Size>
std::array<unsigned char, Size> WithHeader(MessageType type, uint64_t timestamp) {
    // The braces zero the array, so bytes that no encoder writes go out as 0, such as 20 to 23 of
    // an ignored report. The second header value counts the body alone: 28 - 16 = 12 for a button
    // event.
    std::array<unsigned char, Size> out{};
    MessageHeader{type, Size - MessageHeader::Size, timestamp}.Encode(out.data());
    return out;
}

} // namespace

Datagram DecodeDatagram(const unsigned char* data, int length) {
    if (!data || length <= 0) {
        // An empty initializer selects the variant's first alternative, std::monostate.
        return {};
    }
    if (length < MessageHeader::Size) {
        if (data[0] != '/' || length < TextCommandSize) {
            return {};
        }
        // Bytes after the fourth are ignored, so "/ba0xyz" decodes like "/ba0".
        return DecodeTextCommand(data);
    }
    const unsigned char* body = data + MessageHeader::Size;
    switch (MessageHeader::Decode(data).type) {
    case DiscoveryProbeType:
        // The size test stands first because reading the magic needs four bytes of body.
        if (length < DiscoveryProbeSize || GetUInt32(body) != DiscoveryMagic) {
            return {};
        }
        return DiscoveryProbe{};
    case ButtonEventType:
        if (length < ButtonEventSize) {
            return {};
        }
        return ButtonEvent{GetUInt32(body), GetInt32(body + 4), GetInt32(body + 8)};
    case PointerMotionType:
        if (length < PointerMotionSize) {
            return {};
        }
        return PointerMotion{GetUInt32(body), GetInt32(body + 4), GetInt32(body + 8),
                             GetInt32(body + 12)};
    case IgnoredReportType:
        if (length < IgnoredReportSize) {
            return {};
        }
        // The values start at body + 8, leaving four unread bytes after the session ID, as in the
        // encoder.
        return IgnoredReport{GetUInt32(body),
                             {GetUInt64(body + 8), GetUInt64(body + 16), GetUInt64(body + 24)}};
    default:
        return {};
    }
}

std::array<unsigned char, DiscoveryProbeSize> EncodeDiscoveryProbe(uint32_t magic,
                                                                   uint64_t timestamp) {
    auto out = WithHeader<DiscoveryProbeSize>(DiscoveryProbeType, timestamp);
    PutUInt32(out.data() + 16, magic);
    return out;
}

std::array<unsigned char, DiscoveryReplySize> EncodeDiscoveryReply(const std::string& name,
                                                                   uint64_t timestamp) {
    auto out = WithHeader<DiscoveryReplySize>(DiscoveryReplyType, timestamp);
    PutUInt32(out.data() + 16, 1);
    // The field covers bytes 20 to 51. A 40-byte name fills 20 to 50, and byte 51 stays zero from
    // the array's initialization.
    std::memcpy(out.data() + 20, name.data(), std::min<std::size_t>(name.size(), 31));
    return out;
}

std::array<unsigned char, ButtonEventSize> EncodeButtonEvent(const ButtonEvent& event,
                                                             uint64_t timestamp) {
    auto out = WithHeader<ButtonEventSize>(ButtonEventType, timestamp);
    PutUInt32(out.data() + 16, event.sessionID);
    PutInt32(out.data() + 20, event.button);
    PutInt32(out.data() + 24, event.state);
    return out;
}

std::array<unsigned char, PointerMotionSize> EncodePointerMotion(const PointerMotion& motion,
                                                                 uint64_t timestamp) {
    auto out = WithHeader<PointerMotionSize>(PointerMotionType, timestamp);
    PutUInt32(out.data() + 16, motion.sessionID);
    PutInt32(out.data() + 20, motion.dx);
    PutInt32(out.data() + 24, motion.dy);
    PutInt32(out.data() + 28, motion.dz);
    return out;
}

std::array<unsigned char, IgnoredReportSize> EncodeIgnoredReport(const IgnoredReport& report,
                                                                 uint64_t timestamp) {
    auto out = WithHeader<IgnoredReportSize>(IgnoredReportType, timestamp);
    PutUInt32(out.data() + 16, report.sessionID);
    for (std::size_t i = 0; i < report.values.size(); ++i) {
        // The three values land at 24, 32 and 40, and the last ends at 48, the size of the array.
        PutUInt64(out.data() + 24 + 8 * i, report.values[i]);
    }
    return out;
}

bool DecodeDiscoveryReply(const unsigned char* data, int length, DiscoveryReply& reply) {
    if (!data || length < DiscoveryReplySize ||
        MessageHeader::Decode(data).type != DiscoveryReplyType) {
        return false;
    }
    const char* name = reinterpret_cast<const char*>(data + 20);
    // The bound stops the scan at 31 bytes even when the sender put no zero in the field.
    reply.name.assign(name, strnlen(name, 31));
    return true;
}

} // namespace Joyvane
