/*
 * Carries out control requests one at a time over a single connection: each is stamped with the
 * current time, sent, and answered through ReadReply, which checks the header before any body is
 * read. The number OpenSession returns is what the later requests carry as their session. Finish
 * comes last, since nothing can be sent after it.
 */
#include "BenchClient.h"

#include "MessageHeader.h"

#include <ctime>

using namespace Joyvane;

namespace {

uint64_t Now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

} // namespace

BenchClient::BenchClient(int port, int timeoutMs, const std::string& from)
    : connection(port, std::chrono::milliseconds(timeoutMs), from) {}

std::string BenchClient::LoopbackAddress(int network, int n) {
    return "127." + std::to_string(network) + "." + std::to_string(n / 250) + "." +
           std::to_string(n % 250 + 1);
}

// On a mismatch the body stays unread, so the connection is no longer at the start of a reply and
// should not carry another request.
std::optional<Bytes> BenchClient::ReadReply(uint32_t type, uint32_t length) {
    std::optional<Bytes> header = connection.Receive(MessageHeader::Size);
    if (!header) {
        return std::nullopt;
    }
    MessageHeader decoded = MessageHeader::Decode(header->data());
    if (decoded.type != type || decoded.length != length) {
        return std::nullopt;
    }
    return connection.Receive(length);
}

std::optional<uint32_t> BenchClient::OpenSession(const DeviceID& deviceID,
                                                 const std::string& name) {
    if (!connection.Send(EncodeOpenSessionRequest({deviceID, name}, Now()))) {
        return std::nullopt;
    }
    std::optional<Bytes> body = ReadReply(SessionReplyType, 4);
    if (!body) {
        return std::nullopt;
    }
    return DecodeReplyValue(*body);
}

bool BenchClient::ListGamePads(uint32_t sessionID) {
    if (!connection.Send(EncodeGamePadListRequest(sessionID, Now()))) {
        return false;
    }
    // The header's length covers only the four-byte count; the records follow it and are received
    // separately. A count of 0 ends here as false.
    std::optional<Bytes> body = ReadReply(GamePadListReplyType, 4);
    return body && DecodeReplyValue(*body) > 0 &&
           connection.Receive(DecodeReplyValue(*body) * GamePadRecordSize);
}

bool BenchClient::FetchGamePad(uint32_t sessionID, const UUID& uuid) {
    if (!connection.Send(EncodeGamePadRequest({sessionID, uuid}, Now()))) {
        return false;
    }
    std::optional<Bytes> body = ReadReply(GamePadDataReplyType, 4);
    return body && DecodeReplyValue(*body) > 0 && connection.Receive(DecodeReplyValue(*body));
}

bool BenchClient::SelectConfiguration(uint32_t sessionID, const std::string& name) {
    if (!connection.Send(EncodeSelectConfigurationRequest({sessionID, name}, Now()))) {
        return false;
    }
    std::optional<Bytes> body = ReadReply(SelectConfigurationReplyType, 1);
    return body && DecodeSelectConfigurationReply(*body) == 0;
}

bool BenchClient::Finish() {
    connection.ShutdownWrite();
    return connection.WaitClosed();
}
