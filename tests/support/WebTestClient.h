#pragma once

#include "TestClient.h"

#include "Messages.h"

#include <chrono>
#include <string>

namespace JoyvaneTest {

// A browser's side of the web listener on loopback, byte by byte: raw HTTP requests, and a
// WebSocket whose frames the test writes and reads itself. Every read gives up after a deadline.
class WebTestClient {
public:
    struct Frame {
        // -1 when the connection ended or the deadline passed before a whole frame.
        int opcode = -1;
        Joyvane::Bytes payload;
    };

    // from is the loopback address to connect from; empty lets the system choose.
    explicit WebTestClient(int port, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                           const std::string& from = "");

    // Sends request as it is and gives everything the server answers until it closes; over TLS
    // trusting the authority at authorityPath when that is not empty (and nothing when the
    // handshake fails).
    static std::string Request(int port, const std::string& request,
                               const std::string& authorityPath = "");
    // The Host line of a request to the port on loopback, as a browser sends it.
    static std::string HostHeader(int port);
    // A GET of target with an optional extra header block ("Name: value\r\n" lines).
    static std::string Get(int port, const std::string& target, const std::string& headers = "",
                           const std::string& authorityPath = "");

    // Asks to upgrade target to a WebSocket; true when the server switched protocols. The answer's
    // head is kept in GetResponse, and its rest when it was not an upgrade.
    bool Upgrade(const std::string& target);
    const std::string& GetResponse() const { return response; }

    // One masked frame, as a browser sends it.
    bool SendFrame(int opcode, const Joyvane::Bytes& payload, bool final = true);
    static Joyvane::Bytes MaskedFrame(int opcode, const Joyvane::Bytes& payload, bool final = true);
    // What a browser sends first to the secure page: a whole TLS ClientHello.
    static Joyvane::Bytes ClientHello();
    // What a page that never reads sends to make the server's messages pile up: a heartbeat,
    // so that it is never closed for silence, then pings of 125 bytes, each answered by a pong.
    static Joyvane::Bytes UnreadFlood(int pings);
    bool SendMessage(const Joyvane::Bytes& payload) { return SendFrame(2, payload); }
    // The next frame other than a ping, which is answered.
    Frame ReadFrame();
    // Reads until the server's close frame and gives its code, -1 when the connection ended
    // without one. reason receives the close frame's text.
    int ReadCloseCode(std::string* reason = nullptr);

    TestClient& Connection() { return connection; }

private:
    TestClient connection;
    int port = 0;
    std::string response;
};

} // namespace JoyvaneTest
