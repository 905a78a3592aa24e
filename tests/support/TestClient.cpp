/*
 * Talks to a server on the loopback address through one blocking socket, and through OpenSSL on
 * top of it once StartTls has set tls. The private SendSome and ReceiveSome choose between the two
 * and report alike, so Send, Receive and WaitClosed need not know which is in use. ReadReply is
 * built from two Receives, OpenSession from a Send and a ReadReply. The constructor does not throw
 * when it cannot connect: fd is then -1, which IsConnected shows.
 */
#include "TestClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace JoyvaneTest {

TestClient::TestClient(int port, std::chrono::milliseconds deadline, const std::string& from) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return;
    }
    const auto milliseconds = deadline.count();
    // 1500 ms becomes 1 second and 500000 microseconds. A deadline of 0 would mean no timeout at
    // all. Setting both before connect lets the send timeout bound the connect as well on Linux.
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
    // The order matters: the option only has an effect on a bind that comes after it. Text that is
    // not a dotted IPv4 address fails at inet_pton.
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

void TestClient::TlsFreer::operator()(SSL* tls) const {
    SSL_free(tls);
}

bool TestClient::StartTls(const std::string& authorityPath, const std::string& serverName) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    if (fd < 0 || !context ||
        SSL_CTX_load_verify_locations(context.get(), authorityPath.c_str(), nullptr) != 1) {
        return false;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // As a browser, an end without TLS's goodbye is an end.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The SSL object keeps its own reference to the context, so context may be released when this
    // method returns.
    tls.reset(SSL_new(context.get()));
    // The expected address goes into the verification parameters before the handshake, so a
    // certificate for another address makes SSL_connect fail.
    if (!tls || SSL_set_fd(tls.get(), fd) != 1 ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.get()), "127.0.0.1") != 1 ||
        (!serverName.empty() && SSL_set_tlsext_host_name(tls.get(), serverName.c_str()) != 1)) {
        return false;
    }
    return SSL_connect(tls.get()) == 1 && SSL_get_verify_result(tls.get()) == X509_V_OK;
}

std::string TestClient::GetTlsVersion() const {
    return tls ? SSL_get_version(tls.get()) : "";
}

std::string TestClient::GetPeerFingerprint() const {
    // A get0 call lends the certificate without adding a reference, so it must not be freed here.
    X509* certificate = tls ? SSL_get0_peer_certificate(tls.get()) : nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) {
        return "";
    }
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // Room for a space, two digits and the terminator; the bytes 0x0A 0xFF become "0A FF".
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", digest[i]);
        text += pair;
    }
    return text;
}

ssize_t TestClient::SendSome(const unsigned char* bytes, std::size_t size) {
    if (tls) {
        const int sent = SSL_write(tls.get(), bytes, static_cast<int>(size));
        return sent > 0 ? sent : -1;
    }
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would end the test
    // process with SIGPIPE.
    return send(fd, bytes, size, MSG_NOSIGNAL);
}

ssize_t TestClient::ReceiveSome(unsigned char* bytes, std::size_t size) {
    if (tls) {
        const int got = SSL_read(tls.get(), bytes, static_cast<int>(size));
        if (got > 0) {
            return got;
        }
        // Keeps recv's convention: 0 for an orderly end, -1 for an error or a passed deadline.
        return SSL_get_error(tls.get(), got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    return recv(fd, bytes, size, 0);
}

void TestClient::Close() {
    // SSL_set_fd leaves the descriptor with its owner, so freeing tls does not close it and fd
    // needs its own close. Nothing here sends TLS's goodbye first.
    tls.reset();
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool TestClient::Send(const Joyvane::Bytes& bytes) {
    std::size_t sent = 0;
    // One call may take only part of the bytes, so the loop goes on from where it stopped. Empty
    // bytes send nothing and just tell whether there is a connection.
    while (fd >= 0 && sent < bytes.size()) {
        ssize_t result = SendSome(bytes.data() + sent, bytes.size() - sent);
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
    // A count of 0 skips the loop and gives empty bytes, not nullopt, so a message without a body
    // is read successfully.
    while (received < count) {
        ssize_t result = ReceiveSome(bytes.data() + received, count - received);
        if (result <= 0) {
            return std::nullopt;
        }
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

std::optional<Joyvane::Bytes> TestClient::ReceiveSome(std::size_t most) {
    Joyvane::Bytes bytes(most);
    const ssize_t result = ReceiveSome(bytes.data(), most);
    if (result <= 0) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(result));
    return bytes;
}

Reply TestClient::ReadReply() {
    // This failure value is replaced only when both header and body are complete; a header whose
    // body does not arrive is dropped.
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
    ssize_t result = ReceiveSome(&byte, 1);
    // A connection still waiting to be accepted when the server stops is reset.
    return result == 0 || (result < 0 && errno == ECONNRESET);
}

bool TestClient::StaysSilent(std::chrono::milliseconds time) {
    pollfd watched{fd, POLLIN, 0};
    // The end of the connection makes the socket readable too, so poll returns 0 only when neither
    // data nor an end came in time.
    return fd >= 0 && poll(&watched, 1, static_cast<int>(time.count())) == 0;
}

uint32_t TestClient::OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name) {
    Send(Joyvane::EncodeOpenSessionRequest({deviceID, name}, 0));
    Reply reply = ReadReply();
    // The result of Send is not looked at, as a failed exchange shows up here through ReadReply's
    // failure type.
    if (reply.header.type != Joyvane::SessionReplyType) {
        throw std::runtime_error("no session reply");
    }
    return Joyvane::DecodeReplyValue(reply.body);
}

} // namespace JoyvaneTest
