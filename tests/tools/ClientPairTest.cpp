// joyvane-client pair: the web gamepad's addresses and QR code from the user's secret file.

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"

#include "NetworkAddresses.h"
#include "WebCertificate.h"
#include "WebLink.h"
#include "WebSecret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

using namespace JoyvaneTest;

class ClientPairTest : public ::testing::Test {
protected:
    ProcessResult Pair(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command{ClientPath(), "pair"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProcess(command, {"HOME=" + home.Path()});
    }

    std::string MakeSecret() {
        mkdir(folder.c_str(), 0750);
        return WebSecret(folder + "/" + WebSecret::FileName).Get();
    }

    TempFolder home{"joyvane-pair"};
    const std::string folder = home.Path() + "/.JoyvaneServer";
};

TEST_F(ClientPairTest, PrintsEveryAddressAndTheQrCodeOfTheChosenOne) {
    const std::string secret = MakeSecret();
    const std::vector<uint32_t> addresses = LocalIPv4Addresses();
    if (addresses.empty()) {
        const ProcessResult result = Pair();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("no IPv4 address"), std::string::npos) << result.err;
        GTEST_SKIP() << "this machine has no address but loopback";
    }
    for (std::size_t choice = 1; choice <= std::min<std::size_t>(addresses.size(), 2); ++choice) {
        const ProcessResult result = Pair({"--port", "9000", "--choose", std::to_string(choice)});
        ASSERT_EQ(result.status, 0) << result.err;
        std::string expected =
            "Open the web gamepad in the browser of a phone on the same network:\n";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            expected += "  " + std::to_string(i + 1) + ". " +
                        WebLink::PageAddress(addresses[i], 9000, secret) + "\n";
        }
        expected += "\nOr scan the QR code of address " + std::to_string(choice) + ":\n" +
                    WebLink::QrTerminalText(
                        WebLink::PageAddress(addresses[choice - 1], 9000, secret), false);
        // Not a terminal: no colour codes.
        EXPECT_EQ(result.out, expected);
    }
    const ProcessResult beyond = Pair({"--choose", std::to_string(addresses.size() + 1)});
    EXPECT_EQ(beyond.status, 2);
    EXPECT_NE(beyond.err.find("--choose"), std::string::npos) << beyond.err;
}

// The secure page's addresses, and the fingerprint of the certificate the client made as the
// server would, with its keys the user's alone.
TEST_F(ClientPairTest, SecurePrintsTheHttpsAddressesAndTheCertificatesFingerprint) {
    const std::string secret = MakeSecret();
    const std::vector<uint32_t> addresses = LocalIPv4Addresses();
    if (addresses.empty()) {
        GTEST_SKIP() << "this machine has no address but loopback";
    }
    const ProcessResult result = Pair({"--port", "9000", "--secure"});
    ASSERT_EQ(result.status, 0) << result.err;
    WebCertificate certificate(folder);
    const std::string fingerprint = certificate.GetFingerprint();
    ASSERT_EQ(fingerprint.size(), 23u);
    std::string expected =
        "Open the web gamepad's secure page in the browser of a phone on the same network:\n";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        expected += "  " + std::to_string(i + 1) + ". " +
                    WebLink::PageAddress(addresses[i], 9000, secret, true) + "\n";
    }
    expected +=
        "\nThe phone warns once about the desktop's certificate: continue when its SHA-256 "
        "fingerprint starts with\n  " +
        fingerprint + "\n\nOr scan the QR code of address 1:\n" +
        WebLink::QrTerminalText(WebLink::PageAddress(addresses[0], 9000, secret, true), false);
    EXPECT_EQ(result.out, expected);
    for (const std::string& key : {certificate.GetAuthorityKeyPath(), certificate.GetKeyPath()}) {
        struct stat status {};
        ASSERT_EQ(stat(key.c_str(), &status), 0) << key;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << key;
    }
    // Printed again, the same certificate.
    EXPECT_EQ(Pair({"--port", "9000", "--secure"}).out, expected);
}

TEST_F(ClientPairTest, InATerminalTheCodeIsBlackOnWhite) {
    const std::string secret = MakeSecret();
    const std::vector<uint32_t> addresses = LocalIPv4Addresses();
    if (addresses.empty()) {
        GTEST_SKIP() << "this machine has no address but loopback";
    }
    // script gives the client a terminal, whose line ends come back as CR LF.
    const ProcessResult result =
        RunProcess({"/usr/bin/script", "-qec", ClientPath() + " pair --port 9000", "/dev/null"},
                   {"HOME=" + home.Path()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string code =
        WebLink::QrTerminalText(WebLink::PageAddress(addresses[0], 9000, secret), true);
    for (std::size_t at = code.find('\n'); at != std::string::npos; at = code.find('\n', at + 2)) {
        code.replace(at, 1, "\r\n");
    }
    EXPECT_NE(result.out.find(code), std::string::npos) << result.out;
}

TEST_F(ClientPairTest, WithoutASecretFileItSaysToStartTheServer) {
    ProcessResult result = Pair();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Start joyvane-server once"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    mkdir(folder.c_str(), 0750);
    WriteFile(folder + "/web-secret", "short\n");
    result = Pair();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
}

} // namespace
