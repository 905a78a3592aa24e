#include "ControlClient.h"

#include "Datagrams.h"

#include <algorithm>
#include <array>
#include <stdexcept>

using namespace Joyvane;

namespace {

// No reply of the protocol has a longer body; more means the peer speaks something else.
constexpr uint32_t MaxReplyBodySize = ErrorReplyBodySize;
// Far more than any server installs; bounds what a confused peer can make us read.
constexpr uint32_t MaxRecordCount = 65536;

} // namespace

ControlClient::ControlClient(const std::string& host, int port, int timeoutMilliseconds) {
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
    if ((header.type != expectedType && header.type != ErrorReplyType) ||
        header.length > MaxReplyBodySize) {
        throw std::runtime_error("Unexpected reply from the server (type " +
                                 std::to_string(header.type) + ", length " +
                                 std::to_string(header.length) + ").");
    }
    Bytes body(header.length);
    if (!body.empty()) {
        Receive(body.data(), static_cast<int>(body.size()));
    }
    if (header.type == ErrorReplyType) {
        throw std::runtime_error(DecodeErrorReply(body).text);
    }
    return body;
}

uint32_t ControlClient::OpenSession(const DeviceID& deviceID, const std::string& name) {
    Send(EncodeOpenSessionRequest({deviceID, name}, CurrentTimestamp()));
    return DecodeReplyValue(ReceiveReply(SessionReplyType));
}

std::vector<GamePadRecord> ControlClient::ListGamePads(uint32_t sessionID) {
    Send(EncodeGamePadListRequest(sessionID, CurrentTimestamp()));
    const uint32_t count = DecodeReplyValue(ReceiveReply(GamePadListReplyType));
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
    for (uint32_t left = size; left > 0;) {
        const int length = static_cast<int>(std::min<uint32_t>(left, piece.size()));
        Receive(piece.data(), length);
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
    ReceiveReply(SelectConfigurationReplyType);
}
