/*
 * Treats the bytes as one connection: an optional request head, then WebSocket frames until the
 * data runs out or a frame is incomplete or refused. A refused request does not stop the run; its
 * head is removed and the frames after it are still read.
 */
#include "FuzzEntries.h"

#include "HttpRequest.h"
#include "Utf8.h"
#include "WebMessages.h"
#include "WebSocketFrames.h"

#include <algorithm>
#include <string_view>

using namespace Joyvane;

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as below
// 0x20.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

} // namespace

namespace Fuzz {

int WebPortStream(const uint8_t* data, size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    // With a size of 0 nothing is removed, and the frames start at the first byte.
    const std::size_t head = HttpHeadSize(stream.substr(0, MaxHttpHeadSize));
    if (head > 0) {
        const HttpRequest request = ParseHttpRequest(stream.substr(0, head));
        if (request.refusal == 0) {
            Require(request.path.starts_with("/") && !HasControl(request.path),
                    "an accepted path is plain");
            Require(request.headers.size() <= MaxHttpHeaders, "the header count is bounded");
            Require(request.version == "HTTP/1.1" || request.version == "HTTP/1.0",
                    "an accepted version is one the port speaks");
            // The results of these three calls are dropped; they run to meet arbitrary input, with
            // empty text for an absent header.
            HttpQueryValue(request.query, "k");
            HttpListHas(request.Header("Connection").value_or(""), "upgrade");
            WebSocketAccept(request.Header("Sec-WebSocket-Key").value_or(""));
        }
        stream.remove_prefix(head);
    }
    // The rest as the frames of a page, read as the port reads them.
    while (!stream.empty()) {
        const WebSocketFrameRead read =
            ReadWebSocketFrame(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                               MaxWebMessageSize);
        if (read.status != WebSocketFrameRead::Status::Complete) {
            // Running out of bytes needs no close code; any other stop must carry one of these
            // three.
            Require(read.status == WebSocketFrameRead::Status::Incomplete ||
                        read.closeCode == WebSocketProtocolError ||
                        read.closeCode == WebSocketInvalidData ||
                        read.closeCode == WebSocketTooLarge,
                    "a refusal has its code");
            break;
        }
        Require(read.size <= stream.size() && read.payload.size() <= MaxWebMessageSize,
                "a frame stays within what was read and the largest message");
        if (read.opcode == WebSocketClose && !read.payload.empty()) {
            Require(read.payload.size() >= 2, "an accepted close frame's body has a code");
            // The code is big-endian: bytes 0x03 0xE8 give 1000, the lowest value accepted below.
            const int code = (read.payload[0] << 8) | read.payload[1];
            const std::string_view reason(reinterpret_cast<const char*>(read.payload.data()) + 2,
                                          read.payload.size() - 2);
            Require(code >= 1000 && code <= 4999 && IsValidUtf8(reason),
                    "an accepted close frame has a valid code and a reason in UTF-8");
        }
        // The loop ends only because a complete frame has a size above zero.
        stream.remove_prefix(read.size);
    }
    return 0;
}

} // namespace Fuzz
