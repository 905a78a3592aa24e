// joyvane-client pair: the web gamepad's addresses and QR code from the user's secret file.

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"

#include "NetworkAddresses.h"
#include "Socket.h"
#include "WebCertificate.h"
#include "WebLink.h"
#include "WebSecret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace JoyvaneTest;

// Each test gets its own empty HOME and runs the real client in it as a child process. The
// expected text is put together here from the same LocalIPv4Addresses, WebSecret, WebLink and
// WebCertificate code, so the tests pin the client's wording, numbering, choices and exit status,
// while the form of a link or a QR code is taken as those classes give it. A test that expects
// links calls MakeSecret before Pair, because the client only reads the secret.
class ClientPairTest : public ::testing::Test {
protected:
    ProcessResult Pair(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command{ClientPath(), "pair"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProcess(command, {"HOME=" + home.Path()});
    }

    // Does what a first start of the server would have done. The folder has to exist before the
    // secret file can be written into it. The returned string is the one that the client's links
    // must carry, since the client finds the same file through HOME.
    std::string MakeSecret() {
        mkdir(folder.c_str(), 0750);
        return WebSecret(folder + "/" + WebSecret::FileName).Get();
    }

    TempFolder home{"joyvane-pair"};
    // Declared after home, because members are initialised in the order of declaration and this
    // one calls home.Path().
    const std::string folder = home.Path() + "/.JoyvaneServer";
};

TEST_F(ClientPairTest, PrintsEveryAddressAndTheQrCodeOfTheChosenOne) {
    const std::string secret = MakeSecret();
    const std::vector<uint32_t> addresses = LocalIPv4Addresses();
    // Without a network address there is nothing to number, but the failure itself is still
    // checked before the test is skipped.
    if (addresses.empty()) {
        const ProcessResult result = Pair();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("no IPv4 address"), std::string::npos) << result.err;
        GTEST_SKIP() << "this machine has no address but loopback";
    }
    // Choices count from 1, the vector from 0, hence addresses[choice - 1] below. Two rounds are
    // enough to show that the choice moves the QR code; a machine with one address runs only the
    // first.
    for (std::size_t choice = 1; choice <= std::min<std::size_t>(addresses.size(), 2); ++choice) {
        const ProcessResult result = Pair({"--port", "9000", "--choose", std::to_string(choice)});
        ASSERT_EQ(result.status, 0) << result.err;
        std::string expected =
            "Open the web gamepad in the browser of a phone on the same network:\n";
        // The list is the same for each choice. The comparison relies on this process and the
        // client getting the addresses in the same order.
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
    // One past the end: with two addresses this asks for the third. Status 2 sets a bad argument
    // apart from status 1, which the client gives when there is no address to print.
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
    // Opened only after the client has run, on the same folder. Made earlier, it could have
    // created the files itself, and the checks below would no longer say anything about the
    // client's.
    WebCertificate certificate(folder);
    const std::string fingerprint = certificate.GetFingerprint();
    // Stops here if the fingerprint has the wrong length, because it becomes part of the expected
    // text below.
    ASSERT_EQ(fingerprint.size(), 23u);
    std::string expected =
        "Open the web gamepad's secure page in the browser of a phone on the same network:\n";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        expected += "  " + std::to_string(i + 1) + ". " +
                    WebLink::PageAddress(addresses[i], 9000, secret, true) + "\n";
    }
    // Without --choose the QR code is that of address 1, so addresses[0] is used; the last
    // argument of PageAddress asks for the secure link.
    expected +=
        "\nThe phone warns once about the desktop's certificate: continue when its SHA-256 "
        "fingerprint starts with\n  " +
        fingerprint + "\n\nOr scan the QR code of address 1:\n" +
        WebLink::QrTerminalText(WebLink::PageAddress(addresses[0], 9000, secret, true), false);
    EXPECT_EQ(result.out, expected);
    for (const std::string& key : {certificate.GetAuthorityKeyPath(), certificate.GetKeyPath()}) {
        struct stat status {};
        ASSERT_EQ(stat(key.c_str(), &status), 0) << key;
        // The mask drops the file type bits from st_mode, leaving the permissions: read and write
        // for the owner, nothing for group and others.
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
    // With -e, script passes on the exit status of its command, so this is the client's status and
    // not script's own.
    ASSERT_EQ(result.status, 0) << result.err;
    std::string code =
        WebLink::QrTerminalText(WebLink::PageAddress(addresses[0], 9000, secret), true);
    // Steps over both characters just written. A line feed at 5 becomes CR at 5 and LF at 6, and
    // the search goes on from 7; from 6 it would find the same line feed again and never end.
    for (std::size_t at = code.find('\n'); at != std::string::npos; at = code.find('\n', at + 2)) {
        code.replace(at, 1, "\r\n");
    }
    EXPECT_NE(result.out.find(code), std::string::npos) << result.out;
}

// The links are printed either way; without a server on the web port a warning says that they
// do not work yet.
TEST_F(ClientPairTest, WarnsWhenNoServerListensOnTheWebPort) {
    MakeSecret();
    // Port 0 lets the system pick a free port, which GetLocalPort then tells. Both sockets have to
    // live until the client has run, or their ports could go to another program.
    Socket listener;
    listener.Bind("127.0.0.1", 0, false);
    listener.Listen(1);
    const std::string open = std::to_string(listener.GetLocalPort());
    // Bound but not listening: connections to the port are refused, yet no other program can start
    // listening there during the test.
    Socket closedSocket;
    closedSocket.Bind("127.0.0.1", 0, false);
    const std::string closed = std::to_string(closedSocket.GetLocalPort());
    for (const auto& [port, warned] : {std::pair{open, false}, std::pair{closed, true}}) {
        SCOPED_TRACE(port);
        // --local guarantees a link to print even on a machine without a network, so the status is
        // 0 in both cases.
        const ProcessResult result = Pair({"--local", "--port", port});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("http://127.0.0.1:" + port + "/?k="), std::string::npos)
            << result.out;
        // Nothing here accepts or answers a connection, so a listening port alone must be enough
        // to keep the warning away.
        EXPECT_EQ(result.err, warned ? "joyvane-client pair: warning: no server answers on port " +
                                           port +
                                           " of this computer, so these links do not work "
                                           "until joyvane-server runs.\n"
                                     : "");
    }
}

