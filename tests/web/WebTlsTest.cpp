// The secure page on the web port's own port: real TLS clients (openssl s_client and the
// library's client) that trust the desktop's authority alone, plain HTTP beside them, and
// handshakes that stall, carry garbage or flood from many loopback addresses.
#include "TestClient.h"
#include "WebServing.h"
#include "WebTestClient.h"

#include "WebCertificate.h"
#include "WebPort.h"

#include "FileUtilities.h"
#include "WebMessages.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;

// Button 8 of the built-in gamepad types "Z".
constexpr uint8_t ZButton = 8;

std::string Loopback(int index) {
    return "127.0." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What the command printed, standard error too, and whether it succeeded.
std::pair<std::string, bool> RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {output, status == 0};
}

class WebTls : public WebServing {
protected:
    std::string Authority() const {
        return test.GetUserFolder() + "/" + WebCertificate::AuthorityName;
    }

    bool Plays(WebTestClient& page, unsigned char device) {
        return WebServing::Plays(page, device, "secure");
    }

    // A page over TLS plays and its tap reaches the desktop.
    void ExpectSecurePageTaps(const std::string& from, unsigned char device) {
        WebTestClient page(port, 10s, from);
        ASSERT_TRUE(page.Connection().StartTls(Authority())) << from;
        ASSERT_TRUE(Plays(page, device)) << from;
        RecordingInjector& recording = *test.GetRecording();
        recording.TakeEvents();
        ASSERT_TRUE(page.SendMessage(EncodeWebButton({ZButton, true})));
        ASSERT_TRUE(page.SendMessage(EncodeWebButton({ZButton, false})));
        ASSERT_TRUE(recording.WaitForEvents(2, 10000)) << from;
        EXPECT_EQ(recording.TakeEvents(),
                  (std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_Z, 1),
                                                         RecordingInjector::KeyEvent(XK_Z, 0)}));
    }
};

TEST_F(WebTls, OpensslClientGetsOnlyModernTlsChainedToTheDesktopsAuthorityForTheLoopbackAddress) {
    struct Case {
        const char* versionOption;
        bool served;
    };
    // The old version is offered at the client's lowest security level, so that only the
    // server can refuse it.
    const Case cases[] = {
        {"-tls1_3", true}, {"-tls1_2", true}, {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false}};
    for (const Case& c : cases) {
        const auto [output, succeeded] =
            RunCommand("openssl s_client -brief -connect 127.0.0.1:" + std::to_string(port) + " " +
                       c.versionOption + " -CAfile " + Authority() +
                       " -verify_return_error -verify_ip 127.0.0.1");
        EXPECT_EQ(succeeded, c.served) << c.versionOption << "\n" << output;
        if (c.served) {
            EXPECT_NE(output.find("Verification: OK"), std::string::npos) << output;
            const std::string version =
                c.versionOption == std::string("-tls1_3") ? "TLSv1.3" : "TLSv1.2";
            EXPECT_NE(output.find("Protocol version: " + version), std::string::npos) << output;
        }
    }
}

TEST_F(WebTls, PlainAndSecurePagesShareThePortAndOnlyTheSecureOneServesTheAuthority) {
    const std::string plain = WebTestClient::Get(port, "/");
    const std::string secure = WebTestClient::Get(port, "/", "", Authority());
    EXPECT_EQ(StatusOf(plain), 200) << plain.substr(0, 200);
    EXPECT_EQ(StatusOf(secure), 200) << secure.substr(0, 200);
    EXPECT_EQ(plain.substr(plain.find("\r\n\r\n")), secure.substr(secure.find("\r\n\r\n")));

    const std::string authority =
        WebTestClient::Get(port, "/joyvane-authority.crt", "", Authority());
    ASSERT_EQ(StatusOf(authority), 200) << authority.substr(0, 200);
    EXPECT_NE(authority.find("Content-Type: application/x-x509-ca-cert\r\n"), std::string::npos);
    const std::string der = authority.substr(authority.find("\r\n\r\n") + 4);
    WebCertificate certificate(test.GetUserFolder());
    EXPECT_EQ(der, certificate.GetAuthorityDer());
    EXPECT_EQ(StatusOf(WebTestClient::Get(port, "/joyvane-authority.crt")), 404);

    ExpectSecurePageTaps(Loopback(3), 1);
}

