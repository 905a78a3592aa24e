#include "BenchClient.h"

#include "MessageHeader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

using namespace Joyvane;

namespace {

uint64_t Now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

} // namespace

BenchClient::BenchClient(int port, int timeoutMs) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return;
    }
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
}

BenchClient::~BenchClient() {
    if (fd >= 0) {
        close(fd);
    }
}

bool BenchClient::Send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool BenchClient::Receive(std::size_t count, Bytes& out) {
    out.resize(count);
    std::size_t received = 0;
    while (received < count) {
        ssize_t got = recv(fd, out.data() + received, count - received, 0);
        if (got <= 0) {
            return false;
        }
        received += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Bytes> BenchClient::ReadReply(uint32_t type, uint32_t length) {
    Bytes header;
    Bytes body;
    if (!Receive(MessageHeader::Size, header)) {
        return std::nullopt;
    }
    MessageHeader decoded = MessageHeader::Decode(header.data());
    if (decoded.type != type || decoded.length != length || !Receive(length, body)) {
        return std::nullopt;
    }
    return body;
}

std::optional<uint32_t> BenchClient::OpenSession(const DeviceID& deviceID,
                                                 const std::string& name) {
    if (!Send(EncodeOpenSessionRequest({deviceID, name}, Now()))) {
        return std::nullopt;
    }
    std::optional<Bytes> body = ReadReply(SessionReplyType, 4);
    if (!body) {
        return std::nullopt;
    }
    return DecodeReplyValue(*body);
}

bool BenchClient::ListGamePads(uint32_t sessionID) {
    if (!Send(EncodeGamePadListRequest(sessionID, Now()))) {
        return false;
    }
    std::optional<Bytes> body = ReadReply(GamePadListReplyType, 4);
    Bytes records;
    return body && DecodeReplyValue(*body) > 0 &&
           Receive(DecodeReplyValue(*body) * GamePadRecordSize, records);
}

bool BenchClient::FetchGamePad(uint32_t sessionID, const UUID& uuid) {
    if (!Send(EncodeGamePadRequest({sessionID, uuid}, Now()))) {
        return false;
    }
    std::optional<Bytes> body = ReadReply(GamePadDataReplyType, 4);
    Bytes package;
    return body && DecodeReplyValue(*body) > 0 && Receive(DecodeReplyValue(*body), package);
}

bool BenchClient::SelectDefault(uint32_t sessionID) {
    if (!Send(EncodeSelectConfigurationRequest({sessionID, DefaultConfigurationName}, Now()))) {
        return false;
    }
    std::optional<Bytes> body = ReadReply(SelectConfigurationReplyType, 1);
    return body && DecodeSelectConfigurationReply(*body) == 0;
}

bool BenchClient::Finish() {
    shutdown(fd, SHUT_WR);
    unsigned char byte;
    return recv(fd, &byte, 1, 0) == 0;
}
