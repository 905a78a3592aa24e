#pragma once

#include "Device.h"
#include "Messages.h"

#include <openssl/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace JoyvaneTest {

struct Reply {
    Joyvane::MessageHeader header;
    Joyvane::Bytes body;
};

// A blocking TCP client to 127.0.0.1 whose every receive gives up after a deadline, so that a
// server that does not answer fails the test instead of hanging it. After StartTls everything
// goes through TLS.
class TestClient {
public:
    // from is the loopback address to connect from; empty lets the system choose.
    explicit TestClient(int port, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                        const std::string& from = "");
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool IsConnected() const { return fd >= 0; }
    // A TLS handshake as a browser's that trusts the authority at authorityPath alone and checks
    // that the certificate is for 127.0.0.1; serverName, when not empty, is asked for by SNI.
    // True when the handshake succeeded and the certificate was verified.
    bool StartTls(const std::string& authorityPath, const std::string& serverName = "");
    // "TLSv1.3" and the like; empty before StartTls.
    std::string GetTlsVersion() const;
    // The SHA-256 of the server's certificate in pairs of upper-case hexadecimal digits
    // separated by spaces; empty before StartTls.
    std::string GetPeerFingerprint() const;
    bool Send(const Joyvane::Bytes& bytes);
    // Exactly count bytes, or nothing when the connection ended or the deadline passed.
    std::optional<Joyvane::Bytes> Receive(std::size_t count);
    // What has come, at most most bytes and at least one, or nothing as Receive.
    std::optional<Joyvane::Bytes> ReceiveSome(std::size_t most);
    // A header and the body its length announces; the header type is 0xffffffff on failure.
    Reply ReadReply();
    // True when the server ended the connection within the deadline; data before it fails.
    bool WaitClosed();
    // True when nothing arrives and the connection stays open for the given time.
    bool StaysSilent(std::chrono::milliseconds time);
    // The client sends nothing more; the server reads the end of the connection.
    void ShutdownWrite();
    void Close();

    // Throws when the server does not answer with a session.
    uint32_t OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name = "phone");

private:
    struct TlsFreer {
        void operator()(SSL* tls) const;
    };

    bool BindTo(const std::string& from);
    ssize_t SendSome(const unsigned char* bytes, std::size_t size);
    ssize_t ReceiveSome(unsigned char* bytes, std::size_t size);

    int fd = -1;
    std::unique_ptr<SSL, TlsFreer> tls;
};

} // namespace JoyvaneTest