TEST_F(WebTls, KeysAreTheUsersAloneAndTheDeletedFilesAreMadeAnew) {
    WebCertificate certificate(test.GetUserFolder());
    for (const std::string& path :
         {certificate.GetAuthorityKeyPath(), certificate.GetKeyPath(),
          certificate.GetAuthorityPath(), certificate.GetCertificatePath()}) {
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
    const std::string oldAuthority = ReadFile(Authority());
    const std::string oldFingerprint = web->GetFingerprint();
    ASSERT_EQ(oldFingerprint.size(), 23u) << oldFingerprint;
    for (const std::string& path :
         {certificate.GetAuthorityKeyPath(), certificate.GetKeyPath(),
          certificate.GetAuthorityPath(), certificate.GetCertificatePath()}) {
        ASSERT_TRUE(DeleteFile(path));
    }
    const std::string fingerprint = web->GetFingerprint();
    EXPECT_EQ(fingerprint.size(), 23u) << fingerprint;
    EXPECT_NE(fingerprint, oldFingerprint);
    EXPECT_NE(ReadFile(Authority()), oldAuthority);
    // The port serves the new certificate: the new authority alone vouches for it.
    ExpectSecurePageTaps(Loopback(4), 2);
}

TEST_F(WebTls, HandshakesThatStallOrCarryGarbageAreCutWhileANewcomerIsServed) {
    const Bytes hello = WebTestClient::ClientHello();
    ASSERT_GT(hello.size(), 100u);
    const std::string plainHead = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Attack {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Attack> attacks = {
        {"nothing at all", {}},
        {"half a ClientHello", Bytes(hello.begin(), hello.begin() + hello.size() / 2)},
        {"a handshake record of garbage", {0x16, 0x03, 0x01, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a handshake byte then plain HTTP",
         [&] {
             Bytes bytes{0x16};
             bytes.insert(bytes.end(), plainHead.begin(), plainHead.end());
             return bytes;
         }()},
        {"a ClientHello inside a plain head",
         [&] {
             Bytes bytes(plainHead.begin(), plainHead.begin() + 16);
             bytes.insert(bytes.end(), hello.begin(), hello.end());
             return bytes;
         }()},
    };
    // Every attack from many addresses at once, more than the requests in progress allowed.
    std::vector<std::pair<const char*, std::unique_ptr<TestClient>>> attackers;
    const auto cutWithin = WebPort::HeadTime + 3s;
    int index = 10;
    for (int round = 0; round < 40; ++round) {
        for (const Attack& attack : attacks) {
            auto attacker = std::make_unique<TestClient>(
                port, std::chrono::duration_cast<std::chrono::milliseconds>(cutWithin),
                Loopback(index++));
            ASSERT_TRUE(attacker->IsConnected());
            if (!attack.bytes.empty()) {
                ASSERT_TRUE(attacker->Send(attack.bytes)) << attack.name;
            }
            attackers.emplace_back(attack.name, std::move(attacker));
        }
    }
    EXPECT_EQ(StatusOf(WebTestClient::Get(port, "/?k=" + secret, "", Authority())), 200);
    ExpectSecurePageTaps(Loopback(1), 1);
    // Each is cut: an unfinished plain head with a 408 or 400 at most, a handshake with TLS's
    // alert at most.
    constexpr char TlsAlert = 0x15;
    for (auto& [name, attacker] : attackers) {
        while (auto bytes = attacker->ReceiveSome(4096)) {
            const std::string text(bytes->begin(), bytes->end());
            EXPECT_TRUE(text.starts_with("HTTP/1.1 4") || text[0] == TlsAlert)
                << name << ": " << text;
        }
        EXPECT_TRUE(attacker->WaitClosed()) << name;
    }
}

TEST_F(WebTls, FinishedHandshakesWithoutARequestAndUnknownNamesKeepNobodyOut) {
    // A flood of whole handshakes from many addresses that then say nothing.
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 2 * static_cast<int>(WebPort::MaxRequests); ++i) {
        idle.push_back(std::make_unique<TestClient>(port, 10s, Loopback(i + 10)));
        // The oldest give way to the newest: a handshake may find its connection cut.
        idle.back()->StartTls(Authority());
    }
    // A name the certificate does not carry gets the desktop's certificate all the same.
    TestClient unknown(port);
    EXPECT_TRUE(unknown.StartTls(Authority(), "elsewhere.example"));
    EXPECT_EQ(StatusOf(WebTestClient::Get(port, "/")), 200);
    ExpectSecurePageTaps(Loopback(1), 1);
    for (auto& client : idle) {
        EXPECT_TRUE(client->WaitClosed());
    }
}

} // namespace
