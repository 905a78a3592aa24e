/*
 * Speaks HTTP and WebSocket by hand over a TestClient connection. Upgrade has to succeed before
 * frames are exchanged. Outgoing frames are built by MaskedFrame; incoming ones pass through
 * ReadFrame, which answers pings itself and on which ReadCloseCode is built. The static helpers
 * open a connection of their own or only build bytes, so they leave an object's socket and
 * response alone.
 */
#include "WebTestClient.h"

#include "WebMessages.h"

#include <openssl/ssl.h>

#include <memory>

namespace JoyvaneTest {

namespace {

constexpr int PingOpcode = 0x9;
constexpr int PongOpcode = 0xA;
constexpr int CloseOpcode = 0x8;

} // namespace

WebTestClient::WebTestClient(int port, std::chrono::milliseconds deadline, const std::string& from)
    : connection(port, deadline, from), port(port) {}

std::string WebTestClient::HostHeader(int port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::string WebTestClient::Request(int port, const std::string& request,
                                   const std::string& authorityPath) {
    TestClient client(port);
    if (!authorityPath.empty() && !client.StartTls(authorityPath)) {
        return "";
    }
    client.Send(Joyvane::Bytes(request.begin(), request.end()));
    std::string answer;
    // Ends when ReceiveSome gives nothing more. An empty result can therefore mean a failed
    // handshake or a server that sent no answer.
    while (auto bytes = client.ReceiveSome(4096)) {
        answer.append(bytes->begin(), bytes->end());
    }
    return answer;
}

std::string WebTestClient::Get(int port, const std::string& target, const std::string& headers,
                               const std::string& authorityPath) {
    // Lines in headers must bring their own \r\n, because the last \r\n added here is the blank
    // line that ends the head.
    return Request(port, "GET " + target + " HTTP/1.1\r\n" + HostHeader(port) + headers + "\r\n",
                   authorityPath);
}

Joyvane::Bytes WebTestClient::ClientHello() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    // Memory BIOs stand in for a socket: SSL_connect writes its hello into out, finds no reply to
    // read and returns, so its result is not a failure here. SSL_set_bio hands both BIOs to tls,
    // which frees them, so the bytes are copied out before it goes.
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(tls.get(), BIO_new(BIO_s_mem()), out);
    SSL_connect(tls.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    return Joyvane::Bytes(data, data + size);
}

bool WebTestClient::Upgrade(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\n" + HostHeader(port) +
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    if (!connection.Send(Joyvane::Bytes(request.begin(), request.end()))) {
        return false;
    }
    response.clear();
    while (!response.ends_with("\r\n\r\n")) {
        // One byte at a time, so that frames the server sends right behind the head stay in the
        // connection for ReadFrame.
        auto byte = connection.Receive(1);
        if (!byte) {
            return false;
        }
        response.push_back(static_cast<char>((*byte)[0]));
    }
    if (response.starts_with("HTTP/1.1 101 ")) {
        return true;
    }
    while (auto byte = connection.Receive(1)) {
        response.push_back(static_cast<char>((*byte)[0]));
    }
    return false;
}

bool WebTestClient::SendFrame(int opcode, const Joyvane::Bytes& payload, bool final) {
    return connection.Send(MaskedFrame(opcode, payload, final));
}

Joyvane::Bytes WebTestClient::MaskedFrame(int opcode, const Joyvane::Bytes& payload, bool final) {
    Joyvane::Bytes frame{static_cast<unsigned char>((final ? 0x80 : 0) | opcode)};
    const std::size_t size = payload.size();
    // The length takes the shortest form, with the top bit marking the frame as masked. 125 bytes
    // give 0xFD alone; 300 bytes give 0xFE 0x01 0x2C.
    if (size < 126) {
        frame.push_back(static_cast<unsigned char>(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<unsigned char>(size >> 8));
        frame.push_back(static_cast<unsigned char>(size));
    } else {
        frame.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<unsigned char>(size >> shift));
        }
    }
    // A constant mask keeps the bytes the same from run to run. It repeats every four bytes, so
    // payload[4] is combined with mask[0] again.
    const unsigned char mask[4] = {0x37, 0xFA, 0x21, 0x3D};
    frame.insert(frame.end(), mask, mask + 4);
    for (std::size_t i = 0; i < size; ++i) {
        frame.push_back(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

Joyvane::Bytes WebTestClient::UnreadFlood(int pings) {
    Joyvane::Bytes flood = MaskedFrame(2, Joyvane::EncodeWebHeartbeat());
    // 125 bytes is the most a control frame may carry. With two header bytes and four of mask,
    // each ping adds 131 bytes to the flood.
    const Joyvane::Bytes ping = MaskedFrame(PingOpcode, Joyvane::Bytes(125, 0x70));
    for (int i = 0; i < pings; ++i) {
        flood.insert(flood.end(), ping.begin(), ping.end());
    }
    return flood;
}

WebTestClient::Frame WebTestClient::ReadFrame() {
    for (;;) {
        auto head = connection.Receive(2);
        if (!head) {
            return {};
        }
        // The final bit is dropped, so a fragment comes back as a frame of its own. No mask is
        // read, since a server sends its frames unmasked.
        const int opcode = (*head)[0] & 0x0F;
        std::size_t size = (*head)[1] & 0x7F;
        const std::size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
        if (extra > 0) {
            auto length = connection.Receive(extra);
            if (!length) {
                return {};
            }
            // Replaces the marker 126 or 127 with the big-endian length: 0x01 0x2C becomes 1, then
            // 256 + 44 = 300.
            size = 0;
            for (unsigned char byte : *length) {
                size = (size << 8) | byte;
            }
        }
        auto payload = size > 0 ? connection.Receive(size) : Joyvane::Bytes{};
        if (!payload) {
            return {};
        }
        if (opcode == PingOpcode) {
            SendFrame(PongOpcode, *payload);
            continue;
        }
        return {opcode, *payload};
    }
}

// Skips the frames before the close frame. A close frame without a code also gives -1, and reason
// is left as it was whenever the result is -1.
int WebTestClient::ReadCloseCode(std::string* reason) {
    for (;;) {
        Frame frame = ReadFrame();
        if (frame.opcode < 0) {
            return -1;
        }
        if (frame.opcode == CloseOpcode) {
            if (frame.payload.size() < 2) {
                return -1;
            }
            if (reason != nullptr) {
                reason->assign(frame.payload.begin() + 2, frame.payload.end());
            }
            // The code is big-endian: 0x03 0xE8 gives 768 + 232 = 1000.
            return (frame.payload[0] << 8) | frame.payload[1];
        }
    }
}

} // namespace JoyvaneTest