// --local adds this computer's own address, last and marked, with no QR code for it; on a
// desktop without a network it is the one link there is.
TEST_F(ClientPairTest, LocalAddsThisComputersOwnLink) {
    const std::string secret = MakeSecret();
    const std::vector<uint32_t> addresses = LocalIPv4Addresses();
    // The computer's own link comes after the network ones: with two addresses it is number 3,
    // with none it is number 1.
    const std::string last = std::to_string(addresses.size() + 1);
    const std::string local = "  " + last + ". " + WebLink::PageAddress(0x7F000001, 9000, secret) +
                              " (this computer only)\n";
    ProcessResult result = Pair({"--local", "--port", "9000", "--choose", last});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(local + "\nAddress " + last +
                              " opens the page in this computer's own browser; a phone cannot "
                              "reach it.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("QR code"), std::string::npos) << result.out;
    // With no network address, number 1 would be the local link, which gets no QR code.
    if (!addresses.empty()) {
        result = Pair({"--local", "--port", "9000"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(local + "\nOr scan the QR code of address 1:\n"),
                  std::string::npos)
            << result.out;
    }

    // A network namespace of its own has loopback only, like a desktop off the network.
    const std::vector<std::string> unshare{"/usr/bin/unshare", "--net", ClientPath(), "pair"};
    result = RunProcess(unshare, {"HOME=" + home.Path()});
    // A message that starts so comes from unshare itself, which could not make the namespace, and
    // the client never ran. The checks above have been made by then.
    if (result.err.starts_with("unshare:")) {
        GTEST_SKIP() << "cannot make a network namespace here: " << result.err;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("or give --local for a link that this computer's own browser opens"),
              std::string::npos)
        << result.err;
    std::vector<std::string> withLocal = unshare;
    withLocal.insert(withLocal.end(), {"--local", "--port", "9000"});
    result = RunProcess(withLocal, {"HOME=" + home.Path()});
    // Only the status and standard output are compared: no server runs in the new namespace, so a
    // warning about the port may stand on standard error.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Open the web gamepad in this computer's own browser:\n"
                          "  1. " +
                              WebLink::PageAddress(0x7F000001, 9000, secret) +
                              " (this computer only)\n\nAddress 1 opens the page in this "
                              "computer's own browser; a phone cannot reach it.\n");
}

TEST_F(ClientPairTest, WithoutASecretFileItSaysToStartTheServer) {
    ProcessResult result = Pair();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Start joyvane-server once"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    // The second case needs a file that is there but unusable, and its message must differ from
    // that for a missing one.
    mkdir(folder.c_str(), 0750);
    WriteFile(folder + "/web-secret", "short\n");
    result = Pair();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
}

} // namespace
