/*
 * Reads one masked frame from the front of a buffer, and builds the frames and the handshake
 * answer a server sends back. The reader keeps no state between calls: it answers Incomplete until
 * the buffer holds a whole frame, so the caller comes back with the same bytes and more, and drops
 * size bytes after a Complete one. Joining fragments is left to the caller, which gets opcode and
 * final for it. The header is checked before the payload is waited for; a close frame's body is
 * checked once it is unmasked.
 */
#include "WebSocketFrames.h"
#include "Utf8.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

namespace Joyvane {

namespace {

constexpr std::size_t MaxControlPayload = 125;
constexpr std::size_t MaskSize = 4;
constexpr unsigned char FinalBit = 0x80;
constexpr unsigned char ReservedBits = 0x70;
constexpr unsigned char MaskBit = 0x80;
constexpr std::size_t KeySize = 16;

WebSocketFrameRead Refuse(int code, const char* reason) {
    WebSocketFrameRead read;
    read.status = WebSocketFrameRead::Status::Refused;
    read.closeCode = code;
    read.reason = reason;
    return read;
}

bool IsKnownOpcode(int opcode) {
    // The first test needs no lower bound, as the opcode is the low four bits of a byte; 3 to 7
    // and 11 to 15 are refused.
    return opcode <= WebSocketBinary || (opcode >= WebSocketClose && opcode <= WebSocketPong);
}

// The codes a peer may send: neither those kept for no code, an abnormal end or TLS, nor
// those outside the registered and private ranges.
bool IsValidPeerCode(int code) {
    // What passes is 1000 to 1003, 1007 to 1014 and 3000 to 4999.
    return code >= 1000 && code <= 4999 && code != 1004 && code != 1005 && code != 1006 &&
           !(code >= 1015 && code <= 2999);
}

} // namespace

WebSocketFrameRead ReadWebSocketFrame(const unsigned char* data, std::size_t size,
                                      std::size_t maxPayload) {
    if (size < 2) {
        return {};
    }
    const int opcode = data[0] & 0x0F;
    const bool final = (data[0] & FinalBit) != 0;
    if ((data[0] & ReservedBits) != 0) {
        return Refuse(WebSocketProtocolError, "Reserved bits are set.");
    }
    if (!IsKnownOpcode(opcode)) {
        return Refuse(WebSocketProtocolError, "Unknown opcode.");
    }
    if ((data[1] & MaskBit) == 0) {
        return Refuse(WebSocketProtocolError, "Frames from the page must be masked.");
    }
    const std::size_t shortLength = data[1] & 0x7F;
    const bool control = opcode >= WebSocketClose;
    // A short length of 126 or 127 announces an extended length, so a control frame with either is
    // refused before those bytes are needed.
    if (control && (!final || shortLength > MaxControlPayload)) {
        return Refuse(WebSocketProtocolError, "A control frame must be whole and short.");
    }
    const std::size_t lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    if (size < 2 + lengthBytes) {
        return {};
    }
    uint64_t length = shortLength;
    if (lengthBytes > 0) {
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            // The length is big-endian: the bytes 0x01 0x00 give 256.
            length = (length << 8) | data[2 + i];
        }
    }
    // This comes before the sum below, because a declared 64-bit length near its maximum would
    // make header + length wrap round to a small number.
    if (length > maxPayload) {
        return Refuse(WebSocketTooLarge, "Message too large.");
    }
    const std::size_t header = 2 + lengthBytes + MaskSize;
    if (size < header + length) {
        return {};
    }
    WebSocketFrameRead read;
    read.status = WebSocketFrameRead::Status::Complete;
    read.size = header + static_cast<std::size_t>(length);
    read.opcode = opcode;
    read.final = final;
    // The mask is the last four bytes of the header: at offset 2 for a short length, 4 for a
    // 2-byte length and 10 for an 8-byte one.
    const unsigned char* mask = data + header - MaskSize;
    read.payload.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < read.payload.size(); ++i) {
        read.payload[i] = data[header + i] ^ mask[i % MaskSize];
    }
    if (opcode == WebSocketClose && !read.payload.empty()) {
        // The bytes 0x03 0xE8 give 1000. A 1-byte body gives 0, which the check below refuses, so
        // the reason can then start at offset 2.
        const int code = read.payload.size() >= 2 ? (read.payload[0] << 8) | read.payload[1] : 0;
        if (!IsValidPeerCode(code)) {
            return Refuse(WebSocketProtocolError, "A close frame's code is missing or invalid.");
        }
        const std::string_view reason(reinterpret_cast<const char*>(read.payload.data()) + 2,
                                      read.payload.size() - 2);
        if (!IsValidUtf8(reason)) {
            return Refuse(WebSocketInvalidData, "A close frame's reason is not UTF-8.");
        }
    }
    return read;
}

Bytes EncodeWebSocketFrame(int opcode, const unsigned char* payload, std::size_t size) {
    Bytes frame{static_cast<unsigned char>(FinalBit | opcode)};
    if (size < 126) {
        frame.push_back(static_cast<unsigned char>(size));
    } else if (size <= 0xFFFF) {
        frame.push_back(126);
        frame.push_back(static_cast<unsigned char>(size >> 8));
        frame.push_back(static_cast<unsigned char>(size));
    } else {
        frame.push_back(127);
        // Eight bytes, highest first. The widening cast keeps a shift by 56 defined even where
        // size_t has 32 bits.
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<unsigned char>(static_cast<uint64_t>(size) >> shift));
        }
    }
    frame.insert(frame.end(), payload, payload + size);
    return frame;
}

Bytes EncodeWebSocketClose(int code, std::string_view reason) {
    Bytes payload{static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code & 0xFF)};
    // The code takes two of the 125 bytes a control frame may carry, so a reason is cut after 123.
    payload.insert(payload.end(), reason.begin(),
                   reason.begin() + std::min(reason.size(), MaxControlPayload - 2));
    return EncodeWebSocketFrame(WebSocketClose, payload.data(), payload.size());
}

std::string WebSocketAccept(std::string_view key) {
    const QByteArray text(key.data(), static_cast<qsizetype>(key.size()));
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the bytes again and comparing lets only the exact base64 form through, not another
    // spelling that decodes to the same 16 bytes.
    if (!decoded || decoded.decoded.size() != static_cast<qsizetype>(KeySize) ||
        decoded.decoded.toBase64() != text) {
        return {};
    }
    // The hash covers the key's text as received, not its decoded bytes; the constant is the one
    // the WebSocket protocol fixes.
    const QByteArray hash = QCryptographicHash::hash(text + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                     QCryptographicHash::Sha1);
    return hash.toBase64().toStdString();
}

} // namespace Joyvane
