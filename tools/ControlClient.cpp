/*
 * Speaks the request and reply protocol over one connection that the constructor opens. Each
 * public operation sends one encoded message and lets ReceiveReply check the header and return the
 * body; for lists and packages that body holds a count or size, and the records or bytes follow on
 * the same stream. Replies are matched to requests by order alone, so each must be read to its end
 * before the next request. After an exception in the middle of a reply, the client should not be
 * used again.
 */
#include "ControlClient.h"

#include "Datagrams.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

using namespace Joyvane;

namespace {

// No reply of the protocol has a longer body; more means the peer speaks something else.
constexpr uint32_t MaxReplyBodySize = ErrorReplyBodySize;
// Far more than any server installs; bounds what a confused peer can make us read.
constexpr uint32_t MaxRecordCount = 65536;
// Enough of a peer's first line to tell a web server, a proxy or an SSH server apart.
constexpr int MaxQuotedLength = 64;
// Text that came in one piece with the header is there at once; nothing more is awaited.
constexpr suseconds_t RestOfLineWait = 100000;

// The first line of bytes when it is printable ASCII of a few characters, else nothing.
std::optional<std::string> PrintableLine(const std::string& bytes) {
    // Without a line break, find_first_of gives npos and substr takes all the bytes. "HTTP/1.1 400
    // Bad Request" followed by a line break gives the text before the break; a single byte outside
    // printable ASCII gives nothing.
    const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
    constexpr std::size_t minimumLength = 4;
    if (line.size() < minimumLength ||
        !std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
        return std::nullopt;
    }
    return line.substr(0, MaxQuotedLength);
}

} // namespace

ControlClient::ControlClient(const std::string& host, int port, int timeoutMilliseconds)
    : peer(host + ":" + std::to_string(port)) {
    socket.Connect(host, port, timeoutMilliseconds);
}

void ControlClient::Send(const Bytes& message) {
    if (socket.SendAll(message.data(), static_cast<int>(message.size())) !=
        static_cast<int>(message.size())) {
        throw std::runtime_error("Could not send the request: the connection failed.");
    }
}

// Not RecvAll: a time-out (0) and a closed connection (-1) get different messages.
void ControlClient::Receive(unsigned char* buffer, int length) {
    // Recv may deliver fewer bytes than asked for, so the loop goes on until length is reached; a
    // length of 0 returns at once.
    for (int total = 0; total < length;) {
        const int result = socket.Recv(buffer + total, length - total);
        if (result == 0) {
            throw std::runtime_error("The server did not answer within the time-out.");
        }
        if (result < 0) {
            throw std::runtime_error("The server closed the connection.");
        }
        total += result;
    }
}

Bytes ControlClient::ReceiveReply(uint32_t expectedType) {
    std::array<unsigned char, MessageHeader::Size> headerBytes;
    Receive(headerBytes.data(), MessageHeader::Size);
    const MessageHeader header = MessageHeader::Decode(headerBytes.data());
    // Catches peers that speak something else before their length is used to allocate the body.
    // Text read as numbers is huge: "HTTP" as a 32-bit value is over a billion in either byte
    // order. The test relies on IgnoredReportType being the highest type number.
    if (header.type > IgnoredReportType || header.length > MaxReplyBodySize) {
        throw NotJoyvane(headerBytes.data(), header);
    }
    if (header.type != expectedType && header.type != ErrorReplyType) {
        throw std::runtime_error("Unexpected reply from the server (type " +
                                 std::to_string(header.type) + ", length " +
                                 std::to_string(header.length) + ").");
    }
    Bytes body(header.length);
    if (!body.empty()) {
        Receive(body.data(), static_cast<int>(body.size()));
    }
    // The error's body is read before this throws, so the stream stands at the start of the next
    // reply.
    if (header.type == ErrorReplyType) {
        throw std::runtime_error(DecodeErrorReply(body).text);
    }
    return body;
}

