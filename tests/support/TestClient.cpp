#include "TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace JoyvaneTest {

TestClient::TestClient(int port, std::chrono::milliseconds deadline, const std::string& from) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return;
    }
    const auto milliseconds = deadline.count();
    timeval timeout{static_cast<time_t>(milliseconds / 1000),
                    static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (!from.empty() && !BindTo(from)) {
        close(fd);
        fd = -1;
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
}

bool TestClient::BindTo(const std::string& from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is chosen at connect, so that thousands of clients of one address never run out
    // of ports to bind.
    const int on = 1;
    return inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
           setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) == 0 &&
           bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

TestClient::~TestClient() {
    Close();
}

void TestClient::ShutdownWrite() {
    shutdown(fd, SHUT_WR);
}

void TestClient::Close() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool TestClient::Send(const Joyvane::Bytes& bytes) {
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        ssize_t result = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return fd >= 0;
}

std::optional<Joyvane::Bytes> TestClient::Receive(std::size_t count) {
    Joyvane::Bytes bytes(count);
    std::size_t received = 0;
    while (received < count) {
        ssize_t result = recv(fd, bytes.data() + received, count - received, 0);
        if (result <= 0) {
            return std::nullopt;
        }
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

std::optional<Joyvane::Bytes> TestClient::ReceiveSome(std::size_t most) {
    Joyvane::Bytes bytes(most);
    const ssize_t result = recv(fd, bytes.data(), most, 0);
    if (result <= 0) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(result));
    return bytes;
}

Reply TestClient::ReadReply() {
    Reply reply{Joyvane::MessageHeader{0xffffffff, 0, 0}, {}};
    auto header = Receive(Joyvane::MessageHeader::Size);
    if (!header) {
        return reply;
    }
    Joyvane::MessageHeader decoded = Joyvane::MessageHeader::Decode(header->data());
    auto body = Receive(decoded.length);
    if (body) {
        reply = Reply{decoded, *body};
    }
    return reply;
}

bool TestClient::WaitClosed() {
    unsigned char byte;
    if (fd < 0) {
        return false;
    }
    ssize_t result = recv(fd, &byte, 1, 0);
    // A connection still waiting to be accepted when the server stops is reset.
    return result == 0 || (result < 0 && errno == ECONNRESET);
}

bool TestClient::StaysSilent(std::chrono::milliseconds time) {
    pollfd watched{fd, POLLIN, 0};
    return fd >= 0 && poll(&watched, 1, static_cast<int>(time.count())) == 0;
}

uint32_t TestClient::OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name) {
    Send(Joyvane::EncodeOpenSessionRequest({deviceID, name}, 0));
    Reply reply = ReadReply();
    if (reply.header.type != Joyvane::SessionReplyType) {
        throw std::runtime_error("no session reply");
    }
    return Joyvane::DecodeReplyValue(reply.body);
}

} // namespace JoyvaneTest
