#pragma once

#include "Messages.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Joyvane {

constexpr int WebSocketContinuation = 0x0;
constexpr int WebSocketText = 0x1;
constexpr int WebSocketBinary = 0x2;
constexpr int WebSocketClose = 0x8;
constexpr int WebSocketPing = 0x9;
constexpr int WebSocketPong = 0xA;

// Close codes the server sends for frames it refuses.
constexpr int WebSocketProtocolError = 1002;
constexpr int WebSocketInvalidData = 1007;
constexpr int WebSocketTooLarge = 1009;

// One frame read from the front of a page's byte stream. A frame is judged by its header: one
// that declares more than the largest payload is refused before any of its payload is read.
struct WebSocketFrameRead {
    enum class Status { Incomplete, Complete, Refused };
    Status status = Status::Incomplete;
    // Complete: the bytes the frame took, and what it carries, unmasked.
    std::size_t size = 0;
    int opcode = 0;
    bool final = false;
    Bytes payload;
    // Refused: the close code and reason to send.
    int closeCode = 0;
    std::string reason;
};

// Reads the frame at the front of data, as a browser sends it: masked, no reserved bits, a
// known opcode, control frames whole and of at most 125 bytes, data frames of at most
// maxPayload bytes. A close frame's body is empty, or a code a peer may send and a reason in
// UTF-8 (1002 for a 1-byte body or another code, 1007 for a reason that is not UTF-8).
WebSocketFrameRead ReadWebSocketFrame(const unsigned char* data, std::size_t size,
                                      std::size_t maxPayload);

// A server's frame: whole, unmasked.
Bytes EncodeWebSocketFrame(int opcode, const unsigned char* payload, std::size_t size);
Bytes EncodeWebSocketClose(int code, std::string_view reason);

// The Sec-WebSocket-Accept answer to a Sec-WebSocket-Key; empty when the key is not 16 bytes
// in base64.
std::string WebSocketAccept(std::string_view key);

} // namespace Joyvane