// Returns the error instead of throwing it, so the throw stays visible in ReceiveReply. The header
// bytes are already taken from the socket, so the quoted line starts with them.
std::runtime_error ControlClient::NotJoyvane(const unsigned char* headerBytes,
                                             const MessageHeader& header) {
    std::string answer(reinterpret_cast<const char*>(headerBytes), MessageHeader::Size);
    timeval wait{0, RestOfLineWait};
    // Waits at most 0.1 seconds and reads once, only when the header holds no line break. A failed
    // read is ignored, since an error is being reported anyway.
    if (answer.find_first_of("\r\n") == std::string::npos && socket.WaitReadable(&wait)) {
        char rest[MaxQuotedLength];
        if (const int count = socket.Recv(rest, sizeof rest); count > 0) {
            answer.append(rest, static_cast<std::size_t>(count));
        }
    }
    const std::optional<std::string> line = PrintableLine(answer);
    return std::runtime_error(peer + ": this is not a Joyvane Server (it answered " +
                              (line ? "\"" + *line + "\""
                                    : "type " + std::to_string(header.type) + ", length " +
                                          std::to_string(header.length)) +
                              ").");
}

uint32_t ControlClient::OpenSession(const DeviceID& deviceID, const std::string& name) {
    Send(EncodeOpenSessionRequest({deviceID, name}, CurrentTimestamp()));
    return DecodeReplyValue(ReceiveReply(SessionReplyType));
}

std::vector<GamePadRecord> ControlClient::ListGamePads(uint32_t sessionID) {
    Send(EncodeGamePadListRequest(sessionID, CurrentTimestamp()));
    const uint32_t count = DecodeReplyValue(ReceiveReply(GamePadListReplyType));
    // Checked before the loop, so a wrong count cannot make it read and store records without a
    // sensible end.
    if (count > MaxRecordCount) {
        throw std::runtime_error("Unexpected reply from the server: " + std::to_string(count) +
                                 " gamepads.");
    }
    std::vector<GamePadRecord> records;
    std::array<unsigned char, GamePadRecordSize> record;
    for (uint32_t i = 0; i < count; ++i) {
        Receive(record.data(), static_cast<int>(record.size()));
        records.push_back(DecodeGamePadRecord(record));
    }
    return records;
}

uint32_t ControlClient::FetchGamePad(uint32_t sessionID, const UUID& uuid, DataSink& sink) {
    Send(EncodeGamePadRequest({sessionID, uuid}, CurrentTimestamp()));
    const uint32_t size = DecodeReplyValue(ReceiveReply(GamePadDataReplyType));
    std::array<unsigned char, 4096> piece;
    // Reads in pieces, so memory use does not grow with the package: 10000 bytes come as 4096,
    // 4096 and 1808. A size of 0 writes nothing.
    for (uint32_t left = size; left > 0;) {
        const int length = static_cast<int>(std::min<uint32_t>(left, piece.size()));
        Receive(piece.data(), length);
        // A short write stops the download with the rest of the package unread. Closing the sink
        // is left to the caller.
        if (sink.Write(piece.data(), length) != length) {
            throw std::runtime_error(sink.GetName() + ": Could not write the gamepad.");
        }
        left -= static_cast<uint32_t>(length);
    }
    return size;
}

std::vector<std::string> ControlClient::ListConfigurations(uint32_t sessionID) {
    Send(EncodeConfigurationListRequest(sessionID, CurrentTimestamp()));
    const uint32_t count = DecodeReplyValue(ReceiveReply(ConfigurationListReplyType));
    if (count > MaxRecordCount) {
        throw std::runtime_error("Unexpected reply from the server: " + std::to_string(count) +
                                 " configurations.");
    }
    std::vector<std::string> names;
    std::array<unsigned char, NameRecordSize> record;
    for (uint32_t i = 0; i < count; ++i) {
        Receive(record.data(), static_cast<int>(record.size()));
        names.push_back(DecodeNameRecord(record));
    }
    return names;
}

void ControlClient::SelectConfiguration(uint32_t sessionID, const std::string& name) {
    Send(EncodeSelectConfigurationRequest({sessionID, name}, CurrentTimestamp()));
    // The body is not needed, but the reply must be read: it brings the server's refusal as an
    // exception and keeps the stream in step.
    ReceiveReply(SelectConfigurationReplyType);
}
